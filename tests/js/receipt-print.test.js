'use strict';
// The receipt module: which parts a receipt shows, how it is laid out on the roll, that every
// outside text stays text, the settings migration, and how a print reaches the host or the dialog.
const { test, describe } = require('./helpers/bounded-test');
const assert = require('node:assert/strict');

const { loadPage } = require('./helpers/page');

function page(opts = {}) {
  const window = loadPage(['js/receipt-print.js'], opts);
  return { window, P: window.VoskReceivePrint };
}

const RECEIPT = Object.freeze({
  company: 'شركة النور',
  user_name: 'أحمد',
  receipt_no: 'RC-ABC-123456-0007',
  received_at: '2026-03-05T08:09:00.000Z',
  supplier_name: 'مورد واحد',
  supplier_code: '210100',
  item_name: 'قطن',
  has_factor: true,
  weight: 1250.5,
  factor: 6.875,
  rate: 3.4,
  formula: '1250.50 × 6.9 × 3.40',
  amount: 29232.1,
  cash_paid: 500,
  prev_balance: 10000,
  new_balance: 38732.1,
  lab: { acid: '0.14', density: '1.031', impurities: 'نقي' },
});

/** The receipt's rows as [label, value text, row class] and its blocks, read back from its HTML. */
function read(window, html) {
  const box = window.document.createElement('div');
  box.innerHTML = html;
  const rows = [...box.querySelectorAll('tr')].map((tr) => [tr.cells[0].textContent, tr.cells[1].textContent, tr.className]);
  const labels = rows.map((r) => r[0]);
  const blocks = [...box.children].map((c) => c.tagName.toLowerCase() + (c.className ? '.' + c.className : ''));
  return { box, rows, labels, blocks, value: (label) => (rows.find((r) => r[0] === label) || [])[1] };
}

