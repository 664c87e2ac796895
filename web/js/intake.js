// How files come into the list: picked with the file input or dropped anywhere on the page.
// A file the window will not send is refused at once, before any request; the others get a
// first guess at their type.

import {MAX_DOCUMENT_BYTES} from './catalog.js';
import * as store from './document_store.js';
import {ACCEPT, ACCEPTED_LOWER, FORMAT_LIST, extensionOf, formatsInWords} from './formats.js';
import {guessType} from './guess.js';
import {DOC_TYPES} from './labels.js';
import {formatSize} from './sizes.js';
import {showView} from './views.js';

const $ = (id) => document.getElementById(id);

// Why a file cannot be sent at all ({message, kind, extraHint?}), or null.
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
  for (const item of store.added(files, refusal)) {
    if (!item.refused) guessType(item.file, known).then((guess) => store.guessed(item, guess));
  }
  $('run-button').focus();
}

export function initIntake() {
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
}
