'use strict';
// VoskReceiveHistory: pruning, upload marks, pending balances, day windows, the device tag
// and receipt numbers. Days follow the local calendar, so a zone with daylight saving is set.
process.env.TZ = 'Africa/Cairo';

const test = require('node:test');
const assert = require('node:assert/strict');
const { installFailingStorage } = require('./helpers/page');
const { apiWindow, installClock } = require('./helpers/api-env');
const { historyRow } = require('./helpers/history-rows');

const HISTORY = 'vosk-receive-history-v1';
const SEQ = 'vosk-receive-receipt-seq-v1';
const TAG = 'vosk-receive-device-tag';
const DAY = 86400000;
const NOW = new Date(2025, 2, 10, 14, 30, 0).getTime(); // 10 March 2025, 14:30 local

const plain = (v) => JSON.parse(JSON.stringify(v));

let lastWindow = null;
/* What the last window set up holds under a key. */
function setupWindowItem(h, key) {
  return lastWindow.localStorage.getItem(key);
}

function setup({ history, now = NOW, tag = 'K7Q', extra = {} } = {}) {
  const w = apiWindow({
    scripts: ['js/api-store.js', 'js/api-catalog.js', 'js/answer-checks.js', 'js/api-client.js', 'js/local-history.js', 'js/receipt-numbers.js'],
    before(w) {
      if (history) w.localStorage.setItem(HISTORY, JSON.stringify(history));
      for (const [k, v] of Object.entries(extra)) if (v !== null) w.localStorage.setItem(k, v);
      if (tag) w.localStorage.setItem(TAG, tag);
    },
  });
  const clock = installClock(w, now);
  lastWindow = w;
  const writes = [];
  const proto = Object.getPrototypeOf(w.localStorage);
  const set = proto.setItem;
  proto.setItem = function (k, v) { writes.push(k); return set.call(this, k, v); };
  return { w, h: w.VoskReceiveHistory, clock, writes, stored: () => storedHistory(w) };
}

// The history's rows as stored: the head key, then the parts it lists, newest first.
const PARTS = 'vosk-receive-history-parts-v1';
function storedHistory(w) {
  const parts = JSON.parse(w.localStorage.getItem(PARTS) || '[]');
  return [HISTORY, ...parts.map((n) => `${HISTORY}.${n}`)].flatMap((k) => JSON.parse(w.localStorage.getItem(k) || '[]'));
}

const row = (id, extra) => historyRow(NOW, id, extra);

function dayCode(ms) {
  const d = new Date(ms);
  const p = (n) => String(n).padStart(2, '0');
  return p(d.getFullYear() % 100) + p(d.getMonth() + 1) + p(d.getDate());
}

// ---------------------------------------------------------------------------- rows

test('add puts the row first with both marks false unless the entry gives them', () => {
  const { h, stored } = setup({ history: [row('old')] });
  const entry = row('a');
  delete entry.synced;
  delete entry.balance_included;
  h.add(entry);
  h.add({ ...entry, client_request_id: 'b', synced: true });
  const list = stored();
  assert.deepEqual(list.map((r) => r.client_request_id), ['b', 'a', 'old']);
  assert.deepEqual([list[0].synced, list[0].balance_included], [true, false]);
  assert.deepEqual([list[1].synced, list[1].balance_included], [false, false]);
  assert.deepEqual(plain(h.load()), list);
});

