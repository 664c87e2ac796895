// The window when things go half right: a reading that found nothing, a batch with failures,
// a document stopped while the model reads it, corrections that settle the checks, the keyboard
// alone, a reload with unsaved work and a machine without a password store. Real program, fake
// model provider. Uses the fixed ports 8000 and 5000: run alone.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {describe, test} = require('node:test');

const {chatCompletion} = require('./support/fake_provider');
const {startProgram} = require('./support/program');
const {SHOTS, item, reply, sleep, text, useWindow} = require('./support/window');

const SIZES = [[1200, 850], [800, 600]];

const COMPANY_KEYS = ['company_name', 'inn', 'kpp', 'ogrn', 'address', 'phone', 'email', 'director',
  'accountant', 'bank_name', 'bik', 'corr_account', 'settlement_account'];
const EMPTY_COMPANY = Object.fromEntries(COMPANY_KEYS.map((key) => [key, '']));
const COMPANY = {...EMPTY_COMPANY, company_name: 'ООО «Лютик»', inn: '7707083893', kpp: '770701001',
                 address: 'г. Москва', bank_name: 'АО «Банк»', phone: '+7 (495) 123-45-67'};
const PASSPORT = {ФИО: 'Иванов Иван Иванович', Серия_и_номер: '4509 123456', Дата_рождения: '01.02.1980'};
const DIPLOMA = {ФИО: 'Петров Пётр', Наименование_ВУЗа: 'МГУ'};

// An RTF file with Cyrillic text written as \u escapes.
function rtf(body) {
  const escaped = [...body].map((c) => c.charCodeAt(0) > 127 ? '\\u' + c.charCodeAt(0) + '?' : c).join('');
  return {name: 'scan_0007.rtf', mimeType: 'application/rtf',
          buffer: Buffer.from('{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Times;}}\\f0 ' + escaped + '\\par}')};
}

