'use strict';
// Money and its texts: whole-cent arithmetic, the one money format (no "-0.00") as the screen,
// the receipt, the shift report and the statement write it, HTML escaping, and the one reader
// of typed number text with the options the page's fields read with.
process.env.TZ = 'Africa/Cairo';

const test = require('./helpers/bounded-test');
const assert = require('node:assert/strict');
const { loadPage, BODY, PAGE_SCRIPTS } = require('./helpers/page');

const windows = [];
test.after(() => windows.forEach((w) => w.close()));

function page(scripts, opts) {
  const w = loadPage(scripts, opts);
  windows.push(w);
  return w;
}

const F = page(['js/format.js']).VoskReceiveFormat;

test('money arithmetic is in whole cents and never gives -0', async (t) => {
  const cases = [
    // [what, got, want]
    ['a settled balance: 0.01 + 2.01 − 2.02', () => F.sub(F.add(0.01, 2.01), 2.02), 0],
    ['0.1 + 0.2', () => F.add(0.1, 0.2), 0.3],
    ['0.3 − 0.1 − 0.2', () => F.sub(F.sub(0.3, 0.1), 0.2), 0],
    ['ten times 0.10', () => F.sum(Array(10).fill(0.1)), 1],
    ['each value at its own cents: 3 × 1.004 + 8.575 (857.4999… in binary)', () => F.sum([1.004, 1.004, 1.004, 8.575]), 11.57],
    ['a payout of half a cent is taken whole before it is subtracted', () => F.sub(0, 0.125), -0.13],
    ['halves go up', () => [F.round(2.675), F.round(-0.025), F.round(1.005)], [2.68, -0.02, 1]],
    ['a negative that rounds to zero is 0', () => [F.round(-0.004), F.round(-0), F.cents(-0.001)], [0, 0, 0]],
    ['not a number counts as 0', () => [F.round('abc'), F.round(undefined), F.add(null, Infinity), F.sum('x'), F.round('10.10')], [0, 0, 0, 0, 10.1]],
    ['large sums stay exact', () => F.sum(Array(1000).fill(1234567.89)), 1234567890],
  ];
  for (const [what, got, want] of cases) {
    await t.test(what, () => {
      const v = got();
      assert.deepEqual(v, want);
      for (const x of [].concat(v)) assert.ok(!Object.is(x, -0), 'no -0');
    });
  }
});

// [value, money text]
const MONEY_CASES = [
  [0, '0.00'],
  [-0, '0.00'],
  [-0.004, '0.00'],
  [-4.440892098500626e-16, '0.00'],
  [0.1 + 0.2 - 0.3, '0.00'],
  [1234.5, '1,234.50'],
  [-1234.567, '-1,234.57'],
  [1.005, '1.00'], // held as 1.00499…
  [8.575, '8.57'], // 0.49 × 17.5, held as 8.57499…
  [2.675, '2.68'],
  [-0.005, '0.00'], // halves up
  [-0.025, '-0.02'],
  [1234567.891, '1,234,567.89'],
  ['250.5', '250.50'],
  [NaN, '0.00'],
  [undefined, '0.00'],
  [null, '0.00'],
  ['abc', '0.00'],
  [Infinity, '0.00'],
];

test('the money format: grouping, exactly two decimals, and zero is always 0.00', () => {
  for (const [v, want] of MONEY_CASES) assert.equal(F.money(v), want, String(v));
});

