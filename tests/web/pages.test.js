// Documents of many pages in the window: which pages were read, «Прочитать все страницы» that
// runs the document again with every page, and the setting of how many pages to read. Real
// program, fake model provider. Uses the fixed ports 8000 and 5000: run alone.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {describe, test} = require('node:test');

const {SHOTS, reply, sleep, useWindow} = require('./support/window');

const COMPANY = {company_name: 'ООО «Лютик»', inn: '7707083893'};
const WORDS = ['one', 'two', 'three', 'four', 'five'];

// A PDF of one page per word ("Page <word>" in Helvetica), without a cross-reference table:
// MuPDF rebuilds it, as it does for many PDFs that scanners write.
function pdfOfPages(words) {
  const objects = ['<</Type/Catalog/Pages 2 0 R>>',
    '<</Type/Pages/Kids[' + words.map((_, i) => (4 + 2 * i) + ' 0 R').join(' ') + ']/Count ' +
      words.length + '>>',
    '<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>'];
  for (const [i, word] of words.entries()) {
    const content = 'BT /F1 14 Tf 36 700 Td (Page ' + word + ') Tj ET';
    objects.push('<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Resources<</Font<</F1 3 0 R>>>>' +
                 '/Contents ' + (5 + 2 * i) + ' 0 R>>');
    objects.push('<</Length ' + content.length + '>> stream\n' + content + '\nendstream');
  }
  return Buffer.from(['%PDF-1.4', ...objects.map((body, i) => (i + 1) + ' 0 obj ' + body + ' endobj'),
                      'trailer <</Root 1 0 R>>', '%%EOF', ''].join('\n'));
}

describe('окно: документы из многих страниц', () => {
  let provider;
  let program;
  let page;
  const {waitForStatus} = useWindow({}, (session) => ({provider, program, page} = session));

  test('прочитано меньше страниц, чем в документе: сказано, и все читаются по кнопке', async () => {
    provider.reply(reply(COMPANY));
    await page.selectOption('#doc-type', 'company');
    await page.setInputFiles('#file-input', {name: 'реквизиты.pdf', mimeType: 'application/pdf',
                                             buffer: pdfOfPages(WORDS)});
    await page.click('#run-button');
    await waitForStatus('реквизиты.pdf', 'done');
    assert.equal(await page.textContent('.pages-box strong'), 'Прочитаны страницы 1–3 из 5');
    const first = provider.prompt(provider.requests.length - 1);
    assert.match(first, /Page three/);
    assert.doesNotMatch(first, /Page four/);
    await page.screenshot({path: path.join(SHOTS, 'pages-notice.png')});

    const before = provider.requests.length;
    await page.click('.pages-box .read-all');
    for (const deadline = Date.now() + 30000; provider.requests.length === before;) {
      assert.ok(Date.now() < deadline, 'the document was not run again');
      await sleep(50);
    }
    await waitForStatus('реквизиты.pdf', 'done');
    assert.equal(provider.requests.length, before + 1);
    const again = provider.prompt(before);
    assert.match(again, /--- Страница 5 ---\nPage five/);
    assert.equal(await page.$('.pages-box'), null);
  });

  test('в настройках задаётся, сколько страниц читать; «как раньше» убирает настройку', async () => {
    const file = () => JSON.parse(fs.readFileSync(path.join(program.base, 'ai_settings.json'), 'utf8'));
    await page.click('#tab-settings');
    assert.equal(await page.$eval('#set-max-pages', (s) => s.selectedOptions[0].textContent), 'как раньше');
    assert.equal(await page.$$eval('#set-max-pages option', (o) => o.length), 21);
    await page.selectOption('#set-max-pages', '4');
    await page.click('#save-settings');
    await page.waitForFunction(() => document.getElementById('settings-status').textContent === 'Сохранено');
    assert.equal(file().max_pages, 4);

    // The next document is read to its fourth page, and the notice says so.
    await page.click('#tab-documents');
    provider.reply(reply(COMPANY));
    await page.setInputFiles('#file-input', {name: 'четыре.pdf', mimeType: 'application/pdf',
                                             buffer: pdfOfPages(WORDS)});
    await page.click('#run-button');
    await waitForStatus('четыре.pdf', 'done');
    assert.equal(await page.textContent('.pages-box strong'), 'Прочитаны страницы 1–4 из 5');
    assert.match(provider.prompt(provider.requests.length - 1), /--- Страница 4 ---\nPage four/);

    await page.click('#tab-settings');
    await page.selectOption('#set-max-pages', '0');
    await page.click('#save-settings');
    await page.waitForFunction(() => document.getElementById('settings-status').textContent === 'Сохранено');
    assert.equal('max_pages' in file(), false);
    await page.click('#tab-documents');
  });
});
