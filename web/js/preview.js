// The document beside its fields: pictures zoom (click: enlarge or fit; wheel or keys: zoom),
// PDF and TIFF as the program renders them (what the model receives: a scan's first page, or
// the text of a PDF that has one), the start of TXT and the text of HTML; once read, the text
// the program took from other documents (DOCX, RTF, DOC).

import {el} from './dom.js';
import {textStart} from './guess.js';
import {formatSize} from './sizes.js';
import {previewFile} from './upload.js';

// Pictures the browser can draw (it cannot draw TIFF, which the program still accepts).
const IMAGE = /\.(jpe?g|png|gif|bmp|webp)$/i;
// Documents the program draws for the page.
const PROGRAM_DRAWN = /\.(pdf|tiff?)$/i;
// Larger ones are not sent a second time just for a picture.
const PROGRAM_PREVIEW_MAX_BYTES = 64 * 1024 * 1024;
const TEXT = /\.(txt|html?)$/i;
const PREVIEW_CHARS = 4000;
const MIN_ZOOM = 1;
const MAX_ZOOM = 6;
const CLICK_ZOOM = 2;
const KEY_ZOOM_STEP = 1.25;

function zoomable(url, name) {
  const img = el('img', {src: url, alt: 'Документ ' + name, className: 'zoom-image',
                         title: 'Нажмите, чтобы увеличить; колесо мыши — масштаб'});
  const frame = el('div', {className: 'zoom-frame', tabindex: '0',
                           'aria-label': 'Документ ' + name + ': «+» и «−» — масштаб, «0» — целиком',
                           title: 'Клавиши «+» и «−» — масштаб, «0» — целиком, стрелки — сдвиг'},
                  [img]);
  let zoom = MIN_ZOOM;
  const apply = (next, focusX, focusY) => {
    const before = zoom;
    zoom = Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, next));
    img.style.width = zoom === MIN_ZOOM ? '' : (zoom * 100) + '%';
    img.style.maxWidth = zoom === MIN_ZOOM ? '' : 'none';
    frame.classList.toggle('zoomed', zoom > MIN_ZOOM);
    // Keep the point under the pointer where it was.
    const ratio = zoom / before;
    frame.scrollLeft = (frame.scrollLeft + focusX) * ratio - focusX;
    frame.scrollTop = (frame.scrollTop + focusY) * ratio - focusY;
  };
  const pointer = (e) => {
    const box = frame.getBoundingClientRect();
    return [e.clientX - box.left, e.clientY - box.top];
  };
  img.addEventListener('click', (e) => apply(zoom > MIN_ZOOM ? MIN_ZOOM : CLICK_ZOOM, ...pointer(e)));
  frame.addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.altKey || e.metaKey) return;
    const middle = [frame.clientWidth / 2, frame.clientHeight / 2];
    if (e.key === '+' || e.key === '=') apply(zoom * KEY_ZOOM_STEP, ...middle);
    else if (e.key === '-' || e.key === '−') apply(zoom / KEY_ZOOM_STEP, ...middle);
    else if (e.key === '0') apply(MIN_ZOOM, 0, 0);
    else return;
    e.preventDefault();
  });
  frame.addEventListener('wheel', (e) => {
    e.preventDefault();
    apply(zoom * Math.pow(1.0015, -e.deltaY), ...pointer(e));
  }, {passive: false});
  return frame;
}

async function drawnByProgram(box, item, wanted) {
  const name = item.file.name;
  if (item.file.size > PROGRAM_PREVIEW_MAX_BYTES) {
    box.appendChild(el('p', {className: 'muted', text: 'Предпросмотр не готовится для файлов больше ' +
                             formatSize(PROGRAM_PREVIEW_MAX_BYTES) + '. Размер файла: ' +
                             formatSize(item.file.size) + '.'}));
    return;
  }
  box.appendChild(el('p', {className: 'muted', text: 'Готовится изображение страницы…'}));
  // Asked once per file while the window is open.
  item.preview = item.preview || previewFile(item.file);
  const answer = await item.preview;
  if (!wanted()) return;
  box.replaceChildren();
  if (!answer || !answer.success) {
    item.preview = null;  // asked again next time
    box.appendChild(el('p', {className: 'muted',
      text: 'Предпросмотр недоступен: ' + (answer ? answer.error : 'нет ответа программы')}));
  } else if (answer.type === 'image') {
    box.appendChild(zoomable('data:' + answer.mime_type + ';base64,' + answer.data, name));
  } else {
    box.appendChild(el('p', {className: 'muted', text: 'Текст PDF, который получит модель:'}));
    box.appendChild(el('pre', {className: 'text-preview', tabindex: '0', text: answer.text}));
  }
}

// Fills `box` with a preview of `item.file`; `stillWanted()` tells whether it is still shown.
export async function drawPreview(box, item, stillWanted) {
  // Only the latest drawing fills the box, however the readings of the file interleave.
  const round = String(Number(box.dataset.round || 0) + 1);
  box.dataset.round = round;
  const wanted = () => stillWanted() && box.dataset.round === round;
  box.replaceChildren();
  const name = item.file.name;
  if (item.refused) {
    // A file the window will not send is not read for a preview either.
    box.appendChild(el('p', {className: 'muted', text: 'Файл не открыт: ' + item.refused.message}));
    return;
  }
  if (IMAGE.test(name)) {
    item.url = item.url || URL.createObjectURL(item.file);
    box.appendChild(zoomable(item.url, name));
  } else if (PROGRAM_DRAWN.test(name)) {
    await drawnByProgram(box, item, wanted);
  } else if (TEXT.test(name)) {
    const text = await textStart(item.file, PREVIEW_CHARS + 1);
    if (!wanted()) return;
    const cut = text.length > PREVIEW_CHARS;
    box.appendChild(el('pre', {className: 'text-preview',
                               text: text.slice(0, PREVIEW_CHARS) + (cut ? '\n…' : '')}));
  } else if (item.result && typeof item.result.document_text === 'string' &&
             item.result.document_text) {
    // DOCX, RTF, DOC: the page cannot read them, the program has (the start of their text).
    const text = item.result.document_text;
    box.appendChild(el('p', {className: 'muted', text: 'Текст документа, прочитанный программой:'}));
    box.appendChild(el('pre', {className: 'text-preview',
                               text: text + (text.length >= PREVIEW_CHARS ? '\n…' : '')}));
  } else {
    box.appendChild(el('p', {className: 'muted',
      text: 'Предпросмотр для этого формата недоступен. Размер файла: ' +
            formatSize(item.file.size) + '.'}));
  }
}
