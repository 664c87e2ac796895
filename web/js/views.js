// The page's two views and the tabs that switch between them.

export function showView(name) {
  for (const tab of document.querySelectorAll('.tab')) {
    const active = tab.dataset.view === name;
    tab.classList.toggle('active', active);
    tab.setAttribute('aria-selected', String(active));
    document.getElementById('view-' + tab.dataset.view).hidden = !active;
  }
  if (name === 'settings') document.getElementById('set-provider').focus();
}

export function initTabs() {
  for (const tab of document.querySelectorAll('.tab')) {
    tab.addEventListener('click', () => showView(tab.dataset.view));
  }
}
