// How much of a record a reading filled, and whether that is so little that the document was
// most likely read as the wrong type; the type its own text points to.

import {TEXT_GUESS_CHARS, guessFromWords} from './guess.js';

// A reading that filled fewer than this share of its fields was most likely made with the
// wrong type: it is held back from batch exports until the user keeps it.
const FILLED_SHARE_MIN = 0.25;
// Characters of the document's start quoted beside the offered type.
const QUOTED_START_CHARS = 60;

// {filled, total}: leaf fields of a record (a list counts as one field).
export function fieldCount(value) {
  if (Array.isArray(value) || value === null || typeof value !== 'object') {
    return {filled: isEmptyValue(value) ? 0 : 1, total: 1};
  }
  let filled = 0;
  let total = 0;
  for (const inner of Object.values(value)) {
    const count = fieldCount(inner);
    filled += count.filled;
    total += count.total;
  }
  return {filled, total};
}

function isEmptyValue(value) {
  if (value === undefined || value === null) return true;
  if (typeof value === 'string') return value.trim() === '';
  if (Array.isArray(value)) return value.every(isEmptyValue);
  if (typeof value === 'object') return Object.values(value).every(isEmptyValue);
  return false;
}

// Whether a successful reading found too little to be the document's type.
export function isSparse(data) {
  if (data === null || typeof data !== 'object' || Array.isArray(data)) return false;
  // The prompts ask for every field of the type, filled or empty: the record's fields are the
  // type's fields.
  const {filled, total} = fieldCount(data);
  return filled === 0 || filled < total * FILLED_SHARE_MIN;
}

// {key, start} of the type the text of a document points to (the text the program read from
// it), or null; `start` is the beginning of the text, to show why.
export function typeFromText(documentText, knownTypes) {
  const text = typeof documentText === 'string'
    ? documentText.replace(/\s+/g, ' ').trim().slice(0, TEXT_GUESS_CHARS) : '';
  if (!text) return null;
  const key = guessFromWords(text, knownTypes);
  return key ? {key, start: text.slice(0, QUOTED_START_CHARS)} : null;
}
