// How a failed document is described: the program's message as it is, plus the obvious next
// step where there is one.

import {el} from './dom.js';
import {errorHint} from './labels.js';
import {showView} from './views.js';

// {message, extraHint?, onRetry?} → the element shown in place of the fields.
export function failureBox({message, extraHint, onRetry}) {
  const text = message || 'Неизвестная ошибка';
  const hint = errorHint(text);
  return el('div', {className: 'error-box', role: 'alert'}, [
    el('strong', {text: 'Не удалось извлечь данные'}),
    el('p', {className: 'error-message', text}),
    hint ? el('p', {className: 'error-hint', text: hint.text}) : null,
    extraHint ? el('p', {className: 'error-hint', text: extraHint}) : null,
    el('div', {className: 'error-actions'}, [
      hint && hint.action === 'settings'
        ? el('button', {type: 'button', text: 'Открыть настройки',
                        onclick: () => showView('settings')})
        : null,
      onRetry ? el('button', {type: 'button', className: 'retry-now', text: 'Попробовать снова',
                              onclick: onRetry}) : null,
    ]),
  ]);
}