describe('what a receipt shows', () => {
  const { window, P } = page();
  const build = (receipt, cfg) => read(window, P.buildHtml(receipt, cfg));

  test('with every switch absent every part prints, the signature included', () => {
    const r = build(RECEIPT, { title: 'إيصال', subtitle: 'محطة', footer: 'شكراً' });
    assert.deepEqual(r.labels, ['رقم الإيصال', 'التاريخ', 'المستلم', 'المورد', 'الصنف', 'الوزن', 'المعامل', 'سعر المعامل',
      'المعادلة', 'الإجمالي', 'صرف نقدي', 'الرصيد السابق', 'الرصيد بعد الاستلام', 'حموضة %', 'كثافة', 'شوائب']);
    // sections with one separator between neighbours, none around the signature
    assert.deepEqual(r.blocks, ['div.rc-head', 'div.rc-sep', 'table.rc-table', 'div.rc-sep', 'table.rc-table', 'div.rc-sep',
      'table.rc-table', 'div.rc-sep', 'div.rc-section', 'table.rc-table', 'div.rc-sep', 'div.rc-footer', 'div.rc-sign']);
    assert.equal(r.value('المورد'), 'مورد واحد #210100');
    assert.equal(r.value('الوزن'), '1,250.5 كجم');
    assert.equal(r.value('المعامل'), '6.88');
    assert.equal(r.value('سعر المعامل'), '3.40');
    assert.equal(r.value('الإجمالي'), '29,232.10 ج.م');
    assert.equal(r.value('الرصيد بعد الاستلام'), '38,732.10');
    assert.equal(r.rows.find((x) => x[0] === 'الإجمالي')[2], 'rc-total');
    assert.equal(r.rows.find((x) => x[0] === 'الرصيد بعد الاستلام')[2], 'rc-strong');
    assert.equal(r.box.querySelector('.rc-sign').textContent, 'توقيع الموردتوقيع المستلم');
  });

  const cases = [
    ['show_total false still prints the total', RECEIPT, { show_total: false }, (r) => assert.ok(r.labels.includes('الإجمالي'))],
    ['a kg item has no factor row and a rate per kilo', { ...RECEIPT, has_factor: false }, { show_factor: true },
      (r) => { assert.ok(!r.labels.includes('المعامل')); assert.ok(r.labels.includes('سعر الكيلو')); }],
    ['supplier off and code on: a code row', RECEIPT, { show_supplier: false },
      (r) => { assert.ok(!r.labels.includes('المورد')); assert.equal(r.value('كود المورد'), '#210100'); }],
    ['code switch off: the name alone', RECEIPT, { show_supplier_code: false }, (r) => assert.equal(r.value('المورد'), 'مورد واحد')],
    ['no code: neither', { ...RECEIPT, supplier_code: '' }, { show_supplier: false }, (r) => assert.ok(!r.labels.includes('كود المورد'))],
    ['cash 0 prints no cash row', { ...RECEIPT, cash_paid: 0 }, {}, (r) => assert.ok(!r.labels.includes('صرف نقدي'))],
    ['negative cash prints no cash row', { ...RECEIPT, cash_paid: -5 }, {}, (r) => assert.ok(!r.labels.includes('صرف نقدي'))],
    ['non-numeric cash prints no cash row', { ...RECEIPT, cash_paid: 'x' }, {}, (r) => assert.ok(!r.labels.includes('صرف نقدي'))],
    ['all info switches off: no info table and no separator for it', RECEIPT,
      { show_receipt_no: false, show_date: false, show_user: false, show_company: false, show_title: false, show_subtitle: false },
      (r) => { assert.equal(r.blocks[0], 'table.rc-table'); assert.equal(r.labels[0], 'المورد'); }],
    ['number and date off and no clerk: no info table', { ...RECEIPT, user_name: '' }, { show_receipt_no: false, show_date: false },
      (r) => { assert.deepEqual(r.blocks.slice(0, 3), ['div.rc-head', 'div.rc-sep', 'table.rc-table']); assert.equal(r.labels[0], 'المورد'); }],
    ['the receipt number row shows even when the number is empty', { ...RECEIPT, receipt_no: '' }, {},
      (r) => assert.equal(r.value('رقم الإيصال'), '')],
    ['lab null: no lab section', { ...RECEIPT, lab: null }, {}, (r) => assert.ok(!r.blocks.includes('div.rc-section'))],
    ['an absent lab field prints empty', { ...RECEIPT, lab: { acid: '1' } }, {}, (r) => assert.equal(r.value('كثافة'), '')],
    ['lab and footer off', RECEIPT, { show_lab: false, show_footer: false, footer: 'x' },
      (r) => { assert.ok(!r.blocks.includes('div.rc-section')); assert.ok(!r.blocks.includes('div.rc-footer')); }],
    ['signature off', RECEIPT, { show_signature: false }, (r) => assert.ok(!r.blocks.includes('div.rc-sign'))],
    ['both balance rows off: no balance table', RECEIPT, { show_prev_balance: false, show_new_balance: false },
      (r) => assert.ok(!r.labels.includes('الرصيد السابق') && !r.labels.includes('الرصيد بعد الاستلام'))],
    ['empty company, title and subtitle: no head', { ...RECEIPT, company: '' }, { title: '', subtitle: '' },
      (r) => assert.equal(r.blocks[0], 'table.rc-table')],
  ];
  for (const [name, receipt, cfg, check] of cases) test(name, () => check(build(receipt, cfg)));

  test('each number, amount and code is a left-to-right run of its own, as on the screen', () => {
    const r = build({ ...RECEIPT, prev_balance: -16.6, new_balance: -0.11 }, {});
    const runs = (label) => {
      const tr = r.rows.findIndex((x) => x[0] === label);
      return [...r.box.querySelectorAll('tr')[tr].cells[1].querySelectorAll('bdi[dir="ltr"]')].map((b) => b.textContent);
    };
    const cases = [
      // [row, its runs]: a minus sign, a date's dashes or digits after Arabic words keep their places
      ['رقم الإيصال', ['RC-ABC-123456-0007']],
      ['المورد', ['#210100']],
      ['الوزن', ['1,250.5']],
      ['المعامل', ['6.88']],
      ['سعر المعامل', ['3.40']],
      ['المعادلة', ['1250.50 × 6.9 × 3.40']],
      ['الإجمالي', ['29,232.10']],
      ['صرف نقدي', ['500.00']],
      ['الرصيد السابق', ['-16.60']],
      ['الرصيد بعد الاستلام', ['-0.11']],
    ];
    for (const [label, want] of cases) assert.deepEqual(runs(label), want, label);
    // the formula breaks only between its terms: each term and the unit whole
    const kg = build({ ...RECEIPT, has_factor: false, formula: '12.345 × 17.50 ج.م/كجم' }, {});
    const words = [...kg.box.querySelectorAll('bdi.rc-formula .rc-word')].map((w) => w.textContent);
    assert.deepEqual(words, ['12.345', '×', '17.50', 'ج.م/كجم']);
  });

  test('a receipt without a time prints the current date and time', () => {
    const now = new window.Date();
    const expected = now.toLocaleDateString('ar-EG', { year: 'numeric', month: '2-digit', day: '2-digit' });
    assert.ok(build({ ...RECEIPT, received_at: '' }, {}).value('التاريخ').startsWith(expected));
  });

  test('the sample receipt totals 2890 with a new balance of 12390', () => {
    const r = build(P.sampleReceipt('', ''), {});
    assert.equal(r.value('الإجمالي'), '2,890.00 ج.م');
    assert.equal(r.value('الرصيد بعد الاستلام'), '12,390.00');
    assert.equal(r.value('المعادلة'), '125.00 × 6.8 × 3.40');
    assert.equal(r.value('المستلم'), 'المستلم');
  });
});

