// The window in a real browser against the real program. Uses the fixed ports 8000 (pages)
// and, through the program, 5000 (HTTP API): run alone, never beside other tests of the program.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const {describe, test} = require('node:test');

const {chatCompletion} = require('./support/fake_provider');
const {useWindow} = require('./support/window');

const INVOICE = path.join(__dirname, 'fixtures', 'invoice.txt');

const INVOICE_DATA = {
  requisites: {
    organization_name: 'ООО «Ромашка»', inn: '7701234567', kpp: '770101001', ogrn: '',
    address: '', phone: '', bank_name: 'АО «Банк»', bik: '044525225',
    checking_account: '40702810900000000001', corr_account: '30101810400000000225',
  },
  invoice_number: '17',
  invoice_date: '05.03.2024',
  items: [
    {name: 'Бумага офисная А4', quantity: 10, unit: 'пач.', price: 450, amount: 4500, vat_rate: 20},
    {name: 'Доставка', quantity: 1, unit: 'усл.', price: 500, amount: 500, vat_rate: 20},
  ],
  total_amount: 5000,
  total_vat: 833.33,
  total_with_vat: 5000,
  has_vat: true,
};

// POST /bridge/<name> on the page server with the given headers.
function bridgeCall(name, headers) {
  return new Promise((resolve, reject) => {
    const body = '{}';
    const request = http.request({
      host: '127.0.0.1', port: 8000, method: 'POST', path: '/bridge/' + name,
      headers: {'Content-Type': 'application/json', 'Content-Length': body.length,
                Connection: 'close', ...headers},
    }, (response) => {
      let text = '';
      response.on('data', (d) => { text += d; });
      response.on('end', () => resolve({status: response.statusCode, body: text}));
    });
    request.on('error', reject);
    request.end(body);
  });
}

