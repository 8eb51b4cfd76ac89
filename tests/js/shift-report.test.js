'use strict';
// The shift-closing report: its rows and classes, money and weight forms, escaping of every
// text, and dates on the device's local calendar (a shift may run past midnight).
process.env.TZ = 'Africa/Cairo';

const test = require('./helpers/bounded-test');
const assert = require('node:assert/strict');
const { loadPage } = require('./helpers/page');

const BASE = 'https://acme.example';
const ZONE = 'Africa/Cairo';

function page(history) {
  return loadPage(['js/api-store.js', 'js/api-catalog.js', 'js/answer-checks.js', 'js/api-client.js', 'js/local-history.js', 'js/receipt-numbers.js', 'js/receipt-journal.js', 'js/shift.js'], {
    beforeScripts(w) {
      w.localStorage.setItem('vosk-receive-session-v1', JSON.stringify({ baseUrl: BASE, user: { id: 5 } }));
      if (history) w.localStorage.setItem('vosk-receive-history-v1', JSON.stringify(history));
    },
  });
}

function closedShift(extra = {}) {
  return {
    client_request_id: 'S1',
    base: BASE,
    user_id: 5,
    user_name: 'أحمد',
    cash_box_id: 2,
    cash_box_name: 'الخزينة الرئيسية',
    store_id: 3,
    store_name: 'مخزن الذرة',
    opening_cash: 1500,
    opened_at: '2025-03-10T06:00:00.000Z',
    device_tag: 'K7Q',
    closed_at: '2025-03-10T14:30:00.000Z',
    counted_cash: 1234.5,
    ...extra,
  };
}

const TOTALS = { count: 12, weight: 12345.6789, amount: 1234567.5, cash: 250.25, pending: 3, expected: 1249.75 };

// The report as the clerk reads it: head lines, then each table's rows as [label, value, class].
function read(w, html) {
  const box = w.document.createElement('div');
  box.innerHTML = html;
  const head = box.querySelector('.rc-head');
  return {
    box,
    head: head ? Array.from(head.children).map((e) => [e.className, e.textContent]) : null,
    order: Array.from(box.children).map((e) => e.className),
    tables: Array.from(box.querySelectorAll('table.rc-table')).map((tb) =>
      Array.from(tb.rows).map((r) => [r.cells[0].textContent, r.cells[1].textContent, r.className])),
    sign: Array.from(box.querySelectorAll('.rc-sign span')).map((s) => s.textContent),
  };
}

function localDateTime(iso) {
  const d = new Date(iso);
  return d.toLocaleDateString('ar-EG', { timeZone: ZONE, year: 'numeric', month: '2-digit', day: '2-digit' }) + ' ' +
    d.toLocaleTimeString('ar-EG', { timeZone: ZONE, hour: '2-digit', minute: '2-digit' });
}

test('the report of a closed shift, in order', () => {
  const w = page();
  const sh = closedShift();
  const r = read(w, w.VoskReceiveShift.zReportHtml(sh, TOTALS, 'شركة النيل'));
  assert.deepEqual(r.order, ['rc-head', 'rc-sep', 'rc-table', 'rc-sep', 'rc-table', 'rc-sep', 'rc-table', 'rc-sign']);
  assert.deepEqual(r.head, [['rc-company', 'شركة النيل'], ['rc-title', 'تقفيل وردية الاستلام']]);
  assert.deepEqual(r.tables, [
    [
      ['المستخدم', 'أحمد', ''],
      ['المحطة', 'K7Q', ''],
      ['الصندوق', 'الخزينة الرئيسية', ''],
      ['المخزن', 'مخزن الذرة', ''],
      ['الفتح', localDateTime(sh.opened_at), ''],
      ['التقفيل', localDateTime(sh.closed_at), ''],
    ],
    [
      ['عدد العمليات', '12', ''],
      ['إجمالي الوزن', '12,345.679 كجم', ''],
      ['إجمالي القيمة', '1,234,567.50', 'rc-strong'],
    ],
    [
      ['نقدية البداية', '1,500.00', ''],
      ['صرف نقدي', '250.25', ''],
      ['النقدية المتوقعة', '1,249.75', 'rc-strong'],
      ['النقدية المعدودة', '1,234.50', ''],
      ['الفرق', '-15.25', 'rc-total'], // short by 15.25
    ],
  ]);
  // the station's tag, each number and each amount is a left-to-right run of its own
  const runs = [...r.box.querySelectorAll('bdi[dir="ltr"]')].map((b) => b.textContent);
  assert.deepEqual(runs, ['K7Q', '12', '12,345.679', '1,234,567.50', '1,500.00', '250.25', '1,249.75', '1,234.50', '-15.25']);
  assert.deepEqual(r.sign, ['توقيع المستلم', 'توقيع المراجع']);
});

