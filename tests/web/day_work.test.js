// The window as a day's tool: a type per file, corrections, exports, failures that can be
// retried, saving on a Russian desktop, big files and small windows. Real program, fake model
// provider. Uses the fixed ports 8000 and 5000: run alone.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {describe, test} = require('node:test');

const {chatCompletion} = require('./support/fake_provider');
const {SHOTS, item, reply, text, useWindow} = require('./support/window');

const INVOICE_DATA = {
  requisites: {
    organization_name: 'ООО «Ромашка»', inn: '7707083893', kpp: '770101001', ogrn: '',
    address: 'г. Москва, ул. Ленина, д. 1', phone: '', bank_name: 'АО «Банк»', bik: '044525225',
    checking_account: '40702810200000000001', corr_account: '30101810400000000225',
  },
  invoice_number: '17',
  invoice_date: '05.03.2024',
  items: [
    {name: 'Бумага офисная А4', quantity: 10, unit: 'пач.', price: 450, amount: 4500, vat_rate: 20},
    {name: 'Доставка', quantity: 1, unit: 'усл.', price: 500, amount: 500, vat_rate: 20},
    {name: 'Картридж лазерный', quantity: 2, unit: 'шт', price: 3250.5, amount: 6501, vat_rate: 20},
    {name: 'Папка-скоросшиватель', quantity: 40, unit: 'шт', price: 35, amount: 1400, vat_rate: 20},
  ],
  total_amount: 12901,
  total_vat: 2150.17,
  total_with_vat: 12901,
  has_vat: true,
};
const PASSPORT_DATA = {ФИО: 'Иванов Иван Иванович', Серия_и_номер: '4509 123456', Дата_рождения: '01.02.1980'};
const ANKETA_DATA = {ФИО: 'Петров Пётр', Телефон: '+79001234567', Уголовная_административная_ответственность: 'нет'};
const COMPANY_DATA = {company_name: 'ООО «Лютик»', inn: '7707083893', email: 'info@lutik.ru'};
const DIPLOMA_DATA = {ФИО: 'Петров Пётр', Наименование_ВУЗа: 'МГУ'};

// The first line of each type's prompt.
const PROMPT = {
  invoice: /^Проанализируй счет на оплату/,
  passport: /^Проанализируй скан паспорта РФ/,
  anketa: /^Проанализируй анкету/,
  company: /^Проанализируй документ и извлеки реквизиты организации/,
  diploma: /^Проанализируй диплом/,
};

