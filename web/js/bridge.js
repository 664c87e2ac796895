// Calls into the program: call(name, args) → Promise of the JSON result. Calls are sent one
// after another, in the order they were made; callNow sends at once, for the operations the
// program runs beside the others. A call given an AbortSignal that fires is given up: the
// program learns it when the request closes and stops the work. The program hands the page its secret in the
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

function unclear(status) {
  return {success: false, error: 'Программа ответила непонятно (HTTP ' + status + ')'};
}

function noConnection(message) {
  return {success: false, error: 'Нет связи с программой: ' + message};
}

function send(name, args) {
  return fetch('/bridge/' + encodeURIComponent(name), {
    method: 'POST',
    headers: {'Content-Type': 'application/json', 'X-Docextract-Token': token},
    body: JSON.stringify(args || {}),
    cache: 'no-store',
    credentials: 'omit',
  }).then(
    (response) => response.json().catch(() => unclear(response.status)),
    (error) => noConnection(error.message));
}

function stopped() {
  return {success: false, error: 'Обработка остановлена', stopped: true};
}

// Sends a ready JSON body (a Blob) and reports how much of it has gone: onProgress(0…1).
function sendBody(name, body, onProgress, signal) {
  return new Promise((resolve) => {
    if (signal && signal.aborted) { resolve(stopped()); return; }
    const request = new XMLHttpRequest();
    request.open('POST', '/bridge/' + encodeURIComponent(name));
    request.setRequestHeader('Content-Type', 'application/json');
    request.setRequestHeader('X-Docextract-Token', token);
    request.responseType = 'text';
    request.upload.onprogress = (event) => {
      if (event.lengthComputable && onProgress) onProgress(event.loaded / event.total);
    };
    request.upload.onload = () => { if (onProgress) onProgress(1); };
    request.onload = () => {
      try {
        resolve(JSON.parse(request.responseText));
      } catch (e) {
        resolve(unclear(request.status));
      }
    };
    request.onerror = () => resolve(noConnection('запрос не дошёл'));
    request.onabort = () => resolve(stopped());
    if (signal) signal.addEventListener('abort', () => request.abort(), {once: true});
    request.send(body);
  });
}

function queued(start) {
  const result = queue.then(start);
  queue = result.catch(() => {});
  return result;
}

export function call(name, args) {
  return queued(() => send(name, args));
}

export function callNow(name, args) {
  return send(name, args);
}

export function callWithBodyNow(name, body) {
  return sendBody(name, body);
}

export function callWithBody(name, body, onProgress, signal) {
  return queued(() => sendBody(name, body, onProgress, signal));
}