test('report variants', async (t) => {
  const cashTable = (r) => r.tables[2].map((row) => [row[0], row[1]]);
  const cases = [
    {
      name: 'an open shift has no counted cash and no difference',
      shift: { closed_at: undefined, counted_cash: undefined },
      check(r) {
        assert.deepEqual(cashTable(r).map((x) => x[0]), ['نقدية البداية', 'صرف نقدي', 'النقدية المتوقعة']);
        assert.equal(r.tables[0][5][1], '—');
      },
    },
    {
      name: 'counted cash null counts as none',
      shift: { counted_cash: null },
      check(r) { assert.equal(r.tables[2].length, 3); },
    },
    {
      name: 'counted cash 0 is a counted cash',
      shift: { counted_cash: 0 },
      check(r) { assert.deepEqual(cashTable(r).slice(3), [['النقدية المعدودة', '0.00'], ['الفرق', '-1,249.75']]); },
    },
    {
      name: 'more cash than expected gives a difference without a sign',
      shift: { counted_cash: 1300 },
      check(r) { assert.deepEqual(cashTable(r)[4], ['الفرق', '50.25']); },
    },
    {
      name: 'a counted cash of minus 5',
      shift: { counted_cash: -5 },
      check(r) { assert.deepEqual(cashTable(r).slice(3), [['النقدية المعدودة', '-5.00'], ['الفرق', '-1,254.75']]); },
    },
    {
      name: 'no company, no names, unreadable times',
      shift: { cash_box_name: '', store_name: null, opened_at: 'not a time', closed_at: '' },
      company: '  ',
      check(r) {
        assert.deepEqual(r.head, [['rc-title', 'تقفيل وردية الاستلام']]);
        assert.deepEqual(r.tables[0].slice(2).map((x) => x[1]), ['—', '—', '—', '—']);
      },
    },
    {
      name: 'a zero left negative by float residue shows as 0.00',
      shift: { opening_cash: 0, counted_cash: 0 },
      totals: { ...TOTALS, weight: -0, amount: -0.001, cash: -1e-9, expected: -0 },
      check(r) {
        assert.equal(r.tables[1][1][1], '0 كجم');
        assert.equal(r.tables[1][2][1], '0.00');
        assert.deepEqual(cashTable(r).map((x) => x[1]), ['0.00', '0.00', '0.00', '0.00', '0.00']);
      },
    },
    {
      name: 'non-numbers count as 0',
      shift: { opening_cash: 'abc', counted_cash: 'x' },
      totals: { count: 'n', weight: null, amount: undefined, cash: NaN, expected: 'abc' },
      check(r) {
        assert.deepEqual(r.tables[1].map((x) => x[1]), ['0', '0 كجم', '0.00']);
        assert.deepEqual(cashTable(r).map((x) => x[1]), ['0.00', '0.00', '0.00', '0.00', '0.00']);
      },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const w = page();
      const html = w.VoskReceiveShift.zReportHtml(closedShift(c.shift), c.totals || TOTALS, c.company === undefined ? 'شركة' : c.company);
      c.check(read(w, html));
    });
  }
});

test('every text in the report is escaped', () => {
  const w = page();
  const evil = '<img src=x onerror="alert(1)">&amp;';
  const html = w.VoskReceiveShift.zReportHtml(closedShift({
    user_name: evil + 'u', device_tag: evil + 't', cash_box_name: evil + 'b', store_name: evil + 's',
  }), TOTALS, evil + 'c');
  const r = read(w, html);
  assert.equal(r.box.querySelector('img'), null);
  assert.equal(r.head[0][1], evil + 'c');
  assert.deepEqual(r.tables[0].slice(0, 4).map((x) => x[1]), [evil + 'u', evil + 't', evil + 'b', evil + 's']);
  assert.ok(!/<img|"alert/.test(html));
});

test('a shift across local midnight: its rows by id, its dates on the local calendar', () => {
  // opened 23:30 on 5 March and closed 00:40 on 6 March, Cairo time (UTC+2): in UTC both
  // fall on 5 March, so a report in UTC would print the wrong closing day
  const opened = new Date(2025, 2, 5, 23, 30).toISOString();
  const closed = new Date(2025, 2, 6, 0, 40).toISOString();
  assert.equal(opened.slice(0, 10), '2025-03-05');
  assert.equal(closed.slice(0, 10), '2025-03-05');
  const at = (h, m, d) => new Date(2025, 2, d, h, m).toISOString();
  const w = page([
    { client_request_id: 'c', shift_client_id: 'S-next', received_at: at(0, 35, 6), amount: 99, cash_paid: 99, weight: 9 },
    { client_request_id: 'b', shift_client_id: 'S1', received_at: at(0, 15, 6), amount: 20.25, cash_paid: 5, weight: 2 },
    { client_request_id: 'a', shift_client_id: 'S1', received_at: at(23, 45, 5), amount: 10.5, cash_paid: 0, weight: 1 },
  ]);
  const S = w.VoskReceiveShift;
  const sh = closedShift({ opened_at: opened, closed_at: closed, opening_cash: 100, counted_cash: 95 });
  const totals = S.totals(sh);
  assert.deepEqual(JSON.parse(JSON.stringify(totals)),
    { count: 2, weight: 3, amount: 30.75, cash: 5, pending: 2, expected: 95 });

  const r = read(w, S.zReportHtml(sh, totals, ''));
  assert.deepEqual(r.tables[0].slice(4).map((x) => x[1]), [localDateTime(opened), localDateTime(closed)]);
  const utcDate = new Date(closed).toLocaleDateString('ar-EG', { timeZone: 'UTC', year: 'numeric', month: '2-digit', day: '2-digit' });
  assert.ok(!r.tables[0][5][1].startsWith(utcDate), 'the closing date is the local one');
  assert.deepEqual(r.tables[2].slice(3).map((x) => x[1]), ['95.00', '0.00']);
});