test('pruning keeps the rows of the 15 newest days the history holds, and every row not yet in the server balance', () => {
  // rows in the balance on 15 days (today and the 14 before), and on the 16th day back the cases
  const at = (days, ms = 0) => new Date(NOW - days * DAY - ms).toISOString();
  const recent = Array.from({ length: 15 }, (_, k) => row(`day-${k}`, { synced: true, balance_included: true, received_at: at(k) }));
  const cases = [
    ['unsynced, 16th day', { synced: false, balance_included: false, received_at: at(15) }, true],
    ['synced, outside the balance, 16th day', { synced: true, balance_included: false, received_at: at(15) }, true],
    ['in the balance, 16th day', { synced: true, balance_included: true, received_at: at(15) }, false],
    ['in the balance, 20th day', { synced: true, balance_included: true, received_at: at(19) }, false],
    ['in the balance, the 15th day at its first hour', { synced: true, balance_included: true, received_at: new Date(new Date(NOW - 14 * DAY).setHours(0, 0, 1, 0)).toISOString() }, true],
    ['earlier version, synced, 16th day', { synced: true, balance_included: undefined, received_at: at(15) }, false],
    ['earlier version, unsynced, 16th day', { synced: false, balance_included: undefined, received_at: at(15) }, true],
    ['unreadable time', { synced: true, balance_included: true, received_at: 'غير معروف' }, true],
    ['no time', { synced: true, balance_included: true, received_at: undefined }, true],
  ];
  const { h, stored } = setup({ history: recent.concat(cases.map(([name, extra]) => row(name, extra))) });
  h.add(row('new'));
  const kept = new Set(stored().map((r) => r.client_request_id));
  for (const [name, , keep] of cases) assert.equal(kept.has(name), keep, name);
  for (const r of recent) assert.ok(kept.has(r.client_request_id), r.client_request_id);
});

test('a clock set weeks ahead for a while and then right: the day it comes back to keeps its rows and its numbers', () => {
  const { h, clock, stored } = setup();
  const today = dayCode(NOW);
  for (const id of ['a', 'c']) h.add(row(id, { receipt_no: h.takeReceiptNo(), received_at: new Date(clock.now).toISOString(), amount: 192.5 }));
  h.markSyncedFromOutbox([]);
  h.markBalanceIncluded(h.syncedIds());
  // 20 days ahead: a receipt there, uploaded
  clock.set(NOW + 20 * DAY);
  h.add(row('ahead', { receipt_no: h.takeReceiptNo(), received_at: new Date(clock.now).toISOString() }));
  h.markSyncedFromOutbox([]);
  h.markBalanceIncluded(h.syncedIds());
  // the clock is set right: the day's receipts are still there, and its numbering goes on
  clock.set(NOW + 60000);
  assert.deepEqual(plain(h.today(null).map((r) => r.client_request_id).filter((id) => id !== 'ahead')), ['c', 'a']);
  assert.equal(h.peekReceiptNo(), `RC-K7Q-${today}-0003`);
  // even once the history no longer holds that day's rows: the day's record carries its last number
  const keep = (k) => [k, setupWindowItem(h, k)];
  const again = setup({
    history: stored().filter((r) => !['a', 'c'].includes(r.client_request_id)),
    now: NOW + 60000,
    extra: Object.fromEntries([keep(SEQ), keep('vosk-receive-receipt-days-v1')]),
  });
  assert.equal(again.h.takeReceiptNo(), `RC-K7Q-${today}-0003`);
});

test('the 3001st row drops the oldest, uploaded or not', () => {
  const history = Array.from({ length: 3000 }, (_, i) => row(`r${3000 - i}`));
  const { h, stored } = setup({ history });
  h.add(row('r3001'));
  const list = stored();
  assert.equal(list.length, 3000);
  assert.equal(list[0].client_request_id, 'r3001');
  assert.equal(list[2999].client_request_id, 'r2');
});

