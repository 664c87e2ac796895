// The documents view: files are queued, each with its own type (guessed, changeable),
// processed one after another through the program, and each result is kept (with the document
// beside it and the user's corrections) until the window closes. Nothing of it is written to
// disk unless the user saves it.
//
// document_store.js holds the documents and changes them through named transitions;
// queue_view.js and result_view.js draw themselves from it after every change;
// document_actions.js carries out what the user asks (calling the program); intake.js takes
// files in, document_keys.js the keyboard.

import * as actions from './document_actions.js';
import {initKeys} from './document_keys.js';
import * as store from './document_store.js';
import {copyText, el} from './dom.js';
import {initIntake} from './intake.js';
import {DOC_TYPES} from './labels.js';
import {drawQueue} from './queue_view.js';
import {guardReload} from './reload_guard.js';
import {drawResult} from './result_view.js';

const $ = (id) => document.getElementById(id);

function showJson(asJson) {
  $('result-json').hidden = !asJson;
  $('result-fields').hidden = asJson;
  $('show-json').classList.toggle('active', asJson);
  $('show-fields').classList.toggle('active', !asJson);
  $('show-json').setAttribute('aria-selected', String(asJson));
  $('show-fields').setAttribute('aria-selected', String(!asJson));
}

export function init() {
  const select = $('doc-type');
  for (const type of DOC_TYPES) {
    select.appendChild(el('option', {value: type.key, text: type.name}));
  }
  store.defaultRetyped(select.value);
  store.subscribe((change) => {
    drawQueue();
    drawResult(change);
  });
  select.addEventListener('change', () => store.defaultRetyped(select.value));
  initIntake();
  $('run-form').addEventListener('submit', (e) => { e.preventDefault(); actions.run(); });
  initKeys();
  guardReload({unsavedWork: () => store.unsavedItems().length > 0,
               unsavedNames: () => store.unsavedItems().map((i) => i.file.name)});
  $('stop-button').addEventListener('click', actions.stopCurrent);
  $('clear-done').addEventListener('click', actions.removeDone);
  $('toggle-intake').addEventListener('click', () => {
    const folded = $('view-documents').classList.toggle('intake-folded');
    $('toggle-intake').setAttribute('aria-expanded', String(!folded));
    $('toggle-intake').textContent = folded ? 'Показать файлы' : 'Скрыть файлы';
  });
  $('save-json').addEventListener('click', actions.saveSelected);
  $('export-items').addEventListener('click', actions.exportItems);
  $('export-batch').addEventListener('click', actions.exportBatch);
  $('open-folder').addEventListener('click', actions.openResultFolder);
  $('copy-json').addEventListener('click', async () => {
    const ok = await copyText($('json-text').textContent);
    $('copy-json').textContent = ok ? 'Скопировано' : 'Не удалось скопировать';
    setTimeout(() => { $('copy-json').textContent = 'Копировать JSON'; }, 1500);
  });
  $('show-fields').addEventListener('click', () => showJson(false));
  $('show-json').addEventListener('click', () => showJson(true));
  drawQueue();
}