test('the screen, the receipt, the shift report and the statement write money the same way', () => {
  const w = page(PAGE_SCRIPTS.filter((s) => s !== 'js/app/main.js'), { html: BODY });
  const A = w.VoskReceiveApp;
  const P = w.VoskReceivePrint;
  const Z = w.VoskReceiveShift;
  const SP = w.VoskReceiveSuppliersPage;
  const cell = (html, label) => {
    const box = w.document.createElement('div');
    box.innerHTML = html;
    const row = [...box.querySelectorAll('tr')].find((tr) => tr.cells[0].textContent === label);
    return row ? row.cells[1].textContent : null;
  };
  for (const [v, want] of MONEY_CASES) {
    assert.equal(A.MONEY(v), want, 'screen: ' + v);
    const receipt = P.buildHtml({ has_factor: false, amount: 1, cash_paid: 0, prev_balance: v, new_balance: v }, {});
    assert.equal(cell(receipt, 'الرصيد بعد الاستلام'), want, 'receipt: ' + v);
    const report = Z.zReportHtml({ opening_cash: v, counted_cash: 0 }, { count: 0, weight: 0, amount: 0, cash: 0, expected: 0 }, '');
    assert.equal(cell(report, 'نقدية البداية'), want, 'shift report: ' + v);
    const view = { from: '2024-03-01', to: '2024-03-30', opening: v, rows: [], totalDebit: 0, totalCredit: 0, closing: v, serverless: false };
    const bridge = A.suppliersPageBridge();
    const statement = SP.printHtml(view, { name: 'م', code: '1' }, '', { esc: bridge.escHtml, money: bridge.money });
    assert.equal(cell(statement, 'المستحق للمورد'), want, 'statement: ' + v);
  }
});

test('the money text shows the cent that round() keeps, for every value', () => {
  // every half cent up to 1,000.00 either way, and the products a weight times a rate gives
  const values = [];
  for (let c = -100000; c <= 100000; c++) values.push((c + 0.5) / 100);
  for (let w = 1; w <= 400; w++) values.push(w * 0.49, w * 17.5 * 0.49, w * 0.005, -w * 0.005);
  const off = values.filter((v) => Number(F.money(v).replace(/,/g, '')) !== F.round(v));
  assert.deepEqual(off.slice(0, 5), [], `${off.length} values show another cent than they are kept at`);
});

test('typed money is taken at the cents of its decimal digits, halves up', () => {
  const CASH = { arabic: true, exponent: true };
  const cases = [
    // [text, money]
    ['1.005', 1.01], // 1.00499… in binary
    ['6.505', 6.51],
    ['11.495', 11.5],
    ['8.575', 8.58],
    ['1.0049', 1],
    ['2.3349', 2.33],
    ['0.005', 0.01],
    ['.005', 0.01],
    ['-1.005', -1], // halves up, as round() takes them
    ['-1.0051', -1.01],
    ['-0.005', 0],
    ['100.5e-2', 1.01],
    ['5e-3', 0.01],
    ['1.2345e2', 123.45],
    ['١٫٠٠٥', 1.01],
    ['1,005', 1.01],
    ['250', 250],
    ['123456789012.345', 123456789012.35],
    ['abc', NaN],
    ['', NaN],
    ['1e999', Infinity],
  ];
  for (const [text, want] of cases) {
    const got = F.readMoney(text, CASH);
    assert.ok(Object.is(got, want), `${text}: ${got}`);
  }
  assert.ok(Number.isNaN(F.readMoney('١٫٠٠٥', {})), 'the options are the number reader\'s');
  assert.equal(F.readMoney('1.005kg', { whole: true }), NaN);
});

test('the local day: its key, its starts and the texts of a moment, in the device\'s zone', () => {
  // Cairo moves its clocks from 00:00 to 01:00 on 26 April 2024: that day starts at 01:00
  const w = page(['js/format.js']);
  const G = w.VoskReceiveFormat;
  const local = (...a) => new w.Date(...a).getTime();
  assert.equal(process.env.TZ, 'Africa/Cairo');
  const cases = [
    // [what, got, want]
    ['a moment just after local midnight, given in UTC', () => G.localDay('2024-03-29T22:30:00Z'), '2024-03-30'],
    ['a Date', () => G.localDay(new w.Date(2024, 0, 5, 23, 59)), '2024-01-05'],
    ['no time', () => [G.localDay('x'), G.timeText(null), G.dateTimeText(''), G.dateTimeText('x', true)], ['', '—', '—', '—']],
    ['tomorrow across the clock change', () => G.dayStart(1, local(2024, 3, 25, 12)), local(2024, 3, 26)],
    ['nine days back across a month', () => G.dayStart(-9, local(2024, 2, 3, 8)), local(2024, 1, 23)],
    ['today', () => G.dayStart(0, local(2024, 3, 26, 13)), local(2024, 3, 26, 1)],
    ['real days only', () => ['2024-02-29', '2023-02-29', '2024-2-01', '2024-13-01', null].map(G.parseDay),
      [{ y: 2024, m: 2, d: 29 }, null, null, null, null]],
  ];
  for (const [what, got, want] of cases) assert.deepEqual(JSON.parse(JSON.stringify(got())), want, what);
});

