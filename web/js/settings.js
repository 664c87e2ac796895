// The settings view: shows only what the chosen provider uses and saves the whole settings map,
// changing only the fields the user edited (members this page does not know are kept).

import {call} from './bridge.js';
import {OPTIONAL_SETTING_DEFAULTS, SETTING_DEFAULTS} from './catalog.js';
import {el} from './dom.js';

// What an empty field stands for, as the program defines it.
const DEFAULTS = {...SETTING_DEFAULTS, ...OPTIONAL_SETTING_DEFAULTS};
// Members that exist only when set: an empty field removes them.
const OPTIONAL_KEYS = Object.keys(OPTIONAL_SETTING_DEFAULTS);

let loaded = {};
const edited = new Set();
const $ = (id) => document.getElementById(id);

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
  $('set-key-label').textContent = giga ? 'Ключ авторизации GigaChat' : 'Ключ API';
  $('set-key-hint').textContent = (giga
    ? 'Ключ авторизации (Authorization key) из личного кабинета GigaChat. '
    : '') + 'Хранится в системном хранилище паролей, не в файле настроек.';
}

function fill(map) {
  loaded = map && typeof map === 'object' && !Array.isArray(map) ? map : {};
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
  for (const input of inputs()) {
    const key = input.dataset.key;
    const fallback = DEFAULTS[key];
    const value = loaded[key];
    if (input.tagName === 'SELECT') {
      input.value = value ?? fallback;
      continue;
    }
    input.placeholder = input.dataset.placeholder || (fallback === '' || fallback === undefined
      ? '' : String(fallback) + ' (по умолчанию)');
    const isDefault = value === undefined || value === null || value === fallback;
    input.value = key === 'ai_api_key' ? String(value ?? '') : (isDefault ? '' : String(value));
  }
  showProvider();
}

export async function load() {
  const map = await call('py_get_settings', {});
  if (map && map.success === false) {
    status('Не удалось прочитать настройки: ' + map.error, 'error');
    return;
  }
  fill(map);
}

// The map to save, or a message for the user.
function collect() {
  const data = JSON.parse(JSON.stringify(loaded));
  data.ai_provider = $('set-provider').value;
  for (const input of inputs()) {
    const key = input.dataset.key;
    if (!edited.has(key)) continue;
    const raw = input.value.trim();
    if (raw === '') {
      if (OPTIONAL_KEYS.includes(key)) delete data[key];
      else data[key] = DEFAULTS[key];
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
      status('Не удалось сохранить: ' + (result ? result.error : 'нет ответа'), 'error');
    }
  } finally {
    $('save-settings').disabled = false;
  }
}

export function init() {
  $('settings-form').addEventListener('submit', save);
  $('set-provider').addEventListener('change', () => { showProvider(); status(''); });
  for (const input of inputs()) {
    const mark = () => { edited.add(input.dataset.key); status(''); };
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
