// The settings screen and failures as a new user meets them, in the real window against the
// real program: the first-run notice, «Проверить подключение», next steps named from what
// failed, a server's JSON error cut short with its full text one click away, and a password
// store that cannot be reached; fields the program's environment fixes. Uses the fixed ports
// 8000 and 5000: run alone.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {after, before, describe, test} = require('node:test');

const {freePort, startProgram} = require('./support/program');
const {useWindow} = require('./support/window');

const INVOICE = path.join(__dirname, 'fixtures', 'invoice.txt');
// The word «ключ» on its own, not inside «подключиться» or «включите».
const KEY_WORD = /(?<![а-яё])ключ/i;
const KEYRING_MESSAGE =
  'Хранилище паролей недоступно: войдите в сеанс рабочего стола или запустите gnome-keyring';

// A loopback address where nothing listens.
async function closedPortUrl() {
  return 'http://127.0.0.1:' + await freePort();
}

async function fillSetting(page, selector, value) {
  await page.fill(selector, value);
  await page.dispatchEvent(selector, 'change');
}

async function processInvoice(page) {
  await page.click('#tab-documents');
  await page.setInputFiles('#file-input', INVOICE);
  await page.selectOption('#doc-type', 'invoice');
  await page.click('#run-button');
  await page.waitForSelector('.queue-item:last-child[data-status="error"]', {timeout: 30000});
}

