// The line above the result while a document is read: which file, which step, the seconds
// since its reading began.

const $ = (id) => document.getElementById(id);
let timer = null;

// `item`: the document being read (its file and `started` time); `step`: what happens now.
export function showProgress(item, step) {
  $('progress').hidden = false;
  $('progress-name').textContent = item.file.name;
  $('progress-name').title = item.file.name;
  $('progress-step').textContent = ': ' + step;
  clearInterval(timer);
  const tick = () => {
    $('progress-time').textContent = Math.floor((Date.now() - item.started) / 1000) + ' с';
  };
  tick();
  timer = setInterval(tick, 1000);
}

export function hideProgress() {
  clearInterval(timer);
  $('progress').hidden = true;
}
