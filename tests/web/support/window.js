// What the walks through the window share: a fake model provider on loopback, the real program
// reading through it, the window it opens, where screenshots go, and the few words the tests
// speak in (a model's reply, a text file, a file's row in the list).
//
//   describe('…', () => {
//     let page;
//     const {waitForStatus} = useWindow({}, (session) => ({page} = session));
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {after, before} = require('node:test');

const {FakeProvider, chatCompletion} = require('./fake_provider');
const {startProgram} = require('./program');

// Screenshots of the walks go here (run.sh names a folder of its run).
const SHOTS = process.env.DOCEXTRACT_SHOTS_DIR || path.join(os.tmpdir(), 'docextract-shots');
// How long a document may take to reach a status: generous, for loaded machines.
const STATUS_TIMEOUT_MS = 30000;

// A model's reply holding `data` as JSON in a fenced block, as models write it.
const reply = (data) => chatCompletion('```json\n' + JSON.stringify(data) + '\n```');
// A text file to put into the file input.
const text = (name, body) => ({name, mimeType: 'text/plain', buffer: Buffer.from(body)});
// The list's row of the file `name`.
const item = (name) => `.queue-item:has(.queue-name:text-is("${name}"))`;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Starts a fake provider and the program. `settings`: the program's settings file; by default
// LM Studio at the fake provider, null for none. `viewport`: the window's size, null to leave
// it as the browser opens it. Gives {provider, program, page, waitForStatus(name, status),
// close()}.
async function openWindow({settings, viewport = {width: 1200, height: 850}} = {}) {
  fs.mkdirSync(SHOTS, {recursive: true});
  const provider = await (new FakeProvider()).start();
  let program;
  try {
    program = await startProgram({settings: settings === undefined
      ? {ai_provider: 'lmstudio', ai_endpoint_lmstudio: provider.url + '/v1'}
      : settings || undefined});
  } catch (error) {
    await provider.close();
    throw error;
  }
  const page = program.page;
  if (viewport) await page.setViewportSize(viewport);
  return {
    provider, program, page,
    waitForStatus: (name, status) =>
      page.waitForSelector(item(name) + `[data-status="${status}"]`, {timeout: STATUS_TIMEOUT_MS}),
    async close() {
      try {
        await program.close();
      } finally {
        await provider.close();
      }
    },
  };
}

// Opens the window before the tests of the enclosing describe and closes it after them;
// `onOpen(session)` takes the session of openWindow(options) first. Gives {waitForStatus}.
function useWindow(options, onOpen) {
  let session = null;
  before(async () => {
    session = await openWindow(options);
    await onOpen(session);
  });
  after(() => session && session.close());
  return {waitForStatus: (name, status) => session.waitForStatus(name, status)};
}

module.exports = {SHOTS, item, reply, sleep, text, useWindow};
