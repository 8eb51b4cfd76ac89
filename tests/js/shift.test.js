'use strict';
// VoskReceiveShift: totals and expected cash, opening and closing with their storage
// failures, the queued shift rows, and shifts of other users on the same device.
process.env.TZ = 'Africa/Cairo';

const test = require('./helpers/bounded-test');
const assert = require('node:assert/strict');
const { loadPage, installFailingStorage } = require('./helpers/page');
const { installClock } = require('./helpers/api-env');
const { historyRow } = require('./helpers/history-rows');

const SESSION = 'vosk-receive-session-v1';
const HISTORY = 'vosk-receive-history-v1';
const TAG = 'vosk-receive-device-tag';
const SHIFT = 'vosk-receive-shift-v1';
const LAST = 'vosk-receive-last-shift-v1';
const PARKED = 'vosk-receive-parked-shifts-v1';
const OUTBOX = 'vosk-receive-shift-outbox-v1';

const BASE = 'https://acme.example/erp';
const NOW = new Date(2025, 2, 10, 9, 15, 0).getTime(); // 10 March 2025, 09:15 local

const userSession = (id, base = BASE + '/') => ({
  baseUrl: base,
  token: 't-' + id,
  user: { id, name: 'كاتب ' + id, email: 'u' + id + '@acme.example' },
});

function setup({ session = userSession(5), history, stored = {}, noUuid = false } = {}) {
  const w = loadPage(['js/api-store.js', 'js/api-catalog.js', 'js/answer-checks.js', 'js/api-client.js', 'js/local-history.js', 'js/receipt-numbers.js', 'js/receipt-journal.js', 'js/shift.js'], {
    beforeScripts(w) {
      w.localStorage.setItem(SESSION, JSON.stringify(session));
      w.localStorage.setItem(TAG, 'K7Q');
      if (history) w.localStorage.setItem(HISTORY, JSON.stringify(history));
      for (const [k, v] of Object.entries(stored)) w.localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
      if (noUuid) Object.defineProperty(w, 'crypto', { value: {}, configurable: true });
    },
  });
  const clock = installClock(w, NOW);
  const ls = w.localStorage;
  return {
    w,
    S: w.VoskReceiveShift,
    clock,
    login: (s) => ls.setItem(SESSION, JSON.stringify(s)),
    get: (k) => { const t = ls.getItem(k); return t == null ? null : JSON.parse(t); },
    queueTexts: () => JSON.parse(ls.getItem(OUTBOX) || '[]').map((r) => JSON.stringify(r)),
    snapshot() {
      const out = {};
      for (let i = 0; i < ls.length; i++) out[ls.key(i)] = ls.getItem(ls.key(i));
      return out;
    },
  };
}

const plain = (v) => JSON.parse(JSON.stringify(v));

const hrow = (id, shift, extra = {}) => historyRow(NOW, id, { receipt_no: 'RC-K7Q-250310-' + id, shift_client_id: shift, ...extra });

function shiftRecord(extra = {}) {
  return {
    client_request_id: 'S1',
    base: BASE,
    user_id: 5,
    user_name: 'كاتب 5',
    cash_box_id: 2,
    cash_box_name: 'الخزينة',
    store_id: 3,
    store_name: 'مخزن 1',
    opening_cash: 1500,
    opened_at: new Date(NOW - 7200000).toISOString(),
    device_tag: 'K7Q',
    ...extra,
  };
}

const OPEN_DATA = {
  user_id: 5, user_name: 'كاتب 5', cash_box_id: 2, cash_box_name: 'الخزينة',
  store_id: 3, store_name: 'مخزن 1', opening_cash: 1500,
};

// ---------------------------------------------------------------------------- totals

