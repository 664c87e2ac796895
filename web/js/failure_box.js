// How a failed document is shown in place of its fields: the failure as the program described
// it (failure_view.js: message, next step from its kind and the provider, full text one click
// away), plus what the page itself knows and a way to try again.

import {failureElement} from './failure_view.js';
import {savedProvider} from './settings.js';
import {showView} from './views.js';

// {record: the failure record, extraHint?, onRetry?} → the element shown in place of the fields.
export function failureBox({record, extraHint, onRetry}) {
  return failureElement(record || {error: 'Неизвестная ошибка'}, savedProvider(), {
    title: 'Не удалось извлечь данные', onSettings: () => showView('settings'), extraHint, onRetry,
  });
}
