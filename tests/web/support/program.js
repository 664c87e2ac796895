// Runs the real program in a temporary base folder and connects to the very window it opens.
//
// A `chromium` script put first on the program's PATH starts Debian's Chromium headless with a
// DevTools port; the program finds it like any browser, hands it the start URL with the secret,
// and Playwright attaches to that window over CDP.
'use strict';

const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const {spawn} = require('node:child_process');
const {chromium} = require('playwright-core');

const REPO = path.resolve(__dirname, '..', '..', '..');
const CHROMIUM = process.env.DOCEXTRACT_CHROMIUM || '/usr/bin/chromium';

function locateProgram() {
  const build = path.resolve(process.env.DOCEXTRACT_BUILD_DIR || path.join(REPO, 'build'));
  for (const candidate of [path.join(build, 'src', 'docextract'), path.join(build, 'docextract')]) {
    if (fs.existsSync(candidate)) return candidate;
  }
  throw new Error('docextract not found in ' + build + ' (set DOCEXTRACT_BUILD_DIR)');
}

// A loopback port that was free a moment ago: nothing listens on it.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const {port} = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Starts the program. `settings`: the ai_settings.json to put beside it first; `env`: variables
// to set, or to remove (undefined), in the program's environment.
async function startProgram({settings, env: extraEnv = {}} = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'docextract-web-'));
  const base = path.join(root, 'base');
  const home = path.join(root, 'home');
  const bin = path.join(root, 'bin');
  for (const dir of [base, path.join(home, 'Downloads'), bin]) fs.mkdirSync(dir, {recursive: true});
  fs.copyFileSync(locateProgram(), path.join(base, 'docextract'));
  fs.chmodSync(path.join(base, 'docextract'), 0o755);
  fs.cpSync(path.join(REPO, 'web'), path.join(base, 'web'), {recursive: true});
  if (settings) fs.writeFileSync(path.join(base, 'ai_settings.json'), JSON.stringify(settings));

  const devtools = await freePort();
  fs.writeFileSync(path.join(bin, 'chromium'),
    '#!/bin/sh\nexec ' + CHROMIUM + ' --headless=new --no-sandbox --disable-gpu ' +
    '--remote-debugging-port=' + devtools + ' "$@"\n', {mode: 0o755});

  const env = {...process.env, HOME: home, PATH: bin + ':' + process.env.PATH,
               // No keyring of the machine running the tests is read or written.
               DBUS_SESSION_BUS_ADDRESS: 'unix:path=' + path.join(root, 'no-bus')};
  for (const [name, value] of Object.entries(extraEnv)) {
    if (value === undefined) delete env[name];
    else env[name] = value;
  }
  const child = spawn(path.join(base, 'docextract'), [], {cwd: base, env, stdio: ['pipe', 'pipe', 'pipe']});
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => { stdout += d; });
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({code, signal})));
  let done = null;
  exited.then((status) => { done = status; });

  const cleanup = () => fs.rmSync(root, {recursive: true, force: true});
  let browser;
  for (const deadline = Date.now() + 30000; !browser; await sleep(200)) {
    if (done) {
      cleanup();
      throw new Error('the program ended before its window opened: ' + JSON.stringify(done) +
                      '\n' + stdout + '\n' + stderr);
    }
    if (Date.now() > deadline) {
      child.kill('SIGKILL');
      cleanup();
      throw new Error('no window within 30 s\n' + stderr);
    }
    browser = await chromium.connectOverCDP('http://127.0.0.1:' + devtools).catch(() => null);
  }

  const context = browser.contexts()[0];
  let page;
  for (const deadline = Date.now() + 15000; !page && Date.now() < deadline; await sleep(100)) {
    page = context.pages().find((p) => p.url().includes('/index.html'));
  }
  if (!page) throw new Error('the window shows no index.html: ' + context.pages().map((p) => p.url()));
  await page.waitForLoadState('load');

  return {
    page, browser, context, base, home, exited,
    output: () => ({stdout, stderr}),
    uploads: () => fs.readdirSync(path.join(base, 'uploads')),
    // Closes the window as the user would (the browser ends normally) and waits for the
    // program to finish.
    async close() {
      if (!done) {
        const session = await browser.newBrowserCDPSession().catch(() => null);
        if (session) await session.send('Browser.close').catch(() => {});
        // The timer is cleared once the program has ended: a pending one would keep this
        // file's process, and so the whole run, waiting out its 15 s.
        let timer;
        const timeout = new Promise((resolve) => { timer = setTimeout(resolve, 15000, null); });
        const ended = await Promise.race([exited, timeout]);
        clearTimeout(timer);
        if (!ended) child.kill('SIGKILL');
      }
      const status = await exited;
      cleanup();
      return {...status, stdout, stderr};
    },
  };
}

module.exports = {freePort, locateProgram, startProgram, REPO};