test('every outside text stays text: supplier, item, company, clerk, notes, footer and the rest', () => {
  const { window, P } = page();
  const evil = (tag) => `<img src=x onerror="alert('${tag}')">&"`;
  const receipt = {
    ...RECEIPT,
    company: evil('c'), user_name: evil('u'), receipt_no: evil('n'), supplier_name: evil('s'), supplier_code: evil('k'),
    item_name: evil('i'), formula: evil('f'), lab: { acid: evil('a'), density: evil('d'), impurities: evil('p') },
  };
  const html = P.buildHtml(receipt, { title: evil('t'), subtitle: evil('b'), footer: evil('o') + '\nسطر ثان' });
  const r = read(window, html);
  assert.equal(r.box.querySelectorAll('img, script, [onerror]').length, 0);
  assert.equal(r.value('المورد'), `${evil('s')} #${evil('k')}`);
  assert.equal(r.value('شوائب'), evil('p'));
  assert.equal(r.box.querySelector('.rc-company').textContent, evil('c'));
  assert.equal(r.box.querySelector('.rc-title').textContent, evil('t'));
  // a footer of two lines prints as two lines
  const footer = r.box.querySelector('.rc-footer');
  assert.equal(footer.querySelectorAll('br').length, 1);
  assert.equal(footer.textContent, evil('o') + 'سطر ثان');
});

