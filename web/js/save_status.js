// The line beside the result's buttons that says what became of saving or exporting it.

const $ = (id) => document.getElementById(id);

// `kind`: '' while it goes on, 'ok' or 'error'; `openFolder`: offer to open the folder.
export function saveStatus(text, kind, openFolder) {
  const status = $('save-status');
  status.replaceChildren(text);
  status.title = text;
  status.className = 'save-status' + (kind ? ' ' + kind : '');
  $('open-folder').hidden = !openFolder;
}
