// What the result view says in place of, or above, a document's fields: a reading that found
// (almost) nothing, pages left unread, a reply without data, a stopped reading.

import {MAX_PAGES} from './catalog.js';
import * as actions from './document_actions.js';
import {typeOf} from './document_store.js';
import {el} from './dom.js';
import {fieldCount, typeFromText} from './fullness.js';
import {DOC_TYPES, docTypeName} from './labels.js';

// Characters of a model reply shown when it held no data.
const REPLY_SHOWN_CHARS = 600;

// A reading that found (almost) nothing: most likely the wrong type. The type can be changed
// right here; the type the document's text points to is offered.
export function sparseNotice(item) {
  const current = typeOf(item);
  const {filled, total} = fieldCount(item.data);
  const hint = typeFromText(item.result && item.result.document_text, DOC_TYPES.map((t) => t.key));
  const suggested = hint && hint.key !== current ? hint.key : null;
  const choice = el('select', {className: 'sparse-type', 'aria-label': 'Другой тип документа'},
    DOC_TYPES.map((t) => el('option', {value: t.key, text: t.name})));
  choice.value = suggested || current;
  const runAs = el('button', {type: 'button', className: 'primary sparse-run',
                              text: 'Обработать как выбранный тип',
                              onclick: () => actions.runAs(item, choice.value)});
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
                    onclick: () => actions.keep(item)}),
    ]),
  ]);
}

// A PDF or a TIFF of which fewer pages were read than it has: which ones, why when the program
// says, and «Прочитать все страницы», which runs the document again with as many pages as it
// has, up to MAX_PAGES. Nothing for a document read whole.
export function pagesNotice(item) {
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
                         onclick: () => actions.readAllPages(item, all)}) : null,
    why ? el('p', {text: why}) : null,
  ]);
}

// The model answered without data: its reply, and trying again.
export function emptyNotice(item) {
  const reply = item.result && typeof item.result.reply === 'string' ? item.result.reply : '';
  const shown = reply.length > REPLY_SHOWN_CHARS ? reply.slice(0, REPLY_SHOWN_CHARS) + '…' : reply;
  return el('div', {className: 'warning-box', role: 'alert'}, [
    el('strong', {text: 'Модель ответила, но данных в ответе нет'}),
    el('p', {text: 'В ответе модели не нашлось данных в виде JSON. Проверьте тип документа ' +
                   '(«' + docTypeName(typeOf(item)) + '») и качество скана, затем попробуйте снова.'}),
    shown ? el('pre', {className: 'model-reply', text: shown}) : null,
    el('button', {type: 'button', className: 'retry-now', text: 'Попробовать снова',
                  onclick: () => actions.retry(item)}),
  ]);
}

export function stoppedNotice(item) {
  return el('div', {className: 'warning-box stopped-box', role: 'status'}, [
    el('strong', {text: 'Обработка остановлена'}),
    el('p', {text: 'Запрос к модели прерван, копия файла в программе удалена. ' +
                   'Проверьте тип документа и обработайте файл снова, когда понадобится.'}),
    el('button', {type: 'button', className: 'retry-now', text: 'Обработать ещё раз',
                  onclick: () => actions.retry(item)}),
  ]);
}
