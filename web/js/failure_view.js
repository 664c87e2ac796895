// How a failure is shown: the message, the next step and, for long or raw texts, the full text
// one click away. The next step comes from what failed (the record's `kind`, named by the
// program) and the provider in use, never from words in the message.

import {el} from './dom.js';
import {formatsInWords} from './formats.js';

// Longest message shown in full; a longer one is cut and the whole text kept behind a click.
export const SHOWN_MESSAGE_CHARS = 300;

const SETTINGS = 'settings';

// What the user calls each provider's address field and key.
const ADDRESS = {
  openai: 'адрес сервиса',
  lmstudio: 'адрес LM Studio',
  llama: 'адрес сервера llama',
};

// Hints by kind: a text, or a function of the provider giving one. Every provider not named
// works like OpenAI.
const HINTS = {
  connect: {
    lmstudio: 'Запустите LM Studio и загрузите модель; включите в нём сервер и проверьте адрес LM Studio в настройках.',
    llama: 'Проверьте адрес сервера llama в настройках и что сервер запущен.',
    gigachat: 'Сервис GigaChat недоступен: проверьте подключение к интернету и повторите.',
    openai: 'Проверьте подключение к интернету и адрес сервиса в настройках.',
  },
  resolve: {
    lmstudio: 'Проверьте адрес LM Studio в настройках.',
    llama: 'Проверьте адрес сервера llama в настройках.',
    gigachat: 'Имя сервера GigaChat не найдено: проверьте подключение к интернету.',
    openai: 'Проверьте подключение к интернету и адрес сервиса в настройках.',
  },
  timeout: {
    lmstudio: 'LM Studio не ответил вовремя: проверьте, что модель загружена, или выберите модель поменьше.',
    llama: 'Сервер llama не ответил вовремя: увеличьте время ожидания в настройках или выберите модель поменьше.',
    gigachat: 'GigaChat не ответил вовремя: повторите позже.',
    openai: 'Сервис не ответил вовремя: повторите позже.',
  },
  tls: {
    gigachat: 'Сертификат GigaChat не прошёл проверку: нужен сертификат Russian Trusted Root CA ' +
              '(certs/russian_trusted_root_ca.pem рядом с программой).',
    openai: 'Защищённое соединение не установлено: проверьте в адресе http или https и сертификат сервера.',
  },
  auth: {
    lmstudio: 'LM Studio требует ключ API: отключите проверку ключа в настройках сервера LM Studio.',
    llama: 'Сервер llama отклонил запрос: программа не отправляет ему ключ, запустите сервер без ключа API.',
    gigachat: 'Проверьте ключ авторизации GigaChat в настройках.',
    openai: 'Проверьте ключ API OpenAI в настройках.',
  },
  not_found: {
    lmstudio: 'Проверьте адрес LM Studio (обычно оканчивается на /v1) и что модель загружена.',
    llama: 'Проверьте адрес сервера llama: без «/v1» и без «/» в конце.',
    gigachat: 'Проверьте модель GigaChat в настройках.',
    openai: 'Проверьте адрес сервиса и имя модели в настройках.',
  },
  too_large: 'Документ слишком велик для сервиса: уменьшите файл (меньше страниц или разрешение).',
  rate_limit: 'Превышен лимит запросов, повторите позже.',
  server: {
    lmstudio: 'LM Studio сообщил о внутренней ошибке: проверьте, что модель загружена, и повторите.',
    llama: 'Сервер llama сообщил о внутренней ошибке: посмотрите его журнал и повторите.',
    openai: 'Сервис временно не справился с запросом: повторите позже.',
  },
  http: (provider) => 'Проверьте ' + (ADDRESS[provider] || 'настройки поставщика') + ' в настройках.',
  context: {
    llama: 'Документ не поместился в контекст сервера llama: запустите сервер с большим размером ' +
           'контекста (-c или --ctx-size, например -c 16384) или отправьте документ меньше (меньше страниц).',
    lmstudio: 'Документ не поместился в контекст модели: увеличьте длину контекста (Context Length) ' +
              'при загрузке модели в LM Studio или отправьте документ меньше (меньше страниц).',
    gigachat: 'Документ не поместился в контекст модели GigaChat: выберите в настройках модель ' +
              'с большим контекстом или отправьте документ меньше (меньше страниц).',
    openai: 'Документ не поместился в контекст модели: выберите в настройках модель с большим ' +
            'контекстом или отправьте документ меньше (меньше страниц).',
  },
  no_json: {
    gigachat: 'GigaChat ответил не в ожидаемом виде: повторите позже.',
    openai: 'По этому адресу отвечает не сервер модели: проверьте адрес сервиса в настройках.',
    lmstudio: 'По этому адресу отвечает не LM Studio: проверьте адрес LM Studio в настройках.',
    llama: 'По этому адресу отвечает не сервер llama: проверьте адрес сервера llama в настройках.',
  },
};

