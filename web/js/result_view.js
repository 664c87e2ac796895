// The right-hand side of the documents view, drawn from the store: the shown document beside
// its result (fields, JSON, the buttons to save and export it), or what stands in the result's
// place (waiting, working, a failure, a notice); the welcome text when no document is shown.
//
// drawResult(change) follows every change of the store: a document shown anew is drawn whole
// (its preview too, its fields from the top); a correction or new checks redraw the fields
// where the user is (their scroll and focus kept); changes of other documents leave it alone.

import * as actions from './document_actions.js';
import * as store from './document_store.js';
import {el} from './dom.js';
import {failureBox} from './failure_box.js';
import {checkSummary, checksOf, rereadOf} from './field_checks.js';
import {docTypeName} from './labels.js';
import {drawPreview} from './preview.js';
import {renderFields} from './render.js';
import {emptyNotice, pagesNotice, sparseNotice, stoppedNotice} from './result_notices.js';
import {saveStatus} from './save_status.js';
import {pathText} from './values.js';

const {state, typeOf} = store;
const $ = (id) => document.getElementById(id);
// Changes after which every document is drawn again: they move the selection or change what
// all of them show.
const EVERY_DOCUMENT = ['removed', 'runEnded', 'defaultRetyped'];
// Changes of a document's record: its fields are redrawn in place.
const FIELDS = ['edited', 'checked'];
// Changes that alter nothing a document shows.
const QUIET = ['queued', 'exported'];
// The id of the document drawn, null for the welcome text.
let drawn = null;

// The element of the redrawn fields that `focus` names: a path (array) of a field, or
// {path, control}: the field, or its button of class `control`.
function focusTarget(fields, focus) {
  if (focus === undefined || focus === null) return null;
  const path = Array.isArray(focus) ? pathText(focus) : focus.path;
  const selector = '[data-path="' + CSS.escape(path) + '"]';
  if (focus.control) {
    const owner = fields.querySelector(selector);
    const control = owner && owner.querySelector('.' + CSS.escape(focus.control));
    if (control) return control;
  }
  return fields.querySelector(selector + '[tabindex]');
}

function fieldView(item) {
  return {
    original: item.original,
    checks: checksOf(item),
    reread: rereadOf(item),
    onEdit(path, value, how) {
      const focus = how && how.focus !== undefined ? how.focus : path;
      // An edit box left without a change: the field is drawn again as it was.
      if (how && how.redrawOnly) show(item, {keepScroll: true, focus});
      else actions.edit(item, path, value, focus);
    },
    onItems: (action, index) => actions.editRows(item, action, index),
    onRevert: (path) => actions.revert(item, path),
  };
}

function drawActions(item) {
  const type = typeOf(item);
  const sameType = store.doneOfType(type);
  $('export-items').hidden = type !== 'invoice' || !Array.isArray(item.data && item.data.items);
  $('export-batch').hidden = !sameType.length;
  $('export-batch').textContent = 'Все «' + docTypeName(type) + '» в CSV (' + sameType.length + ')';
  $('export-batch').dataset.short = 'Все в CSV (' + sameType.length + ')';
  if (item.savedPath) saveStatus('Сохранено: ' + item.savedPath, 'ok', true);
  else saveStatus('', '');
}

// What stands above the fields, or in their place, for the item's status.
function statusParts(item) {
  if (item.status === 'waiting') {
    return [el('p', {className: 'muted',
      text: 'Файл ждёт обработки как «' + docTypeName(typeOf(item)) +
            '». Проверьте тип в списке слева и нажмите «Извлечь данные».'})];
  }
  if (item.status === 'working') {
    return [el('p', {className: 'muted'}, ['Идёт обработка… ',
      el('button', {type: 'button', className: 'link', text: 'Остановить',
                    onclick: () => actions.stop(item)})])];
  }
  if (item.status === 'error') {
    return [failureBox({
      record: item.result, extraHint: item.refused && item.refused.extraHint,
      onRetry: item.refused ? null : () => actions.retry(item)})];
  }
  if (item.status === 'empty') return [pagesNotice(item), emptyNotice(item)];
  if (item.status === 'stopped') return [stoppedNotice(item)];
  return [item.status === 'sparse' ? sparseNotice(item) : null, pagesNotice(item)];
}

// Draws `item`; options: {keepScroll: the fields stay where they were scrolled (the preview is
// not drawn again), focus: what to focus in them (see focusTarget)}.
function show(item, options = {}) {
  const fields = $('result-fields');
  const scroll = fields.scrollTop;
  $('welcome').hidden = true;
  $('result-area').hidden = false;
  if (!options.keepScroll) {
    $('preview-title').textContent = item.file.name;
    $('preview-title').title = item.file.name;
    drawPreview($('preview'), item, () => state.shown === item);
  }
  $('result-title').textContent = docTypeName(typeOf(item));
  const status = $('result-status');
  status.replaceChildren(...statusParts(item).filter((part) => part));
  fields.replaceChildren();
  $('json-text').textContent = '';
  $('result-actions').hidden = true;
  $('result-warning').hidden = true;
  if (store.KEPT.includes(item.status)) {
    const view = fieldView(item);
    const summary = checkSummary(item, view.checks);
    if (summary) status.appendChild(summary);
    renderFields(fields, typeOf(item), item.data, view);
    $('json-text').textContent = JSON.stringify(item.data, null, 2);
    $('result-actions').hidden = false;
    drawActions(item);
  }
  const warning = item.result && item.result.success && typeof item.result.warning === 'string'
    ? item.result.warning : '';
  if (warning) {
    $('result-warning').hidden = false;
    $('result-warning').textContent = '⚠ ' + warning;
  }
  if (!options.keepScroll) fields.scrollTop = 0;  // a document opens at its first field
  if (options.keepScroll) {
    fields.scrollTop = scroll;
    const again = focusTarget(fields, options.focus);
    if (again) again.focus({preventScroll: true});
  }
}

function showWelcome() {
  $('result-area').hidden = true;
  $('welcome').hidden = false;
}

export function drawResult(change) {
  const item = state.shown;
  const before = drawn;
  drawn = item ? item.id : null;
  if (!item) {
    if (before !== null || EVERY_DOCUMENT.includes(change.name)) showWelcome();
    return;
  }
  if (item.id !== before || EVERY_DOCUMENT.includes(change.name)) {
    show(item);
    return;
  }
  if (!change.items.includes(item) || QUIET.includes(change.name)) return;
  if (change.name === 'saved') {
    drawActions(item);
  } else if (FIELDS.includes(change.name)) {
    // An edit box open meanwhile is not taken away; its own end redraws.
    if (change.name === 'checked' && $('result-fields').querySelector('.edit-box')) return;
    show(item, {keepScroll: true, focus: change.focus});
  } else {
    show(item);
  }
}