test('the local day and its texts under the machine\'s zone table, whatever the engine\'s own rules say', async (t) => {
  // the engine here runs in UTC; the table is Cairo's 2026 as the system has it: 01:00 follows
  // 23:59:59 on 23 April, and 23:00–24:00 on 29 October comes twice
  const tz = process.env.TZ;
  process.env.TZ = 'UTC';
  t.after(() => { process.env.TZ = tz; });
  const w = page(['js/format.js']);
  const G = w.VoskReceiveFormat;
  const at = (iso) => Date.parse(iso);
  assert.equal(G.useZone({ changes: [{ at: at('2016-01-01T00:00:00Z'), offset: 7200 }, { at: at('2026-04-23T22:00:00Z'), offset: 10800 },
    { at: at('2026-10-29T21:00:00Z'), offset: 7200 }] }), true);
  const cases = [
    // [what, got, want]
    ['00:30 on 2 July', () => G.localDay('2026-07-01T21:30:00Z'), '2026-07-02'],
    ['today began at 21:00 UTC', () => G.dayStart(0, at('2026-07-01T21:30:00Z')), at('2026-07-01T21:00:00Z')],
    ['either side of the spring change', () => [G.localDay('2026-04-23T21:59:59Z'), G.localDay('2026-04-23T22:00:00Z')], ['2026-04-23', '2026-04-24']],
    ['a midnight the clock skips: the day starts at the change', () => [G.dayStart(1, at('2026-04-23T12:00:00Z')), G.dayStart(0, at('2026-04-23T22:00:30Z'))],
      [at('2026-04-23T22:00:00Z'), at('2026-04-23T22:00:00Z')]],
    ['the repeated hour belongs to its day', () => [G.localDay('2026-10-29T21:30:00Z'), G.dayStart(0, at('2026-10-29T21:30:00Z')), G.dayStart(1, at('2026-10-29T21:30:00Z'))],
      ['2026-10-29', at('2026-10-28T21:00:00Z'), at('2026-10-29T22:00:00Z')]],
    ['ten calendar days back across the change', () => G.dayStart(-9, at('2026-05-02T09:00:00Z')), at('2026-04-22T22:00:00Z')],
    ['a time shown twice is its first showing', () => G.localMoment(2026, 10, 29, 23, 30), at('2026-10-29T20:30:00Z')],
    ['a skipped time is taken with the offset before the change', () => G.localMoment(2026, 4, 24, 0, 30), at('2026-04-23T22:30:00Z')],
    ['fields carry over', () => G.localMoment(2026, 10, 30), at('2026-10-29T22:00:00Z')],
    ['before and after the table its end offsets hold', () => [G.offsetAt(at('2000-01-01T00:00:00Z')), G.offsetAt(at('2050-07-01T00:00:00Z'))], [7200000, 7200000]],
    ['a table that is not well formed is refused and changes nothing', () => [
      G.useZone({ changes: [{ at: 2, offset: 0 }, { at: 1, offset: 3600 }] }), G.useZone({ changes: [] }), G.useZone(null),
      G.useZone({ changes: [{ at: 0, offset: 'x' }] }), G.localDay('2026-07-01T21:30:00Z')], [false, false, false, false, '2026-07-02']],
  ];
  for (const [what, got, want] of cases) assert.deepEqual(got(), want, what);

  // the texts are the local fields as the engine writes them in Cairo with its own, current, rules
  const cairo = (o) => new Intl.DateTimeFormat('ar-EG', { ...o, timeZone: 'Africa/Cairo' });
  const TIME = cairo({ hour: '2-digit', minute: '2-digit' });
  const DATE = cairo({ year: 'numeric', month: '2-digit', day: '2-digit' });
  const SHORT = cairo({ month: '2-digit', day: '2-digit' });
  const LONG = cairo({ weekday: 'short', year: 'numeric', month: 'short', day: 'numeric' });
  for (const iso of ['2026-04-23T21:59:30Z', '2026-04-23T22:00:30Z', '2026-07-01T21:30:00Z', '2026-10-29T20:59:30Z', '2026-10-29T21:00:30Z', '2026-12-17T10:05:00Z']) {
    const ms = at(iso);
    assert.deepEqual([G.timeText(iso), G.dateTimeText(ms), G.dateTimeText(new w.Date(ms), true), G.longDayText(ms)],
      [TIME.format(ms), DATE.format(ms) + ' ' + TIME.format(ms), SHORT.format(ms) + ' ' + TIME.format(ms), LONG.format(ms)], iso);
  }
});