// Kinds whose next step is made in the settings.
const SETTINGS_KINDS = new Set(['connect', 'resolve', 'tls', 'auth', 'not_found', 'http', 'no_json']);

// Whether the next step is made in this program's settings.
function hintAction(kind, who) {
  if (kind === 'timeout') return who === 'llama' ? SETTINGS : null;
  if (kind === 'auth' && (who === 'lmstudio' || who === 'llama')) return null;  // their own set-up
  // The model is chosen in the settings; a server's context is set where the server starts.
  if (kind === 'context') return who === 'openai' || who === 'gigachat' ? SETTINGS : null;
  if (who === 'gigachat') return kind === 'auth' || kind === 'not_found' ? SETTINGS : null;
  return SETTINGS_KINDS.has(kind) ? SETTINGS : null;
}

function knownProvider(provider) {
  return ['lmstudio', 'llama', 'gigachat'].includes(provider) ? provider : 'openai';
}

function documentHint(message) {
  if (/^Неподдерживаемый формат файла/.test(message)) {
    return {text: 'Поддерживаются ' + formatsInWords() + '.', action: null};
  }
  return {text: 'Проверьте, что файл открывается, или сохраните его в другом формате и выберите снова.',
          action: null};
}

// The next step for a failure record: {text, action} (action 'settings' or null), or null.
export function failureHint(record, provider) {
  const kind = record && record.kind;
  if (kind === 'document') return documentHint(String(record.error || ''));
  const entry = HINTS[kind];
  if (!entry) return null;
  const who = knownProvider(provider);
  let text = entry;
  if (typeof entry === 'function') text = entry(who);
  else if (typeof entry === 'object') text = entry[who] || entry.openai;
  return text ? {text, action: hintAction(kind, who)} : null;
}

// The readable part of a server's JSON error body: error.message, error as text, or message.
function jsonErrorMessage(body) {
  let parsed;
  try {
    parsed = JSON.parse(body);
  } catch (e) {
    return null;
  }
  if (!parsed || typeof parsed !== 'object') return null;
  const {error, message} = parsed;
  if (error && typeof error === 'object' && typeof error.message === 'string' && error.message) {
    return error.message;
  }
  if (typeof error === 'string' && error) return error;
  if (typeof message === 'string' && message) return message;
  return null;
}

function cut(text, limit) {
  const chars = Array.from(text);
  return chars.length > limit ? chars.slice(0, limit).join('') + '…' : text;
}

// {message, full, hint}: the message to show (a server's JSON error reduced to its own words,
// cut to SHOWN_MESSAGE_CHARS), the full text when the message is not the whole of it (else
// null), and the next step.
export function describeFailure(record, provider) {
  const error = String((record && record.error) || 'Неизвестная ошибка');
  let message = error;
  // "HTTP <status>: <body>" as the llama server's failures come: the body's own message.
  const raw = /^HTTP (\d{3}): ([\s\S]*)$/.exec(error);
  if (raw) {
    const said = jsonErrorMessage(raw[2]);
    if (said !== null) message = 'HTTP ' + raw[1] + ': ' + said;
  }
  message = cut(message, SHOWN_MESSAGE_CHARS);
  return {message, full: message === error ? null : error, hint: failureHint(record, provider)};
}

// The failure as an element: title, message, next step (with a button to the settings when
// the step is made there and `onSettings` is given) and the full text behind a click.
export function failureElement(record, provider, {title, onSettings, extraHint, onRetry} = {}) {
  const {message, full, hint} = describeFailure(record, provider);
  const settings = hint && hint.action === SETTINGS && onSettings;
  return el('div', {className: 'error-box', role: 'alert'}, [
    title ? el('strong', {text: title}) : null,
    el('p', {className: 'error-message', text: message}),
    hint ? el('p', {className: 'error-hint', text: hint.text}) : null,
    extraHint ? el('p', {className: 'error-hint', text: extraHint}) : null,
    settings || onRetry ? el('div', {className: 'error-actions'}, [
      settings ? el('button', {type: 'button', text: 'Открыть настройки', onclick: onSettings})
        : null,
      onRetry ? el('button', {type: 'button', className: 'retry-now', text: 'Попробовать снова',
                              onclick: onRetry}) : null,
    ]) : null,
    full ? el('details', {className: 'error-full'}, [
      el('summary', {text: 'Полный текст ошибки'}),
      el('pre', {text: full}),
    ]) : null,
  ]);
}
