// «Проверить подключение» in the settings: the program makes the cheapest real request with the
// form's values (nothing is saved) and the outcome is shown under the form: that the
// connection works, with the models the server offers to pick from, or the failure with its
// next step.

import {call} from './bridge.js';
import {el} from './dom.js';
import {failureElement} from './failure_view.js';

const $ = (id) => document.getElementById(id);

// Providers whose model is chosen in the form (ai_model); LM Studio answers with the model
// loaded in it, GigaChat lists none here.
const PICKS_MODEL = (provider) => provider !== 'lmstudio' && provider !== 'gigachat';

export function clearConnectionStatus() {
  $('connection-status').replaceChildren();
}

function modelPicker(models, current, onPick) {
  const select = el('select', {id: 'connection-models', 'aria-label': 'Модель из списка сервера'}, [
    el('option', {value: '', text: 'Выберите модель…'}),
    ...models.map((id) => el('option', {value: id, text: id})),
  ]);
  if (models.includes(current)) select.value = current;
  select.addEventListener('change', () => { if (select.value) onPick(select.value); });
  return el('label', {className: 'connection-pick'}, ['Модель: ', select]);
}

function working(form, models, onPick) {
  const provider = String(form.ai_provider);
  const parts = [el('strong', {text: 'Подключение работает'})];
  if (provider === 'gigachat') {
    parts.push(el('p', {text: 'GigaChat принял ключ авторизации.'}));
  } else if (models.length === 0) {
    parts.push(el('p', {text: 'Сервер не назвал ни одной модели.'}));
  } else if (PICKS_MODEL(provider)) {
    parts.push(el('p', {text: 'Сервер предлагает моделей: ' + models.length + '.'}));
    parts.push(modelPicker(models, $('set-model').value, onPick));
  } else {
    parts.push(el('p', {text: 'Загруженные модели: ' + models.join(', ')}));
  }
  return el('div', {className: 'connection-ok', role: 'status'}, parts);
}

// Checks the connection with `form` (the settings members to use instead of the saved ones)
// and shows the outcome; `onPick(model)` is called when the user picks a model from the list.
export async function checkConnection(form, onPick) {
  const box = $('connection-status');
  box.replaceChildren(el('p', {className: 'muted', text: 'Проверка подключения…'}));
  const result = await call('py_check_connection', {data: form});
  if (result && result.success) {
    box.replaceChildren(working(form, Array.isArray(result.models) ? result.models : [], onPick));
  } else {
    box.replaceChildren(failureElement(result || {error: 'Программа не ответила'},
                                       String(form.ai_provider), {title: 'Подключение не работает'}));
  }
}