test('totals and expected cash', async (t) => {
  const cases = [
    {
      name: 'a shift without receipts expects its opening cash',
      rows: [], opening: 1500,
      want: { count: 0, weight: 0, amount: 0, cash: 0, pending: 0, expected: 1500 },
    },
    {
      name: 'sums, pending rows and the cash paid out of the drawer',
      rows: [
        { amount: 1150.25, cash_paid: 500, weight: 100, synced: true },
        { amount: 49.75, cash_paid: 0.5, weight: 4.5 },
        { amount: 0.1, cash_paid: 0.2, weight: 0.25, synced: 'true' },
      ],
      opening: 1000,
      want: { count: 3, weight: 104.75, amount: 1200.1, cash: 500.7, pending: 2, expected: 499.3 },
    },
    {
      name: 'each receipt counts as its own 2-decimal amount (rows stored with more decimals)',
      rows: [{ amount: 1.004 }, { amount: 1.004 }, { amount: 1.004 }, { amount: 8.575 }],
      opening: 0,
      // 3 × 1.00 + 8.57 (8.575 × 100 is 857.4999… in binary, as the receipt's own rounding)
      want: { count: 4, weight: 40, amount: 11.57, cash: 0, pending: 4, expected: 0 },
    },
    {
      name: 'each receipt\'s payout counts at its own whole cents, as the receipt\'s balance takes it',
      rows: [{ cash_paid: 0.125 }, { cash_paid: 0.125 }],
      opening: 1,
      // 0.13 + 0.13, not the rounded float sum 0.25
      want: { count: 2, weight: 20, amount: 230, cash: 0.26, pending: 2, expected: 0.74 },
    },
    {
      name: 'cents add without float residue',
      rows: Array.from({ length: 10 }, () => ({ amount: 0.1, cash_paid: 0.1 })),
      opening: 1,
      want: { count: 10, weight: 100, amount: 1, cash: 1, pending: 10, expected: 0 },
    },
    {
      name: 'weight is summed as it is, not rounded',
      rows: [{ weight: 0.0004 }, { weight: 0.0004 }],
      opening: 0,
      want: { count: 2, weight: 0.0008, amount: 230, cash: 0, pending: 2, expected: 0 },
    },
    {
      name: 'non-numeric fields count as 0',
      rows: [{ weight: 'abc', amount: null, cash_paid: undefined }, { weight: '2.5', amount: '10.10', cash_paid: '1e999' }],
      opening: 'x',
      want: { count: 2, weight: 2.5, amount: 10.1, cash: 0, pending: 2, expected: 0 },
    },
    {
      name: 'paying out more than the opening cash expects a negative drawer',
      rows: [{ cash_paid: 250.5 }], opening: 100,
      want: { count: 1, weight: 10, amount: 115, cash: 250.5, pending: 1, expected: -150.5 },
    },
    {
      name: 'a negative payout that rounds to zero is 0, not -0',
      rows: [{ cash_paid: -0.004 }], opening: 0,
      want: { count: 1, weight: 10, amount: 115, cash: 0, pending: 1, expected: 0 },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const history = c.rows.map((r, i) => hrow('r' + i, 'S1', r));
      // rows of other shifts, and without a shift, never count
      history.push(hrow('other', 'S2', { amount: 999 }), hrow('none', undefined, { amount: 999 }));
      const { S } = setup({ history });
      const got = S.totals(shiftRecord({ opening_cash: c.opening }));
      assert.deepEqual(plain(got), c.want);
      assert.ok(Object.is(got.cash, c.want.cash) && Object.is(got.expected, c.want.expected), 'no -0');
    });
  }
  await t.test('a shift without an id has no rows', () => {
    const { S } = setup({ history: [hrow('a', undefined), hrow('b', '')] });
    assert.equal(S.totals(shiftRecord({ client_request_id: '' })).count, 0);
    assert.equal(S.totals(shiftRecord({ client_request_id: undefined })).count, 0);
  });
});

// ---------------------------------------------------------------------------- open

