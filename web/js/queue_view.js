// The left-hand side of the documents view, drawn from the store: the list of files with the
// type, status and actions of each, the summary of the last batch, and the run button.
// drawQueue() follows every change of the store.

import {drawBatchSummary} from './batch_summary.js';
import * as actions from './document_actions.js';
import * as store from './document_store.js';
import {el} from './dom.js';
import {DOC_TYPES} from './labels.js';
import {queueFocus, restoreQueueFocus} from './queue_focus.js';
import {formatSize} from './sizes.js';

const {state, typeOf} = store;
const $ = (id) => document.getElementById(id);
const STATUS = {
  waiting: 'ожидает', working: 'обрабатывается', done: 'готово', empty: 'нет данных',
  sparse: 'данные не найдены', stopped: 'остановлено', error: 'ошибка',
};
const GUESS_NOTE = {name: 'угадан по имени', text: 'угадан по тексту'};

function typeSelect(item) {
  const select = el('select', {className: 'queue-type', 'aria-label': 'Тип документа: ' + item.file.name,
                               'data-focus': 'type',
                               disabled: item.status === 'working' || !!item.refused},
    DOC_TYPES.map((t) => el('option', {value: t.key, text: t.name})));
  select.value = typeOf(item);
  select.addEventListener('change', () => {
    // Kept by the user: the list shows the type the file still has.
    if (!actions.changeType(item, select.value)) select.value = typeOf(item);
  });
  return select;
}

function guessNote(item) {
  if (item.twin && state.items.includes(item.twin)) {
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
  if (!item.refused && store.FINISHED.includes(item.status)) {
    buttons.push(el('button', {type: 'button', className: 'item-action retry', text: '↻',
      title: 'Обработать ещё раз', 'aria-label': 'Обработать ещё раз: ' + item.file.name,
      'data-focus': 'retry', onclick: () => actions.retry(item)}));
  }
  if (item.status === 'working') {
    buttons.push(el('button', {type: 'button', className: 'item-action stop', text: 'Остановить',
      title: 'Остановить обработку этого файла', 'aria-label': 'Остановить: ' + item.file.name,
      'data-focus': 'stop', onclick: () => actions.stop(item)}));
  }
  if (item.status !== 'working') {
    const cancel = item.status === 'waiting';
    buttons.push(el('button', {type: 'button', className: 'item-action remove', text: '×',
      title: cancel ? 'Отменить' : 'Убрать из списка', 'data-focus': 'remove',
      'aria-label': (cancel ? 'Отменить: ' : 'Убрать: ') + item.file.name,
      onclick: () => actions.remove([item])}));
  }
  return buttons;
}

function row(item) {
  return el('li', {
    className: 'queue-item status-' + item.status + (item === state.selected ? ' selected' : ''),
    'data-status': item.status, 'data-id': String(item.id),
  }, [
    el('button', {type: 'button', className: 'queue-open', title: 'Показать: ' + item.file.name,
                  'data-focus': 'open', onclick: () => store.picked(item)}, [
      el('span', {className: 'queue-name', text: item.file.name}),
      el('span', {className: 'queue-size', text: formatSize(item.file.size)}),
    ]),
    el('div', {className: 'queue-line'}, [typeSelect(item)]),
    el('div', {className: 'queue-line'}, [
      el('span', {className: 'queue-status', text: STATUS[item.status] +
        (store.isEdited(item) ? ', исправлено' : '')}),
      guessNote(item),
      el('span', {className: 'queue-actions'}, itemActions(item)),
    ]),
  ]);
}

function drawRunButton() {
  const waiting = store.withStatus('waiting').length;
  const button = $('run-button');
  button.disabled = waiting === 0 || state.running;
  button.textContent = waiting > 1 ? 'Извлечь данные (' + waiting + ')' : 'Извлечь данные';
  $('clear-done').hidden = !state.items.some((i) => i.status === 'done');
}

export function drawQueue() {
  const spot = queueFocus();
  const list = $('queue');
  list.replaceChildren(...state.items.map(row));
  $('queue-empty').hidden = state.items.length > 0;
  const current = list.querySelector('.status-working') || list.querySelector('.selected');
  if (current) current.scrollIntoView({block: 'nearest'});
  restoreQueueFocus(spot);
  drawBatchSummary($('batch-summary'), store.lastBatch(), store.picked);
  drawRunButton();
}
