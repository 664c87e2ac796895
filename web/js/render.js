// Turns an extraction result into readable, editable fields. Everything the model wrote goes
// into the page as text (textContent), never as markup.
//
// view = {original, checks: Map(path text → [sentence]), reread: Set(path text),
// onEdit(path, value), onRevert(path)}: `data` holds the user's edits, `original` what the model
// returned; a changed field is marked and can be put back, as are the fields the model read
// again after the checks.

import {copyText, el} from './dom.js';
import {COMPANY_LABELS, INVOICE_LABELS, ITEM_COLUMNS, REQUISITES_LABELS, fieldLabel}
  from './labels.js';
import {editText, isEmpty, money, number, parseEdit, pathText, plain, valueAt} from './values.js';

const SVG = 'http://www.w3.org/2000/svg';
// Whether the invoice's requisites are unfolded; kept while the window is open.
let requisitesOpen = true;

function copyIcon() {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('width', '14');
  svg.setAttribute('height', '14');
  svg.setAttribute('aria-hidden', 'true');
  for (const [x, y] of [[5, 5], [2, 2]]) {
    const rect = document.createElementNS(SVG, 'rect');
    for (const [name, value] of Object.entries({x, y, width: 9, height: 9, rx: 1.5,
                                                fill: x === 5 ? '#fff' : 'none',
                                                stroke: 'currentColor', 'stroke-width': 1.4})) {
      rect.setAttribute(name, value);
    }
    svg.appendChild(rect);
  }
  svg.appendChild(svg.firstChild);  // the front sheet is drawn last
  return svg;
}

function copyButton(getText, label) {
  const button = el('button', {
    type: 'button', className: 'copy', title: 'Копировать: ' + label,
    'aria-label': 'Копировать: ' + label,
  }, [copyIcon()]);
  button.addEventListener('click', async () => {
    const ok = await copyText(getText());
    button.classList.add(ok ? 'done' : 'failed');
    button.title = ok ? 'Скопировано' : 'Не удалось скопировать';
    setTimeout(() => {
      button.classList.remove('done', 'failed');
      button.title = 'Копировать: ' + label;
    }, 1500);
  });
  return button;
}

function isEdited(view, data, path) {
  return JSON.stringify(valueAt(view.original, path)) !== JSON.stringify(valueAt(data, path));
}

function checksAt(view, path) {
  return (view.checks && view.checks.get(pathText(path))) || [];
}

// «перечитано» beside a field the model read again after the checks, or null.
function rereadMark(view, path) {
  if (!view.reread || !view.reread.has(pathText(path))) return null;
  return el('span', {className: 'reread-mark', text: 'перечитано',
                     title: 'Модель перечитала это поле после проверки'});
}

// What to focus once the fields are drawn again after an edit in `node`: undefined for the
// edited field itself; {path, control} for where the focus moved to (a field, or a button
// of a field: its first class); null when the focus left the fields (it is where the user put
// it) or went nowhere.
function focusAfter(node, next) {
  if (next === undefined) return undefined;
  if (!next) return null;
  const fields = node.closest('.result-fields');
  if (!fields || !fields.contains(next)) return null;
  if (next.dataset && next.dataset.path && next.hasAttribute('tabindex')) {
    return {path: next.dataset.path};
  }
  const owner = next.parentElement && next.parentElement.closest('[data-path]');
  if (!owner || !next.classList.length) return undefined;
  return {path: owner.dataset.path, control: next.classList[0]};
}

// Replaces the shown value by an edit box; Enter or leaving the box keeps the text, Esc not.
function startEdit(node, view, path, value, label) {
  if (node.querySelector('input')) return;
  const input = el('input', {type: 'text', className: 'edit-box', 'aria-label': 'Изменить: ' + label});
  input.value = editText(value);
  let done = false;
  // `next`: where the focus went when the box was left (Tab, a click), null when it was left
  // with a key. The redraw focuses that field again, or the edited one.
  const finish = (keep, next) => {
    if (done) return;
    done = true;
    const reference = valueAt(view.original, path);
    const parsed = parseEdit(input.value, reference === undefined ? value : reference);
    const how = {focus: focusAfter(node, next)};
    if (keep && JSON.stringify(parsed) !== JSON.stringify(value === undefined ? '' : value)) {
      view.onEdit(path, parsed, how);
    } else {
      view.onEdit(path, value, {...how, redrawOnly: true});
    }
  };
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { e.preventDefault(); e.stopPropagation(); finish(true); }
    if (e.key === 'Escape') { e.preventDefault(); finish(false); }
  });
  input.addEventListener('blur', (e) => finish(true, e.relatedTarget || false));
  node.replaceChildren(input);
  input.focus();
  input.select();
}