test('open stores the record and queues its open state', () => {
  const { S, get, queueTexts } = setup({ stored: { [OUTBOX]: [{ client_request_id: 'older', closed_at: 'x' }] } });
  const rec = S.open({ ...OPEN_DATA, cash_box_id: '2', store_id: 'مخزن', opening_cash: 2.675 });
  assert.match(rec.client_request_id, /^[0-9a-f-]{36}$/);
  assert.deepEqual(Object.keys(rec), ['client_request_id', 'base', 'user_id', 'user_name', 'cash_box_id',
    'cash_box_name', 'store_id', 'store_name', 'opening_cash', 'opened_at', 'device_tag']);
  assert.deepEqual({ ...rec, client_request_id: '-' }, {
    client_request_id: '-', base: BASE, user_id: 5, user_name: 'كاتب 5', cash_box_id: 2,
    cash_box_name: 'الخزينة', store_id: 0, store_name: 'مخزن 1', opening_cash: 2.68,
    opened_at: new Date(NOW).toISOString(), device_tag: 'K7Q',
  });
  assert.deepEqual(get(SHIFT), plain(rec));
  assert.deepEqual(queueTexts(), [
    '{"client_request_id":"older","closed_at":"x"}',
    '{"client_request_id":"' + rec.client_request_id + '","cash_box_id":2,"opening_cash":2.68,' +
      '"opened_at":"' + rec.opened_at + '","closed_at":null,"counted_cash":null,"device_tag":"K7Q","notes":""}',
  ]);
  assert.deepEqual(plain(S.current(5)), plain(rec));
});

test('cash is rounded to 2 decimals with halves going up', async (t) => {
  const cases = [
    [1.005, 1], // 100.4999… in binary
    [2.675, 2.68],
    [-0.025, -0.02],
    [500.5, 500.5],
    ['12.5', 12.5],
    ['abc', 0],
    [null, 0],
    [Infinity, 0],
  ];
  for (const [given, want] of cases) {
    await t.test(String(given), () => {
      const { S } = setup();
      assert.equal(S.open({ ...OPEN_DATA, opening_cash: given }).opening_cash, want);
      assert.ok(Object.is(S.close(given).shift.counted_cash, want));
    });
  }
});

test('cash typed as text is read as the cash fields read it', () => {
  // Arabic-Indic digits, and the Arabic decimal separator or a comma as the point
  const { S } = setup();
  assert.equal(S.open({ ...OPEN_DATA, opening_cash: '٥٠٠٫٥' }).opening_cash, 500.5);
  assert.equal(S.close('۱۲۳,۴۵۶').shift.counted_cash, 123.46);
});

test('without the crypto UUID facility a shift id is "shift-", milliseconds, "-", base-36 digits', () => {
  const { S } = setup({ noUuid: true });
  assert.match(S.open(OPEN_DATA).client_request_id, new RegExp('^shift-' + NOW + '-[0-9a-z]+$'));
});

// ---------------------------------------------------------------------------- current

test('a stored shift is current only for its company address and user', async (t) => {
  const cases = [
    { name: 'same user', rec: {}, ask: 5, current: true },
    { name: 'user id given as text', rec: {}, ask: '5', current: true },
    { name: 'no user asked: the user is not compared', rec: {}, ask: null, current: true },
    { name: 'another user', rec: {}, ask: 6, current: false },
    { name: 'another company address', rec: { base: 'https://other.example' }, ask: 5, current: false },
    { name: 'address stored with trailing "/" as an earlier page did', rec: { base: BASE + '//' }, ask: 5, current: true },
    { name: 'a record without a user is not any user’s', rec: { user_id: null }, ask: 5, current: false },
    { name: 'not even user 0 (Number(null) is 0)', rec: { user_id: null }, ask: 0, current: false },
    { name: 'a record without a user, no user asked', rec: { user_id: null }, ask: null, current: true },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const rec = shiftRecord(c.rec);
      const { S } = setup({ stored: { [SHIFT]: rec } });
      assert.deepEqual(plain(S.current(c.ask)), c.current ? rec : null);
    });
  }
  await t.test('nothing or something unreadable stored', () => {
    assert.equal(setup().S.current(5), null);
    assert.equal(setup({ stored: { [SHIFT]: '{broken' } }).S.current(5), null);
    assert.equal(setup({ stored: { [SHIFT]: '[1,2]' } }).S.current(null), null);
  });
});