describe('окно программы', () => {
  let provider;
  let program;
  let page;
  useWindow({settings: {ai_provider: 'openai', window_note: 'keep me'}, viewport: null},
            (session) => ({provider, program, page} = session));

  test('типы документов и форматы файлов страница берёт у программы', async () => {
    const catalog = await page.evaluate(() => import('/js/catalog.js').then((m) => ({...m})));
    assert.ok(catalog.DOCUMENT_TYPES.length > 0);
    const options = await page.$$eval('#doc-type option',
      (os) => os.map((o) => ({key: o.value, name: o.textContent})));
    assert.deepEqual(options.map((o) => o.key), catalog.DOCUMENT_TYPES);
    for (const {key, name} of options) assert.match(name, /[А-ЯЁ]/, key);  // a Russian name

    const accept = await page.getAttribute('#file-input', 'accept');
    assert.deepEqual(accept.split(','), catalog.ACCEPTED_EXTENSIONS);
    assert.equal(await page.textContent('#drop-formats'),
                 'JPG, PNG, GIF, BMP, WebP, TIFF, PDF, TXT, DOCX, HTML, RTF, DOC');
  });

  test('настройки сохраняются и читаются снова, чужие поля файла остаются', async () => {
    await page.click('#tab-settings');
    await page.selectOption('#set-provider', 'lmstudio');
    assert.equal(await page.isVisible('#set-lmstudio'), true);
    assert.equal(await page.isVisible('#set-key'), false);
    assert.equal(await page.getAttribute('#set-lmstudio', 'placeholder'),
                 'http://127.0.0.1:1234/v1 (по умолчанию)');
    await page.fill('#set-lmstudio', provider.url + '/v1');
    await page.click('#save-settings');
    await page.waitForSelector('#settings-status.ok');
    assert.equal(await page.textContent('#settings-status'), 'Сохранено');

    await page.reload();
    await page.click('#tab-settings');
    await page.waitForFunction(() => document.getElementById('set-provider').value === 'lmstudio');
    assert.equal(await page.inputValue('#set-lmstudio'), provider.url + '/v1');

    const file = JSON.parse(fs.readFileSync(path.join(program.base, 'ai_settings.json'), 'utf8'));
    assert.equal(file.ai_provider, 'lmstudio');
    assert.equal(file.ai_endpoint_lmstudio, provider.url + '/v1');
    assert.equal(file.window_note, 'keep me');
    assert.equal('ai_api_key' in file, false);
  });

  test('ключ скрыт, пока его не показать; у каждого поставщика свои поля', async () => {
    await page.click('#tab-settings');
    await page.selectOption('#set-provider', 'openai');
    assert.equal(await page.getAttribute('#set-key', 'type'), 'password');
    await page.click('#toggle-key');
    assert.equal(await page.getAttribute('#set-key', 'type'), 'text');
    await page.click('#toggle-key');
    assert.equal(await page.getAttribute('#set-key', 'type'), 'password');

    await page.selectOption('#set-provider', 'gigachat');
    assert.equal(await page.isVisible('#set-giga-scope'), true);
    assert.equal(await page.getAttribute('#set-giga-model', 'placeholder'), 'GigaChat (по умолчанию)');
    assert.equal(await page.isVisible('#set-lmstudio'), false);
    await page.selectOption('#set-provider', 'lmstudio');  // not saved: the fake stays in use
    await page.reload();
  });

  test('счёт из текстового файла: поля, таблица позиций, итоги', async () => {
    provider.reply(chatCompletion('```json\n' + JSON.stringify(INVOICE_DATA) + '\n```'));
    const before = provider.requests.length;
    await page.click('#tab-documents');
    await page.setInputFiles('#file-input', INVOICE);
    await page.selectOption('#doc-type', 'invoice');
    await page.focus('#doc-type');
    await page.keyboard.press('Enter');

    await page.waitForSelector('.queue-item[data-status="done"]', {timeout: 30000});
    assert.equal(provider.requests.length, before + 1);
    assert.match(provider.prompt(before), /Счёт на оплату № 17 от 05\.03\.2024/);

    const rows = await page.$$eval('#items-table tbody tr',
      (trs) => trs.map((tr) => Array.from(tr.cells, (td) => td.textContent)));
    assert.equal(rows.length, 2);
    assert.equal(rows[0][1], 'Бумага офисная А4');
    assert.equal(rows[0][5].replace(/\s/g, ' '), '4 500,00');
    const align = await page.$eval('#items-table tbody td.num:nth-child(6)',
      (td) => getComputedStyle(td).textAlign);
    assert.equal(align, 'right');

    const fields = await page.$$eval('.field-row', (rs) =>
      // (a field whose value fails a check carries a mark after its name)
      rs.map((r) => [r.querySelector('.field-name').textContent.replace(' ⚠', ''),
                     r.querySelector('.field-value').textContent]));
    const byName = Object.fromEntries(fields);
    assert.equal(byName['ИНН'], '7701234567');
    assert.equal(byName['Расчётный счёт'], '40702810900000000001');
    assert.equal(byName['ОГРН'], 'не заполнено');  // an empty field stays visible
    assert.equal(byName['Всего с НДС'].replace(/\s/g, ' '), '5 000,00');
    assert.match(await page.textContent('#preview'), /ООО «Ромашка»/);
    assert.deepEqual(program.uploads(), []);

    // One click copies one field.
    await program.context.grantPermissions(['clipboard-read', 'clipboard-write'],
                                           {origin: 'http://127.0.0.1:8000'});
    await page.click('button[aria-label="Копировать: ИНН"]');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '7701234567');
  });

  test('результат сохраняется в «Загрузки» в записанной форме', async () => {
    await page.click('#save-json');
    await page.waitForSelector('#save-status.ok');
    const written = path.join(program.home, 'Downloads', 'invoice — счёт.json');
    assert.equal(await page.textContent('#save-status'), 'Сохранено: ' + written);
    assert.equal(fs.readFileSync(written, 'utf8'), JSON.stringify(INVOICE_DATA, null, 2));
  });

  test('ошибка поставщика показана с сообщением и следующим шагом', async () => {
    provider.reply({status: 401, delay: 2500,
                    body: {error: {message: 'Incorrect API key provided', type: 'invalid_request_error'}}});
    await page.setInputFiles('#file-input', INVOICE);
    await page.click('#run-button');
    // While the model works: which file, which step, how long.
    await page.waitForFunction(() => /^[1-9]\d* с$/.test(document.getElementById('progress-time').textContent));
    assert.match(await page.textContent('#progress-text'), /invoice\.txt: документ передан модели, ждём ответ/);
    assert.equal(await page.textContent('.queue-item:last-child .queue-status'), 'обрабатывается');
    await page.waitForSelector('.queue-item[data-status="error"]', {timeout: 30000});
    const box = await page.textContent('.error-box');
    assert.match(box, /Не удалось извлечь данные/);
    assert.match(box, /Incorrect API key provided/);
    // LM Studio itself asks for a key: the step is made in LM Studio, not in these settings.
    assert.match(box, /LM Studio требует ключ API/);
  });

  test('несколько файлов идут очередью, у каждого свой статус и результат', async () => {
    provider.reply(
      chatCompletion(JSON.stringify({company_name: 'Первая', inn: '1'})),
      chatCompletion(JSON.stringify({company_name: 'Вторая', inn: ''})));
    const first = {name: 'first.txt', mimeType: 'text/plain', buffer: Buffer.from('ИНН 1')};
    const second = {name: 'second.txt', mimeType: 'text/plain', buffer: Buffer.from('ИНН 2')};
    await page.setInputFiles('#file-input', [first, second]);
    const waiting = await page.$$eval('.queue-item[data-status="waiting"] .queue-status',
      (s) => s.map((n) => n.textContent));
    assert.deepEqual(waiting, ['ожидает', 'ожидает']);
    await page.selectOption('#doc-type', 'company');
    await page.click('#run-button');
    await page.waitForFunction(() =>
      document.querySelectorAll('.queue-item[data-status="done"]').length === 3, null, {timeout: 30000});

    const statuses = await page.$$eval('.queue-item .queue-status', (s) => s.map((n) => n.textContent));
    assert.deepEqual(statuses, ['готово', 'ошибка', 'готово', 'готово']);
    await page.click('.queue-item:nth-child(3) .queue-open');
    assert.match(await page.textContent('#result-fields'), /Первая/);
    await page.click('.queue-item:nth-child(4) .queue-open');
    assert.match(await page.textContent('#result-fields'), /Вторая/);
    assert.match(await page.textContent('#result-fields'), /Полное наименование/);
  });

  test('файл неподдерживаемого формата: сообщение программы и список форматов', async () => {
    const before = provider.requests.length;
    await page.setInputFiles('#file-input',
                             {name: 'notes.xyz', mimeType: 'text/plain', buffer: Buffer.from('x')});
    // Refused as soon as it is added: nothing is sent.
    await page.waitForSelector('.queue-item:last-child[data-status="error"]', {timeout: 30000});
    assert.match(await page.textContent('.error-message'), /^Неподдерживаемый формат файла: \.xyz$/);
    assert.equal(await page.textContent('.error-hint'), 'Поддерживаются изображения ' +
                 '(JPG, PNG, GIF, BMP, WebP, TIFF), PDF, TXT, DOCX, HTML, RTF и DOC.');
    assert.equal(provider.requests.length, before);
    assert.deepEqual(program.uploads(), []);
  });

  test('операции закрыты без секрета и для чужого Host', async () => {
    const token = await page.evaluate(() => sessionStorage.getItem('docextract-token'));
    assert.match(token, /^[0-9a-f]{32}$/);
    assert.equal(await page.evaluate(() => location.hash), '');  // not left in the address

    assert.equal((await bridgeCall('py_get_settings', {})).status, 403);
    assert.equal((await bridgeCall('py_get_settings', {'X-Docextract-Token': '0'.repeat(32)})).status, 403);
    assert.equal((await bridgeCall('py_get_settings',
      {'X-Docextract-Token': token, Host: 'attacker.example:8000'})).status, 403);
    const allowed = await bridgeCall('py_get_settings', {'X-Docextract-Token': token});
    assert.equal(allowed.status, 200);
    assert.equal(JSON.parse(allowed.body).ai_provider, 'lmstudio');
  });

  test('закрытие окна завершает программу', async () => {
    const status = await program.close();
    program = null;
    assert.deepEqual({code: status.code, signal: status.signal}, {code: 0, signal: null});
    assert.match(status.stdout, /=== Программа завершена ===/);
    assert.doesNotMatch(status.stdout, /Нажмите Enter/);
  });
});