test('a save writes the newest rows only, a mark the pieces it changes, and a whole history of an older device is split', () => {
  // 200 rows stored whole under the history key, as every device before the pieces has them
  const history = Array.from({ length: 200 }, (_, i) => row(`r${200 - i}`));
  const { w, h, writes, stored } = setup({ history });
  const sizes = [];
  const proto = Object.getPrototypeOf(w.localStorage);
  const set = proto.setItem;
  proto.setItem = function (k, v) { sizes.push([k, v.length]); return set.call(this, k, v); };
  const rowChars = JSON.stringify(row('r1')).length;
  const part = (n) => `${HISTORY}.${n}`;
  const first = (key) => JSON.parse(w.localStorage.getItem(key))[0].client_request_id;
  let added = 0;
  const save = (id) => { h.add(row(id)); added++; };

  const cases = [
    // the oldest rows go a part at a time, each listed before the head no longer holds them
    ['the first save', () => save('n1'), [part(1), PARTS, HISTORY]],
    ['the next two', () => { save('n2'); save('n3'); }, [part(2), PARTS, HISTORY, part(3), PARTS, HISTORY]],
    ['a save', () => save('n4'), [HISTORY]],
    ['saves up to twice PART_ROWS rows in the head', () => { while (JSON.parse(w.localStorage.getItem(HISTORY)).length < 2 * h.PART_ROWS) save(`n${added + 1}`); }, null],
    ['one more', () => save('m'), [part(4), PARTS, HISTORY]],
    ['a row of the oldest part uploaded', () => h.markSyncedFromOutbox(h.load().filter((r) => r.client_request_id !== 'r5')), [part(1)]],
    ['a row of the newest part and one of the head in the balance', () => h.markBalanceIncluded(['m', first(part(4))]), [part(4), HISTORY]],
  ];
  for (const [what, act, keys] of cases) {
    writes.length = 0;
    sizes.length = 0;
    act();
    if (keys) assert.deepEqual(writes, keys, what);
    if (what === 'a save') {
      // bounded by the head's rows, not by the history's
      assert.ok(sizes.every(([, n]) => n < (2 * h.PART_ROWS + 1) * rowChars), `${what}: ${JSON.stringify(sizes)}`);
    }
  }
  const ids = stored().map((r) => r.client_request_id);
  assert.equal(ids.length, 200 + added);
  assert.equal(new Set(ids).size, ids.length);
  assert.deepEqual(ids.slice(0, 2), ['m', `n${added - 1}`]);
  assert.deepEqual(ids.slice(-2), ['r2', 'r1']);
  assert.deepEqual(plain(h.load().map((r) => r.client_request_id)), ids);
  assert.equal(h.load().find((r) => r.client_request_id === 'r5').synced, true);

  // a stop between two writes leaves rows in two pieces: they count once, and the next
  // change stores them once
  const net = h.pendingNetFor(7, 'pull');
  const head = JSON.parse(w.localStorage.getItem(HISTORY));
  w.localStorage.setItem(HISTORY, JSON.stringify([...head, ...JSON.parse(w.localStorage.getItem(part(1)))]));
  assert.equal(h.load().length, ids.length);
  assert.equal(h.pendingNetFor(7, 'pull'), net);
  h.add(row('after'));
  assert.equal(new Set(stored().map((r) => r.client_request_id)).size, stored().length);
  assert.equal(stored().length, ids.length + 1);

  // pruning that empties a part removes it and its place in the list
  const r = setup({
    history: Array.from({ length: 2999 }, (_, i) => row(`x${2999 - i}`)),
    extra: { [PARTS]: '[1]', [part(1)]: JSON.stringify([row('x0')]) },
  });
  r.h.add(row('y'));
  assert.equal(r.w.localStorage.getItem(part(1)), null);
  assert.deepEqual(JSON.parse(r.w.localStorage.getItem(PARTS)), [2]);
  assert.equal(r.stored().length, 3000);
  assert.ok(!r.stored().some((x) => x.client_request_id === 'x0'));

  // no room for a new part: the head keeps its rows and the save is stored
  const full = setup({ history: Array.from({ length: 150 }, (_, i) => row(`z${150 - i}`)) });
  const fullProto = Object.getPrototypeOf(full.w.localStorage);
  const fullSet = fullProto.setItem;
  fullProto.setItem = function (k, v) {
    if (k.startsWith(`${HISTORY}.`)) throw new full.w.DOMException('The quota has been exceeded.', 'QuotaExceededError');
    return fullSet.call(this, k, v);
  };
  full.h.add(row('z151'));
  assert.equal(JSON.parse(full.w.localStorage.getItem(HISTORY)).length, 151);
  assert.equal(full.w.localStorage.getItem(PARTS), null);
  assert.equal(full.h.load()[0].client_request_id, 'z151');
});

