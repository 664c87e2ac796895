// The documents view: files are queued, each with its own type (guessed, changeable),
// processed one after another through the program, and each result is kept (with the document
// beside it and the user's corrections) until the window closes. Nothing of it is written to
// disk unless the user saves it.

import {call, callNow} from './bridge.js';
import {MAX_DOCUMENT_BYTES, MAX_PAGES} from './catalog.js';
import {copyText, el} from './dom.js';
import {drawBatchSummary, newBatch} from './batch_summary.js';
import {batchRows, invoiceItemRows} from './export.js';
import {failureBox} from './failure_box.js';
import {ACCEPT, ACCEPTED_LOWER, FORMAT_LIST, extensionOf, formatsInWords} from './formats.js';
import {fieldCount, isSparse, typeFromText} from './fullness.js';
import {guessType} from './guess.js';
import {DOC_TYPES, docTypeName, fieldPathLabel, fileWord} from './labels.js';
import {drawPreview} from './preview.js';
import {guardReload} from './reload_guard.js';
import {renderFields} from './render.js';
import {formatSize} from './sizes.js';
import {processFile} from './upload.js';
import {clone, pathText, setAt, valueAt} from './values.js';
import {showView} from './views.js';

const $ = (id) => document.getElementById(id);
const STATUS = {
  waiting: 'ожидает', working: 'обрабатывается', done: 'готово', empty: 'нет данных',
  sparse: 'данные не найдены', stopped: 'остановлено', error: 'ошибка',
};
// Statuses of a finished reading that can be run again.
const FINISHED = ['done', 'empty', 'sparse', 'stopped', 'error'];
const GUESS_NOTE = {name: 'угадан по имени', text: 'угадан по тексту'};
// Characters of a model reply shown when it held no data.
const REPLY_SHOWN_CHARS = 600;

const items = [];
const runList = new Set();  // ids of items the user asked to run
let lastRun = [];          // ids of the items of the last batch, for its summary line
let selected = null;
let running = false;
let nextId = 1;
let timer = null;

