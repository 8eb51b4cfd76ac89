'use strict';
// The statement of account without a document (statement-math.js, on format.js only): periods in
// the local calendar, across daylight-saving changes too, the device rows of a period, what counts
// as the server's statement, and the view's running balance, opening and totals in whole cents.
// Days are the device's local calendar days, here in Cairo.
process.env.TZ = 'Africa/Cairo';

const test = require('./helpers/bounded-test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const { WWW } = require('./helpers/page');
const { supplierEntry: entry } = require('./helpers/history-rows');

// values made in the module's realm have its prototypes: compared as plain data
const same = (actual, want, msg) => assert.deepEqual(JSON.parse(JSON.stringify(actual)), want, msg);

// Saturday 30 March 2024, 12:00 Cairo (UTC+2, before the summer time of 2024).
const NOW = Date.UTC(2024, 2, 30, 10, 0, 0);

/* The two scripts in a realm of their own whose one global is the window: no document, no DOM. */
function statementModule() {
  const window = vm.createContext({});
  window.window = window;
  for (const rel of ['js/format.js', 'js/statement-math.js']) {
    vm.runInContext(fs.readFileSync(path.join(WWW, rel), 'utf8'), window, { filename: rel });
  }
  assert.equal(vm.runInContext('typeof document', window), 'undefined');
  return { Statement: window.VoskReceiveStatement, Format: window.VoskReceiveFormat };
}

test('periods: the default is 30 local days with today, from ≤ to, real days only, local bounds', () => {
  const { Statement: P, Format: F } = statementModule();
  same(P.defaultPeriod(NOW), { from: '2024-03-01', to: '2024-03-30' });
  // 00:30 in Cairo is still the day before in UTC: the local day counts
  const justAfterMidnight = new Date(2024, 2, 30, 0, 30).getTime();
  same(P.defaultPeriod(justAfterMidnight), { from: '2024-03-01', to: '2024-03-30' });
  assert.equal(F.localDay(new Date(justAfterMidnight)), '2024-03-30');

  for (const [from, to, ok] of [
    ['2024-03-01', '2024-03-30', true],
    ['2024-03-30', '2024-03-30', true],
    ['2024-03-31', '2024-03-30', false],
    ['', '2024-03-30', false],
    ['2024-03-01', '', false],
    ['2024-02-30', '2024-03-01', false],
    ['30/03/2024', '2024-03-30', false],
  ]) assert.equal(P.periodOk(from, to), ok, `${from}..${to}`);

  const b = P.periodBounds('2024-03-01', '2024-03-30');
  assert.equal(b.start, new Date(2024, 2, 1, 0, 0, 0, 0).getTime());
  assert.equal(b.end, new Date(2024, 2, 30, 23, 59, 59, 0).getTime());
});

test('periods across a daylight-saving change: 30 calendar days, and the day\'s repeated last hour is in it', (t) => {
  // Santiago's clocks go back from 24:00 to 23:00 on 4 April 2026 and forward from 24:00 to
  // 01:00 on 6 September 2026
  process.env.TZ = 'America/Santiago';
  t.after(() => { process.env.TZ = 'Africa/Cairo'; });
  const P = statementModule().Statement;
  for (const [what, now, want] of [
    ['10 April 23:30, summer time in March', '2026-04-11T03:30:00Z', { from: '2026-03-12', to: '2026-04-10' }],
    ['10 September 00:30, winter time in August', '2026-09-10T03:30:00Z', { from: '2026-08-12', to: '2026-09-10' }],
    ['on the day the clocks go back, in the repeated hour', '2026-04-05T03:30:00Z', { from: '2026-03-06', to: '2026-04-04' }],
    ['the first hour of the day whose midnight was skipped', '2026-09-06T04:30:00Z', { from: '2026-08-08', to: '2026-09-06' }],
  ]) same(P.defaultPeriod(Date.parse(now)), want, what);

  // 23:30 on 4 April, the second time round, and the day's last whole second
  const repeated = entry(Date.parse('2026-04-05T03:30:00Z'), { receipt_no: 'repeated' });
  const lastSecond = entry(Date.parse('2026-04-05T03:59:59Z'), { receipt_no: 'last' });
  const nextDay = entry(Date.parse('2026-04-05T04:00:00Z'), { receipt_no: 'next' });
  same(P.deviceRows([nextDay, lastSecond, repeated], '2026-04-01', '2026-04-04').map((r) => [r.date, r.ref]),
    [['2026-04-04', 'repeated'], ['2026-04-04', 'last']]);
  same(P.periodBounds('2026-09-06', '2026-09-06'), { start: Date.parse('2026-09-06T04:00:00Z'), end: Date.parse('2026-09-07T02:59:59Z') });
});

test('device rows: oldest first, inside [from 00:00, to 23:59:59], a cash row after its receipt', () => {
  const P = statementModule().Statement;
  const at = (d, h, m = 0, s = 0, ms = 0) => new Date(2024, 2, d, h, m, s, ms).getTime();
  const first = entry(at(1, 0, 0, 0, 0), { receipt_no: 'A', amount: 100 });
  const before = entry(at(1, 0, 0, 0, 0) - 1, { receipt_no: 'before' });
  const withCash = entry(at(10, 9), { receipt_no: 'B', amount: '250.5', cash_paid: 500 });
  const last = entry(at(30, 23, 59, 59, 0), { receipt_no: '', item_name: null, amount: 'x', weight: 7 });
  const late = entry(at(30, 23, 59, 59, 500), { receipt_no: 'late' });
  const broken = { ...entry(at(5, 9)), received_at: 'soon' };
  // the history keeps newest first
  const rows = P.deviceRows([late, last, broken, withCash, first, before], '2024-03-01', '2024-03-30');
  same(rows.map((r) => [r.date, r.type, r.ref, r.details, r.debit, r.credit, r.local]), [
    ['2024-03-01', 'استلام (على الجهاز)', 'A', 'قمح · 1250.5 كجم', 0, 100, true],
    ['2024-03-10', 'استلام (على الجهاز)', 'B', 'قمح · 1250.5 كجم', 0, 250.5, true],
    ['2024-03-10', 'صرف نقدي (على الجهاز)', 'B', '', 500, 0, true],
    ['2024-03-30', 'استلام (على الجهاز)', '', ' · 7 كجم', 0, 0, true],
  ]);
  // a receipt stamped at 00:30 Cairo on the 1st is the 1st, not the UTC 29 Feb
  assert.equal(P.deviceRows([entry(at(1, 0, 30))], '2024-03-01', '2024-03-01')[0].date, '2024-03-01');
  // a receipt the server's statement already carries (its answer to the upload lost) is listed once, as the server's
  const held = P.serverRefs({ rows: [{ ref: 'B' }, { ref: null }, { ref: '' }, null] });
  same(Object.keys(held), ['B']);
  same(P.deviceRows([withCash, first], '2024-03-01', '2024-03-30', held).map((r) => r.ref), ['A']);
});

test('the view: server rows, then device rows on a running balance from the server closing', () => {
  const P = statementModule().Statement;
  const server = {
    opening: '900', closing: 1000.1, truncated: false,
    rows: [{ date: '2024-03-02', type: 'فاتورة مشتريات', ref: 'RC-1', details: 'قمح · 10 كجم', debit: 0, credit: 100.1, balance: 1000.1 }],
  };
  const dev = [
    { date: '2024-03-29', type: 'استلام (على الجهاز)', ref: 'X', details: '', debit: 0, credit: 0.105, balance: 0, local: true },
    { date: '2024-03-29', type: 'صرف نقدي (على الجهاز)', ref: 'X', details: '', debit: 50, credit: 0, balance: 0, local: true },
  ];
  const v = P.buildView(server, '2024-03-01', '2024-03-30', 'n', dev);
  same(v.rows.map((r) => [r.local, r.balance]), [[false, 1000.1], [true, 1000.21], [true, 950.21]]);
  assert.equal(v.opening, 900);
  assert.equal(v.closing, 950.21);
  assert.equal(v.totalCredit, 100.21); // totals add each row at its whole cents, as the running balance does
  assert.equal(v.totalDebit, 50);
  assert.equal(v.serverless, false);
  assert.equal(server.rows[0].local, undefined, 'the answer is not changed');

  const empty = P.buildView({ opening: 5, closing: 7, rows: [] }, '2024-03-01', '2024-03-30', 'n', []);
  same([empty.rows.length, empty.closing, empty.opening], [0, 7, 5]);

  const alone = P.buildView(null, '2024-03-01', '2024-03-30', 'n', dev);
  same([alone.serverless, alone.opening, alone.closing], [true, 0, -49.89]);
});

test('the running balance and the totals are whole cents: no float residue, no drift from row to row', async (t) => {
  const P = statementModule().Statement;
  const dev = (moves) => moves.map(([credit, debit], i) => ({
    date: '2024-03-29', type: credit ? 'استلام (على الجهاز)' : 'صرف نقدي (على الجهاز)', ref: 'X' + i, details: '', debit, credit, balance: 0, local: true,
  }));
  const cases = [
    {
      name: 'payouts of half a cent count at their whole cent in every row, as in the totals',
      stmt: null, moves: [[0, 0.125], [0, 0.125], [0.25, 0]],
      balances: [-0.13, -0.26, -0.01], debit: 0.26, credit: 0.25, closing: -0.01,
    },
    {
      name: 'ten credits of 0.10 settled by one payout of 1.00 close at exactly 0',
      stmt: null, moves: [...Array.from({ length: 10 }, () => [0.1, 0]), [0, 1]],
      balances: [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1, 0], debit: 1, credit: 1, closing: 0,
    },
    {
      name: 'a server closing with float residue starts the device rows at its cents',
      stmt: { opening: 0, closing: 0.1 + 0.2, rows: [] }, moves: [[0.01, 0], [0, 0.31]],
      balances: [0.31, 0], debit: 0.31, credit: 0.01, closing: 0,
    },
    {
      name: 'a server statement without device rows closes at its own closing in cents',
      stmt: { opening: 0, closing: 0.1 + 0.2, rows: [] }, moves: [],
      balances: [], debit: 0, credit: 0, closing: 0.3,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const v = P.buildView(c.stmt, '2024-03-01', '2024-03-30', 'n', dev(c.moves));
      same(v.rows.map((r) => r.balance), c.balances);
      same([v.totalDebit, v.totalCredit, v.closing], [c.debit, c.credit, c.closing]);
      assert.ok(v.rows.every((r) => !Object.is(r.balance, -0)) && !Object.is(v.closing, -0), 'no -0');
    });
  }
});

test('answers: what counts as a statement', () => {
  const P = statementModule().Statement;
  for (const [answer, ok] of [
    [{ success: true, data: { opening: 0, closing: 0, rows: [] } }, true],
    [{ data: null, opening: 0, closing: 0, rows: [] }, true],
    [{ opening: 0, closing: 0, rows: [] }, true],
    [{ data: { rows: 'none' } }, false],
    [{ data: { rows: [1] } }, false],
    [{ success: true }, false],
    [null, false],
    ['text', false],
  ]) assert.equal(P.statementOf(answer) !== null, ok, JSON.stringify(answer));

});
