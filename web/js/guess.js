// A first guess at a document's type from words in its file name or at the start of its text.
// The user sees it marked as a guess and can change it.

// Word starts that point at a type; matched at the start of a word, case and ё/е ignored.
const WORDS = [
  {key: 'invoice', words: ['счет', 'invoice', 'schet']},
  {key: 'passport', words: ['паспорт', 'passport', 'pasport']},
  {key: 'anketa', words: ['анкет', 'anketa', 'questionnaire']},
  {key: 'diploma', words: ['диплом', 'diplom']},
  {key: 'patent', words: ['патент', 'patent']},
  {key: 'etk', words: ['этк', 'трудов', 'etk', 'сведения о трудовой']},
  {key: 'company', words: ['карточк', 'реквизит', 'requisit', 'rekvizit', 'company']},
  {key: 'driver_license', words: ['права', 'водит', 'driver', 'license', 'licence', 'prava']},
];

// How much of a text document's start is looked at.
export const TEXT_GUESS_CHARS = 300;

function normal(text) {
  return String(text).toLowerCase().replace(/ё/g, 'е');
}

// The type whose word comes first in `text`, or null. A word counts where no letter precedes
// it ("справа" is no "права").
export function guessFromWords(text, knownTypes) {
  const subject = normal(text);
  let best = null;
  for (const {key, words} of WORDS) {
    if (knownTypes && !knownTypes.includes(key)) continue;
    for (const word of words) {
      const found = new RegExp('(?<!\\p{L})' + word, 'u').exec(subject);
      if (found && (!best || found.index < best.index)) best = {key, index: found.index};
    }
  }
  return best ? best.key : null;
}

const TEXT_FILE = /\.(txt|html?)$/i;
const HTML_FILE = /\.html?$/i;

// The readable start of a TXT or HTML file (UTF-8, else Windows-1251), or ''. HTML gives its
// text, not its markup.
export async function textStart(file, chars) {
  if (!TEXT_FILE.test(file.name)) return '';
  const bytes = new Uint8Array(await file.slice(0, chars * 4 + 8192).arrayBuffer());
  let text;
  try {
    text = new TextDecoder('utf-8', {fatal: true}).decode(bytes);
  } catch (e) {
    // A cut in the middle of a UTF-8 character is not a reason to change the encoding.
    try {
      text = new TextDecoder('utf-8', {fatal: true}).decode(bytes.subarray(0, bytes.length - 3));
    } catch (e2) {
      text = new TextDecoder('windows-1251').decode(bytes);
    }
  }
  if (HTML_FILE.test(file.name)) {
    // Parsed, never shown or run: only the text is taken.
    const doc = new DOMParser().parseFromString(text, 'text/html');
    for (const node of doc.querySelectorAll('script, style, head')) node.remove();
    // Table cells stay apart (a tab between cells, a line per row), as do blocks and breaks.
    for (const cell of doc.querySelectorAll('td, th')) cell.append('\t');
    for (const block of doc.querySelectorAll('tr, p, div, li, h1, h2, h3, h4, h5, h6, br')) {
      block.after('\n');
    }
    text = (doc.body ? doc.body.textContent : '').replace(/\t+\n/g, '\n')
      .replace(/\n\s*\n\s*/g, '\n\n').trim();
  }
  return text.slice(0, chars);
}

// {key, source: 'name' | 'text'} or null.
export async function guessType(file, knownTypes) {
  const byName = guessFromWords(file.name.replace(/\.[^.]*$/, ''), knownTypes);
  if (byName) return {key: byName, source: 'name'};
  try {
    const start = (await textStart(file, TEXT_GUESS_CHARS * 4)).replace(/\s+/g, ' ').trim();
    const byText = guessFromWords(start.slice(0, TEXT_GUESS_CHARS), knownTypes);
    if (byText) return {key: byText, source: 'text'};
  } catch (e) {
    // An unreadable file gets no guess; reading it for real reports the problem.
  }
  return null;
}
