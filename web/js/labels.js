// Document types and Russian field labels.

import {DOCUMENT_TYPES} from './catalog.js';

// What the user calls each document type; which types exist, and in what order, the program
// says (catalog.js).
const DOC_TYPE_NAMES = {
  company: 'Реквизиты компании',
  invoice: 'Счёт на оплату',
  anketa: 'Анкета',
  passport: 'Паспорт РФ',
  driver_license: 'Водительское удостоверение',
  diploma: 'Диплом',
  patent: 'Патент',
  etk: 'ЭТК',
};

export function docTypeName(key) {
  return Object.prototype.hasOwnProperty.call(DOC_TYPE_NAMES, key) ? DOC_TYPE_NAMES[key] : key;
}

// The word a saved result's file name ends in: «Счёт №1247 — счёт.json».
const FILE_WORDS = {
  company: 'реквизиты',
  invoice: 'счёт',
  anketa: 'анкета',
  passport: 'паспорт',
  driver_license: 'права',
  diploma: 'диплом',
  patent: 'патент',
  etk: 'ЭТК',
};

export function fileWord(key) {
  return Object.prototype.hasOwnProperty.call(FILE_WORDS, key) ? FILE_WORDS[key] : key;
}

// [{key, name}] in the program's order.
export const DOC_TYPES = DOCUMENT_TYPES.map((key) => ({key, name: docTypeName(key)}));

// The Russian meaning the prompts give to the organisation documents' keys.
export const COMPANY_LABELS = {
  company_name: 'Полное наименование',
  inn: 'ИНН',
  kpp: 'КПП',
  ogrn: 'ОГРН',
  address: 'Юридический адрес',
  phone: 'Телефон',
  email: 'Эл. почта',
  director: 'Генеральный директор',
  accountant: 'Главный бухгалтер',
  bank_name: 'Банк',
  bik: 'БИК',
  corr_account: 'Корр. счёт',
  settlement_account: 'Расчётный счёт',
};

export const REQUISITES_LABELS = {
  organization_name: 'Название организации',
  inn: 'ИНН',
  kpp: 'КПП',
  ogrn: 'ОГРН',
  address: 'Адрес',
  phone: 'Телефон',
  bank_name: 'Банк',
  bik: 'БИК',
  checking_account: 'Расчётный счёт',
  corr_account: 'Корреспондентский счёт',
};

export const INVOICE_LABELS = {
  requisites: 'Реквизиты',
  invoice_number: 'Номер счёта',
  invoice_date: 'Дата',
  items: 'Позиции',
  total_amount: 'Итого',
  total_vat: 'НДС',
  total_with_vat: 'Всего с НДС',
  has_vat: 'Счёт с НДС',
};

export const ITEM_COLUMNS = [
  {key: 'name', label: 'Наименование'},
  {key: 'quantity', label: 'Кол-во', numeric: true},
  {key: 'unit', label: 'Ед.'},
  {key: 'price', label: 'Цена', numeric: true},
  {key: 'amount', label: 'Сумма', numeric: true},
  {key: 'vat_rate', label: 'НДС, %', numeric: true},
];

// Keys of personal documents whose "_" stands for something other than a blank.
const KEY_LABELS = {
  'Уголовная_административная_ответственность': 'Уголовная/административная ответственность',
};

// Label of a key: the table's word, or the key itself with "_" shown as a blank.
export function fieldLabel(key, table) {
  if (table && Object.prototype.hasOwnProperty.call(table, key)) return table[key];
  if (Object.prototype.hasOwnProperty.call(KEY_LABELS, key)) return KEY_LABELS[key];
  return String(key).replace(/_/g, ' ');
}

function capitalised(text) {
  return text ? text[0].toUpperCase() + text.slice(1) : text;
}

function lowered(text) {
  return text ? text[0].toLowerCase() + text.slice(1) : text;
}

// The words the result view shows for a field given as a path of keys joined by "."
// ("requisites.inn" → «Реквизиты: ИНН», "items.2.amount" → «Строка 3: сумма»).
export function fieldPathLabel(docType, field) {
  const parts = String(field ?? '').split('.').filter((part) => part !== '');
  if (!parts.length) return 'Документ';
  const row = (part) => /^\d+$/.test(part) ? Number(part) + 1 : null;
  if (docType === 'invoice' && parts[0] === 'items' && row(parts[1] || '') !== null) {
    const line = 'Строка ' + row(parts[1]);
    if (parts.length < 3) return line;
    const column = ITEM_COLUMNS.find((c) => c.key === parts[2]);
    return line + ': ' + lowered(column ? column.label : fieldLabel(parts[2]));
  }
  const top = docType === 'company' ? COMPANY_LABELS : docType === 'invoice' ? INVOICE_LABELS : null;
  const words = parts.map((part, i) => {
    if (row(part) !== null) return '№ ' + row(part);
    const table = i === 0 ? top : parts[i - 1] === 'requisites' ? REQUISITES_LABELS : null;
    return fieldLabel(part, table);
  });
  return capitalised(words.join(': ').replace(/: (№ \d+)/g, ', $1'));
}