test('the supplier window counts local calendar days, also across a daylight-saving change', () => {
  // Cairo moved its clocks forward at midnight between 25 and 26 April 2024.
  const now = new Date(2024, 4, 3, 12, 0, 0).getTime();
  const at = (d, h, m) => new Date(2024, 3, d, h, m).toISOString();
  const { h } = setup({
    now,
    history: [row('before', { received_at: at(23, 23, 30) }), row('first', { received_at: at(24, 0, 30) }), row('other', { supplier_id: 8, received_at: at(30, 9, 0) })],
  });
  assert.deepEqual(plain(h.forSupplier(7, 10).map((r) => r.client_request_id)), ['first']);
  assert.deepEqual(plain(h.forSupplier('7', 11).map((r) => r.client_request_id)), ['before', 'first']);
});

test('pruning never drops the receipts of a shift still open on the device', () => {
  const old = new Date(NOW - 20 * DAY).toISOString();
  const done = { synced: true, balance_included: true };
  // 3,000 rows: 2,990 of closed shifts, ten old ones of the open shift and of a shift kept aside.
  const history = Array.from({ length: 2990 }, (_, i) => row(`c${2990 - i}`, { ...done, shift_client_id: 'CLOSED' }));
  for (let i = 0; i < 5; i++) history.push(row(`open${i}`, { ...done, received_at: old, shift_client_id: 'OPEN' }));
  for (let i = 0; i < 5; i++) history.push(row(`parked${i}`, { ...done, received_at: old, shift_client_id: 'PARKED' }));
  const { w, h, stored } = setup({ history });
  w.localStorage.setItem('vosk-receive-shift-v1', JSON.stringify({ client_request_id: 'OPEN', opened_at: old }));
  w.localStorage.setItem('vosk-receive-parked-shifts-v1', JSON.stringify([{ client_request_id: 'PARKED', opened_at: old }]));
  h.add(row('new', { shift_client_id: 'OPEN' }));
  const ids = stored().map((r) => r.client_request_id);
  assert.equal(ids.length, 3000);
  for (let i = 0; i < 5; i++) assert.ok(ids.includes(`open${i}`) && ids.includes(`parked${i}`), `shift rows ${i}`);
  // The cap takes the oldest rows of closed shifts instead.
  assert.ok(!ids.includes('c1') && ids.includes('c2990'));
  assert.equal(h.forShift('OPEN').length, 6);
});

test('upload marks: rows still waiting stay unsynced; writes only when a row changed', () => {
  const old = new Date(NOW - 20 * DAY).toISOString();
  const { h, stored, writes } = setup({
    history: [row('queued'), row('rejected'), row('sent'), row('oldDone', { synced: true, balance_included: false, received_at: old })],
  });
  h.markSyncedFromOutbox([{ client_request_id: 'queued' }, { client_request_id: 'rejected', reject_message: 'م' }]);
  assert.deepEqual(stored().map((r) => [r.client_request_id, r.synced]), [['queued', false], ['rejected', false], ['sent', true], ['oldDone', true]]);
  assert.deepEqual(plain(h.syncedIds()), ['sent', 'oldDone']);

  writes.length = 0;
  h.markSyncedFromOutbox([{ client_request_id: 'queued' }, { client_request_id: 'rejected' }]);
  h.markBalanceIncluded(['queued-but-unknown']);
  assert.deepEqual(writes, []);

  h.markBalanceIncluded(h.syncedIds());
  // in the balance now, but the history holds rows of two days only: nothing is pruned
  assert.deepEqual(stored().map((r) => [r.client_request_id, r.balance_included]),
    [['queued', false], ['rejected', false], ['sent', true], ['oldDone', true]]);
  writes.length = 0;
  h.markBalanceIncluded(['sent']);
  assert.deepEqual(writes, []);
});