describe('окно: последняя миля', () => {
  let provider;
  let program;
  let page;
  const {waitForStatus} = useWindow({}, (session) => ({provider, program, page} = session));

  async function shots(name) {
    for (const [width, height] of SIZES) {
      await page.setViewportSize({width, height});
      await page.screenshot({path: path.join(SHOTS, `${name}-${width}x${height}.png`)});
    }
    await page.setViewportSize({width: 1200, height: 850});
  }

  test('пустое прочтение не выглядит успехом: тип предложен по тексту, в CSV его нет', async () => {
    await page.selectOption('#doc-type', 'company');
    provider.reply(reply(EMPTY_COMPANY), reply(COMPANY));
    await page.setInputFiles('#file-input', [rtf('ДИПЛОМ о высшем образовании. Петров Пётр'),
                                             text('карта_лютик.txt', 'ООО «Лютик»')]);
    await page.click('#run-button');
    await waitForStatus('карта_лютик.txt', 'done');
    await waitForStatus('scan_0007.rtf', 'sparse');
    assert.equal(await page.textContent(item('scan_0007.rtf') + ' .queue-status'), 'данные не найдены');

    await page.click(item('scan_0007.rtf') + ' .queue-open');
    const notice = await page.textContent('.sparse-box');
    assert.match(notice, /Данные не найдены — проверьте тип документа/);
    assert.match(notice, /заполнено полей: 0 из 13/);
    assert.match(notice, /Похоже на «Диплом»: текст документа начинается словами «ДИПЛОМ о высшем/);
    assert.equal(await page.$eval('.sparse-type', (s) => s.value), 'diploma');
    await shots('empty-reading');

    // Only the real result goes into the table of all company cards.
    await page.click(item('карта_лютик.txt') + ' .queue-open');
    assert.match(await page.textContent('#export-batch'), /\(1\)/);
    await page.click('#export-batch');
    await page.waitForFunction(() => /Таблица сохранена/.test(document.getElementById('save-status').textContent));
    const csv = fs.readFileSync(path.join(program.home, 'Downloads', 'Реквизиты компании — 1 док.csv'), 'utf8');
    assert.equal(csv.split('\r\n').filter((line) => line).length, 2);
    assert.doesNotMatch(csv, /scan_0007/);
    assert.match(csv, /;"\+7 \(495\) 123-45-67";/, 'a phone is plain text, without an apostrophe');

    // Run as the suggested type, right from the notice.
    provider.reply(reply(DIPLOMA));
    const first = provider.requests.length;
    await page.click(item('scan_0007.rtf') + ' .queue-open');
    await page.click('.sparse-run');
    await waitForStatus('scan_0007.rtf', 'done');
    assert.match(provider.prompt(first), /^Проанализируй диплом/);
  });

  test('в тексте HTML ячейки таблицы и строки не слипаются', async () => {
    const html = '<p>Счёт № 5</p><table><tr><th>Товар</th><th>Сумма</th></tr>' +
                 '<tr><td>Бумага</td><td>200</td></tr></table>';
    const shown = await page.evaluate((body) => import('/js/guess.js').then((m) =>
      m.textStart(new File([body], 'счёт.html'), 1000)), html);
    assert.equal(shown, 'Счёт № 5\nТовар\tСумма\nБумага\t200');
  });

  test('PDF показан страницей, которую нарисовала программа, а не пустым окном браузера', async () => {
    const pdf = ['%PDF-1.4', '1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj',
      '2 0 obj <</Type/Pages/Kids[3 0 R]/Count 1>> endobj',
      '3 0 obj <</Type/Page/Parent 2 0 R/MediaBox[0 0 200 300]/Contents 4 0 R>> endobj',
      '4 0 obj <</Length 27>> stream', '0 0 1 rg 20 20 160 260 re f', 'endstream endobj',
      'trailer <</Root 1 0 R>>', '%%EOF', ''].join('\n');
    await page.setInputFiles('#file-input', {name: 'скан_договора.pdf', mimeType: 'application/pdf',
                                             buffer: Buffer.from(pdf)});
    await page.click(item('скан_договора.pdf') + ' .queue-open');
    await page.waitForSelector('#preview img.zoom-image[src^="data:image/png;base64,"]', {timeout: 30000});
    assert.equal(await page.$('#preview iframe'), null);
    // The page is drawn: a blue box on white, as MuPDF rendered it.
    const blue = await page.$eval('#preview img.zoom-image', (img) => {
      const canvas = document.createElement('canvas');
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const context = canvas.getContext('2d');
      context.drawImage(img, 0, 0);
      const [r, g, b] = context.getImageData(img.naturalWidth / 2, img.naturalHeight / 2, 1, 1).data;
      return b > 200 && r < 50 && g < 50;
    });
    assert.equal(blue, true);
    await shots('pdf-preview');
    await page.click('button[aria-label="Отменить: скан_договора.pdf"]');
  });

  test('в конце пакета — строка итогов, первый сбой выбран, части строки ведут к файлам', async () => {
    provider.reply(reply(PASSPORT), {status: 400, body: {error: {message: 'model crashed'}}},
                   chatCompletion('Не могу прочитать.'), reply(PASSPORT));
    await page.setInputFiles('#file-input', [
      text('паспорт_1.txt', 'a'), text('паспорт_2.txt', 'b'), text('паспорт_3.txt', 'c'),
      text('паспорт_4.txt', 'd')]);
    await page.click('#run-button');
    await page.waitForSelector('#batch-summary:not([hidden])', {timeout: 30000});
    assert.equal(await page.textContent('#batch-summary'), '2 готово, 1 ошибка, 1 без данных');
    assert.equal(await page.getAttribute('.queue-item.selected', 'data-status'), 'error');
    assert.equal(await page.textContent('#preview-title'), 'паспорт_2.txt');
    await shots('batch-summary');

    await page.click('#batch-summary [data-kind="nodata"]');
    assert.equal(await page.textContent('#preview-title'), 'паспорт_3.txt');
    await page.click('#batch-summary [data-kind="done"]');
    assert.equal(await page.textContent('#preview-title'), 'паспорт_1.txt');
    await page.click('#batch-summary [data-kind="done"]');
    assert.equal(await page.textContent('#preview-title'), 'паспорт_4.txt');
  });

  test('«Остановить» прерывает запрос к модели и удаляет копию файла; следующий идёт дальше', async () => {
    provider.reply({...reply(PASSPORT), delay: 120000});
    const first = provider.requests.length;
    const aborted = provider.aborted;
    await page.setInputFiles('#file-input', text('паспорт_долгий.txt', 'Иванов'));
    await page.click('#run-button');
    for (let i = 0; i < 300 && provider.requests.length === first; ++i) await sleep(100);
    assert.equal(provider.requests.length, first + 1, 'the model got the document');
    assert.equal(program.uploads().length, 1, 'the stored copy exists while the model reads');

    await page.click('button[aria-label="Остановить: паспорт_долгий.txt"]');
    await waitForStatus('паспорт_долгий.txt', 'stopped');
    for (let i = 0; i < 300 && provider.aborted === aborted; ++i) await sleep(100);
    assert.equal(provider.aborted, aborted + 1, 'the model call was aborted');
    for (let i = 0; i < 100 && program.uploads().length; ++i) await sleep(100);
    assert.deepEqual(program.uploads(), []);
    assert.match(await page.textContent('#result-status'), /Обработка остановлена/);
    await shots('stopped-item');

    // The program is free again at once.
    provider.reply(reply(PASSPORT));
    await page.setInputFiles('#file-input', text('паспорт_следующий.txt', 'Иванов'));
    await page.click('#run-button');
    await waitForStatus('паспорт_следующий.txt', 'done');
  });

  test('исправление снимает замечание проверки; сводка говорит словами экрана', async () => {
    const invoice = {
      requisites: {organization_name: 'ООО «Ромашка»', inn: '7707083894'},
      invoice_number: '5', invoice_date: '01.03.2024',
      items: [{name: 'Бумага', quantity: 2, unit: 'пач.', price: 100, amount: 200, vat_rate: 20},
              {name: 'Доставка', quantity: 1, unit: 'усл.', price: 500, amount: 650, vat_rate: 20}],
      total_amount: 700,
    };
    provider.reply(reply(invoice));
    await page.setInputFiles('#file-input', text('счёт_5.txt', 'Счёт № 5'));
    await page.click('#run-button');
    await waitForStatus('счёт_5.txt', 'done');
    const labels = await page.$$eval('.check-summary li button', (b) => b.map((x) => x.textContent));
    assert.deepEqual(labels.sort(), ['Итого', 'Реквизиты: ИНН', 'Строка 2: сумма']);

    await page.click('td[data-path="items.1.amount"]');
    await page.fill('td[data-path="items.1.amount"] input', '500');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.querySelector('td[data-path="items.1.amount"].has-check'));
    assert.deepEqual(await page.$$eval('.check-summary li button', (b) => b.map((x) => x.textContent)),
                     ['Реквизиты: ИНН']);
    // Putting the model's value back brings the warning back.
    await page.hover('td[data-path="items.1.amount"]');  // the cell's button shows on hover
    await page.click('button[aria-label="Вернуть как было: Сумма, строка 2"]');
    await page.waitForSelector('td[data-path="items.1.amount"].has-check');
  });

  test('в низких и узких окнах список держит три файла, а поля счёта — высоту', async (t) => {
    t.after(() => page.setViewportSize({width: 1200, height: 850}));
    await page.click(item('счёт_5.txt') + ' .queue-open');  // with its checks summary
    const heights = {};
    for (const [width, height, fieldsMin] of [[800, 600, 200], [1024, 600, 200], [1200, 850, 400]]) {
      await page.setViewportSize({width, height});
      const seen = await page.evaluate(() => {
        const list = document.getElementById('queue');
        const rows = [...list.querySelectorAll('.queue-item')];
        const box = list.getBoundingClientRect();
        const shown = rows.filter((row) => {
          const r = row.getBoundingClientRect();
          return r.height > 0 && r.top >= box.top - 1 && r.bottom <= box.top + list.clientHeight + 1;
        });
        return {list: list.clientHeight, row: rows[0].getBoundingClientRect().height,
                rowsFitting: Math.floor((list.clientHeight + 1) / rows[0].getBoundingClientRect().height),
                fields: document.getElementById('result-fields').clientHeight,
                toggle: document.getElementById('toggle-intake').offsetParent !== null,
                shown: shown.length};
      });
      heights[width + '×' + height] = seen;
      await page.screenshot({path: path.join(SHOTS, `small-invoice-${width}x${height}.png`)});
      assert.ok(seen.rowsFitting >= 3, `${width}×${height}: the list shows three files: ${JSON.stringify(seen)}`);
      assert.ok(seen.fields >= fieldsMin, `${width}×${height}: the fields get the height: ${JSON.stringify(seen)}`);
      if (height < 850) assert.ok(seen.toggle, `${width}×${height}: the list can be folded away`);
    }
    t.diagnostic(JSON.stringify(heights));
  });

  test('клавиатура: фокус переживает перерисовку, есть клавиши для файлов, запуска и масштаба', async () => {
    await page.setInputFiles('#file-input', [text('файл_а.txt', 'x'), text('файл_б.txt', 'y')]);
    const select = item('файл_а.txt') + ' .queue-type';
    // The same file added again is marked (and can be removed).
    await page.setInputFiles('#file-input', text('файл_а.txt', 'x'));
    assert.deepEqual(await page.$$eval(item('файл_а.txt') + ' .guess-mark', (marks) => marks.map((m) => m.textContent)),
                     ['тип по умолчанию', 'добавлен повторно']);
    await page.click('.queue-item:last-child button[aria-label="Отменить: файл_а.txt"]');
    assert.equal((await page.$$(item('файл_а.txt'))).length, 1);
    await page.focus(select);
    const before = await page.$eval(select, (s) => s.value);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    const after = await page.evaluate(() => ({label: document.activeElement.getAttribute('aria-label'),
                                               value: document.activeElement.value}));
    assert.equal(after.label, 'Тип документа: файл_а.txt');
    const keys = await page.$eval(select, (s) => [...s.options].map((o) => o.value));
    assert.equal(keys.indexOf(after.value), keys.indexOf(before) + 2, 'both presses reached the list');

    // Leaving an edit box with Tab lands where Tab leads (the field's copy button, then the
    // next field), not on the page.
    await page.click(item('карта_лютик.txt') + ' .queue-open');
    await page.click('.field-value[data-path="inn"]');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')),
                 'Копировать: ИНН');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.path), 'kpp');

    // Ctrl+↑/↓ walk the list; Ctrl+Enter runs; the focus is somewhere after the run.
    await page.keyboard.press('Control+ArrowDown');
    assert.equal(await page.textContent('#preview-title'), await page.evaluate(() => {
      const rows = [...document.querySelectorAll('.queue-item')];
      const at = rows.findIndex((r) => r.querySelector('.queue-name').textContent === 'карта_лютик.txt');
      return rows[at + 1].querySelector('.queue-name').textContent;
    }));
    provider.reply(reply(PASSPORT));
    await page.keyboard.press('Control+Enter');
    await waitForStatus('файл_б.txt', 'done');
    assert.notEqual(await page.evaluate(() => document.activeElement.tagName), 'BODY');
    assert.match(await page.textContent('#key-hint'), /Ctrl\+Enter/);

    // A picture zooms from the keyboard, with a visible focus.
    const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
    await page.setInputFiles('#file-input', {name: 'фото.png', mimeType: 'image/png', buffer: png});
    await page.click(item('фото.png') + ' .queue-open');
    await page.focus('.zoom-frame');
    await page.keyboard.press('+');
    assert.equal(await page.$eval('.zoom-image', (img) => img.style.width), '125%');
    assert.notEqual(await page.$eval('.zoom-frame', (f) => getComputedStyle(f).outlineStyle), 'none');
    await page.click(`button[aria-label="Отменить: фото.png"]`);
  });

  test('перезагрузка с несохранённой работой спрашивает; результаты не пишутся в хранилище браузера', async () => {
    await page.click(item('счёт_5.txt') + ' .queue-open');
    await page.click('body');  // the window has been used (the browser asks only then)
    await page.keyboard.press('F5');
    await page.waitForSelector('#reload-dialog[open]');
    assert.match(await page.textContent('#reload-text'), /^Не сохранены в файлы: «[^»]+», «[^»]+», «[^»]+» и ещё \d+\./);
    await shots('reload-question');
    await page.click('#reload-stay');
    assert.equal(await page.$('#reload-dialog[open]'), null);
    await page.keyboard.press('Control+r');
    await page.waitForSelector('#reload-dialog[open]');
    await page.keyboard.press('Escape');
    assert.ok((await page.$$('.queue-item')).length > 5, 'the list is still there');

    // Closing or reloading by other means gets the browser's question.
    const asks = () => page.evaluate(() => {
      const event = new Event('beforeunload', {cancelable: true});
      window.dispatchEvent(event);
      return event.defaultPrevented;
    });
    assert.equal(await asks(), true);
    const stored = await page.evaluate(() => ({local: localStorage.length,
      session: Object.keys(sessionStorage)}));
    assert.deepEqual(stored, {local: 0, session: ['docextract-token']});

    // Once nothing is left unsaved, nothing is asked.
    page.on('dialog', (dialog) => dialog.accept());
    await page.evaluate(() => {
      for (const button of document.querySelectorAll('button[aria-label^="Убрать: "], button[aria-label^="Отменить: "]')) button.click();
    });
    await page.waitForFunction(() => !document.querySelector('.queue-item'));
    assert.equal(await asks(), false);
  });

  test('ключ, набранный для OpenAI, не мешает сохранить LM Studio без хранилища паролей', async () => {
    await page.click('#tab-settings');
    await page.selectOption('#set-provider', 'openai');
    await page.fill('#set-key', 'sk-typed-for-openai');
    await page.selectOption('#set-provider', 'lmstudio');
    await page.click('#save-settings');
    await page.waitForFunction(() => /Сохранено|Не удалось/.test(document.getElementById('settings-status').textContent));
    assert.equal(await page.textContent('#settings-status'), 'Сохранено');
    const saved = JSON.parse(fs.readFileSync(path.join(program.base, 'ai_settings.json'), 'utf8'));
    assert.equal(saved.ai_provider, 'lmstudio');
    assert.equal(JSON.stringify(saved).includes('sk-typed-for-openai'), false);
    await page.click('#tab-documents');
  });
});

