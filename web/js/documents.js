// The documents view: files are queued, processed one after another through the program, and
// each result is kept (with the document beside it) until the window closes.

import {call} from './bridge.js';
import {copyText, el} from './dom.js';
import {ACCEPT, FORMAT_LIST} from './formats.js';
import {failureElement} from './failure_view.js';
import {DOC_TYPES, docTypeName} from './labels.js';
import {renderFields} from './render.js';
import {savedProvider} from './settings.js';
import {showView} from './views.js';

const $ = (id) => document.getElementById(id);
const STATUS = {waiting: 'ожидает', working: 'обрабатывается', done: 'готово', error: 'ошибка'};
// Pictures the browser can draw (it cannot draw TIFF, which the program still accepts).
const IMAGE = /\.(jpe?g|png|gif|bmp|webp)$/i;
const TEXT = /\.(txt|html?)$/i;
const PREVIEW_CHARS = 4000;

const items = [];
let selected = null;
let running = false;
let nextId = 1;
let timer = null;

function baseName(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

function add(files) {
  for (const file of files) {
    items.push({id: nextId++, file, docType: null, status: 'waiting', result: null, url: null});
  }
  if (!selected && items.length) selected = items[items.length - 1];
  drawQueue();
  updateRunButton();
  $('run-button').focus();
}

function updateRunButton() {
  const waiting = items.filter((i) => i.status === 'waiting').length;
  const button = $('run-button');
  button.disabled = waiting === 0 || running;
  button.textContent = waiting > 1 ? 'Извлечь данные (' + waiting + ')' : 'Извлечь данные';
  $('clear-done').hidden = !items.some((i) => i.status === 'done' || i.status === 'error');
}

function drawQueue() {
  const list = $('queue');
  list.replaceChildren(...items.map((item) => {
    const label = item.docType ? docTypeName(item.docType) : 'тип выбирается при запуске';
    const row = el('li', {
      className: 'queue-item status-' + item.status + (item === selected ? ' selected' : ''),
      'data-status': item.status,
    }, [
      el('button', {type: 'button', className: 'queue-open',
                    title: 'Показать: ' + item.file.name,
                    onclick: () => select(item)}, [
        el('span', {className: 'queue-name', text: item.file.name}),
        el('span', {className: 'queue-type', text: label}),
      ]),
      el('span', {className: 'queue-status', text: STATUS[item.status]}),
    ]);
    return row;
  }));
  $('queue-empty').hidden = items.length > 0;
}

function select(item) {
  selected = item;
  drawQueue();
  show(item);
}

// --- The document beside its fields.
async function drawPreview(item) {
  const box = $('preview');
  box.replaceChildren();
  $('preview-title').textContent = item.file.name;
  const name = item.file.name;
  if (IMAGE.test(name) || /\.pdf$/i.test(name)) {
    item.url = item.url || URL.createObjectURL(item.file);
    box.appendChild(/\.pdf$/i.test(name)
      ? el('iframe', {src: item.url, title: 'Документ ' + name, className: 'pdf-frame'})
      : el('img', {src: item.url, alt: 'Документ ' + name}));
  } else if (TEXT.test(name)) {
    const bytes = new Uint8Array(await item.file.slice(0, PREVIEW_CHARS * 4).arrayBuffer());
    let text;
    try {
      text = new TextDecoder('utf-8', {fatal: true}).decode(bytes);
    } catch (e) {
      text = new TextDecoder('windows-1251').decode(bytes);
    }
    if (item !== selected) return;
    const cut = text.length > PREVIEW_CHARS || item.file.size > bytes.length;
    box.appendChild(el('pre', {className: 'text-preview',
                               text: text.slice(0, PREVIEW_CHARS) + (cut ? '\n…' : '')}));
  } else {
    box.appendChild(el('p', {className: 'muted',
      text: 'Предпросмотр для этого формата недоступен. Размер файла: ' +
            Math.max(1, Math.round(item.file.size / 1024)) + ' КБ.'}));
  }
}

function showError(item) {
  $('result-status').replaceChildren(failureElement(item.result, savedProvider(), {
    title: 'Не удалось извлечь данные', onSettings: () => showView('settings')}));
}

function show(item) {
  $('welcome').hidden = true;
  $('result-area').hidden = false;
  drawPreview(item);
  $('result-title').textContent = item.docType ? docTypeName(item.docType) : 'Данные';
  $('result-status').replaceChildren();
  $('result-fields').replaceChildren();
  $('json-text').textContent = '';
  $('save-status').textContent = '';
  $('save-status').className = 'save-status';
  $('result-actions').hidden = true;
  if (item.status === 'waiting') {
    $('result-status').appendChild(el('p', {className: 'muted',
      text: 'Файл ждёт обработки. Нажмите «Извлечь данные».'}));
  } else if (item.status === 'working') {
    $('result-status').appendChild(el('p', {className: 'muted', text: 'Идёт обработка…'}));
  } else if (item.status === 'error') {
    showError(item);
  } else {
    renderFields($('result-fields'), item.docType, item.result.data);
    $('json-text').textContent = JSON.stringify(item.result.data, null, 2);
    $('result-actions').hidden = false;
    if (item.savedPath) {
      $('save-status').textContent = 'Сохранено: ' + item.savedPath;
      $('save-status').className = 'save-status ok';
    }
  }
}

// --- Processing.
function progress(item, step) {
  const started = Date.now();
  $('progress').hidden = false;
  $('progress-text').textContent = item.file.name + ': ' + step;
  clearInterval(timer);
  const tick = () => {
    $('progress-time').textContent = Math.floor((Date.now() - item.started) / 1000) + ' с';
  };
  item.started = item.started || started;
  tick();
  timer = setInterval(tick, 1000);
}

function stopProgress() {
  clearInterval(timer);
  $('progress').hidden = true;
}

function readBase64(file) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result);
      resolve(url.slice(url.indexOf(',') + 1));
    };
    reader.onerror = () => reject(new Error('Не удалось прочитать файл: ' +
                                            (reader.error ? reader.error.message : '')));
    reader.readAsDataURL(file);
  });
}

