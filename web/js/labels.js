// Document types, Russian field labels and hints for errors.
'use strict';

window.DX = window.DX || {};

DX.DOC_TYPES = [
  {key: 'company', name: 'Реквизиты компании'},
  {key: 'invoice', name: 'Счёт на оплату'},
  {key: 'anketa', name: 'Анкета'},
  {key: 'passport', name: 'Паспорт РФ'},
  {key: 'driver_license', name: 'Водительское удостоверение'},
  {key: 'diploma', name: 'Диплом'},
  {key: 'patent', name: 'Патент'},
  {key: 'etk', name: 'ЭТК'},
];

DX.docTypeName = function (key) {
  const type = DX.DOC_TYPES.find((t) => t.key === key);
  return type ? type.name : key;
};

// The Russian meaning the prompts give to the organisation documents' keys.
DX.COMPANY_LABELS = {
  company_name: 'Полное наименование',
  inn: 'ИНН',
  kpp: 'КПП',
  ogrn: 'ОГРН',
  address: 'Юридический адрес',
  phone: 'Телефон',
  email: 'Email',
  director: 'Генеральный директор',
  accountant: 'Главный бухгалтер',
  bank_name: 'Банк',
  bik: 'БИК',
  corr_account: 'Корр. счёт',
  settlement_account: 'Расчётный счёт',
};

DX.REQUISITES_LABELS = {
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

DX.INVOICE_LABELS = {
  requisites: 'Реквизиты',
  invoice_number: 'Номер счёта',
  invoice_date: 'Дата',
  items: 'Позиции',
  total_amount: 'Итого',
  total_vat: 'НДС',
  total_with_vat: 'Всего с НДС',
  has_vat: 'Счёт с НДС',
};

DX.ITEM_COLUMNS = [
  {key: 'name', label: 'Наименование'},
  {key: 'quantity', label: 'Кол-во', numeric: true},
  {key: 'unit', label: 'Ед.'},
  {key: 'price', label: 'Цена', numeric: true},
  {key: 'amount', label: 'Сумма', numeric: true},
  {key: 'vat_rate', label: 'НДС, %', numeric: true},
];

// Label of a key: the table's word, or the key itself with "_" shown as a blank.
DX.fieldLabel = function (key, table) {
  if (table && Object.prototype.hasOwnProperty.call(table, key)) return table[key];
  return String(key).replace(/_/g, ' ');
};

DX.SUPPORTED_FORMATS =
  'изображения (JPG, PNG, GIF, BMP, WebP, TIFF), PDF, TXT, DOCX, HTML, RTF и DOC';

// The obvious next step for an error message, if there is one:
// {text, action} where action is 'settings' or null.
DX.errorHint = function (message) {
  const m = String(message || '');
  if (/Неподдерживаемый формат файла/i.test(m)) {
    return {text: 'Поддерживаются ' + DX.SUPPORTED_FORMATS + '.', action: null};
  }
  if (/PDF/.test(m)) {
    return {text: 'Проверьте, что файл PDF открывается и не повреждён.', action: null};
  }
  if (/api[ _-]?key|ключ|401|403|unauthori[sz]ed|authenticat|authori[sz]ation|credential|incorrect/i.test(m)) {
    return {text: 'Проверьте ключ в настройках.', action: 'settings'};
  }
  if (/connect|resolve|timed? ?out|timeout|таймаут|соединени|подключ|адрес|URL|HTTP \d{3}|host/i.test(m)) {
    return {text: 'Проверьте в настройках адрес сервиса и что сервер модели запущен.',
            action: 'settings'};
  }
  if (/Base64|кодировк|прочитать|чтени/i.test(m)) {
    return {text: 'Попробуйте выбрать файл ещё раз.', action: null};
  }
  return null;
};
