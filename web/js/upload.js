// Sends a document to py_process_base64 without freezing the window: a Worker reads and
// encodes it, the bridge sends it with upload progress.
// onStep(step, fraction): step 'reading' or 'sending', fraction 0…1. `signal` (an
// AbortSignal) stops the work wherever it is: reading, sending or the model's reading.
// `pages`, when given, is how many pages of a PDF or a TIFF to read instead of the setting.

import {callWithBody, callWithBodyNow} from './bridge.js';

function encode(file, docType, onStep, signal, pages) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('./encode_worker.js', import.meta.url));
    if (signal) signal.addEventListener('abort', () => { worker.terminate(); resolve(null); }, {once: true});
    worker.onmessage = (event) => {
      const message = event.data;
      if (message.progress !== undefined) {
        onStep('reading', message.progress);
        return;
      }
      worker.terminate();
      if (message.body) resolve(message.body);
      else reject(new Error(message.error));
    };
    worker.onerror = (event) => {
      worker.terminate();
      reject(new Error('Не удалось прочитать файл: ' + (event.message || 'ошибка чтения')));
    };
    worker.postMessage({file, fileName: file.name, docType, pages});
  });
}

export async function processFile(file, docType, onStep, signal, pages) {
  onStep('reading', 0);
  const body = await encode(file, docType, onStep, signal, pages);
  return callWithBody('py_process_base64', body, (fraction) => onStep('sending', fraction),
                      signal);
}

// What the program makes of a document the page cannot draw (a PDF, a TIFF): the result of
// py_preview_document. Runs beside a document being processed.
export async function previewFile(file) {
  try {
    return await callWithBodyNow('py_preview_document', await encode(file, '', () => {}));
  } catch (e) {
    return {success: false, error: e.message || String(e)};
  }
}
