// Values of a result: how they are shown, found by path and changed by the user.
// A path is the list of keys from the top of `data`; written with "." ("items.1.amount").

export function isEmpty(value) {
  if (value === null || value === undefined || value === '') return true;
  if (Array.isArray(value)) return value.length === 0;
  if (typeof value === 'object') return Object.keys(value).length === 0;
  return false;
}

// The text a value is shown and copied as.
export function plain(value) {
  if (isEmpty(value)) return '';
  if (typeof value === 'boolean') return value ? 'да' : 'нет';
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

// 4500 → "4 500,00".
export function money(value) {
  if (typeof value !== 'number') return plain(value);
  return value.toLocaleString('ru-RU', {minimumFractionDigits: 2, maximumFractionDigits: 2});
}

// 12.5 → "12,5"; texts as they are.
export function number(value) {
  if (typeof value !== 'number') return plain(value);
  return value.toLocaleString('ru-RU', {maximumFractionDigits: 3});
}

export function pathText(path) {
  return path.join('.');
}

export function valueAt(data, path) {
  let node = data;
  for (const key of path) {
    if (node === null || typeof node !== 'object') return undefined;
    node = node[key];
  }
  return node;
}

export function setAt(data, path, value) {
  let node = data;
  for (const key of path.slice(0, -1)) node = node[key];
  node[path[path.length - 1]] = value;
}

export function clone(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

// What the user typed, as a value of the same kind as `original`: numbers accept "4 500,5",
// yes/no fields "да"/"нет"; anything that does not read as that kind stays text.
export function parseEdit(text, original) {
  const trimmed = text.trim();
  if (typeof original === 'number') {
    const number = Number(trimmed.replace(/[\s\u00a0\u202f]/g, '').replace(',', '.'));
    if (trimmed !== '' && Number.isFinite(number)) return number;
  }
  if (typeof original === 'boolean') {
    if (/^(да|yes|true)$/i.test(trimmed)) return true;
    if (/^(нет|no|false)$/i.test(trimmed)) return false;
  }
  return text;
}

// The text an edit box starts with.
export function editText(value) {
  if (typeof value === 'number') return String(value).replace('.', ',');
  return plain(value);
}
