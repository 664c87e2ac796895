// The line that ends a batch: «5 готово, 1 ошибка, 1 без данных». Each part is a button that
// shows the batch's items of that kind one after another.

import {el} from './dom.js';

const PARTS = [
  {kind: 'done', statuses: ['done'], words: ['готово', 'готово', 'готово']},
  {kind: 'error', statuses: ['error'], words: ['ошибка', 'ошибки', 'ошибок']},
  {kind: 'nodata', statuses: ['empty', 'sparse'], words: ['без данных', 'без данных', 'без данных']},
  {kind: 'stopped', statuses: ['stopped'], words: ['остановлен', 'остановлено', 'остановлено']},
];

// Per part: the index of the item it showed last.
let picked = {};

function plural(n, [one, few, many]) {
  const tens = n % 100;
  const units = n % 10;
  if (tens >= 11 && tens <= 14) return many;
  if (units === 1) return one;
  if (units >= 2 && units <= 4) return few;
  return many;
}

// A new batch: its parts start again from their first item.
export function newBatch() {
  picked = {};
}

// Fills `box` with the line for `batch` (the batch's items, in their order); `onPick(item)`
// shows an item. An empty batch hides the box.
export function drawBatchSummary(box, batch, onPick) {
  const parts = PARTS.map((part) => ({part, list: batch.filter((i) => part.statuses.includes(i.status))}))
    .filter(({list}) => list.length);
  box.hidden = !parts.length;
  box.replaceChildren(...parts.flatMap(({part, list}, i) => [
    i ? ', ' : null,
    el('button', {type: 'button', className: 'link summary-part ' + part.kind,
                  'data-kind': part.kind, text: list.length + ' ' + plural(list.length, part.words),
                  title: 'Показать: ' + list.map((x) => x.file.name).join(', '),
                  onclick: () => {
                    const next = ((picked[part.kind] ?? -1) + 1) % list.length;
                    picked[part.kind] = next;
                    onPick(list[next]);
                  }}),
  ]).filter((x) => x !== null));
}