test('HTML escaping: the four characters become references, the apostrophe stays, null is empty', () => {
  const cases = [
    [null, ''],
    [undefined, ''],
    [0, '0'],
    ['& < > " \'', '&amp; &lt; &gt; &quot; \''],
    ['<img src=x onerror="a()">', '&lt;img src=x onerror=&quot;a()&quot;&gt;'],
  ];
  for (const [v, want] of cases) assert.equal(F.escHtml(v), want, String(v));
});

test('reading number text: Arabic-Indic digits and "٫" only where a field takes them', async (t) => {
  const ENTRY = { exponent: true }; // weight, factor and cash on the receiving screen
  const CASH = { arabic: true, exponent: true }; // the shift's opening and counted cash
  const TYPED = { arabic: true, whole: true }; // settings fields
  const cases = [
    // [text, entry, shift cash, settings field]
    ['12.5', 12.5, 12.5, 12.5],
    [' 7 ', 7, 7, 7],
    ['.5', 0.5, 0.5, 0.5],
    ['5.', 5, 5, 5],
    ['-3', -3, -3, -3],
    ['+2', 2, 2, 2],
    ['٥٠٠٫٥', NaN, 500.5, 500.5],
    ['۱۲۰۰', NaN, 1200, 1200],
    ['١٢kg', NaN, 12, NaN],
    ['1٢', 1, 12, 12],
    ['250,75', 250, 250.75, 250.75],
    ['1,500', 1, 1.5, 1.5],
    ['1,250.00', 1, 1.25, NaN],
    ['12kg', 12, 12, NaN],
    ['100 جنيه', 100, 100, NaN],
    ['1e3', 1000, 1000, NaN],
    ['1e999', Infinity, Infinity, NaN],
    ['abc', NaN, NaN, NaN],
    ['', NaN, NaN, NaN],
    ['.', NaN, NaN, NaN],
    ['٫', NaN, NaN, NaN],
    ['-', NaN, NaN, NaN],
    [null, NaN, NaN, NaN],
    [undefined, NaN, NaN, NaN],
  ];
  for (const [text, entry, cash, typed] of cases) {
    await t.test(String(text), () => {
      assert.equal(F.readNumber(text, ENTRY), entry, 'entry');
      assert.equal(F.readNumber(text, CASH), cash, 'shift cash');
      assert.equal(F.readNumber(text, TYPED), typed, 'settings');
      assert.equal(F.readNumber(text), F.readNumber(text, {}), 'no options: Latin digits, leading number, no exponent');
    });
  }
  assert.equal(F.readNumber('1e3'), 1);
});

test('the page reads its fields through the one reader, each as it did', () => {
  const w = page(PAGE_SCRIPTS.filter((s) => s !== 'js/app/main.js'), { html: BODY });
  const A = w.VoskReceiveApp;
  const M = A.settingsModel;
  const rows = [
    // [text, receiving entry, taken whole by the entry, settings number, copies]
    ['١٥٠٠', 0, false, 1500, null], // more copies than a print makes (20)
    ['١٥', 0, false, 15, '15'],
    ['1,500', 1, false, 1.5, '1'],
    ['12kg', 12, false, NaN, null],
    ['1e3', 1000, true, NaN, null],
    ['', 0, false, '', '1'],
  ];
  for (const [text, entry, whole, typed, copies] of rows) {
    assert.equal(A.readNumber(text), entry, 'entry: ' + text);
    assert.equal(A.readsWhole(text), whole, 'whole: ' + text);
    assert.equal(M.readTypedNumber(text), typed, 'settings: ' + text);
    assert.equal(A.readCopies(text), copies, 'copies: ' + text);
  }
});
