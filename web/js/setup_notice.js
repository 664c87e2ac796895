// The start screen's first word when no provider is set up yet (the default OpenAI without a
// key, GigaChat without a key, a llama server without an address): what is missing, and the
// way to the settings, before a first document fails for it.

import {el} from './dom.js';
import {showView} from './views.js';

const blank = (value) => value === undefined || value === null || String(value).trim() === '';

// What is missing for `settings` to reach a model, or null when nothing is.
export function missingSetup(settings) {
  const provider = String(settings.ai_provider ?? 'openai');
  if (provider === 'lmstudio') return null;
  if (provider === 'llama') {
    return blank(settings.ai_endpoint_llama) ? 'Для llama-сервера укажите его адрес.' : null;
  }
  if (provider === 'gigachat') {
    return blank(settings.ai_api_key) ? 'Для GigaChat введите ключ авторизации.' : null;
  }
  // OpenAI itself needs a key; a compatible service at its own address may not.
  return blank(settings.ai_api_key) && blank(settings.ai_endpoint)
    ? 'Для OpenAI введите ключ API или выберите локальную модель (LM Studio, llama-сервер).'
    : null;
}

export function showSetupNotice(settings) {
  const missing = missingSetup(settings);
  let notice = document.getElementById('setup-notice');
  if (!missing) {
    if (notice) notice.remove();
    return;
  }
  if (!notice) {
    notice = el('div', {id: 'setup-notice', className: 'setup-notice', role: 'status'});
    const welcome = document.getElementById('welcome');
    if (welcome) welcome.before(notice);
    else document.querySelector('main').prepend(notice);
  }
  notice.replaceChildren(
    el('strong', {text: 'Сначала настройте поставщика модели'}),
    el('p', {text: missing}),
    el('button', {type: 'button', className: 'primary', text: 'Открыть настройки',
                  onclick: () => showView('settings')}));
}