async function processOne(item) {
  item.status = 'working';
  item.started = Date.now();
  drawQueue();
  if (selected === item) show(item);
  try {
    progress(item, 'чтение файла…');
    const base64 = await readBase64(item.file);
    progress(item, 'документ передан модели, ждём ответ…');
    item.result = await call('py_process_base64',
      {base64_data: base64, file_name: item.file.name, doc_type: item.docType});
  } catch (e) {
    item.result = {success: false, error: e.message || String(e)};
  }
  if (!item.result || typeof item.result !== 'object') {
    item.result = {success: false, error: 'Программа не вернула результат'};
  }
  item.status = item.result.success ? 'done' : 'error';
}

async function run() {
  if (running) return;
  const docType = $('doc-type').value;
  const waiting = items.filter((i) => i.status === 'waiting');
  if (!waiting.length) return;
  running = true;
  for (const item of waiting) item.docType = docType;
  updateRunButton();
  drawQueue();
  for (const item of waiting) {
    if (item.status !== 'waiting') continue;
    selected = item;
    await processOne(item);
    drawQueue();
    show(item);
  }
  stopProgress();
  running = false;
  updateRunButton();
}

async function saveSelected() {
  const item = selected;
  if (!item || item.status !== 'done') return;
  const filename = baseName(item.file.name) + '_' + item.docType + '.json';
  const status = $('save-status');
  status.textContent = 'Сохранение…';
  status.className = 'save-status';
  const result = await call('py_save_json', {data: item.result.data, filename});
  if (result && result.success) {
    item.savedPath = result.path;
    if (selected === item) {
      status.textContent = 'Сохранено: ' + result.path;
      status.className = 'save-status ok';
    }
  } else if (selected === item) {
    status.textContent = 'Не удалось сохранить: ' + (result ? result.error : 'нет ответа');
    status.className = 'save-status error';
  }
}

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
  const input = $('file-input');
  input.accept = ACCEPT;
  $('drop-formats').textContent = FORMAT_LIST.join(', ');
  input.addEventListener('change', () => { add(Array.from(input.files)); input.value = ''; });

  const zone = $('drop-zone');
  zone.addEventListener('keydown', (e) => {
    if (e.key === ' ') { e.preventDefault(); input.click(); }
  });
  for (const type of ['dragenter', 'dragover']) {
    document.addEventListener(type, (e) => {
      e.preventDefault();
      zone.classList.add('dragging');
    });
  }
  for (const type of ['dragleave', 'drop']) {
    document.addEventListener(type, (e) => {
      e.preventDefault();
      if (type === 'drop' || e.target === document.documentElement) zone.classList.remove('dragging');
    });
  }
  document.addEventListener('drop', (e) => {
    if (e.dataTransfer && e.dataTransfer.files.length) {
      showView('documents');
      add(Array.from(e.dataTransfer.files));
    }
  });

  $('run-form').addEventListener('submit', (e) => { e.preventDefault(); run(); });
  // Enter runs from anywhere in the view, except on buttons and links, which act themselves.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.defaultPrevented || $('view-documents').hidden) return;
    const tag = e.target.tagName;
    if (tag === 'BUTTON' || tag === 'A' || tag === 'TEXTAREA' || tag === 'INPUT') return;
    if (e.target === zone) { input.click(); return; }
    e.preventDefault();
    run();
  });
  $('clear-done').addEventListener('click', () => {
    for (let i = items.length - 1; i >= 0; --i) {
      if (items[i].status === 'done' || items[i].status === 'error') {
        if (items[i].url) URL.revokeObjectURL(items[i].url);
        if (items[i] === selected) selected = null;
        items.splice(i, 1);
      }
    }
    drawQueue();
    updateRunButton();
    if (!selected) { $('result-area').hidden = true; $('welcome').hidden = false; }
  });
  $('save-json').addEventListener('click', saveSelected);
  $('copy-json').addEventListener('click', async () => {
    const ok = await copyText($('json-text').textContent);
    $('copy-json').textContent = ok ? 'JSON скопирован' : 'Не удалось скопировать';
    setTimeout(() => { $('copy-json').textContent = 'Копировать JSON'; }, 1500);
  });
  $('show-fields').addEventListener('click', () => showJson(false));
  $('show-json').addEventListener('click', () => showJson(true));
  drawQueue();
}