describe('без сеанса D-Bus', () => {
  test('сохранение ключа не запускает свою шину, которая пережила бы окно', async () => {
    // A desktop with a display but no announced session bus: GLib would start one with
    // dbus-launch (and the bus a keyring daemon). A stand-in records being asked.
    const program = await startProgram({env: {DBUS_SESSION_BUS_ADDRESS: undefined,
                                              XDG_RUNTIME_DIR: undefined, DISPLAY: ':97'}});
    const {page} = program;
    const launched = path.join(program.home, 'dbus-launch-called.txt');
    fs.writeFileSync(path.join(path.dirname(program.base), 'bin', 'dbus-launch'),
                     `#!/bin/sh\nprintf '%s\\n' "$*" >> '${launched}'\nexit 1\n`, {mode: 0o755});
    try {
      await page.click('#tab-settings');
      await page.selectOption('#set-provider', 'openai');
      await page.fill('#set-key', 'sk-test');
      await page.click('#save-settings');
      await page.waitForFunction(() => /Не удалось|Сохранено/.test(document.getElementById('settings-status').textContent));
      assert.match(await page.textContent('#settings-status'), /Хранилище паролей недоступно/);
      assert.equal(fs.existsSync(launched), false, 'dbus-launch was started');
    } finally {
      await program.close();
    }
  });
});