test('pending net per supplier by mode', () => {
  const history = [
    row('a', { supplier_id: 7, amount: 100, cash_paid: 30, synced: false, balance_included: false }),
    row('b', { supplier_id: '7', amount: 50, cash_paid: 0, synced: true, balance_included: false }),
    row('c', { supplier_id: 7, amount: 40, cash_paid: 0, synced: true, balance_included: true }),
    row('d', { supplier_id: 7, amount: 20, cash_paid: 0, synced: true, balance_included: undefined }),
    row('e', { supplier_id: 7, amount: 8, cash_paid: 0, synced: false, balance_included: undefined }),
    row('f', { supplier_id: 7, amount: 'x', cash_paid: null, synced: false }),
    row('g', { supplier_id: 8, amount: 10, cash_paid: 25, synced: false }),
    row('h', { supplier_id: 'local:S1', amount: 12, cash_paid: 2, synced: false }),
  ];
  const { h } = setup({ history });
  const cases = [
    [7, 'pull', 70 + 50 + 8],
    ['7', 'pull', 128],
    [7, 'live', 70 + 8],
    [8, 'pull', -15],
    [8, 'live', -15],
    ['local:S1', 'pull', 10],
    [99, 'pull', 0],
  ];
  for (const [id, mode, net] of cases) assert.equal(h.pendingNetFor(id, mode), net, `${id} ${mode}`);

  // every supplier's net in one read gives the same figures, and sees each change of the history
  for (const mode of ['pull', 'live']) {
    const all = h.pendingNets(mode);
    for (const [id, m, net] of cases) if (m === mode) assert.equal(all[String(id)] || 0, net, `all ${id} ${mode}`);
  }
  h.pendingNets('pull').x = 1; // a caller's change stays its own
  assert.equal(h.pendingNets('pull').x, undefined);
  h.add(row('i', { supplier_id: 8, amount: 5, cash_paid: 0 }));
  assert.equal(h.pendingNets('pull')['8'], -10);
  assert.equal(h.pendingNets('live')['8'], -10);
  // a row held in the balance this run shows (a download it could not keep) is no longer pending
  h.includeInShownBalance(['i']);
  assert.equal(h.pendingNetFor(8, 'pull'), h.pendingNets('pull')['8'] || 0);
  assert.equal(h.pendingNets('pull')['8'] || 0, -15);
});

test('day windows follow the local calendar', () => {
  const midnight = new Date(2025, 2, 10).getTime();
  const history = [
    row('now', { received_at: new Date(NOW).toISOString(), user_id: 5 }),
    row('midnight', { received_at: new Date(midnight).toISOString(), user_id: 6 }),
    row('noUser', { received_at: new Date(midnight + 1000).toISOString(), user_id: null }),
    row('yesterdayLate', { received_at: new Date(midnight - 1).toISOString(), user_id: 5 }),
    row('nineDaysAgo', { received_at: new Date(2025, 2, 1, 0, 0, 0).toISOString() }),
    row('tenDaysAgo', { received_at: new Date(2025, 1, 28, 23, 59, 59).toISOString() }),
    row('unreadable', { received_at: 'x' }),
    row('other', { supplier_id: 8 }),
  ];
  const { h } = setup({ history });
  const ids = (list) => plain(list.map((r) => r.client_request_id));
  assert.deepEqual(ids(h.today(null)), ['now', 'midnight', 'noUser', 'other']);
  assert.deepEqual(ids(h.today(0)), ids(h.today(null)));
  assert.deepEqual(ids(h.today('')), ids(h.today(null)));
  assert.deepEqual(ids(h.today(5)), ['now', 'noUser', 'other']);
  assert.deepEqual(ids(h.today('6')), ['midnight', 'noUser']);

  assert.deepEqual(ids(h.forSupplier(7, 10)), ['now', 'midnight', 'noUser', 'yesterdayLate', 'nineDaysAgo']);
  assert.deepEqual(ids(h.forSupplier('7', 2)), ['now', 'midnight', 'noUser', 'yesterdayLate']);
  for (const days of [1, 0, -3, NaN, undefined]) assert.deepEqual(ids(h.forSupplier(7, days)), ['now', 'midnight', 'noUser'], String(days));
});