test('the layout by the settings: paper width, font, weight and inner margins', () => {
  const { window, P } = page();
  const el = window.document.createElement('div');
  const lay = (cfg) => {
    P.renderInto(el, RECEIPT, cfg);
    return { width: el.style.width, size: el.style.fontSize, family: el.style.fontFamily, weight: el.style.fontWeight, padding: el.style.padding,
      rows58: el.classList.contains('rc-58') };
  };
  const cases = [
    [{}, { width: '80mm', size: '13px', weight: '400', padding: '3mm 3mm 4mm', rows58: false }],
    [{ paper_width: '58' }, { width: '58mm', rows58: true }],
    [{ paper_width: 58 }, { width: '58mm', rows58: true }],
    [{ paper_width: '70' }, { width: '80mm', rows58: false }],
    [{ paper_width: '58mm' }, { width: '80mm', rows58: false }],
    [{ font_size: '5' }, { size: '10px' }],
    [{ font_size: '45' }, { size: '40px' }],
    [{ font_size: '0' }, { size: '13px' }],
    [{ font_size: 'abc' }, { size: '13px' }],
    [{ font_size: '14.5px' }, { size: '14.5px' }],
    [{ font_weight: 'bold' }, { weight: '700' }],
    [{ font_weight: 'BOLD' }, { weight: '400' }],
    [{ margin_top: '-2', margin_right: '25', margin_bottom: '', margin_left: 'x' }, { padding: '0mm 20mm 4mm 3mm' }],
    [{ margin_top: '1.5', margin_right: '0', margin_bottom: '2', margin_left: '0' }, { padding: '1.5mm 0mm 2mm' }],
  ];
  for (const [cfg, want] of cases) {
    const got = lay(cfg);
    for (const k of Object.keys(want)) assert.equal(got[k], want[k], `${JSON.stringify(cfg)} ${k}`);
  }
  // the family is one of the offered fonts, else Tajawal; Tajawal carries the Arabic letters others lack
  assert.match(lay({}).family, /^["']?Tajawal["']?, Tahoma, Arial, sans-serif$/);
  assert.match(lay({ font_family: 'Verdana' }).family, /^["']?Tajawal["']?, Tahoma/);
  assert.match(lay({ font_family: "Arial'; color: red" }).family, /^["']?Tajawal["']?, Tahoma/);
  assert.match(lay({ font_family: 'Courier New' }).family, /^["']Courier New["'], ["']?Tajawal["']?, Tahoma, Arial, sans-serif$/);
  // a preview that is not laid out measures 0
  assert.equal(P.renderInto(el, RECEIPT, {}), 0);
});

test('the settings migration keeps the old single balance switch and always shows the total', () => {
  const { P } = page();
  const cases = [
    [undefined, { show_total: true }],
    [{ show_balance: false }, { show_prev_balance: false, show_new_balance: false, show_total: true }],
    [{ show_balance: false, show_prev_balance: true }, { show_prev_balance: true, show_new_balance: false, show_total: true }],
    [{ show_balance: true, show_total: false, copies: '2' }, { show_total: true, copies: '2' }],
  ];
  for (const [stored, want] of cases) {
    const before = stored && JSON.stringify(stored);
    const got = P.migrateSettings(stored);
    assert.deepEqual({ ...got }, want);
    assert.deepEqual({ ...P.migrateSettings(got) }, want, 'idempotent');
    if (stored) assert.equal(JSON.stringify(stored), before, 'the stored object is not changed');
  }
  assert.deepEqual([...P.MARGIN_KEYS], ['margin_top', 'margin_right', 'margin_bottom', 'margin_left']);
  const defaults = P.elementDefaults();
  assert.equal(Object.keys(defaults).length, 20);
  assert.equal(Object.values(defaults).filter((v) => !v).length, 1);
  assert.equal(defaults.show_signature, false);
});

/** A page with a host bridge whose print_receipt_silent answers as the test says. */
function bridged(answer) {
  const calls = [];
  const { window, P } = page({
    beforeScripts(w) {
      w.hasNativeBridge = () => true;
      w.invokeNative = (cmd, args) => {
        calls.push({ cmd, args, area: w.document.getElementById('voskReceivePrintArea').textContent });
        return answer(calls.length, args);
      };
      w.print = () => calls.push({ cmd: 'dialog' });
    },
  });
  return { window, P, calls };
}

describe('printing', () => {
  const silent = (extra) => ({ silent_print: true, printer_name: '  طابعة الإيصالات ', ...extra });

  test('silent on a chosen printer: the trimmed name and 1 to 20 copies go to the host', async () => {
    const { P, calls, window } = bridged(() => Promise.resolve(null));
    const cases = [['0', 1], ['-3', 1], ['', 1], ['abc', 1], [undefined, 1], ['2.9', 2], [' 7', 7], ['20', 20], ['35', 20], ['4294967296', 20]];
    for (const [copies, sent] of cases) {
      const r = await P.printHtml('<b>x</b>', silent({ copies }));
      assert.deepEqual({ ...r }, { mode: 'silent', printer: 'طابعة الإيصالات' });
      assert.deepEqual({ ...calls.at(-1).args }, { printer: 'طابعة الإيصالات', copies: sent }, String(copies));
      assert.equal(calls.at(-1).cmd, 'print_receipt_silent');
    }
    const area = window.document.getElementById('voskReceivePrintArea');
    assert.equal(area.className, 'rc-receipt');
    assert.equal(area.getAttribute('dir'), 'rtl');
    assert.equal(area.parentNode, window.document.body);
    assert.equal(window.document.getElementById('voskReceivePrintPageStyle').textContent, '@page { margin: 0; }');
  });

  test('the dialog when silent printing is off, no printer is chosen or there is no host', async () => {
    const cases = [
      [bridged(() => Promise.resolve(null)), { silent_print: false, printer_name: 'P' }],
      [bridged(() => Promise.resolve(null)), { silent_print: true, printer_name: '   ' }],
      [bridged(() => Promise.resolve(null)), { silent_print: 'true', printer_name: 'P' }],
    ];
    const noBridge = page();
    const prints = [];
    noBridge.window.print = () => prints.push(1);
    const throwing = page({ beforeScripts(w) { w.hasNativeBridge = () => { throw new Error('gone'); }; w.invokeNative = () => assert.fail('called'); } });
    throwing.window.print = () => prints.push(2);
    for (const [{ P, calls }, cfg] of cases) {
      assert.deepEqual({ ...(await P.printHtml('x', cfg)) }, { mode: 'dialog' });
      assert.deepEqual(calls.map((c) => c.cmd), ['dialog']);
    }
    assert.deepEqual({ ...(await noBridge.P.print(RECEIPT, { silent_print: true, printer_name: 'P' })) }, { mode: 'dialog' });
    assert.deepEqual({ ...(await throwing.P.print(RECEIPT, { silent_print: true, printer_name: 'P' })) }, { mode: 'dialog' });
    assert.deepEqual(prints, [1, 2]);
  });

  test("a refused print rejects with the host's own text, with no dialog instead", async () => {
    const { P, calls } = bridged(() => Promise.reject('الطابعة «P» غير متاحة — تأكد أنها متصلة وتعمل'));
    await assert.rejects(P.print(RECEIPT, silent({ printer_name: 'P' })), (e) => e === 'الطابعة «P» غير متاحة — تأكد أنها متصلة وتعمل');
    assert.deepEqual(calls.map((c) => c.cmd), ['print_receipt_silent']);
  });

  test('a second print waits for the first: each prints what it was asked to print', async () => {
    let release;
    const { P, calls } = bridged((n) => (n === 1 ? new Promise((resolve, reject) => { release = reject; }) : Promise.resolve(null)));
    const first = P.printHtml('<p>الإيصال الأول RC-1</p>', silent());
    const second = P.printHtml('<p>تقرير التقفيل</p>', silent());
    // the first is with the printer; the second has not touched the print area
    while (!release) await new Promise((r) => setTimeout(r, 5));
    await new Promise((r) => setTimeout(r, 50));
    assert.equal(calls.length, 1);
    assert.equal(calls[0].area, 'الإيصال الأول RC-1');
    release('انتهت مهلة انتظار الطابعة');
    await assert.rejects(first);
    assert.equal((await second).mode, 'silent');
    assert.equal(calls[1].area, 'تقرير التقفيل');
  });
});

describe('a print is whole or fails', () => {
  // The engine's layout stood in for: a line as wide as `widest(fontPx)` in a box `box` wide.
  const laidOut = (window, widest, box = 300) => {
    const area = () => window.document.getElementById('voskReceivePrintArea');
    const px = () => parseFloat(area().style.fontSize) || 13;
    const proto = window.HTMLElement.prototype;
    Object.defineProperty(proto, 'scrollWidth', { configurable: true, get() { return this === area() ? Math.max(box, widest(px())) : 0; } });
    Object.defineProperty(proto, 'clientWidth', { configurable: true, get() { return this === area() ? box : 0; } });
  };

  test('a line too wide for the paper is laid out at the largest font in half pixels at which it fits', async () => {
    const cases = [
      // font set, the widest line at 1 px of font, the size printed
      ['13', 20, 13],
      ['40', 20, 15],
      ['40', 7.5, 40],
      ['40', 29, 10],
      ['13', 23.5, 12.5],
    ];
    for (const [font, perPx, printed] of cases) {
      const { window, P, calls } = bridged(() => Promise.resolve(null));
      laidOut(window, (px) => px * perPx);
      await P.printHtml('<p>سطر</p>', { silent_print: true, printer_name: 'P', font_size: font });
      assert.equal(window.document.getElementById('voskReceivePrintArea').style.fontSize, printed + 'px', `${font} ${perPx}`);
      assert.deepEqual(calls.map((c) => c.cmd), ['print_receipt_silent']);
    }
  });

  test('a line that fits at no font down to 10 px fails, naming the paper, before the host or the dialog is asked', async () => {
    for (const silentPrint of [true, false]) {
      const { window, P, calls } = bridged(() => Promise.resolve(null));
      laidOut(window, (px) => px * 31);
      await assert.rejects(P.printHtml('<p>XXXX</p>', { silent_print: silentPrint, printer_name: 'P', paper_width: '58' }),
        (e) => e.message === 'لم يُطبع شيء: في المستند سطر لا يتسع له عرض الورق 58 مم حتى بأصغر خط (10px) — قصّر النص أو اختر ورقاً أعرض');
      assert.deepEqual(calls, [], `silent ${silentPrint}`);
    }
  });

  test('the layout is brought up to date before the dialog opens: the dialog counts its pages on it', async () => {
    const { window, P, calls } = bridged(() => Promise.resolve(null));
    const proto = window.HTMLElement.prototype;
    const measure = proto.getBoundingClientRect;
    proto.getBoundingClientRect = function () {
      if (this.id === 'voskReceivePrintArea') calls.push({ cmd: 'layout', position: this.style.position });
      return measure.call(this);
    };
    await P.printHtml('<p>كشف حساب</p>', { silent_print: false });
    // after the measuring is undone, and before the dialog
    assert.deepEqual(calls.map((c) => c.cmd + (c.position ? ':' + c.position : '')), ['layout', 'dialog']);
  });
});

test('the last receipt is kept for reprinting; unreadable or refused storage is no failure', () => {
  const { window, P } = page();
  assert.equal(P.loadLast(), null);
  P.saveLast(RECEIPT);
  assert.deepEqual(JSON.parse(JSON.stringify(P.loadLast())), RECEIPT);
  assert.equal(window.localStorage.getItem('vosk-receive-last-receipt-v1'), JSON.stringify(RECEIPT));
  window.localStorage.setItem('vosk-receive-last-receipt-v1', '{broken');
  assert.equal(P.loadLast(), null);
  Object.getPrototypeOf(window.localStorage).setItem = () => { throw new Error('QuotaExceededError'); };
  assert.doesNotThrow(() => P.saveLast(RECEIPT));
});
