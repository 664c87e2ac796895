// The documents of the window and the state of their run: one store, changed only through its
// named transitions. Each transition tells the subscribers what happened ({name, item, items,
// focus}); the views draw themselves from the state, nobody draws them by hand.
//
//   store.subscribe((change) => draw(change));
//   store.added([file], refusal);   // → [item]
//   store.started(item);            // status 'working'; the list and the result view redraw
//
// An item: {id, file, docType, guess, twin, refused, status, result, data, original, pages,
// started, savedPath, savedJson, exportedJson}. Its status goes waiting → working → done,
// sparse (too little found), empty (no data), error or stopped; another type or another try
// makes a finished item wait again. `data` holds the user's corrections of `original`, the
// record the model returned. `url` and `preview` are the preview's own caches of the file's
// picture (preview.js). Nothing of it is written anywhere unless the user saves it.

import {isSparse} from './fullness.js';
import {clone, setAt, valueAt} from './values.js';

// Statuses of a finished reading that can be run again.
export const FINISHED = ['done', 'empty', 'sparse', 'stopped', 'error'];
// Statuses of a reading whose record is shown, edited and saved.
export const KEPT = ['done', 'sparse'];
// The first failure of a batch that ends it selected: in this order.
const FAILED_FIRST = ['error', 'empty', 'sparse', 'stopped'];

export const state = {
  items: [],
  selected: null,     // the item marked in the list
  shown: null,        // the item in the result view (null: the welcome text); null or `selected`
  defaultType: '',    // the type of a file that has neither its own type nor a guess
  running: false,
  runList: new Set(),  // ids of the items the user asked to run
  batch: [],          // ids of the items run since the run began
  lastRun: [],        // ids of the items of the last batch, for its summary line
};

let nextId = 1;
const listeners = [];

export function subscribe(listener) {
  listeners.push(listener);
}

// A change of the selected item shows it, when the welcome text stood in its place.
function showIfSelected(item) {
  if (state.selected === item) state.shown = item;
}

function changed(name, item, extra = {}) {
  const change = {name, item: item || null, items: item ? [item] : [], ...extra};
  for (const listener of listeners) listener(change);
}

// --- Reading the state.

export function typeOf(item) {
  return item.docType || (item.guess && item.guess.key) || state.defaultType;
}

export function isEdited(item) {
  return item.data !== undefined && JSON.stringify(item.data) !== JSON.stringify(item.original);
}

export function hasUnsavedEdits(item) {
  return isEdited(item) && item.savedJson !== JSON.stringify(item.data);
}

// A result the user has neither saved nor exported since it last changed.
function hasUnsavedResult(item) {
  if (!KEPT.includes(item.status) || item.data === undefined) return false;
  const now = JSON.stringify(item.data);
  return item.savedJson !== now && item.exportedJson !== now;
}

// The items whose work a reload or closing the window would lose: nothing of it is kept
// anywhere else.
export function unsavedItems() {
  return state.items.filter((i) => hasUnsavedEdits(i) || hasUnsavedResult(i) ||
                                   i.status === 'working' || state.runList.has(i.id));
}

export function withStatus(status) {
  return state.items.filter((i) => i.status === status);
}

// The finished readings of `type` that go into a table of all documents of that type.
export function doneOfType(type) {
  return state.items.filter((i) => i.status === 'done' && typeOf(i) === type);
}

// The next item of the run, or undefined.
export function nextToRun() {
  return state.items.find((i) => state.runList.has(i.id) && i.status === 'waiting');
}

// The items of the last batch, while no run is going on.
export function lastBatch() {
  if (state.running) return [];
  return state.lastRun.map((id) => state.items.find((i) => i.id === id)).filter((i) => i);
}

// --- Transitions.

// Files put into the list; `refusal(file)` says why one cannot be sent ({message, kind,
// extraHint?}) or null. The last one is selected when none is, or when it is refused (and
// then shown at once, with the reason).
export function added(files, refusal) {
  const fresh = [];
  for (const file of files) {
    const item = {id: nextId++, file, docType: null, guess: null, status: 'waiting', result: null,
                  url: null};
    // The same file once more (the same name and size) is marked, not refused.
    item.twin = state.items.find((i) => i.file.name === file.name && i.file.size === file.size) ||
                null;
    const refused = refusal(file);
    if (refused) {
      item.status = 'error';
      item.refused = refused;
      item.result = {success: false, error: refused.message, kind: refused.kind};
    }
    state.items.push(item);
    fresh.push(item);
  }
  const last = fresh[fresh.length - 1];
  if (last && (!state.selected || last.refused)) state.selected = last;
  if (last && last.refused) state.shown = last;
  changed('added', null, {items: fresh});
  return fresh;
}

// The type guessed from the file's name or text; a type chosen meanwhile, or a reading begun,
// wins. A guess of the selected file shows it.
export function guessed(item, guess) {
  if (!guess || item.docType || item.status !== 'waiting') return;
  item.guess = guess;
  showIfSelected(item);
  changed('guessed', item);
}