test('supplier and shift lists', () => {
  const { h } = setup({
    history: [
      row('a', { synced: false }), row('b', { synced: true }), row('c', { supplier_id: 8 }),
      row('d', { shift_client_id: '' }), row('e', { shift_client_id: undefined }), row('f', { shift_client_id: 'SH2' }),
    ],
  });
  assert.deepEqual(plain(h.unsyncedForSupplier('7').map((r) => r.client_request_id)), ['a', 'd', 'e', 'f']);
  assert.deepEqual(plain(h.forShift('SH2').map((r) => r.client_request_id)), ['f']);
  assert.deepEqual(plain(h.forShift('')), []);
  assert.deepEqual(plain(h.forShift(null)), []);
});

test('remapSupplier gives the server id, keeps "جديد" without a code and never prunes', () => {
  const old = new Date(NOW - 30 * DAY).toISOString();
  const local = { supplier_id: 'local:S1', supplier_code: 'جديد' };
  const { h, stored, writes } = setup({
    history: [row('a', local), row('b', { ...local, synced: true, balance_included: true, received_at: old }), row('c')],
  });
  h.remapSupplier('local:S1', 900, '');
  assert.deepEqual(stored().map((r) => [r.client_request_id, r.supplier_id, r.supplier_code]), [['a', 900, 'جديد'], ['b', 900, 'جديد'], ['c', 7, '1007']]);
  writes.length = 0;
  h.remapSupplier('local:S1', 900, '2900');
  h.remapSupplier('local:S9', null, 'x');
  assert.deepEqual(writes, []);
  h.remapSupplier(900, 901, 2901);
  assert.deepEqual(stored().map((r) => r.supplier_code), ['2901', '2901', '1007']);
});

test('a refused history write reaches the caller and leaves the list', () => {
  const { w, h } = setup({ history: [row('old')] });
  const before = w.localStorage.getItem(HISTORY);
  installFailingStorage(w).fail(HISTORY);
  assert.throws(() => h.add(row('new')), {
    name: 'StorageWriteError',
    message: 'تعذّر الحفظ على الجهاز (السجل المحلي) — مساحة التخزين على الجهاز ممتلئة',
  });
  assert.equal(w.localStorage.getItem(HISTORY), before);
});

test('what the history reads never differs from what is stored, whoever wrote it and whatever failed', () => {
  // an older device's text: spaces, rows without balance_included, a row that is not an object
  const older = ' [ ' + [JSON.stringify(row('o1', { balance_included: undefined, synced: true })), 'null',
    JSON.stringify(row('o2', { supplier_id: 'local:S1', supplier_code: 'جديد' }))].join(' , ') + ' ] ';
  const { w, h, clock } = setup();
  w.localStorage.setItem(HISTORY, older);
  const full = installFailingStorage(w);
  let nowMs = NOW;
  const steps = [
    ['an older device\'s text, as it is', () => {}],
    ['a save', () => h.add(row('a', { receipt_no: `RC-K7Q-${dayCode(NOW)}-0007` }))],
    ['an upload\'s marks', () => h.markSyncedFromOutbox([{ client_request_id: 'a' }])],
    ['the balances', () => h.markBalanceIncluded(['o2'])],
    ['a created supplier', () => h.remapSupplier('local:S1', 900, 2900)],
    ['a write from outside', () => w.localStorage.setItem(HISTORY, JSON.stringify([row('x', { receipt_no: `RC-K7Q-${dayCode(NOW)}-0009` }), ...JSON.parse(w.localStorage.getItem(HISTORY))]))],
    ['a save after it', () => h.add(row('b'))],
    ['a save that the full storage refuses', () => {
      full.fail(HISTORY);
      assert.throws(() => h.add(row('refused', { receipt_no: `RC-K7Q-${dayCode(NOW)}-0042` })), { name: 'StorageWriteError' });
      assert.throws(() => h.markSyncedFromOutbox([]), { name: 'StorageWriteError' });
      full.heal();
    }],
    ['a day later', () => { nowMs = NOW + DAY; clock.set(nowMs); }],
    ['the rows read are copies', () => {
      h.load()[0].amount = 1;
      h.today(5).forEach((r) => { r.synced = 'changed'; });
      h.forShift('SH1').forEach((r) => { r.shift_client_id = 'changed'; });
    }],
  ];
  for (const [name, step] of steps) {
    step();
    const text = w.localStorage.getItem(HISTORY);
    const stored = JSON.parse(text);
    assert.deepEqual(plain(h.load()), stored, name);
    const ids = (rows) => rows.map((r) => r.client_request_id);
    assert.deepEqual(ids(plain(h.forShift('SH1'))), ids(stored.filter((r) => r && r.shift_client_id === 'SH1')), name);
    assert.deepEqual(plain(h.syncedIds()), ids(stored.filter((r) => r && r.synced === true)), name);
    const prefix = `RC-K7Q-${dayCode(nowMs)}-`;
    const seq = Math.max(0, ...stored.filter((r) => r && r.receipt_no.startsWith(prefix)).map((r) => Number(r.receipt_no.slice(-4))));
    assert.equal(h.peekReceiptNo(), prefix + String(seq + 1).padStart(4, '0'), name);
    // written here, the text is JSON.stringify's, as before
    if (name !== 'an older device\'s text, as it is') assert.equal(text, JSON.stringify(stored), name);
  }
  assert.deepEqual(plain(h.load()).map((r) => r && r.client_request_id), ['b', 'x', 'a', 'o1', null, 'o2']);
});

