// Calls into the program: call(name, args) → Promise of the JSON result. Calls are sent one
// after another, in the order they were made. The program hands the page its secret in the
// start URL's fragment (#token=…); it is kept for the tab's lifetime and removed from the
// address.

const KEY = 'docextract-token';

const found = /(?:^#|&)token=([0-9a-f]{32})(?:&|$)/.exec(location.hash);
if (found) {
  sessionStorage.setItem(KEY, found[1]);
  history.replaceState(null, '', location.pathname + location.search);
}
const token = sessionStorage.getItem(KEY) || '';
let queue = Promise.resolve();

function send(name, args) {
  return fetch('/bridge/' + encodeURIComponent(name), {
    method: 'POST',
    headers: {'Content-Type': 'application/json', 'X-Docextract-Token': token},
    body: JSON.stringify(args || {}),
    cache: 'no-store',
    credentials: 'omit',
  }).then(
    (response) => response.json().catch(() => ({
      success: false,
      error: 'Программа ответила непонятно (HTTP ' + response.status + ')',
    })),
    (error) => ({success: false, error: 'Нет связи с программой: ' + error.message}));
}

export function call(name, args) {
  const result = queue.then(() => send(name, args));
  queue = result.catch(() => {});
  return result;
}
