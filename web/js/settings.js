// The settings view: shows only what the chosen provider uses and saves the whole settings map,
// changing only the fields the user edited (members this page does not know are kept). Members
// the program's environment fixes are shown but cannot be edited (the program never saves them).

import {call} from './bridge.js';
import {MAX_PAGES, OPTIONAL_SETTING_DEFAULTS, SETTING_DEFAULTS} from './catalog.js';
import {checkConnection, clearConnectionStatus} from './connection_check.js';
import {el} from './dom.js';
import {showSetupNotice} from './setup_notice.js';

// What an empty field stands for, as the program defines it.
const DEFAULTS = {...SETTING_DEFAULTS, ...OPTIONAL_SETTING_DEFAULTS};
// Members that exist only when set: an empty field removes them.
const OPTIONAL_KEYS = Object.keys(OPTIONAL_SETTING_DEFAULTS);

let loaded = {};
const edited = new Set();
// Keys of the members that the program's environment fixes (py_get_settings' environment_keys).
let fixed = [];
// The provider whose key the shared key field holds: the saved provider's, until the user
// types a key for another one; null when it is not known.
let keyOwner = null;
const $ = (id) => document.getElementById(id);

// Providers that run on the user's own machine and take no key.
const KEYLESS = ['lmstudio', 'llama'];

// OpenAI and GigaChat keep their keys in the one member ai_api_key.
const KEYED = {openai: 'OpenAI', gigachat: 'GigaChat'};
const keyedProvider = (provider) => (provider === 'gigachat' ? 'gigachat' : 'openai');

// The provider the program uses now (the saved one), for naming next steps after failures.
export function savedProvider() {
  return String(loaded.ai_provider ?? DEFAULTS.ai_provider);
}

function inputs() {
  return Array.from(document.querySelectorAll('#settings-form [data-key]'));
}

function status(text, kind) {
  const node = $('settings-status');
  node.textContent = text;
  node.className = 'save-status' + (kind ? ' ' + kind : '');
}

function showProvider() {
  const provider = $('set-provider').value;
  for (const block of document.querySelectorAll('#settings-form .setting')) {
    block.hidden = !block.dataset.providers.split(' ').includes(provider);
  }
  for (const hint of document.querySelectorAll('#settings-form [data-for-provider]')) {
    hint.hidden = hint.dataset.forProvider !== provider;
  }
  const giga = provider === 'gigachat';
  $('set-key-label').textContent = giga ? 'Ключ авторизации GigaChat' : 'Ключ API OpenAI';
  $('set-key-hint').textContent = (giga
    ? 'Ключ авторизации (Authorization key) из личного кабинета GigaChat. '
    : '') + 'Хранится в системном хранилище паролей, не в файле настроек.';
  showSharedKeyNote(provider);
}

// A key typed for OpenAI is no GigaChat key, and the other way round: say so when the provider
// changes while the shared field holds a key.
function showSharedKeyNote(provider) {
  const note = $('set-key-shared');
  const target = keyedProvider(provider);
  const other = target === 'gigachat' ? 'openai' : 'gigachat';
  const show = $('set-key').value !== '' && keyOwner !== target &&
               !$('set-key').closest('.setting').hidden;
  note.hidden = !show;
  if (!show) return;
  const whose = keyOwner === other
    ? 'сейчас в нём ключ ' + KEYED[other] : 'в нём может быть ключ ' + KEYED[other];
  note.textContent = 'Поле ключа общее для OpenAI и GigaChat, ' + whose + '. ' +
    (target === 'gigachat' ? 'Введите ключ авторизации GigaChat.' : 'Введите ключ API OpenAI.');
}

// Fields of members the environment fixes: read-only, with a note saying where the value comes from.
function showFixed() {
  for (const note of document.querySelectorAll('#settings-form .env-note')) note.remove();
  for (const control of [$('set-provider'), ...inputs()]) {
    const key = control.dataset.key || 'ai_provider';
    const isFixed = fixed.includes(key);
    if (control.tagName === 'SELECT' || control.type === 'checkbox') control.disabled = isFixed;
    else control.readOnly = isFixed;
    control.classList.toggle('from-environment', isFixed);
    if (isFixed) {
      (control.closest('.secret, .check-setting') || control).insertAdjacentElement('afterend',
        el('p', {className: 'field-hint env-note', text: 'задано переменной окружения'}));
    }
  }
}

