// Tables for CSV export: the items of one invoice, and a batch of documents of one type with
// one row per document. Cells keep their kind (numbers stay numbers); the program writes the
// file in the form spreadsheet programs set up for Russian expect.

import {COMPANY_LABELS, INVOICE_LABELS, REQUISITES_LABELS, fieldLabel} from './labels.js';
import {invoiceItemColumns} from './render.js';
import {isEmpty, plain} from './values.js';

function cell(value) {
  if (value === undefined || value === null) return null;
  if (typeof value === 'object') return isEmpty(value) ? null : plain(value);
  return value;
}

// [[header…], [row…]…] for the invoice's items.
export function invoiceItemRows(data) {
  const items = Array.isArray(data && data.items) ? data.items : [];
  const columns = invoiceItemColumns(items);
  return [['№', ...columns.map((c) => c.label)],
    ...items.map((item, i) => [i + 1, ...columns.map((c) => {
      if (item && typeof item === 'object') return cell(item[c.key]);
      return c.key === 'name' ? cell(item) : null;
    })])];
}

function topLabels(docType) {
  if (docType === 'company') return COMPANY_LABELS;
  if (docType === 'invoice') return INVOICE_LABELS;
  return null;
}

// A value inside a list's cell: numbers with a decimal comma, as in the table's own cells.
function listValue(value) {
  return typeof value === 'number' ? String(value).replace('.', ',') : plain(value);
}

// One line of text for a list: objects as their values joined by " — ".
function listText(list) {
  return list.map((entry) => entry && typeof entry === 'object'
    ? Object.values(entry).map(listValue).filter((t) => t).join(' — ')
    : listValue(entry)).filter((t) => t).join('; ');
}

// [{key, label, value}] of one document: nested objects flattened ("Реквизиты: ИНН"), lists
// as one text.
function flatten(docType, data) {
  const out = [];
  if (!data || typeof data !== 'object' || Array.isArray(data)) {
    out.push({key: 'value', label: 'Данные', value: Array.isArray(data) ? listText(data) : cell(data)});
    return out;
  }
  const labels = topLabels(docType);
  for (const [key, value] of Object.entries(data)) {
    const label = fieldLabel(key, labels);
    if (value && typeof value === 'object' && !Array.isArray(value)) {
      const inner = key === 'requisites' ? REQUISITES_LABELS : labels;
      for (const [k, v] of Object.entries(value)) {
        out.push({key: key + '.' + k, label: label + ': ' + fieldLabel(k, inner),
                  value: Array.isArray(v) ? listText(v) : cell(v)});
      }
    } else {
      out.push({key, label, value: Array.isArray(value) ? listText(value) : cell(value)});
    }
  }
  return out;
}

// docs: [{fileName, data}] of one type → [[header…], [row…]…]; the first column is the file.
export function batchRows(docType, docs) {
  const columns = [];
  const rows = docs.map((doc) => {
    const values = {};
    for (const {key, label, value} of flatten(docType, doc.data)) {
      if (!columns.some((c) => c.key === key)) columns.push({key, label});
      values[key] = value;
    }
    return {fileName: doc.fileName, values};
  });
  return [['Файл', ...columns.map((c) => c.label)],
    ...rows.map((row) => [row.fileName, ...columns.map((c) =>
      row.values[c.key] === undefined ? null : row.values[c.key])])];
}
