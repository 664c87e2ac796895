// Builds the body of a py_process_base64 call off the page's thread: the file is read in
// slices and turned into Base64 piece by piece, so a large document never freezes the window.
// In: {file, fileName, docType, pages (optional: how many pages of a PDF or a TIFF to read)}.
// Out: {progress: 0…1} messages, then {body: Blob} or {error}.
'use strict';

// A multiple of 3, so the pieces join into one valid Base64 text.
const SLICE_BYTES = 3 * 256 * 1024;
// Characters handed to String.fromCharCode at once.
const CHUNK = 0x8000;

function base64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += CHUNK) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK));
  }
  return btoa(binary);
}

self.onmessage = (event) => {
  const {file, fileName, docType, pages} = event.data;
  try {
    const reader = new FileReaderSync();
    const parts = ['{"file_name":', JSON.stringify(fileName), ',"doc_type":',
                   JSON.stringify(docType),
                   pages ? ',"pages":' + JSON.stringify(pages) : '', ',"base64_data":"'];
    for (let offset = 0; offset < file.size; offset += SLICE_BYTES) {
      const slice = file.slice(offset, Math.min(file.size, offset + SLICE_BYTES));
      parts.push(base64(new Uint8Array(reader.readAsArrayBuffer(slice))));
      self.postMessage({progress: Math.min(1, (offset + SLICE_BYTES) / Math.max(1, file.size))});
    }
    parts.push('"}');
    self.postMessage({body: new Blob(parts, {type: 'application/json'})});
  } catch (error) {
    self.postMessage({error: 'Не удалось прочитать файл: ' + (error && error.message || error)});
  }
};
