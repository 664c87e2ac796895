// What the user asks of the documents: run them, stop one, try again, change a type, remove,
// correct, save and export. Each command changes the store through its transitions and calls
// the program where it has to; none of them draws anything.

import {newBatch} from './batch_summary.js';
import {call, callNow} from './bridge.js';
import * as store from './document_store.js';
import {batchRows, invoiceItemRows} from './export.js';
import {docTypeName, fileWord} from './labels.js';
import {hideProgress, showProgress} from './progress_line.js';
import {focusAfterRun, keepFocusOffRunButton} from './queue_focus.js';
import {saveStatus} from './save_status.js';
import {formatSize} from './sizes.js';
import {processFile} from './upload.js';

const {state, typeOf} = store;
// The readings in progress: item → {abort: AbortController, stopRequested}.
const readings = new Map();
// Per item: the number of the latest field check asked for; only its answer counts.
const checkRounds = new WeakMap();

function baseName(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

function percent(fraction) {
  return Math.round(fraction * 100) + ' %';
}

// Whether `list` may go: the user is asked when corrections in it were not saved.
function confirmDrop(list) {
  const unsaved = list.filter(store.hasUnsavedEdits);
  if (!unsaved.length) return true;
  return window.confirm('Исправления в ' + unsaved.map((i) => '«' + i.file.name + '»').join(', ') +
                        ' не сохранены. Убрать всё равно?');
}

export function remove(list) {
  if (!confirmDrop(list)) return;
  for (const item of list) {
    if (item.url && state.items.includes(item)) URL.revokeObjectURL(item.url);
  }
  store.removed(list);
}

export function removeDone() {
  remove(store.withStatus('done'));
}

// Another type for `item`; false when the user kept the reading it would drop.
export function changeType(item, key) {
  if (key === typeOf(item) && item.docType) return true;
  if (item.status !== 'waiting' && !confirmDrop([item])) return false;
  store.retyped(item, key);
  return true;
}

// A reading that found little is kept as it is.
export function keep(item) {
  store.kept(item);
}

// --- Running.

async function readOne(item) {
  const reading = {abort: new AbortController(), stopRequested: false};
  readings.set(item, reading);
  store.started(item);
  const size = formatSize(item.file.size);
  let result;
  try {
    result = await processFile(item.file, typeOf(item), (step, fraction) => {
      if (reading.stopRequested) return;
      if (step === 'reading') showProgress(item, 'чтение файла (' + size + ')… ' + percent(fraction));
      else if (fraction < 1) showProgress(item, 'передача файла… ' + percent(fraction));
      else showProgress(item, 'документ передан модели, ждём ответ…');
    }, reading.abort.signal, item.pages);
  } catch (e) {
    result = {success: false, error: e.message || String(e)};
  }
  readings.delete(item);
  if (!result || typeof result !== 'object') {
    result = {success: false, error: 'Программа не вернула результат'};
  }
  if (reading.stopRequested) store.stopped(item, result);
  else if (!result.success) store.failed(item, result);
  else store.succeeded(item, result);
}

// Queues `list`; unless a run goes on already, runs the queued items one after another.
async function startRun(list, fixTypes) {
  store.queued(list, fixTypes);
  if (state.running || !store.nextToRun()) return;
  for (let item = store.nextToRun(); item; item = store.nextToRun()) {
    keepFocusOffRunButton(item);
    await readOne(item);
  }
  hideProgress();
  if (state.batch.length > 1) newBatch();
  store.runEnded();
  focusAfterRun(state.selected);
}

// «Извлечь данные»: every waiting file.
export function run() {
  const waiting = store.withStatus('waiting');
  if (!waiting.length || state.running) return;
  startRun(waiting, true);
}

export function retry(item) {
  store.requeued(item);
  startRun([item]);
}

// «Прочитать все страницы»: the document again, `pages` pages of it.
export function readAllPages(item, pages) {
  if (item.status === 'working' || !confirmDrop([item])) return;
  store.requeued(item, pages);
  startRun([item]);
}

// «Остановить»: the reading in progress is given up and the program stops its model call.
export function stop(item) {
  const reading = readings.get(item);
  if (item.status !== 'working' || !reading) return;
  reading.stopRequested = true;
  reading.abort.abort();
}

export function stopCurrent() {
  const item = state.items.find((i) => i.status === 'working');
  if (item) stop(item);
}

// «Обработать как выбранный тип» of a reading that found little.
export function runAs(item, key) {
  changeType(item, key);
  run();
}

// --- Corrections; the program runs the field checks again on the corrected record.

async function recheck(item) {
  const asked = (checkRounds.get(item) || 0) + 1;
  checkRounds.set(item, asked);
  const result = await callNow('py_check_fields', {doc_type: typeOf(item), data: item.data});
  if (asked !== checkRounds.get(item) || !result || !result.success || !item.result) return;
  store.checked(item, result.checks);
}

// `focus`: what the result view focuses once redrawn (see document_store.edited).
export function edit(item, path, value, focus) {
  store.edited(item, path, value, focus);
  recheck(item);
}

export function revert(item, path) {
  store.reverted(item, path);
  recheck(item);
}

export function editRows(item, action, index) {
  store.rowsEdited(item, action, index);
  recheck(item);
}

// --- Saving and export.

export async function saveSelected() {
  const item = state.selected;
  if (!item || !store.KEPT.includes(item.status)) return;
  const filename = baseName(item.file.name) + ' — ' + fileWord(typeOf(item)) + '.json';
  const sent = JSON.stringify(item.data);
  saveStatus('Сохранение…', '');
  const result = await call('py_save_json', {data: item.data, filename});
  if (result && result.success) {
    store.saved(item, result.path, sent);
  } else if (state.selected === item) {
    saveStatus('Не удалось сохранить: ' + (result ? result.error : 'нет ответа'), 'error');
  }
}

async function exportRows(rows, filename) {
  saveStatus('Сохранение таблицы…', '');
  const result = await call('py_export_csv', {rows, filename});
  if (result && result.success) saveStatus('Таблица сохранена: ' + result.path, 'ok', true);
  else saveStatus('Не удалось сохранить таблицу: ' + (result ? result.error : 'нет ответа'), 'error');
  return !!(result && result.success);
}

export function exportItems() {
  const item = state.selected;
  if (!item || !store.KEPT.includes(item.status)) return;
  exportRows(invoiceItemRows(item.data), baseName(item.file.name) + ' — позиции.csv');
}

// Every finished reading of the selected one's type, one row each.
export function exportBatch() {
  const item = state.selected;
  if (!item) return;
  const type = typeOf(item);
  const chosen = store.doneOfType(type);
  const docs = chosen.map((i) => ({fileName: i.file.name, data: i.data}));
  exportRows(batchRows(type, docs), docTypeName(type) + ' — ' + docs.length + ' док.csv').then((ok) => {
    if (ok) store.exported(chosen);
  });
}

export async function openResultFolder() {
  const result = await call('py_open_folder', {});
  if (!result || !result.success) {
    saveStatus(result ? result.error : 'Нет ответа программы', 'error');
  }
}