describe('настройки и ошибки для нового пользователя', () => {
  let provider;
  let program;
  let page;
  // The first run: no settings file, no password store (the support starts the program
  // without a session bus).
  useWindow({settings: null, viewport: null}, (session) => ({provider, program, page} = session));

  test('при первом запуске стартовый экран сначала просит настроить поставщика', async () => {
    await page.waitForSelector('#setup-notice');
    const notice = await page.textContent('#setup-notice');
    assert.match(notice, /Сначала настройте поставщика модели/);
    assert.match(notice, /Для OpenAI введите ключ API/);
    await page.click('#setup-notice button');
    assert.equal(await page.isVisible('#view-settings'), true);
  });

  test('подсказки к ошибкам выбираются по виду сбоя и поставщику', async () => {
    const cases = [
      ['connect', 'lmstudio', /^Запустите LM Studio и загрузите модель/, 'settings'],
      ['connect', 'llama', /^Проверьте адрес сервера llama/, 'settings'],
      ['connect', 'gigachat', /проверьте подключение к интернету/, null],
      ['resolve', 'gigachat', /проверьте подключение к интернету/, null],
      ['auth', 'gigachat', /^Проверьте ключ авторизации GigaChat/, 'settings'],
      ['auth', 'openai', /^Проверьте ключ API OpenAI/, 'settings'],
      ['auth', 'lmstudio', /^LM Studio требует ключ API/, null],
      ['rate_limit', 'openai', /^Превышен лимит запросов, повторите позже/, null],
      ['server', 'llama', /^Сервер llama сообщил о внутренней ошибке/, null],
      ['timeout', 'llama', /увеличьте время ожидания/, 'settings'],
      ['not_found', 'lmstudio', /^Проверьте адрес LM Studio/, 'settings'],
      ['no_json', 'openai', /проверьте адрес сервиса/, 'settings'],
      ['context', 'llama', /^Документ не поместился в контекст сервера llama.*-c или --ctx-size/, null],
      ['context', 'lmstudio', /длину контекста \(Context Length\)/, null],
      ['context', 'gigachat', /модель с большим контекстом/, 'settings'],
      ['context', 'openai', /модель с большим контекстом/, 'settings'],
      ['something-new', 'openai', null, null],
    ];
    const hints = await page.evaluate((list) => import('/js/failure_view.js').then((m) =>
      list.map(([kind, provider]) => m.failureHint({success: false, error: 'x', kind}, provider))),
    cases);
    cases.forEach(([kind, provider, text, action], i) => {
      const label = kind + ' / ' + provider;
      if (text === null) return assert.equal(hints[i], null, label);
      assert.match(hints[i].text, text, label);
      assert.equal(hints[i].action, action, label);
      // GigaChat has no address field; only a refused key sends anyone to the key.
      if (provider === 'gigachat') assert.doesNotMatch(hints[i].text, /адрес/, label);
      if (kind !== 'auth') assert.doesNotMatch(hints[i].text, KEY_WORD, label);
    });
  });

  test('ключ подписан по поставщику; при смене поставщика сказано, что ключ общий', async () => {
    await page.click('#tab-settings');
    await page.selectOption('#set-provider', 'openai');
    assert.equal(await page.textContent('#set-key-label'), 'Ключ API OpenAI');
    assert.equal(await page.isVisible('#set-key-shared'), false);
    await page.fill('#set-key', 'sk-typed-for-openai');

    await page.selectOption('#set-provider', 'gigachat');
    assert.equal(await page.textContent('#set-key-label'), 'Ключ авторизации GigaChat');
    const note = await page.textContent('#set-key-shared');
    assert.equal(await page.isVisible('#set-key-shared'), true);
    assert.match(note, /общее для OpenAI и GigaChat/);
    assert.match(note, /Введите ключ авторизации GigaChat/);
    assert.match(await page.textContent('#set-giga-model-hint'), /видит изображения/);

    await page.fill('#set-key', 'giga-auth-key==');  // typed for GigaChat: the note goes
    assert.equal(await page.isVisible('#set-key-shared'), false);
    await page.selectOption('#set-provider', 'openai');
    assert.match(await page.textContent('#set-key-shared'), /Введите ключ API OpenAI/);
    await page.fill('#set-key', '');
  });

  test('без хранилища паролей ключ не сохранён: сказано по-русски, что делать, форма цела', async () => {
    await page.selectOption('#set-provider', 'openai');
    await page.fill('#set-key', 'sk-to-keep');
    await fillSetting(page, '#set-endpoint', 'https://llm.example.test/v1');
    await fillSetting(page, '#set-model', 'my-model');
    await page.click('#save-settings');
    await page.waitForSelector('#settings-status.error');

    const shown = await page.textContent('#settings-status');
    assert.equal(shown, 'Не удалось сохранить: ' + KEYRING_MESSAGE);
    assert.doesNotMatch(shown, /Could not|No such file/);
    assert.equal(await page.inputValue('#set-endpoint'), 'https://llm.example.test/v1');
    assert.equal(await page.inputValue('#set-model'), 'my-model');
    assert.equal(await page.inputValue('#set-key'), 'sk-to-keep');
    assert.equal(fs.existsSync(path.join(program.base, 'ai_settings.json')), false);
    // Words wrap whole: nothing on the page breaks inside a word at any letter.
    const breakAll = await page.evaluate(() => Array.from(document.querySelectorAll('*'))
      .filter((n) => getComputedStyle(n).wordBreak === 'break-all').map((n) => n.id || n.className));
    assert.deepEqual(breakAll, []);
    await page.fill('#set-key', '');
    await page.fill('#set-endpoint', '');
    await page.fill('#set-model', '');
  });

  test('LM Studio не запущен: проверка подключения и документ подсказывают запустить его', async () => {
    const closed = await closedPortUrl();
    await page.click('#tab-settings');
    await page.selectOption('#set-provider', 'lmstudio');
    await fillSetting(page, '#set-lmstudio', closed + '/v1');
    await page.click('#check-connection');
    await page.waitForSelector('#connection-status .error-box');
    const check = await page.textContent('#connection-status');
    assert.match(check, /Подключение не работает/);
    assert.match(check, /Не удалось подключиться к серверу модели/);
    assert.match(check, /Запустите LM Studio и загрузите модель/);
    assert.doesNotMatch(check, KEY_WORD);

    await page.click('#save-settings');  // no key: saved without the password store
    await page.waitForSelector('#settings-status.ok');
    assert.equal(await page.isVisible('#setup-notice'), false);  // set up now

    await processInvoice(page);
    const box = await page.textContent('.error-box');
    assert.match(box, /Запустите LM Studio и загрузите модель/);
    assert.doesNotMatch(box, /Проверьте ключ/);
    await page.click('.error-box button');
    assert.equal(await page.isVisible('#view-settings'), true);
    assert.deepEqual(program.uploads(), []);
  });

  test('«Проверить подключение» показывает модели сервера, и одну можно выбрать', async () => {
    provider.reply({status: 200, body: {object: 'list', data: [
      {id: 'model-a', object: 'model'}, {id: 'model-b', object: 'model'}]}});
    const before = provider.requests.length;
    await page.click('#tab-settings');
    await page.selectOption('#set-provider', 'llama');
    await fillSetting(page, '#set-llama', provider.url);
    await page.click('#check-connection');
    await page.waitForSelector('#connection-status .connection-ok');
    assert.match(await page.textContent('#connection-status'), /Подключение работает/);
    assert.deepEqual(provider.requests.slice(before).map((r) => r.method + ' ' + r.url),
                     ['GET /v1/models']);
    const listed = await page.$$eval('#connection-models option', (os) => os.map((o) => o.value));
    assert.deepEqual(listed, ['', 'model-a', 'model-b']);

    await page.selectOption('#connection-models', 'model-b');
    assert.equal(await page.inputValue('#set-model'), 'model-b');
    // Checked, not saved: the file still names LM Studio.
    const file = () => JSON.parse(fs.readFileSync(path.join(program.base, 'ai_settings.json'), 'utf8'));
    assert.equal(file().ai_provider, 'lmstudio');
    await page.click('#save-settings');
    await page.waitForSelector('#settings-status.ok');
    assert.equal(file().ai_provider, 'llama');
    assert.equal(file().ai_model, 'model-b');
  });

  test('JSON-ошибка llama-сервера показана кратко, полный текст — по щелчку', async () => {
    const long = 'Контекст модели переполнен: ' + 'слишком длинный запрос, '.repeat(20);
    const body = {error: {code: 500, message: long, type: 'server_error'}};
    provider.reply({status: 500, body});
    await processInvoice(page);

    const message = await page.textContent('.error-message');
    const shown = Array.from('HTTP 500: ' + long).slice(0, 300).join('') + '…';
    assert.equal(message, shown);
    assert.equal(await page.isVisible('.error-full pre'), false);
    await page.click('.error-full summary');
    assert.equal(await page.isVisible('.error-full pre'), true);
    assert.equal(await page.textContent('.error-full pre'), 'HTTP 500: ' + JSON.stringify(body));
    assert.match(await page.textContent('.error-hint'), /Сервер llama сообщил о внутренней ошибке/);
  });

  test('llama-сервер с малым контекстом: подсказка о размере контекста, не об адресе', async () => {
    const said = 'request (9000 tokens) exceeds the available context size (4096 tokens), try increasing it';
    provider.reply({status: 400, body: {error: {code: 400, message: said,
      type: 'exceed_context_size_error', n_prompt_tokens: 9000, n_ctx: 4096}}});
    await processInvoice(page);

    assert.equal(await page.textContent('.error-message'), 'HTTP 400: ' + said);
    const hint = await page.textContent('.error-hint');
    assert.match(hint, /не поместился в контекст сервера llama/);
    assert.match(hint, /--ctx-size/);
    assert.doesNotMatch(hint, /адрес/);
    assert.equal(await page.$('.error-box button:has-text("Открыть настройки")'), null);
  });
});

