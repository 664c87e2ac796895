// What the program said of a result's fields: the field checks ({field, message}: values that
// look wrong) and the fields the model read again after them ("reread"). Both name a field by
// its path text ("requisites.inn", "items.1.amount").

import {typeOf} from './document_store.js';
import {el} from './dom.js';
import {fieldPathLabel} from './labels.js';

// Map(path text → [message]) of the result's checks.
export function checksOf(item) {
  const checks = new Map();
  const list = item.result && Array.isArray(item.result.checks) ? item.result.checks : [];
  for (const check of list) {
    if (!check || typeof check.message !== 'string') continue;
    const path = String(check.field ?? '');
    if (!checks.has(path)) checks.set(path, []);
    checks.get(path).push(check.message);
  }
  return checks;
}

// Set(path text) of the fields the model read again.
export function rereadOf(item) {
  const list = item.result && Array.isArray(item.result.reread) ? item.result.reread : [];
  return new Set(list.filter((path) => typeof path === 'string'));
}

// The list of the checks above the fields; each names its field in the screen's words and
// leads to it. Null when there are none.
export function checkSummary(item, checks) {
  if (!checks.size) return null;
  const count = [...checks.values()].reduce((n, list) => n + list.length, 0);
  return el('div', {className: 'check-summary', role: 'status'}, [
    el('strong', {text: 'Проверьте ' + (count === 1 ? 'одно поле' : 'поля (' + count + ')') +
                        ': значения выглядят неверными'}),
    el('ul', {}, [...checks].flatMap(([path, messages]) => messages.map((message) =>
      el('li', {}, [el('button', {type: 'button', className: 'link',
        text: fieldPathLabel(typeOf(item), path), 'data-field': path,
        onclick: () => {
          const fields = document.getElementById('result-fields');
          const target = fields.querySelector('[data-path="' + CSS.escape(path) + '"]');
          if (target) { target.scrollIntoView({block: 'center'}); target.focus(); }
        }}), ' — ' + message])))),
  ]);
}
