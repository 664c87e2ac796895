// Where the keyboard focus is in the list of documents. Redrawing the list puts it back on the
// same control of the same item, so the next key reaches it; a run and the keys that walk the
// list move it to an item's row.

const $ = (id) => document.getElementById(id);

// {id, control} of the focused control of the list, or null.
export function queueFocus() {
  const active = document.activeElement;
  const row = active && active.closest && active.closest('#queue .queue-item');
  if (!row) return null;
  return {id: row.dataset.id, control: active.dataset.focus || 'open'};
}

// Focuses the control `spot` names again, unless the focus is already somewhere.
export function restoreQueueFocus(spot) {
  if (!spot) return;
  const active = document.activeElement;
  if (active && active !== document.body && active.isConnected) return;
  const row = $('queue').querySelector('.queue-item[data-id="' + spot.id + '"]');
  if (!row) return;
  const control = row.querySelector('[data-focus="' + spot.control + '"]:not([disabled])') ||
    row.querySelector('[data-focus="open"]');
  control.focus({preventScroll: true});
}

// The button that opens `item` in the list, or null.
export function rowButton(item) {
  return $('queue').querySelector('.queue-item[data-id="' + item.id + '"] [data-focus="open"]');
}

// The run button is disabled while documents run; the focus on it moves to the list first,
// so that the keys that follow are not lost.
export function keepFocusOffRunButton(item) {
  if (document.activeElement !== $('run-button')) return;
  const row = rowButton(item);
  if (row) row.focus({preventScroll: true});
}

// After a run: a focus that fell on the page goes to the selected item, else the run button.
export function focusAfterRun(selected) {
  const active = document.activeElement;
  if (active && active !== document.body) return;
  const row = selected && rowButton(selected);
  (row || $('run-button')).focus({preventScroll: true});
}