function fill(map) {
  loaded = map && typeof map === 'object' && !Array.isArray(map) ? {...map} : {};
  fixed = Array.isArray(loaded.environment_keys) ? loaded.environment_keys.map(String) : [];
  delete loaded.environment_keys;
  edited.clear();
  const provider = String(loaded.ai_provider ?? DEFAULTS.ai_provider);
  const select = $('set-provider');
  if (!Array.from(select.options).some((o) => o.value === provider)) {
    // An unlisted value works like OpenAI; keep it visible instead of silently changing it.
    select.appendChild(el('option', {value: provider, text: provider + ' (как OpenAI)'}));
    for (const block of document.querySelectorAll('#settings-form .setting')) {
      if (block.dataset.providers.includes('openai')) block.dataset.providers += ' ' + provider;
    }
  }
  select.value = provider;
  keyOwner = KEYLESS.includes(provider) ? null : keyedProvider(provider);
  for (const input of inputs()) {
    const key = input.dataset.key;
    const fallback = DEFAULTS[key];
    const value = loaded[key];
    if (input.type === 'checkbox') {
      // Only the value true turns it on, as in the program.
      input.checked = value === true;
      continue;
    }
    if (input.tagName === 'SELECT') {
      input.value = value ?? fallback;
      // A stored value the list does not offer reads as the default.
      if (input.selectedIndex < 0) input.value = fallback;
      continue;
    }
    input.placeholder = input.dataset.placeholder || (fallback === '' || fallback === undefined
      ? '' : String(fallback) + ' (по умолчанию)');
    const isDefault = value === undefined || value === null || value === fallback;
    input.value = key === 'ai_api_key' ? String(value ?? '') : (isDefault ? '' : String(value));
  }
  showFixed();
  showProvider();
  showSetupNotice(loaded);
}

export async function load() {
  const map = await call('py_get_settings', {});
  if (map && map.success === false) {
    status('Не удалось прочитать настройки: ' + map.error, 'error');
    return;
  }
  fill(map);
}

// The members the connection check uses in place of the saved ones: the form as it stands.
// An untouched key is left out, so the program uses the stored one.
function formForCheck() {
  const {data, error, focus} = collect();
  if (error) return {error, focus};
  const form = {...data};
  if (!edited.has('ai_api_key')) delete form.ai_api_key;
  for (const key of OPTIONAL_KEYS) if (!(key in form)) form[key] = DEFAULTS[key];
  return {form};
}

async function check() {
  const {form, error, focus} = formForCheck();
  if (error) {
    status(error, 'error');
    focus.focus();
    return;
  }
  $('check-connection').disabled = true;
  try {
    await checkConnection(form, (model) => {
      $('set-model').value = model;
      edited.add('ai_model');
      status('');
    });
  } finally {
    $('check-connection').disabled = false;
  }
}

// The map to save, or a message for the user.
function collect() {
  const data = JSON.parse(JSON.stringify(loaded));
  data.ai_provider = $('set-provider').value;
  // A local provider uses no key: one typed for another provider is not stored with it (and
  // a machine without a password store can still save).
  const keyless = KEYLESS.includes(data.ai_provider);
  for (const input of inputs()) {
    const key = input.dataset.key;
    if (!edited.has(key) || (keyless && key === 'ai_api_key')) continue;
    if (input.type === 'checkbox') {
      // On is stored as true; off removes the member, as it is when never set.
      if (input.checked) data[key] = true;
      else delete data[key];
      continue;
    }
    const raw = input.value.trim();
    if (raw === '') {
      if (OPTIONAL_KEYS.includes(key)) delete data[key];
      else data[key] = DEFAULTS[key];
    } else if (key === 'max_pages') {
      // A number of pages, or none: the first pages, as always.
      if (raw === '0') delete data[key];
      else data[key] = Number(raw);
    } else if (key === 'timeout') {
      const seconds = Number(raw.replace(',', '.'));
      if (!/^\d+([.,]\d+)?$/.test(raw) || !(seconds > 0)) {
        return {error: 'Время ожидания должно быть положительным числом секунд.', focus: input};
      }
      data[key] = seconds;
    } else {
      data[key] = raw;
    }
  }
  return {data};
}

async function save(event) {
  event.preventDefault();
  const {data, error, focus} = collect();
  if (error) {
    status(error, 'error');
    focus.focus();
    return;
  }
  status('Сохранение…', '');
  $('save-settings').disabled = true;
  try {
    const result = await call('py_save_settings', {data});
    if (result && result.success) {
      await load();
      status('Сохранено', 'ok');
    } else {
      // The form stays as typed, so that nothing needs typing again once the cause is fixed.
      status('Не удалось сохранить: ' + (result ? result.error : 'нет ответа'), 'error');
    }
  } finally {
    $('save-settings').disabled = false;
  }
}

export function init() {
  for (let pages = 1; pages <= MAX_PAGES; ++pages) {
    $('set-max-pages').appendChild(el('option', {value: String(pages), text: String(pages)}));
  }
  $('settings-form').addEventListener('submit', save);
  $('set-provider').addEventListener('change', () => {
    showProvider();
    status('');
    clearConnectionStatus();
  });
  $('check-connection').addEventListener('click', check);
  for (const input of inputs()) {
    const mark = () => {
      edited.add(input.dataset.key);
      if (input.dataset.key === 'ai_api_key') {
        keyOwner = keyedProvider($('set-provider').value);
        showSharedKeyNote($('set-provider').value);
      }
      status('');
    };
    input.addEventListener('input', mark);
    input.addEventListener('change', mark);
  }
  $('toggle-key').addEventListener('click', () => {
    const key = $('set-key');
    const show = key.type === 'password';
    key.type = show ? 'text' : 'password';
    $('toggle-key').textContent = show ? 'Скрыть' : 'Показать';
    $('toggle-key').setAttribute('aria-pressed', String(show));
  });
  return load();
}