// ---------------------------------------------------------------------------- close

test('close queues the closed state in place of the open one and keeps the report', () => {
  const { w, S, get, queueTexts, clock } = setup({ stored: { [OUTBOX]: [{ client_request_id: 'older' }] } });
  const rec = S.open({ ...OPEN_DATA, opening_cash: 1000 });
  const id = rec.client_request_id;
  w.VoskReceiveHistory.add(hrow('a', id));
  w.VoskReceiveHistory.add(hrow('b', id, { amount: 200.5, cash_paid: 300, synced: true }));
  w.VoskReceiveHistory.add(hrow('c', 'S-other'));
  clock.advance(8 * 3600000);

  const last = S.close('950');
  const closedAt = new Date(NOW + 8 * 3600000).toISOString();
  assert.deepEqual(plain(last), {
    shift: { ...plain(rec), closed_at: closedAt, counted_cash: 950 },
    totals: { count: 2, weight: 20, amount: 315.5, cash: 300, pending: 1, expected: 700 },
  });
  assert.equal(get(SHIFT), null);
  assert.deepEqual(get(LAST), plain(last));
  assert.deepEqual(plain(S.lastClosed()), plain(last));
  assert.equal(S.current(5), null);
  // one row per shift: the closed state replaced the open one, at the end
  assert.deepEqual(queueTexts(), [
    '{"client_request_id":"older"}',
    '{"client_request_id":"' + id + '","cash_box_id":2,"opening_cash":1000,"opened_at":"' + rec.opened_at +
      '","closed_at":"' + closedAt + '","counted_cash":950,"device_tag":"K7Q","notes":""}',
  ]);
});

test('close with no current shift stores nothing and gives null', () => {
  const foreign = shiftRecord({ user_id: 9 });
  const { S, snapshot } = setup({ stored: { [SHIFT]: foreign } });
  const before = snapshot();
  assert.equal(S.close(100), null);
  assert.deepEqual(snapshot(), before);
});

test('the last closed shift is shown only under its company address', () => {
  const last = { shift: shiftRecord({ closed_at: new Date(NOW).toISOString(), counted_cash: 0 }), totals: {} };
  const s = setup({ stored: { [LAST]: last } });
  assert.deepEqual(plain(s.S.lastClosed()), last);
  s.login(userSession(6, BASE + '///')); // another user of the same company still sees it
  assert.deepEqual(plain(s.S.lastClosed()), last);
  s.login(userSession(5, 'https://other.example'));
  assert.equal(s.S.lastClosed(), null);
  assert.equal(setup({ stored: { [LAST]: '{"shift":null}' } }).S.lastClosed(), null);
});

// ---------------------------------------------------------------------------- storage failures