function baseName(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

function typeOf(item) {
  return item.docType || (item.guess && item.guess.key) || $('doc-type').value;
}

function isEdited(item) {
  return item.data !== undefined && JSON.stringify(item.data) !== JSON.stringify(item.original);
}

function hasUnsavedEdits(item) {
  return isEdited(item) && item.savedJson !== JSON.stringify(item.data);
}

// A result the user has neither saved nor exported since it last changed.
function hasUnsavedResult(item) {
  if (!['done', 'sparse'].includes(item.status) || item.data === undefined) return false;
  const now = JSON.stringify(item.data);
  return item.savedJson !== now && item.exportedJson !== now;
}

// The items whose work a reload or closing the window would lose: nothing of it is kept
// anywhere else.
function unsavedItems() {
  return items.filter((i) => hasUnsavedEdits(i) || hasUnsavedResult(i) || i.status === 'working' ||
                             runList.has(i.id));
}

function unsavedWork() {
  return unsavedItems().length > 0;
}

// Why a file cannot be sent at all, or null: checked when it is added, before any request.
function refusal(file) {
  const extension = extensionOf(file.name);
  if (!ACCEPTED_LOWER.includes(extension.toLowerCase())) {
    return {message: 'Неподдерживаемый формат файла: ' + extension, kind: 'document'};
  }
  if (file.size > MAX_DOCUMENT_BYTES) {
    // Its own kind: the hints for unreadable documents (another format) do not fit a size.
    return {message: 'Файл слишком большой: ' + formatSize(file.size) +
                     '. Окно принимает файлы до ' + formatSize(MAX_DOCUMENT_BYTES) + '.',
            kind: 'size',
            extraHint: 'Уменьшите файл (например, сохраните скан с меньшим разрешением) или ' +
                       'разделите его на части. Поддерживаются ' + formatsInWords() + '.'};
  }
  return null;
}

function add(files) {
  const known = DOC_TYPES.map((t) => t.key);
  let last = null;
  for (const file of files) {
    const item = {id: nextId++, file, docType: null, guess: null, status: 'waiting', result: null,
                  url: null};
    // The same file once more (the same name and size) is marked, not refused.
    item.twin = items.find((i) => i.file.name === file.name && i.file.size === file.size) || null;
    const refused = refusal(file);
    if (refused) {
      item.status = 'error';
      item.refused = refused;
      item.result = {success: false, error: refused.message, kind: refused.kind};
    } else {
      guessType(file, known).then((guess) => {
        if (!guess || item.docType || item.status !== 'waiting') return;
        item.guess = guess;
        drawQueue();
        if (selected === item) show(item);
      });
    }
    items.push(item);
    last = item;
  }
  if (last && (!selected || last.refused)) selected = last;
  drawQueue();
  updateRunButton();
  if (last && last.refused) show(last);
  $('run-button').focus();
}

function updateRunButton() {
  const waiting = items.filter((i) => i.status === 'waiting').length;
  const button = $('run-button');
  button.disabled = waiting === 0 || running;
  button.textContent = waiting > 1 ? 'Извлечь данные (' + waiting + ')' : 'Извлечь данные';
  $('clear-done').hidden = !items.some((i) => i.status === 'done');
}

function confirmDrop(list) {
  const unsaved = list.filter(hasUnsavedEdits);
  if (!unsaved.length) return true;
  return window.confirm('Исправления в ' + unsaved.map((i) => '«' + i.file.name + '»').join(', ') +
                        ' не сохранены. Убрать всё равно?');
}

function removeItems(list) {
  for (const item of list) {
    const at = items.indexOf(item);
    if (at < 0) continue;
    if (item.url) URL.revokeObjectURL(item.url);
    runList.delete(item.id);
    items.splice(at, 1);
    if (item === selected) selected = null;
  }
  if (!selected && items.length) selected = items[items.length - 1];
  drawQueue();
  updateRunButton();
  if (selected) show(selected);
  else { $('result-area').hidden = true; $('welcome').hidden = false; }
}

function changeType(item, key) {
  if (key === typeOf(item) && item.docType) return;
  if (item.status !== 'waiting' && !confirmDrop([item])) { drawQueue(); return; }
  item.docType = key;
  if (FINISHED.includes(item.status)) {
    // Another type means another reading: the item waits to be run again.
    item.status = 'waiting';
    item.result = null;
    item.data = item.original = undefined;
    item.savedPath = null;
  }
  drawQueue();
  updateRunButton();
  if (selected === item) show(item);
}

function retry(item) {
  item.status = 'waiting';
  item.result = null;
  item.data = item.original = undefined;
  drawQueue();
  startRun([item]);
}

// «Остановить»: the reading in progress is given up and the program stops its model call.
function stop(item) {
  if (item.status !== 'working' || !item.abort) return;
  item.stopRequested = true;
  item.abort.abort();
}

function typeSelect(item) {
  const select = el('select', {className: 'queue-type', 'aria-label': 'Тип документа: ' + item.file.name,
                               'data-focus': 'type',
                               disabled: item.status === 'working' || !!item.refused},
    DOC_TYPES.map((t) => el('option', {value: t.key, text: t.name})));
  select.value = typeOf(item);
  select.addEventListener('change', () => changeType(item, select.value));
  return select;
}

function guessNote(item) {
  if (item.twin && items.includes(item.twin)) {
    return el('span', {className: 'guess-mark twin', text: 'добавлен повторно',
                       title: 'Этот файл уже есть в списке выше'});
  }
  if (item.refused) return null;
  if (item.docType) return null;
  if (item.guess) {
    return el('span', {className: 'guess-mark', text: GUESS_NOTE[item.guess.source],
                       title: 'Тип угадан — проверьте его'});
  }
  return el('span', {className: 'guess-mark default', text: 'тип по умолчанию',
                     title: 'Тип не угадан: взят из поля «Тип, если не угадан»'});
}

function itemActions(item) {
  const buttons = [];
  if (!item.refused && FINISHED.includes(item.status)) {
    buttons.push(el('button', {type: 'button', className: 'item-action retry', text: '↻',
      title: 'Обработать ещё раз', 'aria-label': 'Обработать ещё раз: ' + item.file.name,
      'data-focus': 'retry', onclick: () => retry(item)}));
  }
  if (item.status === 'working') {
    buttons.push(el('button', {type: 'button', className: 'item-action stop', text: 'Остановить',
      title: 'Остановить обработку этого файла', 'aria-label': 'Остановить: ' + item.file.name,
      'data-focus': 'stop', onclick: () => stop(item)}));
  }
  if (item.status !== 'working') {
    const cancel = item.status === 'waiting';
    buttons.push(el('button', {type: 'button', className: 'item-action remove', text: '×',
      title: cancel ? 'Отменить' : 'Убрать из списка', 'data-focus': 'remove',
      'aria-label': (cancel ? 'Отменить: ' : 'Убрать: ') + item.file.name,
      onclick: () => { if (confirmDrop([item])) removeItems([item]); }}));
  }
  return buttons;
}

// Where the keyboard focus is in the list: which item, which control; redrawing the list puts
// it back there, so the next key reaches the same control.
function queueFocus() {
  const active = document.activeElement;
  const row = active && active.closest && active.closest('#queue .queue-item');
  if (!row) return null;
  return {id: row.dataset.id, control: active.dataset.focus || 'open'};
}

function restoreQueueFocus(spot) {
  if (!spot) return;
  const active = document.activeElement;
  if (active && active !== document.body && active.isConnected) return;
  const row = $('queue').querySelector('.queue-item[data-id="' + spot.id + '"]');
  if (!row) return;
  const control = row.querySelector('[data-focus="' + spot.control + '"]:not([disabled])') ||
    row.querySelector('[data-focus="open"]');
  control.focus({preventScroll: true});
}

function drawQueue() {
  const spot = queueFocus();
  const list = $('queue');
  list.replaceChildren(...items.map((item) => el('li', {
    className: 'queue-item status-' + item.status + (item === selected ? ' selected' : ''),
    'data-status': item.status, 'data-id': String(item.id),
  }, [
    el('button', {type: 'button', className: 'queue-open', title: 'Показать: ' + item.file.name,
                  'data-focus': 'open', onclick: () => select(item)}, [
      el('span', {className: 'queue-name', text: item.file.name}),
      el('span', {className: 'queue-size', text: formatSize(item.file.size)}),
    ]),
    el('div', {className: 'queue-line'}, [typeSelect(item)]),
    el('div', {className: 'queue-line'}, [
      el('span', {className: 'queue-status', text: STATUS[item.status] +
        (isEdited(item) ? ', исправлено' : '')}),
      guessNote(item),
      el('span', {className: 'queue-actions'}, itemActions(item)),
    ]),
  ])));
  $('queue-empty').hidden = items.length > 0;
  const current = list.querySelector('.status-working') || list.querySelector('.selected');
  if (current) current.scrollIntoView({block: 'nearest'});
  restoreQueueFocus(spot);
  const batch = running ? [] : lastRun.map((id) => items.find((i) => i.id === id)).filter((i) => i);
  drawBatchSummary($('batch-summary'), batch, select);
}

function select(item) {
  selected = item;
  drawQueue();
  show(item);
}

// --- The result of one document.
function checksOf(item) {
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

function checkSummary(item, checks) {
  if (!checks.size) return null;
  const count = [...checks.values()].reduce((n, list) => n + list.length, 0);
  return el('div', {className: 'check-summary', role: 'status'}, [
    el('strong', {text: 'Проверьте ' + (count === 1 ? 'одно поле' : 'поля (' + count + ')') +
                        ': значения выглядят неверными'}),
    el('ul', {}, [...checks].flatMap(([path, messages]) => messages.map((message) =>
      el('li', {}, [el('button', {type: 'button', className: 'link',
        text: fieldPathLabel(typeOf(item), path), 'data-field': path,
        onclick: () => {
          const target = $('result-fields').querySelector('[data-path="' + CSS.escape(path) + '"]');
          if (target) { target.scrollIntoView({block: 'center'}); target.focus(); }
        }}), ' — ' + message])))),
  ]);
}

// A reading that found (almost) nothing: most likely the wrong type. The type can be changed
// right here; the type the document's text points to is offered.
function sparseNotice(item) {
  const current = typeOf(item);
  const {filled, total} = fieldCount(item.data);
  const hint = typeFromText(item.result && item.result.document_text, DOC_TYPES.map((t) => t.key));
  const suggested = hint && hint.key !== current ? hint.key : null;
  const choice = el('select', {className: 'sparse-type', 'aria-label': 'Другой тип документа'},
    DOC_TYPES.map((t) => el('option', {value: t.key, text: t.name})));
  choice.value = suggested || current;
  const runAs = el('button', {type: 'button', className: 'primary sparse-run',
                              text: 'Обработать как выбранный тип',
                              onclick: () => { changeType(item, choice.value); run(); }});
  return el('div', {className: 'warning-box sparse-box', role: 'alert'}, [
    el('strong', {text: 'Данные не найдены — проверьте тип документа'}),
    el('p', {text: 'Файл прочитан как «' + docTypeName(current) + '», заполнено полей: ' + filled +
                   ' из ' + total + '. Такой результат не попадает в общую таблицу CSV, ' +
                   'пока вы его не оставите.'}),
    suggested ? el('p', {className: 'sparse-hint', text: 'Похоже на «' + docTypeName(suggested) +
      '»: текст документа начинается словами «' + hint.start + '…».'}) : null,
    el('div', {className: 'sparse-actions'}, [
      choice, runAs,
      el('button', {type: 'button', className: 'sparse-keep', text: 'Оставить как есть',
                    onclick: () => { item.status = 'done'; drawQueue(); show(item); }}),
    ]),
  ]);
}

// A PDF or a TIFF of which fewer pages were read than it has: which ones, why when the program
// says, and «Прочитать все страницы», which runs the document again with as many pages as it
// has, up to MAX_PAGES. Nothing for a document read whole.
function pagesNotice(item) {
  const pages = item.result && item.result.success ? item.result.pages : null;
  if (!pages || !(pages.read < pages.total)) return null;
  const read = pages.read === 1 ? 'Прочитана страница 1 из ' + pages.total
    : 'Прочитаны страницы 1–' + pages.read + ' из ' + pages.total;
  const all = Math.min(pages.total, MAX_PAGES);
  const more = !(item.pages >= all);
  const why = typeof item.result.page_notice === 'string' ? item.result.page_notice : '';
  return el('div', {className: 'warning-box pages-box', role: 'status'}, [
    el('strong', {text: read}),
    more ? el('button', {type: 'button', className: 'read-all', text: 'Прочитать все страницы',
                         title: 'Обработать документ ещё раз, прочитав ' + all + ' стр.',
                         onclick: () => readAllPages(item, all)}) : null,
    why ? el('p', {text: why}) : null,
  ]);
}

function readAllPages(item, pages) {
  if (item.status === 'working' || !confirmDrop([item])) return;
  item.pages = pages;
  retry(item);
}

function emptyNotice(item) {
  const reply = item.result && typeof item.result.reply === 'string' ? item.result.reply : '';
  const shown = reply.length > REPLY_SHOWN_CHARS ? reply.slice(0, REPLY_SHOWN_CHARS) + '…' : reply;
  return el('div', {className: 'warning-box', role: 'alert'}, [
    el('strong', {text: 'Модель ответила, но данных в ответе нет'}),
    el('p', {text: 'В ответе модели не нашлось данных в виде JSON. Проверьте тип документа ' +
                   '(«' + docTypeName(typeOf(item)) + '») и качество скана, затем попробуйте снова.'}),
    shown ? el('pre', {className: 'model-reply', text: shown}) : null,
    el('button', {type: 'button', className: 'retry-now', text: 'Попробовать снова',
                  onclick: () => retry(item)}),
  ]);
}

// Runs the field checks again on the corrected record; the program holds the rules.
async function recheck(item) {
  const asked = (item.checkRound = (item.checkRound || 0) + 1);
  const result = await callNow('py_check_fields', {doc_type: typeOf(item), data: item.data});
  if (asked !== item.checkRound || !result || !result.success || !item.result) return;
  item.result.checks = result.checks;
  // An edit box open meanwhile is not taken away; its own end redraws.
  if (selected === item && !$('result-fields').querySelector('.edit-box')) {
    show(item, {keepScroll: true});
  }
}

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

// focus: the path of the field to focus after the redraw (an array, or its text), or null.
function edited(item, focus) {
  show(item, {keepScroll: true, focus});
  drawQueue();
  recheck(item);
}

function fieldView(item) {
  return {
    original: item.original,
    checks: checksOf(item),
    onEdit(path, value, how) {
      const focus = how && how.focus !== undefined ? how.focus : path;
      if (how && how.redrawOnly) {
        show(item, {keepScroll: true, focus});
        return;
      }
      setAt(item.data, path, value);
      edited(item, focus);
    },
    // The invoice's rows: 'add' an empty one, 'remove' row `index`, 'revert' all of them.
    onItems(action, index) {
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
      edited(item);
    },
    onRevert(path) {
      setAt(item.data, path, clone(valueAt(item.original, path)));
      edited(item, path);
    },
  };
}

function saveStatus(text, kind, openFolder) {
  const status = $('save-status');
  status.replaceChildren(text);
  status.title = text;
  status.className = 'save-status' + (kind ? ' ' + kind : '');
  $('open-folder').hidden = !openFolder;
}

async function openResultFolder() {
  const result = await call('py_open_folder', {});
  if (!result || !result.success) {
    saveStatus(result ? result.error : 'Нет ответа программы', 'error');
  }
}

function drawActions(item) {
  const type = typeOf(item);
  const sameType = items.filter((i) => i.status === 'done' && typeOf(i) === type);
  $('export-items').hidden = type !== 'invoice' || !Array.isArray(item.data && item.data.items);
  $('export-batch').hidden = !sameType.length;
  $('export-batch').textContent = 'Все «' + docTypeName(type) + '» в CSV (' + sameType.length + ')';
  $('export-batch').dataset.short = 'Все в CSV (' + sameType.length + ')';
  if (item.savedPath) saveStatus('Сохранено: ' + item.savedPath, 'ok', true);
  else saveStatus('', '');
}

function show(item, options = {}) {
  const fields = $('result-fields');
  const scroll = fields.scrollTop;
  $('welcome').hidden = true;
  $('result-area').hidden = false;
  if (!options.keepScroll) {
    $('preview-title').textContent = item.file.name;
    $('preview-title').title = item.file.name;
    drawPreview($('preview'), item, () => selected === item);
  }
  $('result-title').textContent = docTypeName(typeOf(item));
  const status = $('result-status');
  status.replaceChildren();
  fields.replaceChildren();
  $('json-text').textContent = '';
  $('result-actions').hidden = true;
  $('result-warning').hidden = true;
  if (item.status === 'waiting') {
    status.appendChild(el('p', {className: 'muted',
      text: 'Файл ждёт обработки как «' + docTypeName(typeOf(item)) +
            '». Проверьте тип в списке слева и нажмите «Извлечь данные».'}));
  } else if (item.status === 'working') {
    status.appendChild(el('p', {className: 'muted'}, ['Идёт обработка… ',
      el('button', {type: 'button', className: 'link', text: 'Остановить',
                    onclick: () => stop(item)})]));
  } else if (item.status === 'error') {
    status.appendChild(failureBox({
      record: item.result, extraHint: item.refused && item.refused.extraHint,
      onRetry: item.refused ? null : () => retry(item)}));
  } else if (item.status === 'empty') {
    const pages = pagesNotice(item);
    if (pages) status.appendChild(pages);
    status.appendChild(emptyNotice(item));
  } else if (item.status === 'stopped') {
    status.appendChild(el('div', {className: 'warning-box stopped-box', role: 'status'}, [
      el('strong', {text: 'Обработка остановлена'}),
      el('p', {text: 'Запрос к модели прерван, копия файла в программе удалена. ' +
                     'Проверьте тип документа и обработайте файл снова, когда понадобится.'}),
      el('button', {type: 'button', className: 'retry-now', text: 'Обработать ещё раз',
                    onclick: () => retry(item)}),
    ]));
  } else {
    if (item.status === 'sparse') status.appendChild(sparseNotice(item));
    const pages = pagesNotice(item);
    if (pages) status.appendChild(pages);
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

// --- Processing.
function progress(item, step) {
  $('progress').hidden = false;
  $('progress-name').textContent = item.file.name;
  $('progress-name').title = item.file.name;
  $('progress-step').textContent = ': ' + step;
  clearInterval(timer);
  const tick = () => {
    $('progress-time').textContent = Math.floor((Date.now() - item.started) / 1000) + ' с';
  };
  tick();
  timer = setInterval(tick, 1000);
}

function stopProgress() {
  clearInterval(timer);
  $('progress').hidden = true;
}

function percent(fraction) {
  return Math.round(fraction * 100) + ' %';
}

async function processOne(item) {
  item.status = 'working';
  item.started = Date.now();
  item.stopRequested = false;
  item.abort = new AbortController();
  drawQueue();
  if (selected === item) show(item);
  const size = formatSize(item.file.size);
  try {
    item.result = await processFile(item.file, typeOf(item), (step, fraction) => {
      if (item.stopRequested) return;
      if (step === 'reading') progress(item, 'чтение файла (' + size + ')… ' + percent(fraction));
      else if (fraction < 1) progress(item, 'передача файла… ' + percent(fraction));
      else progress(item, 'документ передан модели, ждём ответ…');
    }, item.abort.signal, item.pages);
  } catch (e) {
    item.result = {success: false, error: e.message || String(e)};
  }
  item.abort = null;
  if (!item.result || typeof item.result !== 'object') {
    item.result = {success: false, error: 'Программа не вернула результат'};
  }
  const data = item.result.data;
  const empty = data === undefined || data === null ||
    (typeof data === 'object' && Object.keys(data).length === 0);
  if (item.stopRequested) item.status = 'stopped';
  else if (!item.result.success) item.status = 'error';
  else if (empty) item.status = 'empty';
  else item.status = isSparse(data) ? 'sparse' : 'done';
  const kept = item.status === 'done' || item.status === 'sparse';
  item.original = kept ? clone(data) : undefined;
  item.data = kept ? clone(data) : undefined;
  item.savedPath = null;
  item.savedJson = undefined;
  item.exportedJson = undefined;
}

// The run button is disabled while documents run; the focus on it moves to the list first,
// so that the keys that follow are not lost.
function keepFocusOffRunButton(item) {
  if (document.activeElement !== $('run-button')) return;
  const row = $('queue').querySelector('.queue-item[data-id="' + item.id + '"] [data-focus="open"]');
  if (row) row.focus({preventScroll: true});
}

async function startRun(list) {
  for (const item of list) runList.add(item.id);
  updateRunButton();
  if (running) return;
  running = true;
  // A new run replaces the summary of the last batch.
  lastRun = [];
  const batch = [];
  for (;;) {
    const item = items.find((i) => runList.has(i.id) && i.status === 'waiting');
    if (!item) break;
    runList.delete(item.id);
    batch.push(item.id);
    selected = item;
    drawQueue();
    keepFocusOffRunButton(item);
    updateRunButton();
    await processOne(item);
    drawQueue();
    if (selected === item) show(item);
  }
  runList.clear();
  stopProgress();
  running = false;
  if (batch.length > 1) {
    lastRun = batch;
    newBatch();
    // The first failure of the batch is shown, so that none scrolls out of sight.
    const failed = ['error', 'empty', 'sparse', 'stopped'].map((status) =>
      items.find((i) => batch.includes(i.id) && i.status === status)).find((i) => i);
    if (failed) selected = failed;
  }
  updateRunButton();
  drawQueue();
  if (selected) show(selected);
  const active = document.activeElement;
  if (!active || active === document.body) {
    const row = selected && $('queue').querySelector('.queue-item[data-id="' + selected.id +
                                                      '"] [data-focus="open"]');
    (row || $('run-button')).focus({preventScroll: true});
  }
}

function run() {
  const waiting = items.filter((i) => i.status === 'waiting');
  if (!waiting.length || running) return;
  // An item with neither a type of its own nor a guess keeps the default it is run with.
  for (const item of waiting) if (!item.guess) item.docType = typeOf(item);
  startRun(waiting);
}

// --- Saving and export.
async function saveSelected() {
  const item = selected;
  if (!item || !['done', 'sparse'].includes(item.status)) return;
  const filename = baseName(item.file.name) + ' — ' + fileWord(typeOf(item)) + '.json';
  const sent = JSON.stringify(item.data);
  saveStatus('Сохранение…', '');
  const result = await call('py_save_json', {data: item.data, filename});
  if (result && result.success) {
    item.savedPath = result.path;
    item.savedJson = sent;
    if (selected === item) saveStatus('Сохранено: ' + result.path, 'ok', true);
    drawQueue();
  } else if (selected === item) {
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

function exportItems() {
  const item = selected;
  if (!item || !['done', 'sparse'].includes(item.status)) return;
  exportRows(invoiceItemRows(item.data), baseName(item.file.name) + ' — позиции.csv');
}

function exportBatch() {
  const item = selected;
  if (!item) return;
  const type = typeOf(item);
  const chosen = items.filter((i) => i.status === 'done' && typeOf(i) === type);
  const docs = chosen.map((i) => ({fileName: i.file.name, data: i.data}));
  exportRows(batchRows(type, docs), docTypeName(type) + ' — ' + docs.length + ' док.csv').then((ok) => {
    if (ok) for (const i of chosen) i.exportedJson = JSON.stringify(i.data);
  });
}

// The next (step 1) or previous (step -1) document of the list.
function selectNext(step) {
  if (!items.length) return;
  const at = items.indexOf(selected);
  const next = items[Math.min(items.length - 1, Math.max(0, at < 0 ? 0 : at + step))];
  select(next);
  const row = $('queue').querySelector('.queue-item[data-id="' + next.id + '"] [data-focus="open"]');
  if (row && $('queue').offsetParent !== null) row.focus();
}

// Keys shown beside the controls they stand for (aria-keyshortcuts and the hint line).
const SHORTCUTS = [
  {test: (e) => e.key === 'Enter', act: () => run()},
  {test: (e) => e.key === 'ArrowDown', act: () => selectNext(1)},
  {test: (e) => e.key === 'ArrowUp', act: () => selectNext(-1)},
  {test: (e) => e.code === 'KeyS', act: () => { if (!$('result-actions').hidden) saveSelected(); }},
  {test: (e) => e.code === 'KeyE',
   act: () => { if (!$('export-batch').hidden && !$('result-actions').hidden) exportBatch(); }},
];

function shortcut(e) {
  if (!e.ctrlKey || e.altKey || e.metaKey || e.shiftKey || $('view-documents').hidden) return;
  if (e.target.classList && e.target.classList.contains('edit-box')) return;
  const found = SHORTCUTS.find((s) => s.test(e));
  if (!found) return;
  e.preventDefault();
  found.act();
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
  select.addEventListener('change', () => { drawQueue(); if (selected) show(selected); });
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
  // Enter runs from anywhere in the view, except on controls, which act themselves.
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.defaultPrevented || $('view-documents').hidden) return;
    const tag = e.target.tagName;
    if (['BUTTON', 'A', 'TEXTAREA', 'INPUT', 'SUMMARY'].includes(tag)) return;
    if (e.target.closest && e.target.closest('#result-fields')) return;
    if (e.target === zone) { input.click(); return; }
    e.preventDefault();
    run();
  });
  document.addEventListener('keydown', shortcut);
  guardReload({unsavedWork, unsavedNames: () => unsavedItems().map((i) => i.file.name)});
  $('stop-button').addEventListener('click', () => {
    const item = items.find((i) => i.status === 'working');
    if (item) stop(item);
  });
  $('clear-done').addEventListener('click', () => {
    const done = items.filter((i) => i.status === 'done');
    if (confirmDrop(done)) removeItems(done);
  });
  $('toggle-intake').addEventListener('click', () => {
    const folded = $('view-documents').classList.toggle('intake-folded');
    $('toggle-intake').setAttribute('aria-expanded', String(!folded));
    $('toggle-intake').textContent = folded ? 'Показать файлы' : 'Скрыть файлы';
  });
  $('save-json').addEventListener('click', saveSelected);
  $('export-items').addEventListener('click', exportItems);
  $('export-batch').addEventListener('click', exportBatch);
  $('open-folder').addEventListener('click', openResultFolder);
  $('copy-json').addEventListener('click', async () => {
    const ok = await copyText($('json-text').textContent);
    $('copy-json').textContent = ok ? 'Скопировано' : 'Не удалось скопировать';
    setTimeout(() => { $('copy-json').textContent = 'Копировать JSON'; }, 1500);
  });
  $('show-fields').addEventListener('click', () => showJson(false));
  $('show-json').addEventListener('click', () => showJson(true));
  drawQueue();
}