// The shown value of one field: click, Enter or F2 edits it.
function valueNode(tag, view, data, path, label, format, className, emptyText) {
  const value = valueAt(data, path);
  const empty = isEmpty(value);
  const node = el(tag, {
    className: className + (empty ? ' empty' : '') + (isEdited(view, data, path) ? ' edited' : ''),
    text: empty ? emptyText : (format ? format(value) : plain(value)),
    title: empty ? 'Нажмите, чтобы заполнить' : plain(value) + ' — нажмите, чтобы изменить',
    tabindex: '0', 'data-path': pathText(path),
  });
  node.addEventListener('click', () => startEdit(node, view, path, value, label));
  node.addEventListener('keydown', (e) => {
    if ((e.key === 'Enter' || e.key === 'F2') && e.target === node) {
      e.preventDefault();
      e.stopPropagation();
      startEdit(node, view, path, value, label);
    }
  });
  return node;
}

function revertButton(view, path, label) {
  return el('button', {type: 'button', className: 'revert', text: 'вернуть как было',
                       title: 'Вернуть значение, которое дала модель',
                       'aria-label': 'Вернуть как было: ' + label,
                       onclick: () => view.onRevert(path)});
}

function checkNotes(view, path) {
  return checksAt(view, path).map((message) =>
    el('p', {className: 'check-message', role: 'note', text: '⚠ ' + message}));
}

// One labelled field: its value (editable), copy button, edit mark and field checks.
function fieldRow(view, data, path, label, format) {
  const value = valueAt(data, path);
  const edited = isEdited(view, data, path);
  const checks = checksAt(view, path);
  return el('div', {className: 'field-row' + (edited ? ' edited' : '') +
                               (checks.length ? ' has-check' : ''),
                    'data-path': pathText(path)}, [
    el('div', {className: 'field-name'}, [label, checks.length
      ? el('span', {className: 'check-mark', title: checks.join(' '), text: ' ⚠'}) : null,
      rereadMark(view, path)]),
    valueNode('div', view, data, path, label, format, 'field-value', 'не заполнено'),
    isEmpty(value) ? el('span', {className: 'copy-placeholder'})
      : copyButton(() => plain(valueAt(data, path)), label),
    edited || checks.length ? el('div', {className: 'field-extra'}, [
      edited ? revertButton(view, path, label) : null, ...checkNotes(view, path)]) : null,
  ]);
}

function objectFields(view, data, prefix, labels, skip) {
  const object = valueAt(data, prefix);
  const rows = [];
  for (const [key, value] of Object.entries(object)) {
    if (skip && skip.includes(key)) continue;
    const label = fieldLabel(key, labels);
    const path = prefix.concat(key);
    if (value && typeof value === 'object' && !Array.isArray(value) && !isEmpty(value)) {
      rows.push(el('div', {className: 'field-group'}, [
        el('h3', {text: label}), objectFields(view, data, path, labels)]));
    } else if (Array.isArray(value) && value.some((v) => v && typeof v === 'object')) {
      rows.push(el('div', {className: 'field-group'}, [
        el('h3', {text: label}),
        ...value.map((v, i) => v && typeof v === 'object'
          ? el('div', {className: 'field-group nested'}, [
              el('h3', {text: '№ ' + (i + 1)}), objectFields(view, data, path.concat(i), labels)])
          : fieldRow(view, data, path.concat(i), '№ ' + (i + 1))),
      ]));
    } else if (Array.isArray(value)) {
      const list = value.join(', ');
      rows.push(el('div', {className: 'field-row', 'data-path': pathText(path)}, [
        el('div', {className: 'field-name'}, [label, rereadMark(view, path)]),
        el('div', {className: 'field-value' + (list ? '' : ' empty'), text: list || 'не заполнено'}),
        list ? copyButton(() => list, label) : el('span', {className: 'copy-placeholder'}),
      ]));
    } else {
      rows.push(fieldRow(view, data, path, label));
    }
  }
  return el('div', {className: 'field-list'}, rows);
}