test('a refused write leaves storage as it was and reaches the caller in Arabic', async (t) => {
  const previousLast = { shift: shiftRecord({ client_request_id: 'S0', closed_at: 'x', counted_cash: 1 }), totals: {} };
  const queued = [{ client_request_id: 'S-other', closed_at: null }];
  const cases = [
    { op: 'open', fail: OUTBOX, label: 'طابور الورديات' },
    { op: 'open', fail: SHIFT, label: 'الوردية المفتوحة' },
    { op: 'open', fail: PARKED, label: 'ورديات مستخدمين آخرين', foreignOpen: true },
    { op: 'close', fail: OUTBOX, label: 'طابور الورديات' },
    // the closed state was already queued when the report's write is refused: it is taken back
    { op: 'close', fail: LAST, label: 'تقرير آخر وردية' },
    { op: 'close', fail: PARKED, label: 'ورديات مستخدمين آخرين', parkedOwn: true },
  ];
  for (const c of cases) {
    await t.test(c.op + ' with ' + c.fail + ' refused', () => {
      const own = shiftRecord();
      const stored = { [OUTBOX]: queued, [LAST]: previousLast };
      if (c.op === 'close') {
        stored[OUTBOX] = queued.concat([{ client_request_id: 'S1', closed_at: null }]);
        if (c.parkedOwn) {
          stored[SHIFT] = shiftRecord({ client_request_id: 'S9', user_id: 9 });
          stored[PARKED] = [own, shiftRecord({ client_request_id: 'S8', user_id: 8 })];
        } else stored[SHIFT] = own;
      }
      if (c.foreignOpen) stored[SHIFT] = shiftRecord({ client_request_id: 'S9', user_id: 9 });
      const s = setup({ stored });
      const storageFull = installFailingStorage(s.w);
      const before = s.snapshot();
      storageFull.fail(c.fail);

      const run = () => (c.op === 'open' ? s.S.open(OPEN_DATA) : s.S.close(1500));
      const prefix = c.op === 'open' ? 'لم يتم فتح الوردية' : 'لم يتم تقفيل الوردية';
      assert.throws(run, (e) => {
        assert.equal(e.message, prefix + ' — تعذّر الحفظ على الجهاز (' + c.label + ') — مساحة التخزين على الجهاز ممتلئة');
        assert.equal(e.quotaExceeded, true);
        return true;
      });
      assert.deepEqual(s.snapshot(), before);

      // once there is room again the same step succeeds
      storageFull.heal();
      const out = run();
      if (c.op === 'open') assert.equal(s.S.current(5).client_request_id, out.client_request_id);
      else {
        assert.equal(out.shift.client_request_id, 'S1');
        assert.equal(s.S.current(5), null);
        assert.deepEqual(s.get(LAST), plain(out));
      }
    });
  }
});

test('without the API client nothing is opened and the caller is told', () => {
  const { w, S, snapshot } = setup();
  const before = snapshot();
  w.VoskReceiveApi.upsertShiftOutbox = undefined;
  assert.throws(() => S.open(OPEN_DATA), { message: 'لم يتم فتح الوردية — طابور الورديات غير متاح' });
  assert.deepEqual(snapshot(), before);
});

// ---------------------------------------------------------------------------- shared station

test('a shift left open by another user is kept and can still be closed by that user', () => {
  const s = setup({ session: userSession(5) });
  const a = s.S.open({ ...OPEN_DATA, user_name: 'أ' });

  s.login(userSession(6));
  assert.equal(s.S.current(6), null, 'A’s shift is not B’s');
  const b = s.S.open({ ...OPEN_DATA, user_id: 6, user_name: 'ب' });
  assert.equal(s.S.current(6).client_request_id, b.client_request_id);
  assert.deepEqual(s.get(PARKED), [plain(a)]);

  s.login(userSession(5));
  assert.equal(s.S.current(5).client_request_id, a.client_request_id);
  const lastA = s.S.close(1500);
  assert.equal(lastA.shift.client_request_id, a.client_request_id);
  assert.equal(s.get(PARKED), null);
  assert.equal(s.get(SHIFT).client_request_id, b.client_request_id, 'B’s shift untouched');

  s.login(userSession(6));
  assert.equal(s.S.close(1500).shift.client_request_id, b.client_request_id);
  assert.equal(s.get(SHIFT), null);
  const closedIds = s.queueTexts().map((t) => JSON.parse(t)).filter((r) => r.closed_at).map((r) => r.client_request_id);
  assert.deepEqual(closedIds, [a.client_request_id, b.client_request_id]);
});
