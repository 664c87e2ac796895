// The file formats the program accepts, in the forms the page shows them. The lists come from
// the program (catalog.js); only the names shown to the user live here.

import {ACCEPTED_EXTENSIONS, IMAGE_EXTENSIONS} from './catalog.js';

// Extensions of one format share a name; any other is shown in capitals without the dot.
const FORMAT_NAMES = {
  '.jpg': 'JPG', '.jpeg': 'JPG', '.tif': 'TIFF', '.tiff': 'TIFF',
  '.htm': 'HTML', '.html': 'HTML', '.webp': 'WebP',
};

function formatName(extension) {
  return Object.prototype.hasOwnProperty.call(FORMAT_NAMES, extension)
    ? FORMAT_NAMES[extension] : extension.replace(/^\./, '').toUpperCase();
}

// Each name once, in the program's order.
function names(extensions) {
  return [...new Set(extensions.map(formatName))];
}

// The extension of a file name as the program finds it: from the last "." of the final
// component, unless that dot is its first or last character; '' when there is none.
export function extensionOf(name) {
  const last = String(name).split(/[\\/]/).pop();
  const dot = last.lastIndexOf('.');
  return dot > 0 && dot < last.length - 1 ? last.slice(dot) : '';
}

export const ACCEPTED_LOWER = ACCEPTED_EXTENSIONS.map((e) => e.toLowerCase());

// The value of a file input's `accept` attribute.
export const ACCEPT = ACCEPTED_EXTENSIONS.join(',');

// "JPG, PNG, …, DOC".
export const FORMAT_LIST = names(ACCEPTED_EXTENSIONS);

// "изображения (JPG, PNG, …), PDF, … и DOC".
export function formatsInWords() {
  const pictures = names(IMAGE_EXTENSIONS);
  const others = names(ACCEPTED_EXTENSIONS.filter((e) => !IMAGE_EXTENSIONS.includes(e)));
  const parts = (pictures.length ? ['изображения (' + pictures.join(', ') + ')'] : [])
    .concat(others);
  return parts.length < 2 ? parts.join('')
    : parts.slice(0, -1).join(', ') + ' и ' + parts[parts.length - 1];
}