function itemColumns(items) {
  const columns = ITEM_COLUMNS.slice();
  // Members the prompt does not name still get a column.
  for (const item of items) {
    if (!item || typeof item !== 'object') continue;
    for (const key of Object.keys(item)) {
      if (!columns.some((c) => c.key === key)) columns.push({key, label: fieldLabel(key)});
    }
  }
  return columns;
}

export function invoiceItemColumns(items) {
  return itemColumns(items);
}

function itemsTable(view, data) {
  const items = data.items;
  const columns = itemColumns(items);
  const head = el('tr', {}, [el('th', {text: '№', className: 'num'}),
    ...columns.map((c) => el('th', {text: c.label, className: c.numeric ? 'num' : ''}))]);
  const rows = items.map((item, i) => el('tr', {}, [
    el('td', {className: 'num row-number'}, [String(i + 1), el('button', {
      type: 'button', className: 'remove-row', text: '×', title: 'Удалить строку',
      'aria-label': 'Удалить строку ' + (i + 1), onclick: () => view.onItems('remove', i)})]),
    ...columns.map((c) => {
      const path = item && typeof item === 'object' ? ['items', i, c.key] : ['items', i];
      if (!(item && typeof item === 'object') && c.key !== 'name') {
        return el('td', {className: 'empty', text: '—'});
      }
      const moneyLike = c.key === 'price' || c.key === 'amount';
      const cell = valueNode('td', view, data, path, c.label + ', строка ' + (i + 1),
                             moneyLike ? money : (c.numeric ? number : null),
                             c.numeric ? 'num' : '', '—');
      const checks = checksAt(view, path);
      if (checks.length) {
        cell.classList.add('has-check');
        cell.title = checks.join(' ');
        cell.appendChild(el('span', {className: 'check-mark', text: ' ⚠'}));
      }
      const reread = rereadMark(view, path);
      if (reread) cell.appendChild(reread);
      if (isEdited(view, data, path)) {
        cell.appendChild(el('button', {type: 'button', className: 'revert small', text: '↺',
          title: 'Вернуть как было', 'aria-label': 'Вернуть как было: ' + c.label + ', строка ' + (i + 1),
          onclick: (e) => { e.stopPropagation(); view.onRevert(path); }}));
      }
      return cell;
    }),
  ]));
  const rowChecks = [];
  items.forEach((item, i) => {
    for (const message of checksAt(view, ['items', i])) rowChecks.push('Строка ' + (i + 1) + ': ' + message);
  });
  const changed = JSON.stringify(items) !== JSON.stringify(view.original && view.original.items);
  return el('div', {}, [
    el('table', {className: 'items', id: 'items-table'}, [el('thead', {}, head), el('tbody', {}, rows)]),
    ...rowChecks.map((text) => el('p', {className: 'check-message', text: '⚠ ' + text})),
    el('div', {className: 'items-actions'}, [
      el('button', {type: 'button', className: 'link', id: 'add-item', text: '+ Добавить строку',
                    onclick: () => view.onItems('add')}),
      changed ? el('button', {type: 'button', className: 'link', text: 'вернуть все позиции как были',
                              onclick: () => view.onItems('revert')}) : null,
    ]),
  ]);
}

const INVOICE_KNOWN = ['requisites', 'invoice_number', 'invoice_date', 'items', 'total_amount',
  'total_vat', 'total_with_vat', 'has_vat'];