describe('настройки, заданные переменными окружения', () => {
  let program;
  let page;
  const file = () => JSON.parse(fs.readFileSync(path.join(program.base, 'ai_settings.json'), 'utf8'));

  before(async () => {
    program = await startProgram({
      settings: {ai_provider: 'lmstudio', ai_model: 'file-model', ai_endpoint_llama: 'http://127.0.0.1:1'},
      env: {DOCEXTRACT_AI_PROVIDER: 'llama', DOCEXTRACT_AI_MODEL: 'env-model'},
    });
    page = program.page;
  });

  after(async () => {
    if (program) await program.close();
  });

  test('такие поля показаны без возможности правки, а сохранение не пишет их в файл', async () => {
    await page.click('#tab-settings');
    assert.equal(await page.inputValue('#set-model'), 'env-model');
    assert.equal(await page.$eval('#set-model', (input) => input.readOnly), true);
    assert.equal(await page.isDisabled('#set-provider'), true);
    assert.equal(await page.$eval('#set-llama', (input) => input.readOnly), false);
    const notes = await page.$$eval('#settings-form .env-note',
      (ps) => ps.filter((p) => p.offsetParent !== null).map((p) => p.textContent));
    assert.deepEqual(notes, ['задано переменной окружения', 'задано переменной окружения']);

    await fillSetting(page, '#set-llama', 'http://127.0.0.1:2');
    await page.click('#save-settings');
    await page.waitForSelector('#settings-status.ok');
    const saved = file();
    assert.equal(saved.ai_model, 'file-model');
    assert.equal(saved.ai_provider, 'lmstudio');
    assert.equal(saved.ai_endpoint_llama, 'http://127.0.0.1:2');
    assert.equal('environment_keys' in saved, false);
    assert.equal(await page.inputValue('#set-model'), 'env-model');
    assert.equal(await page.$eval('#set-model', (input) => input.readOnly), true);
  });
});

describe('переспрашивать модель', () => {
  let program;
  let page;
  const file = () => JSON.parse(fs.readFileSync(path.join(program.base, 'ai_settings.json'), 'utf8'));
  const saved = () => page.waitForFunction(
    () => document.getElementById('settings-status').textContent === 'Сохранено');

  before(async () => {
    program = await startProgram({settings: {ai_provider: 'lmstudio'}});
    page = program.page;
  });

  after(async () => {
    if (program) await program.close();
  });

  test('флажок сохраняет reask: true, снятый флажок убирает настройку', async () => {
    await page.click('#tab-settings');
    assert.equal(await page.isChecked('#set-reask'), false);
    assert.equal(await page.isVisible('#set-reask'), true);
    await page.check('#set-reask');
    await page.click('#save-settings');
    await saved();
    assert.equal(file().reask, true);
    assert.equal(await page.isChecked('#set-reask'), true, 'shown as saved after the reload');

    await page.uncheck('#set-reask');
    await page.click('#save-settings');
    await saved();
    assert.equal('reask' in file(), false);
    assert.equal(file().ai_provider, 'lmstudio');
  });
});
