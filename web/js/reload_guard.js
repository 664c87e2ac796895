// F5 and Ctrl+R ask first while unsaved work would be lost, in the page's own dialog; closing
// or reloading in any other way gets the browser's question. Nothing of the work is kept in the
// browser's storage to survive a reload: results are personal data.

const $ = (id) => document.getElementById(id);
const QUESTION = 'Результаты и исправления, которые не сохранены в файлы, пропадут: ' +
  'программа нигде их не хранит. Перезагрузить страницу?';
// Names listed in the dialog; the rest are counted.
const NAMES_SHOWN = 3;

function summary(names) {
  const shown = names.slice(0, NAMES_SHOWN).map((name) => '«' + name + '»').join(', ') +
    (names.length > NAMES_SHOWN ? ' и ещё ' + (names.length - NAMES_SHOWN) : '');
  return 'Не сохранены в файлы: ' + shown + '. Программа нигде не хранит результаты и ' +
         'исправления, после перезагрузки их не будет. Сохраните нужное или перезагрузите всё равно.';
}

// unsavedWork(): whether anything would be lost; unsavedNames(): the files it belongs to.
export function guardReload({unsavedWork, unsavedNames}) {
  let leaving = false;
  const dialog = $('reload-dialog');
  document.addEventListener('keydown', (e) => {
    const reload = e.key === 'F5' || ((e.ctrlKey || e.metaKey) && e.code === 'KeyR');
    if (!reload || leaving || !unsavedWork()) return;
    e.preventDefault();
    if (dialog.open) return;
    $('reload-text').textContent = summary(unsavedNames());
    dialog.returnValue = '';
    dialog.showModal();
    $('reload-stay').focus();
  });
  dialog.addEventListener('close', () => {
    if (dialog.returnValue !== 'reload') return;
    leaving = true;
    location.reload();
  });
  window.addEventListener('beforeunload', (e) => {
    if (leaving || !unsavedWork()) return;
    e.preventDefault();
    e.returnValue = QUESTION;
  });
}