function renderInvoice(view, data) {
  const parts = [];
  parts.push(el('div', {className: 'invoice-head'}, ['invoice_number', 'invoice_date']
    .filter((key) => key in data)
    .map((key) => fieldRow(view, data, [key], INVOICE_LABELS[key]))));
  const items = Array.isArray(data.items) ? data.items : [];
  parts.push(el('div', {className: 'field-group'}, [
    el('h3', {text: 'Позиции'}),
    items.length || Array.isArray(data.items) ? itemsTable(view, data)
      : el('p', {className: 'empty', text: 'Позиций нет'}),
  ]));
  parts.push(el('div', {className: 'totals'}, [
    ['total_amount', 'Итого', money], ['total_vat', 'НДС', money],
    ['total_with_vat', 'Всего с НДС', money], ['has_vat', 'Счёт с НДС', null],
  ].map(([key, label, format]) => fieldRow(view, data, [key], label, format))));
  if (data.requisites && typeof data.requisites === 'object' && !Array.isArray(data.requisites)) {
    const details = el('details', {className: 'field-group requisites', open: requisitesOpen}, [
      el('summary', {}, [el('h3', {text: 'Реквизиты'})]),
      objectFields(view, data, ['requisites'], REQUISITES_LABELS)]);
    details.addEventListener('toggle', () => { requisitesOpen = details.open; });
    parts.push(details);
  }
  if (Object.keys(data).some((k) => !INVOICE_KNOWN.includes(k))) {
    parts.push(objectFields(view, data, [], INVOICE_LABELS, INVOICE_KNOWN));
  }
  return el('div', {}, parts);
}

const CURRENT = /настоящее время|н\.\s?в\.|н\/в|по сегодня|текущее время|по нв\b/i;

function renderEtk(view, data) {
  const places = Array.isArray(data['места_работы']) ? data['места_работы'] : null;
  if (!places) return objectFields(view, data, []);
  const list = places.length
    ? el('ol', {className: 'jobs'}, places.map((place, i) => {
        const isObject = place && typeof place === 'object';
        const period = isObject ? place['период_работы'] : '';
        const current = typeof period === 'string' && CURRENT.test(period);
        const base = ['места_работы', i];
        return el('li', {className: 'job' + (current ? ' current' : '')}, [
          el('div', {className: 'job-head'}, [
            isObject ? valueNode('span', view, data, base.concat('период_работы'), 'Период работы',
                                 null, 'job-period', 'период не указан')
              : el('span', {className: 'job-period empty', text: 'период не указан'}),
            isObject ? rereadMark(view, base.concat('период_работы')) : null,
            current ? el('span', {className: 'badge', text: 'текущее место'}) : null,
          ]),
          fieldRow(view, data, isObject ? base.concat('место_работы') : base, 'Место работы'),
        ]);
      }))
    : el('p', {className: 'empty', text: 'Мест работы не найдено'});
  const rest = Object.keys(data).filter((k) => k !== 'места_работы');
  return el('div', {}, [
    el('div', {className: 'field-group'}, [el('h3', {text: 'Места работы'}), list]),
    rest.length ? objectFields(view, data, [], null, ['места_работы']) : null,
  ]);
}

// Fills `container` with the fields of `data` for document type `docType`.
export function renderFields(container, docType, data, view) {
  container.replaceChildren();
  if (data === null || typeof data !== 'object') {
    container.appendChild(el('div', {className: 'field-row'}, [
      el('div', {className: 'field-name', text: 'Значение'}),
      el('div', {className: 'field-value', text: plain(data)})]));
    return;
  }
  if (Array.isArray(data)) {
    // A list is shown under one heading; paths inside stay those of the list itself.
    const KEY = 'Записи';
    const checks = new Map([...(view.checks || new Map())].map(([p, m]) => [KEY + '.' + p, m]));
    const reread = new Set([...(view.reread || [])].map((p) => KEY + '.' + p));
    const listView = {original: {[KEY]: view.original}, checks, reread,
                      onEdit: (path, value, how) => view.onEdit(path.slice(1), value, how),
                      onRevert: (path) => view.onRevert(path.slice(1))};
    container.appendChild(objectFields(listView, {[KEY]: data}, []));
    return;
  }
  if (isEmpty(data)) {
    container.appendChild(el('p', {className: 'notice',
      text: 'Модель не нашла в документе данных. Проверьте тип документа и качество скана.'}));
    return;
  }
  if (docType === 'invoice') container.appendChild(renderInvoice(view, data));
  else if (docType === 'etk') container.appendChild(renderEtk(view, data));
  else if (docType === 'company') container.appendChild(objectFields(view, data, [], COMPANY_LABELS));
  else container.appendChild(objectFields(view, data, []));
}