// Another type for one file: a finished reading is dropped and the file waits to be run again.
export function retyped(item, key) {
  item.docType = key;
  if (FINISHED.includes(item.status)) {
    item.status = 'waiting';
    item.result = null;
    item.data = item.original = undefined;
    item.savedPath = null;
  }
  showIfSelected(item);
  changed('retyped', item);
}

// The type of files that have neither their own type nor a guess.
export function defaultRetyped(key) {
  state.defaultType = key;
  state.shown = state.selected;
  changed('defaultRetyped');
}

export function removed(list) {
  for (const item of list) {
    const at = state.items.indexOf(item);
    if (at < 0) continue;
    state.runList.delete(item.id);
    state.items.splice(at, 1);
    if (item === state.selected) state.selected = null;
  }
  if (!state.selected && state.items.length) state.selected = state.items[state.items.length - 1];
  state.shown = state.selected;
  changed('removed', null, {items: list});
}

export function picked(item) {
  state.selected = item;
  state.shown = item;
  changed('picked', item);
}

// A finished reading to be made again (of `pages` pages, when given).
export function requeued(item, pages) {
  if (pages !== undefined) item.pages = pages;
  item.status = 'waiting';
  item.result = null;
  item.data = item.original = undefined;
  changed('requeued', item);
}

// Items the user asked to run; they run one after another. With `fixTypes`, an item with
// neither a type of its own nor a guess keeps the default it is run with.
export function queued(list, fixTypes) {
  for (const item of list) {
    if (fixTypes && !item.guess) item.docType = typeOf(item);
    state.runList.add(item.id);
  }
  changed('queued', null, {items: list});
}

// The reading of `item` begins (and with the first one, the run): it is selected and shown.
export function started(item) {
  if (!state.running) {
    state.running = true;
    // A new run replaces the summary of the last batch.
    state.lastRun = [];
    state.batch = [];
  }
  state.runList.delete(item.id);
  state.batch.push(item.id);
  state.selected = item;
  state.shown = item;
  item.status = 'working';
  item.started = Date.now();
  changed('started', item);
}

function finished(name, item, status, result) {
  item.status = status;
  item.result = result;
  const kept = KEPT.includes(status);
  item.original = kept ? clone(result.data) : undefined;
  item.data = kept ? clone(result.data) : undefined;
  item.savedPath = null;
  item.savedJson = undefined;
  item.exportedJson = undefined;
  showIfSelected(item);
  changed(name, item);
}

// The program's result {success: true, data, …}: a record, a record with (almost) nothing in
// it, or no record at all.
export function succeeded(item, result) {
  const data = result.data;
  const empty = data === undefined || data === null ||
    (typeof data === 'object' && Object.keys(data).length === 0);
  finished('succeeded', item, empty ? 'empty' : isSparse(data) ? 'sparse' : 'done', result);
}

// The failure record {success: false, error, kind?, …}.
export function failed(item, result) {
  finished('failed', item, 'error', result);
}

// The user stopped the reading; `result` is what the call ended with.
export function stopped(item, result) {
  finished('stopped', item, 'stopped', result);
}

// The run is over. A batch of several files keeps its summary, and its first failure is
// selected, so that none scrolls out of sight.
export function runEnded() {
  state.runList.clear();
  state.running = false;
  const batch = state.batch;
  if (batch.length > 1) {
    state.lastRun = batch;
    const failure = FAILED_FIRST.map((status) =>
      state.items.find((i) => batch.includes(i.id) && i.status === status)).find((i) => i);
    if (failure) state.selected = failure;
  }
  state.shown = state.selected;
  changed('runEnded');
}

// A reading that found little is kept as it is.
export function kept(item) {
  item.status = 'done';
  showIfSelected(item);
  changed('kept', item);
}

// The user's correction of one field; `focus`: what the result view focuses once redrawn.
export function edited(item, path, value, focus) {
  setAt(item.data, path, value);
  changed('edited', item, {focus});
}

// The value the model gave put back.
export function reverted(item, path) {
  setAt(item.data, path, clone(valueAt(item.original, path)));
  changed('edited', item, {focus: path});
}

// The invoice's rows: 'add' an empty one, 'remove' row `index`, 'revert' all of them.
export function rowsEdited(item, action, index) {
  const rows = item.data.items;
  if (action === 'add') {
    const columns = rows.find((row) => row && typeof row === 'object') ||
      {name: '', quantity: '', unit: '', price: '', amount: '', vat_rate: ''};
    rows.push(Object.fromEntries(Object.keys(columns).map((key) => [key, ''])));
  } else if (action === 'remove') {
    rows.splice(index, 1);
  } else {
    item.data.items = clone(item.original.items);
  }
  changed('edited', item, {focus: undefined});
}

// The field checks of the corrected record, as the program made them.
export function checked(item, checks) {
  item.result.checks = checks;
  changed('checked', item);
}

// The record saved to `path`, as it was (`json`) when it was sent.
export function saved(item, path, json) {
  item.savedPath = path;
  item.savedJson = json;
  changed('saved', item);
}

// Records written into a table, as they are now.
export function exported(list) {
  for (const item of list) item.exportedJson = JSON.stringify(item.data);
  changed('exported', null, {items: list});
}