describe('окно для работы весь день', () => {
  let provider;
  let program;
  let page;
  const {waitForStatus} = useWindow({}, async (session) => {
    ({provider, program, page} = session);
    await page.screenshot({path: path.join(SHOTS, '1-welcome.png')});
  });

  async function open(name) {
    await page.click(item(name) + ' .queue-open');
  }

  test('у каждого файла свой тип, угаданный по имени или тексту; модель получает свои запросы', async () => {
    await page.selectOption('#doc-type', 'company');
    await page.setInputFiles('#file-input', [
      text('Счёт 17 от 05.03.txt', 'Счёт на оплату № 17\nООО «Ромашка»'),
      text('паспорт_иванов.txt', 'Иванов Иван Иванович'),
      text('скан_0042.txt', '  АНКЕТА соискателя на должность бухгалтера'),
      text('карта.txt', 'ООО «Лютик», ИНН 7707083893'),
    ]);
    await page.waitForFunction(() => document.querySelectorAll('.guess-mark').length === 4);
    const queue = await page.$$eval('.queue-item', (rows) => rows.map((row) => [
      row.querySelector('.queue-name').textContent, row.querySelector('.queue-type').value,
      row.querySelector('.guess-mark').textContent]));
    assert.deepEqual(queue, [
      ['Счёт 17 от 05.03.txt', 'invoice', 'угадан по имени'],
      ['паспорт_иванов.txt', 'passport', 'угадан по имени'],
      ['скан_0042.txt', 'anketa', 'угадан по тексту'],
      ['карта.txt', 'company', 'тип по умолчанию'],
    ]);
    await page.screenshot({path: path.join(SHOTS, '2-queue-guessed.png')});

    provider.reply(reply(INVOICE_DATA), reply(PASSPORT_DATA), reply(ANKETA_DATA), reply(COMPANY_DATA));
    const first = provider.requests.length;
    await page.click('#run-button');
    await waitForStatus('карта.txt', 'done');
    const prompts = provider.requests.slice(first).map((_, i) => provider.prompt(first + i));
    assert.equal(prompts.length, 4);
    ['invoice', 'passport', 'anketa', 'company'].forEach((type, i) => assert.match(prompts[i], PROMPT[type]));

    await open('скан_0042.txt');
    assert.equal(await page.textContent('#result-title'), 'Анкета');
    assert.match(await page.textContent('#result-fields'), /Уголовная\/административная ответственность/);
    await open('карта.txt');
    assert.match(await page.textContent('#result-fields'), /Эл\. почта/);
    assert.deepEqual(program.uploads(), []);
  });

  test('угадывание типа по словам имени или начала текста', async () => {
    const cases = [
      ['Счет_на_оплату_17', 'invoice'], ['СЧЁТ 5', 'invoice'], ['scan_passport_2', 'passport'],
      ['анкета Петров', 'anketa'], ['Диплом МГУ', 'diploma'], ['патент_узб', 'patent'],
      ['ЭТК Иванов', 'etk'], ['Сведения о трудовой деятельности', 'etk'],
      ['Карточка предприятия', 'company'], ['реквизиты ООО', 'company'],
      ['права_Иванов', 'driver_license'], ['водительское', 'driver_license'],
      ['слева и справа', null], ['Подсчет', null], ['скан_001', null],
      // The word that comes first decides.
      ['паспорт и анкета', 'passport'], ['анкета, паспорт', 'anketa'],
    ];
    const got = await page.evaluate((names) => import('/js/guess.js').then((m) =>
      names.map(([name]) => m.guessFromWords(name))), cases);
    assert.deepEqual(got, cases.map(([, key]) => key));
  });

  test('тип одного файла меняется, и только он обрабатывается снова', async () => {
    provider.reply(reply(DIPLOMA_DATA));
    const first = provider.requests.length;
    await page.selectOption(item('скан_0042.txt') + ' .queue-type', 'diploma');
    assert.equal(await page.getAttribute(item('скан_0042.txt'), 'data-status'), 'waiting');
    await page.click('#run-button');
    await waitForStatus('скан_0042.txt', 'done');
    assert.equal(provider.requests.length, first + 1);
    assert.match(provider.prompt(first), PROMPT.diploma);
    assert.equal(await page.textContent('#result-title'), 'Диплом');
    assert.match(await page.textContent('#result-fields'), /МГУ/);
    // The others kept their types and results.
    assert.equal(await page.$eval(item('паспорт_иванов.txt') + ' .queue-type', (s) => s.value), 'passport');
    assert.equal(await page.getAttribute(item('паспорт_иванов.txt'), 'data-status'), 'done');

    // «Обработать ещё раз» sends the same file with its type once more.
    provider.reply(reply({...PASSPORT_DATA, ФИО: 'Иванов И. И.'}));
    await page.click(`button[aria-label="Обработать ещё раз: паспорт_иванов.txt"]`);
    await page.waitForFunction(() => /Иванов И\. И\./.test(document.getElementById('result-fields').textContent));
    assert.match(provider.prompt(first + 1), PROMPT.passport);
  });

  test('исправленное поле отмечено, попадает в сохранённый JSON и в CSV, и возвращается как было', async () => {
    await open('Счёт 17 от 05.03.txt');
    await page.click('.field-value[data-path="requisites.inn"]');
    await page.fill('.field-value[data-path="requisites.inn"] input', '7701234568');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.field-row.edited[data-path="requisites.inn"]');
    // A number typed the Russian way stays a number.
    await page.click('td[data-path="items.0.quantity"]');
    await page.fill('td[data-path="items.0.quantity"] input', '12,5');
    await page.keyboard.press('Enter');
    await page.waitForSelector('td.edited[data-path="items.0.quantity"]');
    assert.match(await page.textContent(item('Счёт 17 от 05.03.txt') + ' .queue-status'), /исправлено/);
    await page.screenshot({path: path.join(SHOTS, '3-invoice-edited.png')});

    await page.click('#save-json');
    await page.waitForSelector('#save-status.ok');
    const saved = JSON.parse(fs.readFileSync(path.join(program.home, 'Downloads', 'Счёт 17 от 05.03 — счёт.json'), 'utf8'));
    assert.equal(saved.requisites.inn, '7701234568');
    assert.equal(saved.items[0].quantity, 12.5);

    await page.click('#export-items');
    await page.waitForFunction(() => /Таблица сохранена/.test(document.getElementById('save-status').textContent));
    const csv = fs.readFileSync(path.join(program.home, 'Downloads', 'Счёт 17 от 05.03 — позиции.csv'));
    assert.deepEqual([...csv.subarray(0, 3)], [0xEF, 0xBB, 0xBF]);
    const lines = csv.subarray(3).toString('utf8').split('\r\n');
    assert.equal(lines[0], '№;Наименование;Кол-во;Ед.;Цена;Сумма;НДС, %');
    assert.equal(lines[1], '1;Бумага офисная А4;12,5;пач.;450;4500;20');
    assert.equal(lines[3], '3;Картридж лазерный;2;шт;3250,5;6501;20');

    // One row per invoice, the edited INN in it.
    await page.click('#export-batch');
    await page.waitForFunction(() => /Таблица сохранена/.test(document.getElementById('save-status').textContent));
    const batch = fs.readFileSync(path.join(program.home, 'Downloads', 'Счёт на оплату — 1 док.csv'), 'utf8');
    const [header, row] = batch.replace(/^\uFEFF/, '').split('\r\n');
    assert.match(header, /^Файл;Реквизиты: Название организации;Реквизиты: ИНН;/);
    assert.match(row, /^Счёт 17 от 05\.03\.txt;ООО «Ромашка»;7701234568;/);

    await page.click('button[aria-label="Вернуть как было: ИНН"]');
    assert.equal(await page.textContent('.field-value[data-path="requisites.inn"]'), '7707083893');
    assert.equal(await page.$('.field-row.edited[data-path="requisites.inn"]'), null);
  });

  test('список остаётся после перехода в настройки и обратно', async () => {
    const before = await page.$$eval('.queue-item', (rows) => rows.length);
    await page.click('#tab-settings');
    await page.click('#tab-documents');
    assert.equal(await page.$$eval('.queue-item', (rows) => rows.length), before);
    assert.equal(await page.$eval('td[data-path="items.0.quantity"]', (td) => td.textContent.startsWith('12,5')), true);
  });

  test('строки счёта добавляются, удаляются и возвращаются как были', async () => {
    const rowCount = () => page.$$eval('#items-table tbody tr', (rows) => rows.length);
    await page.click('#add-item');
    assert.equal(await rowCount(), 5);
    await page.click('td[data-path="items.4.name"]');
    await page.fill('td[data-path="items.4.name"] input', 'Скрепки');
    await page.keyboard.press('Enter');
    assert.match(await page.textContent('#json-text'), /"name": "Скрепки"/);
    await page.hover('#items-table tbody tr:first-child');  // the row's button shows on hover
    await page.click('button[aria-label="Удалить строку 1"]');
    assert.equal(await rowCount(), 4);
    assert.match(await page.textContent('td[data-path="items.0.name"]'), /^Доставка/);
    await page.click('text=вернуть все позиции как были');
    assert.equal(await rowCount(), 4);
    assert.equal(await page.textContent('td[data-path="items.0.name"]'), 'Бумага офисная А4');
    assert.equal(await page.textContent('td[data-path="items.0.quantity"]'), '10');
  });

  test('позиции счёта видны без прокрутки при 1200×850', async () => {
    await page.setViewportSize({width: 1200, height: 850});
    await open('Счёт 17 от 05.03.txt');
    const seen = await page.evaluate(() => {
      const fields = document.getElementById('result-fields').getBoundingClientRect();
      const rows = Array.from(document.querySelectorAll('#items-table tbody tr'));
      return rows.every((row) => {
        const box = row.getBoundingClientRect();
        return box.top >= fields.top && box.bottom <= fields.bottom && box.bottom <= innerHeight;
      }) && document.getElementById('result-fields').scrollTop === 0 && rows.length === 4;
    });
    assert.equal(seen, true);
  });

  test('в окнах 1024×600 и 800×600 нет прокрутки вбок и числа не рвутся', async (t) => {
    t.after(() => page.setViewportSize({width: 1200, height: 850}));
    for (const [width, height] of [[1024, 600], [800, 600]]) {
      await page.setViewportSize({width, height});
      const layout = await page.evaluate(() => {
        const wide = [];
        for (const node of [document.scrollingElement, ...document.querySelectorAll('*')]) {
          const style = getComputedStyle(node);
          const scrolls = node === document.scrollingElement || /auto|scroll/.test(style.overflowX);
          if (scrolls && node.scrollWidth > node.clientWidth + 1) wide.push(node.id || node.className);
        }
        const broken = Array.from(document.querySelectorAll('#items-table td.num, .totals .field-value'))
          .filter((cell) => {
            const range = document.createRange();
            range.selectNodeContents(cell.firstChild || cell);
            return range.getClientRects().length > 1;
          }).map((cell) => cell.textContent);
        return {wide, broken};
      });
      assert.deepEqual(layout, {wide: [], broken: []}, width + '×' + height);
      await page.screenshot({path: path.join(SHOTS, `4-invoice-${width}x${height}.png`)});
    }
  });

  test('сохранение в «Загрузки» русского рабочего стола и « (2)» при повторе', async () => {
    fs.rmSync(path.join(program.home, 'Downloads'), {recursive: true});
    fs.mkdirSync(path.join(program.home, '.config'), {recursive: true});
    fs.writeFileSync(path.join(program.home, '.config', 'user-dirs.dirs'),
                     '# xdg-user-dirs\nXDG_DOWNLOAD_DIR="$HOME/Загрузки"\n');
    const folder = path.join(program.home, 'Загрузки');
    fs.mkdirSync(folder);
    // A stand-in file manager records what it is asked to open.
    const opened = path.join(program.home, 'opened.txt');
    fs.writeFileSync(path.join(path.dirname(program.base), 'bin', 'xdg-open'),
                     `#!/bin/sh\nprintf '%s\\n' "$@" > '${opened}'\n`, {mode: 0o755});

    await open('паспорт_иванов.txt');
    await page.click('#save-json');
    await page.waitForSelector('#save-status.ok');
    assert.equal(await page.textContent('#save-status'), 'Сохранено: ' + path.join(folder, 'паспорт_иванов — паспорт.json'));
    await page.click('#save-json');
    await page.waitForFunction(() => /\(2\)/.test(document.getElementById('save-status').textContent));
    assert.deepEqual(fs.readdirSync(folder).sort(),
                     ['паспорт_иванов — паспорт (2).json', 'паспорт_иванов — паспорт.json']);
    await page.screenshot({path: path.join(SHOTS, '5-saved.png')});

    await page.click('#open-folder');
    // The stand-in writes its line after creating the file: wait for the line.
    const written = () => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8').endsWith('\n');
    for (let i = 0; i < 50 && !written(); ++i) await new Promise((r) => setTimeout(r, 100));
    assert.equal(fs.readFileSync(opened, 'utf8'), folder + '\n');
  });

  test('снимок в несколько мегабайт читается по частям и доходит до модели без искажений', async () => {
    const bytes = require('node:crypto').randomBytes(2 * 1024 * 1024 + 5);
    provider.reply(reply(PASSPORT_DATA));
    const first = provider.requests.length;
    await page.setInputFiles('#file-input', {name: 'паспорт_скан.png', mimeType: 'image/png', buffer: bytes});
    await page.click('#run-button');
    await waitForStatus('паспорт_скан.png', 'done');
    const content = provider.requests[first].json.messages[0].content;
    const url = content.find((part) => part.type === 'image_url').image_url.url;
    assert.ok(Buffer.from(url.slice(url.indexOf(',') + 1), 'base64').equals(bytes));
    assert.match(await page.textContent(item('паспорт_скан.png') + ' .queue-size'), /^2,0 МБ$/);
  });

  test('слишком большой файл отклонён сразу, без запроса', async () => {
    const requests = provider.requests.length;
    const max = await page.evaluate(() => import('/js/catalog.js').then((m) => m.MAX_DOCUMENT_BYTES));
    await page.evaluate((size) => {
      // A file that claims the size; the page must refuse it before reading a byte.
      const file = new File(['x'], 'скан_огромный.pdf', {type: 'application/pdf'});
      Object.defineProperty(file, 'size', {value: size});
      const drop = new Event('drop', {bubbles: true, cancelable: true});
      Object.defineProperty(drop, 'dataTransfer', {value: {files: [file]}});
      document.dispatchEvent(drop);
    }, max + 1);
    await waitForStatus('скан_огромный.pdf', 'error');
    const box = await page.textContent('.error-box');
    assert.match(box, /Файл слишком большой: \d+,\d МБ\. Окно принимает файлы до \d+,\d МБ\./);
    assert.match(box, /Поддерживаются изображения \(JPG/);
    assert.doesNotMatch(box, /другом формате/, 'a size is no reason to change the format');
    assert.match(await page.textContent('#preview'), /^Файл не открыт: Файл слишком большой/);
    assert.equal(await page.$(item('скан_огромный.pdf') + ' .retry'), null);
    assert.equal(provider.requests.length, requests);
  });

  test('текст документа Word, прочитанный программой, виден рядом с полями', async () => {
    provider.reply(reply(INVOICE_DATA));
    const docx = fs.readFileSync(path.join(__dirname, '..', 'fixtures', 'intake', 'invoice_ru.docx'));
    await page.setInputFiles('#file-input', {name: 'счёт_word.docx', buffer: docx,
      mimeType: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document'});
    await page.click('#run-button');
    await waitForStatus('счёт_word.docx', 'done');
    await open('счёт_word.docx');
    assert.match(await page.textContent('#preview .text-preview'), /Счёт на оплату № 42 от 15 марта 2024/);
  });

  test('ответ без JSON — предупреждение, а не «готово»; «Убрать готовые» оставляет сбои', async () => {
    provider.reply(chatCompletion('Извините, я не могу разобрать этот документ.'));
    await page.setInputFiles('#file-input', text('паспорт_мятый.txt', 'неразборчиво'));
    await page.click('#run-button');
    await waitForStatus('паспорт_мятый.txt', 'empty');
    assert.equal(await page.textContent(item('паспорт_мятый.txt') + ' .queue-status'), 'нет данных');
    assert.match(await page.textContent('.warning-box'), /данных в ответе нет/);
    assert.match(await page.textContent('.warning-box .model-reply'), /не могу разобрать этот документ/);
    await page.screenshot({path: path.join(SHOTS, '6-no-data.png')});

    // Unsaved corrections are asked about before they go.
    await open('карта.txt');
    await page.click('.field-value[data-path="inn"]');
    await page.fill('.field-value[data-path="inn"] input', '1');
    await page.keyboard.press('Enter');
    page.once('dialog', (dialog) => dialog.dismiss());
    await page.click('#clear-done');
    assert.equal(await page.$$eval(item('карта.txt'), (rows) => rows.length), 1);
    page.once('dialog', (dialog) => dialog.accept());
    await page.click('#clear-done');
    await page.waitForFunction(() => !document.querySelector('.queue-item[data-status="done"]'));
    const left = await page.$$eval('.queue-item', (rows) => rows.map((r) => r.dataset.status).sort());
    assert.deepEqual(left, ['empty', 'error']);

    // A waiting file can be cancelled.
    await page.setInputFiles('#file-input', text('лишний.txt', 'x'));
    await page.click('button[aria-label="Отменить: лишний.txt"]');
    assert.equal(await page.$(item('лишний.txt')), null);
  });

  test('замечания проверки видны у своих полей и сводкой, предупреждение — под результатом', async () => {
    // The program's answer is replaced for this one call, as other parts will shape it.
    await page.route('**/bridge/py_process_base64', (route) => route.fulfill({
      contentType: 'application/json',
      body: JSON.stringify({
        success: true, data: INVOICE_DATA, file_name: '0123.txt',
        warning: 'Файл не удалось удалить из хранилища GigaChat.',
        checks: [
          {field: 'requisites.inn', message: 'Контрольная цифра ИНН не сходится.'},
          {field: 'items.1.amount', message: 'Сумма строки не равна цене, умноженной на количество.'},
        ],
      }),
    }), {times: 1});
    await page.setInputFiles('#file-input', text('счет_проверка.txt', 'Счёт'));
    await page.click('#run-button');
    await waitForStatus('счет_проверка.txt', 'done');
    assert.match(await page.textContent('.check-summary'), /Проверьте поля \(2\)/);
    assert.equal(await page.textContent('.field-row[data-path="requisites.inn"] .check-message'),
                 '⚠ Контрольная цифра ИНН не сходится.');
    assert.equal(await page.getAttribute('td[data-path="items.1.amount"]', 'title'),
                 'Сумма строки не равна цене, умноженной на количество.');
    assert.equal(await page.isVisible('#result-warning'), true);
    assert.equal(await page.textContent('#result-warning'), '⚠ Файл не удалось удалить из хранилища GigaChat.');
    await page.screenshot({path: path.join(SHOTS, '7-checks.png')});
    await page.click('#show-json');
    await page.screenshot({path: path.join(SHOTS, '8-json.png')});
    await page.click('#show-fields');
    await page.click('#tab-settings');
    await page.screenshot({path: path.join(SHOTS, '9-settings.png')});
    await page.click('#tab-documents');
  });

  test('поле, которое модель перечитала после проверки, отмечено у себя и больше нигде', async () => {
    await page.route('**/bridge/py_process_base64', (route) => route.fulfill({
      contentType: 'application/json',
      body: JSON.stringify({success: true, data: INVOICE_DATA, file_name: '0124.txt',
                            reread: ['requisites.inn', 'items.1.amount']}),
    }), {times: 1});
    await page.setInputFiles('#file-input', text('счет_перечитан.txt', 'Счёт'));
    await page.click('#run-button');
    await waitForStatus('счет_перечитан.txt', 'done');
    const marks = await page.$$eval('.reread-mark', (list) => list.map((mark) => ({
      path: mark.closest('[data-path]').dataset.path, text: mark.textContent, title: mark.title})));
    const title = 'Модель перечитала это поле после проверки';
    assert.deepEqual(marks, [{path: 'items.1.amount', text: 'перечитано', title},
                             {path: 'requisites.inn', text: 'перечитано', title}]);
    await page.screenshot({path: path.join(SHOTS, '10-reread.png')});
  });
});
