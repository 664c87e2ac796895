// The keyboard of the documents view: Enter runs from anywhere in it (except on controls,
// which act themselves), Ctrl with a key for the commands shown beside their controls
// (aria-keyshortcuts and the hint line).

import * as actions from './document_actions.js';
import * as store from './document_store.js';
import {rowButton} from './queue_focus.js';

const $ = (id) => document.getElementById(id);

// The next (step 1) or previous (step -1) document of the list.
function selectNext(step) {
  const {items, selected} = store.state;
  if (!items.length) return;
  const at = items.indexOf(selected);
  const next = items[Math.min(items.length - 1, Math.max(0, at < 0 ? 0 : at + step))];
  store.picked(next);
  const row = rowButton(next);
  if (row && $('queue').offsetParent !== null) row.focus();
}

const SHORTCUTS = [
  {test: (e) => e.key === 'Enter', act: () => actions.run()},
  {test: (e) => e.key === 'ArrowDown', act: () => selectNext(1)},
  {test: (e) => e.key === 'ArrowUp', act: () => selectNext(-1)},
  {test: (e) => e.code === 'KeyS',
   act: () => { if (!$('result-actions').hidden) actions.saveSelected(); }},
  {test: (e) => e.code === 'KeyE',
   act: () => { if (!$('export-batch').hidden && !$('result-actions').hidden) actions.exportBatch(); }},
];

function shortcut(e) {
  if (!e.ctrlKey || e.altKey || e.metaKey || e.shiftKey || $('view-documents').hidden) return;
  if (e.target.classList && e.target.classList.contains('edit-box')) return;
  const found = SHORTCUTS.find((s) => s.test(e));
  if (!found) return;
  e.preventDefault();
  found.act();
}

function enterRuns(e) {
  if (e.key !== 'Enter' || e.defaultPrevented || $('view-documents').hidden) return;
  const tag = e.target.tagName;
  if (['BUTTON', 'A', 'TEXTAREA', 'INPUT', 'SUMMARY'].includes(tag)) return;
  if (e.target.closest && e.target.closest('#result-fields')) return;
  if (e.target === $('drop-zone')) { $('file-input').click(); return; }
  e.preventDefault();
  actions.run();
}

export function initKeys() {
  document.addEventListener('keydown', enterRuns);
  document.addEventListener('keydown', shortcut);
}
