// Start-up of the page: the two views and their tabs.
'use strict';

window.DX = window.DX || {};

DX.app = (function () {
  function showView(name) {
    for (const tab of document.querySelectorAll('.tab')) {
      const active = tab.dataset.view === name;
      tab.classList.toggle('active', active);
      tab.setAttribute('aria-selected', String(active));
      document.getElementById('view-' + tab.dataset.view).hidden = !active;
    }
    if (name === 'settings') document.getElementById('set-provider').focus();
  }

  document.addEventListener('DOMContentLoaded', () => {
    for (const tab of document.querySelectorAll('.tab')) {
      tab.addEventListener('click', () => showView(tab.dataset.view));
    }
    DX.documents.init();
    DX.settings.init();
    document.getElementById('drop-zone').focus();
  });

  return {showView};
})();
