// Turns an extraction result into readable fields. Everything the model wrote goes into the
// page as text (textContent), never as markup.

import {copyText, el} from './dom.js';
import {COMPANY_LABELS, INVOICE_LABELS, ITEM_COLUMNS, REQUISITES_LABELS, fieldLabel}
  from './labels.js';

function isEmpty(value) {
  if (value === null || value === undefined || value === '') return true;
  if (Array.isArray(value)) return value.length === 0;
  if (typeof value === 'object') return Object.keys(value).length === 0;
  return false;
}

// The text a value is shown and copied as.
function plain(value) {
  if (isEmpty(value)) return '';
  if (typeof value === 'boolean') return value ? 'да' : 'нет';
  if (typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

function money(value) {
  if (typeof value !== 'number') return plain(value);
  return value.toLocaleString('ru-RU', {minimumFractionDigits: 2, maximumFractionDigits: 2});
}

const SVG = 'http://www.w3.org/2000/svg';

function copyIcon() {
  const svg = document.createElementNS(SVG, 'svg');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('width', '14');
  svg.setAttribute('height', '14');
  svg.setAttribute('aria-hidden', 'true');
  for (const [x, y] of [[5, 5], [2, 2]]) {
    const rect = document.createElementNS(SVG, 'rect');
    for (const [name, value] of Object.entries({x, y, width: 9, height: 9, rx: 1.5,
                                                fill: x === 5 ? '#fff' : 'none',
                                                stroke: 'currentColor', 'stroke-width': 1.4})) {
      rect.setAttribute(name, value);
    }
    svg.appendChild(rect);
  }
  svg.appendChild(svg.firstChild);  // the front sheet is drawn last
  return svg;
}

function copyButton(getText, label) {
  const button = el('button', {
    type: 'button', className: 'copy', title: 'Копировать: ' + label,
    'aria-label': 'Копировать: ' + label,
  }, [copyIcon()]);
  button.addEventListener('click', async () => {
    const ok = await copyText(getText());
    button.classList.add(ok ? 'done' : 'failed');
    button.title = ok ? 'Скопировано' : 'Не удалось скопировать';
    setTimeout(() => {
      button.classList.remove('done', 'failed');
      button.title = 'Копировать: ' + label;
    }, 1500);
  });
  return button;
}

// One labelled field with its copy button; an empty value is shown as such.
function fieldRow(label, value, format) {
  const text = plain(value);
  const shown = isEmpty(value) ? 'не заполнено' : (format ? format(value) : text);
  return el('div', {className: 'field-row'}, [
    el('div', {className: 'field-name', text: label}),
    el('div', {className: 'field-value' + (isEmpty(value) ? ' empty' : ''), text: shown}),
    isEmpty(value) ? el('span', {className: 'copy-placeholder'}) : copyButton(() => text, label),
  ]);
}

function objectFields(object, labels, skip) {
  const rows = [];
  for (const [key, value] of Object.entries(object)) {
    if (skip && skip.includes(key)) continue;
    const label = fieldLabel(key, labels);
    if (value && typeof value === 'object' && !Array.isArray(value) && !isEmpty(value)) {
      rows.push(el('div', {className: 'field-group'}, [
        el('h3', {text: label}), objectFields(value, labels)]));
    } else if (Array.isArray(value) && value.some((v) => v && typeof v === 'object')) {
      rows.push(el('div', {className: 'field-group'}, [
        el('h3', {text: label}),
        ...value.map((v, i) => v && typeof v === 'object'
          ? el('div', {className: 'field-group nested'}, [
              el('h3', {text: '№ ' + (i + 1)}), objectFields(v, labels)])
          : fieldRow('№ ' + (i + 1), v)),
      ]));
    } else {
      rows.push(fieldRow(label, Array.isArray(value) ? value.join(', ') : value));
    }
  }
  return el('div', {className: 'field-list'}, rows);
}

function itemsTable(items) {
  const columns = ITEM_COLUMNS.slice();
  // Members the prompt does not name still get a column.
  for (const item of items) {
    if (!item || typeof item !== 'object') continue;
    for (const key of Object.keys(item)) {
      if (!columns.some((c) => c.key === key)) columns.push({key, label: fieldLabel(key)});
    }
  }
  const head = el('tr', {}, [el('th', {text: '№', className: 'num'}),
    ...columns.map((c) => el('th', {text: c.label, className: c.numeric ? 'num' : ''}))]);
  const rows = items.map((item, i) => el('tr', {}, [
    el('td', {text: String(i + 1), className: 'num'}),
    ...columns.map((c) => {
      const value = item && typeof item === 'object' ? item[c.key] : (c.key === 'name' ? item : '');
      const money_like = c.key === 'price' || c.key === 'amount';
      return el('td', {
        className: (c.numeric ? 'num' : '') + (isEmpty(value) ? ' empty' : ''),
        text: isEmpty(value) ? '—' : (money_like ? money(value) : plain(value)),
        title: plain(value),
      });
    }),
  ]));
  return el('table', {className: 'items', id: 'items-table'}, [
    el('thead', {}, head), el('tbody', {}, rows)]);
}

function renderInvoice(data) {
  const parts = [];
  if (data.requisites && typeof data.requisites === 'object' && !Array.isArray(data.requisites)) {
    parts.push(el('div', {className: 'field-group'}, [
      el('h3', {text: 'Реквизиты'}), objectFields(data.requisites, REQUISITES_LABELS)]));
  }
  parts.push(objectFields(
    {invoice_number: data.invoice_number, invoice_date: data.invoice_date},
    INVOICE_LABELS));
  const items = Array.isArray(data.items) ? data.items : [];
  parts.push(el('div', {className: 'field-group'}, [
    el('h3', {text: 'Позиции'}),
    items.length ? itemsTable(items) : el('p', {className: 'empty', text: 'Позиций нет'}),
  ]));
  const totals = el('div', {className: 'totals'}, [
    fieldRow('Итого', data.total_amount, money),
    fieldRow('НДС', data.total_vat, money),
    fieldRow('Всего с НДС', data.total_with_vat, money),
    fieldRow('Счёт с НДС', data.has_vat),
  ]);
  parts.push(totals);
  const known = ['requisites', 'invoice_number', 'invoice_date', 'items', 'total_amount',
    'total_vat', 'total_with_vat', 'has_vat'];
  if (Object.keys(data).some((k) => !known.includes(k))) {
    parts.push(objectFields(data, INVOICE_LABELS, known));
  }
  return el('div', {}, parts);
}

const CURRENT = /настоящее время|н\.\s?в\.|н\/в|по сегодня|текущее время|по нв\b/i;

function renderEtk(data) {
  const places = Array.isArray(data['места_работы']) ? data['места_работы'] : null;
  if (!places) return objectFields(data);
  const list = places.length
    ? el('ol', {className: 'jobs'}, places.map((place) => {
        const period = place && typeof place === 'object' ? place['период_работы'] : '';
        const name = place && typeof place === 'object' ? place['место_работы'] : plain(place);
        const current = typeof period === 'string' && CURRENT.test(period);
        return el('li', {className: 'job' + (current ? ' current' : '')}, [
          el('div', {className: 'job-head'}, [
            el('span', {className: 'job-period' + (isEmpty(period) ? ' empty' : ''),
                        text: isEmpty(period) ? 'период не указан' : plain(period)}),
            current ? el('span', {className: 'badge', text: 'текущее место'}) : null,
          ]),
          fieldRow('Место работы', name),
        ]);
      }))
    : el('p', {className: 'empty', text: 'Мест работы не найдено'});
  const rest = Object.keys(data).filter((k) => k !== 'места_работы');
  return el('div', {}, [
    el('div', {className: 'field-group'}, [el('h3', {text: 'Места работы'}), list]),
    rest.length ? objectFields(data, null, ['места_работы']) : null,
  ]);
}

// Fills `container` with the fields of `data` for document type `docType`.
export function renderFields(container, docType, data) {
  container.replaceChildren();
  if (data === null || typeof data !== 'object') {
    container.appendChild(fieldRow('Значение', data));
    return;
  }
  if (Array.isArray(data)) {
    container.appendChild(objectFields({'Записи': data}));
    return;
  }
  if (isEmpty(data)) {
    container.appendChild(el('p', {className: 'notice',
      text: 'Модель не нашла в документе данных. Проверьте тип документа и качество скана.'}));
    return;
  }
  if (docType === 'invoice') container.appendChild(renderInvoice(data));
  else if (docType === 'etk') container.appendChild(renderEtk(data));
  else if (docType === 'company') container.appendChild(objectFields(data, COMPANY_LABELS));
  else container.appendChild(objectFields(data));
}