// ---------------------------------------------------------------------------- numbers

test('device tag: three characters of the alphabet, made once, new only when removed', () => {
  const { w, h } = setup({ tag: null });
  const tag = h.deviceTag();
  assert.match(tag, /^[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{3}$/);
  assert.equal(w.localStorage.getItem(TAG), tag);
  assert.equal(h.deviceTag(), tag);
  const taken = h.takeReceiptNo();
  assert.ok(taken.startsWith(`RC-${tag}-`));

  w.localStorage.removeItem(TAG);
  const next = h.deviceTag();
  assert.match(next, /^[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{3}$/);
  assert.equal(w.localStorage.getItem(TAG), next);
});

test('receipt numbers: peek shows the next, take reserves it, a new day starts at 0001', () => {
  const { w, h, clock } = setup();
  const today = dayCode(NOW);
  assert.equal(h.peekReceiptNo(), `RC-K7Q-${today}-0001`);
  assert.equal(h.peekReceiptNo(), `RC-K7Q-${today}-0001`);
  assert.equal(w.localStorage.getItem(SEQ), null, 'a peek stores nothing');
  assert.equal(h.takeReceiptNo(), `RC-K7Q-${today}-0001`);
  assert.equal(h.takeReceiptNo(), `RC-K7Q-${today}-0002`);
  assert.deepEqual(JSON.parse(w.localStorage.getItem(SEQ)), { day: today, seq: 2 });
  const shown = h.peekReceiptNo();

  clock.set(new Date(2025, 2, 11, 0, 0, 1).getTime());
  const tomorrow = dayCode(clock.now);
  assert.notEqual(shown, `RC-K7Q-${tomorrow}-0001`);
  assert.equal(h.takeReceiptNo(), `RC-K7Q-${tomorrow}-0001`);

  w.localStorage.setItem(SEQ, JSON.stringify({ day: tomorrow, seq: 9999 }));
  assert.equal(h.takeReceiptNo(), `RC-K7Q-${tomorrow}-10000`);
});

test('receipt numbers never repeat after the clock was set back or the counter was lost', () => {
  const today = dayCode(NOW);
  const tomorrowMs = new Date(2025, 2, 11, 9, 0).getTime();
  const saved = (no) => row(no, { receipt_no: no });
  const cases = [
    {
      name: 'clock was a day ahead, then set back',
      seq: { day: dayCode(tomorrowMs), seq: 3 },
      history: [saved(`RC-K7Q-${dayCode(tomorrowMs)}-0003`), saved(`RC-K7Q-${today}-0041`), saved(`RC-K7Q-${today}-0007`)],
      next: `RC-K7Q-${today}-0042`,
    },
    { name: 'counter unreadable', raw: '{broken', history: [saved(`RC-K7Q-${today}-0012`)], next: `RC-K7Q-${today}-0013` },
    { name: 'counter removed', history: [saved(`RC-K7Q-${today}-0005`)], next: `RC-K7Q-${today}-0006` },
    { name: 'counter behind the history', seq: { day: today, seq: 2 }, history: [saved(`RC-K7Q-${today}-0009`)], next: `RC-K7Q-${today}-0010` },
    { name: 'counter ahead of the history', seq: { day: today, seq: 20 }, history: [saved(`RC-K7Q-${today}-0009`)], next: `RC-K7Q-${today}-0021` },
    {
      name: 'other tags, other days and odd numbers do not count',
      history: [saved(`RC-ZZZ-${today}-0099`), saved(`RC-K7Q-${dayCode(NOW - DAY)}-0050`), saved(`RC-K7Q-${today}-00x9`), row('n', { receipt_no: null })],
      next: `RC-K7Q-${today}-0001`,
    },
  ];
  for (const c of cases) {
    const { w, h } = setup({ history: c.history });
    if (c.seq) w.localStorage.setItem(SEQ, JSON.stringify(c.seq));
    if (c.raw) w.localStorage.setItem(SEQ, c.raw);
    assert.equal(h.peekReceiptNo(), c.next, c.name);
    assert.equal(h.takeReceiptNo(), c.next, c.name);
  }
});

test('a day\'s highest number outlives the history: a clock set back onto a day whose rows are gone goes on after its last number', () => {
  const DAYS = 'vosk-receive-receipt-days-v1';
  const first = setup();
  for (let i = 0; i < 7; i++) first.h.takeReceiptNo();
  // a number of two days before, found in a durable copy, and the next day's first number
  first.h.noteReceiptNo(`RC-K7Q-${dayCode(NOW - 2 * DAY)}-0030`);
  first.clock.set(NOW + DAY);
  assert.equal(first.h.takeReceiptNo(), `RC-K7Q-${dayCode(NOW + DAY)}-0001`);
  const kept = { [SEQ]: first.w.localStorage.getItem(SEQ), [DAYS]: first.w.localStorage.getItem(DAYS) };
  // a later start: the history holds none of those days (pruned), and the clock is set back
  const cases = [
    ['the day the counter moved on from', NOW, '0008'],
    ['a day known only from a durable copy', NOW - 2 * DAY, '0031'],
    ['the counter\'s own day', NOW + DAY, '0002'],
    ['a day of no number', NOW - DAY, '0001'],
  ];
  for (const [name, at, next] of cases) {
    const { h } = setup({ history: [], now: at, extra: kept });
    assert.equal(h.load().length, 0);
    assert.equal(h.takeReceiptNo(), `RC-K7Q-${dayCode(at)}-${next}`, name);
  }
  // a counter that storage took back to a lower number of a kept day does not lower that day's record when it moves on
  const back = setup({ history: [], now: NOW, extra: { [SEQ]: JSON.stringify({ day: dayCode(NOW - 2 * DAY), seq: 3 }), [DAYS]: kept[DAYS] } });
  back.h.takeReceiptNo();
  back.clock.set(NOW - 2 * DAY);
  assert.equal(back.h.takeReceiptNo(), `RC-K7Q-${dayCode(NOW - 2 * DAY)}-0031`);
});

test('a counter that cannot be stored gives no number', () => {
  const { w, h } = setup();
  w.localStorage.setItem(SEQ, JSON.stringify({ day: dayCode(NOW), seq: 4 }));
  const full = installFailingStorage(w);
  full.fail(SEQ);
  assert.throws(() => h.takeReceiptNo(), { message: 'تعذّر الحفظ على الجهاز (عداد الإيصالات) — مساحة التخزين على الجهاز ممتلئة' });
  full.heal();
  assert.equal(h.takeReceiptNo(), `RC-K7Q-${dayCode(NOW)}-0005`);
});
