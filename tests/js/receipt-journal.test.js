'use strict';
// VoskReceiveJournal: the durable copy of saved receipts, shifts and new suppliers. A new window
// on the same browser database stands for a restart after a kill that rolled local storage back.
process.env.TZ = 'Africa/Cairo';

const test = require('./helpers/bounded-test');
const assert = require('node:assert/strict');
const { IDBFactory } = require('fake-indexeddb');
const FDBDatabase = require('fake-indexeddb/lib/FDBDatabase');
const { installFailingStorage } = require('./helpers/page');
const { apiWindow, installClock } = require('./helpers/api-env');
const { dyingDatabase } = require('./helpers/dying-database');
const { waitFor } = require('./helpers/wait');

const OUTBOX = 'vosk-receive-outbox';
const REJECTED = 'vosk-receive-rejected-v1';
const HISTORY = 'vosk-receive-history-v1';
const SEQ = 'vosk-receive-receipt-seq-v1';
const NOW = new Date(2025, 2, 10, 14, 30, 0).getTime();
const plain = (v) => JSON.parse(JSON.stringify(v));

// the windows made here close at the end: a journal that has lost its connection keeps a timer
const windows = [];
test.after(() => windows.forEach((w) => w.close()));

async function boot(factory, storage = {}) {
  const w = apiWindow({
    indexedDB: factory,
    scripts: ['js/api-store.js', 'js/api-catalog.js', 'js/answer-checks.js', 'js/api-client.js', 'js/local-history.js', 'js/receipt-numbers.js', 'js/receipt-journal.js', 'js/shift.js'],
    before(w) {
      w.localStorage.setItem('vosk-receive-device-tag', 'K7Q');
      for (const [k, v] of Object.entries(storage)) w.localStorage.setItem(k, JSON.stringify(v));
    },
  });
  windows.push(w);
  installClock(w, NOW);
  const j = w.VoskReceiveJournal;
  const opened = await j.open();
  const read = (k) => JSON.parse(w.localStorage.getItem(k) || 'null');
  return { w, j, opened, api: w.VoskReceiveApi, h: w.VoskReceiveHistory, shift: w.VoskReceiveShift, read };
}

// A copy of the journal database, so that several starts can begin from the same disk.
async function copyDb(from, to) {
  const src = await boot(from);
  const dst = await boot(to);
  const req = (r) => new Promise((resolve, reject) => { r.onsuccess = () => resolve(r.result); r.onerror = () => reject(r.error); });
  const open = (f) => req(f.open('vosk-receive-journal-v1'));
  const a = await open(from);
  const b = await open(to);
  for (const name of a.objectStoreNames) {
    const rows = await req(a.transaction(name).objectStore(name).getAll());
    const tx = b.transaction(name, 'readwrite');
    rows.forEach((r) => tx.objectStore(name).put(r));
    await new Promise((resolve) => { tx.oncomplete = resolve; });
  }
  a.close();
  b.close();
  return [src, dst];
}

function receipt(n, extra = {}) {
  const id = `id-${n}`;
  const no = `RC-K7Q-250310-${String(n).padStart(4, '0')}`;
  const at = new Date(NOW - (100 - n) * 1000).toISOString();
  return {
    client_request_id: id,
    receipt_no: no,
    saved_at: at,
    intake: { client_request_id: id, supplier_id: 7, item_id: 1, weight: n, receipt_no: no, received_at: at },
    history: { client_request_id: id, receipt_no: no, received_at: at, supplier_id: 7, amount: n * 10, cash_paid: 0 },
    ...extra,
  };
}

// What the save does once the journal has the receipt: queue it and add its history row.
function place(t, r) {
  t.api.appendOutbox(r.intake);
  t.h.add(r.history);
  t.h.noteReceiptNo(r.receipt_no);
  t.j.markPlaced(r.client_request_id);
}

test('a receipt journalled before a kill comes back once, with its number, and the counter passes it', async () => {
  const db = new IDBFactory();
  let t = await boot(db);
  assert.equal(t.opened, true);
  await t.j.record(receipt(1));
  place(t, receipt(1));
  await t.j.record(receipt(2));
  place(t, receipt(2));
  // the kill: local storage is lost (a fresh window has none), the journal is on disk

  t = await boot(db);
  assert.equal(t.h.peekReceiptNo(), 'RC-K7Q-250310-0001', 'before the replay nothing tells of the two');
  const r = await t.j.replay(t.api, t.h);
  assert.deepEqual(plain(r), { queued: 2, added: 2, trimmed: 0, error: null });
  assert.deepEqual(t.read(OUTBOX).map((x) => x.receipt_no), ['RC-K7Q-250310-0001', 'RC-K7Q-250310-0002']);
  assert.deepEqual(t.read(HISTORY).map((x) => [x.receipt_no, x.synced, x.balance_included]),
    [['RC-K7Q-250310-0002', false, false], ['RC-K7Q-250310-0001', false, false]]);
  assert.equal(t.h.peekReceiptNo(), 'RC-K7Q-250310-0003');
  assert.deepEqual(t.read(SEQ), { day: '250310', seq: 2 });

  // a second replay in the same run, and the next start with the stores kept, add nothing
  assert.deepEqual(plain(await t.j.replay(t.api, t.h)), { queued: 0, added: 0, trimmed: 0, error: null });
  const kept = { [OUTBOX]: t.read(OUTBOX), [HISTORY]: t.read(HISTORY) };
  t = await boot(db, kept);
  assert.deepEqual(plain(await t.j.replay(t.api, t.h)), { queued: 0, added: 0, trimmed: 0, error: null });
  assert.equal(t.read(OUTBOX).length, 2);
  assert.equal(t.read(HISTORY).length, 2);

  // lost again; the stores are read before the replay and written by it: the next save queues
  // and records onto the replayed rows
  t = await boot(db);
  assert.equal(t.api.loadOutbox().length + t.h.load().length, 0);
  await t.j.replay(t.api, t.h);
  await t.j.record(receipt(3));
  place(t, receipt(3));
  assert.deepEqual(t.read(OUTBOX).map((x) => x.client_request_id), ['id-1', 'id-2', 'id-3']);
  assert.deepEqual(t.read(HISTORY).map((x) => x.client_request_id), ['id-3', 'id-2', 'id-1']);
  assert.deepEqual(plain(t.h.load()), t.read(HISTORY));
});

test('replay puts back only what each store lacks, and never queues what was uploaded', async () => {
  const r = receipt(5);
  const row = (extra) => ({ ...r.history, synced: false, balance_included: false, ...extra });
  const cases = [
    // [what survived the kill, queued, history rows added, trimmed, outbox after, rejected after]
    ['nothing', {}, 1, 1, 0, [r.client_request_id], []],
    ['the outbox row only', { [OUTBOX]: [r.intake] }, 0, 1, 0, [r.client_request_id], []],
    ['the history row only, not uploaded', { [HISTORY]: [row()] }, 1, 0, 0, [r.client_request_id], []],
    ['rejected by the server, no history', { [REJECTED]: [{ ...r.intake, reject_message: 'لا' }] }, 0, 1, 0, [], [r.client_request_id]],
    ['uploaded: history says synced, in no list', { [HISTORY]: [row({ synced: true })] }, 0, 0, 1, [], []],
    ['uploaded but the outbox removal was lost', { [OUTBOX]: [r.intake], [HISTORY]: [row({ synced: true })] }, 0, 0, 0, [r.client_request_id], []],
  ];
  for (const [name, survived, queued, added, trimmed, outbox, rejected] of cases) {
    const db = new IDBFactory();
    let t = await boot(db);
    await t.j.record(r);
    t = await boot(db, survived);
    const got = await t.j.replay(t.api, t.h);
    assert.deepEqual(plain(got), { queued, added, trimmed, error: null }, name);
    assert.deepEqual((t.read(OUTBOX) || []).map((x) => x.client_request_id), outbox, name);
    assert.deepEqual((t.read(REJECTED) || []).map((x) => x.client_request_id), rejected, name);
    assert.equal((t.read(HISTORY) || []).length, 1, name);
    assert.equal(t.j.size(), trimmed ? 0 : 1, name);
  }
});

test('an uploaded receipt keeps its record through the run; a start that reads it uploaded drops it', async () => {
  const db = new IDBFactory();
  let t = await boot(db);
  await t.j.replay(t.api, t.h);
  for (const n of [1, 2, 3]) {
    await t.j.record(receipt(n));
    place(t, receipt(n));
  }
  // the upload took 1 and 3; 2 was refused
  t.api.saveOutbox([]);
  t.w.localStorage.setItem(REJECTED, JSON.stringify([{ ...receipt(2).intake, reject_message: 'لا' }]));
  t.h.markSyncedFromOutbox(t.api.loadRejected());
  // a replay later in the run reads local storage that a kill can still take back: it drops nothing
  assert.deepEqual(plain(await t.j.replay(t.api, t.h)), { queued: 0, added: 0, trimmed: 0, error: null });
  assert.deepEqual(plain(t.j.ids()).sort(), ['id-1', 'id-2', 'id-3']);

  const kept = { [OUTBOX]: t.read(OUTBOX), [REJECTED]: t.read(REJECTED), [HISTORY]: t.read(HISTORY), [SEQ]: t.read(SEQ) };
  t = await boot(db, kept);
  assert.deepEqual(plain(await t.j.replay(t.api, t.h)), { queued: 0, added: 0, trimmed: 2, error: null });
  assert.deepEqual(plain(t.j.ids()), ['id-2'], 'the refused one stays');
  const again = await boot(db, kept);
  assert.deepEqual(plain(again.j.ids()), ['id-2'], 'the drop reached the disk');
});

test('a receipt the server holds is never put back into the outbox or the history, whatever the history pruned', async () => {
  const r = receipt(5);
  const row = (extra) => ({ ...r.history, synced: false, balance_included: false, ...extra });
  const DAY = 86400000;
  // the history after a long run: uploaded rows of 15 later days, the receipt's own row pruned
  const later = Array.from({ length: 15 }, (_, k) => ({ ...receipt(50 + k).history, client_request_id: `later-${k}`,
    received_at: new Date(NOW + (k + 1) * DAY).toISOString(), synced: true, balance_included: true }));
  const cases = [
    // [name, marks the journal wrote, what local storage holds at the start, outbox after, history ids after, record stays]
    ['marked uploaded and in the balance, history row pruned', ['uploaded', 'balance'], { [HISTORY]: later }, [], later.map((x) => x.client_request_id), false],
    ['marked uploaded and in the balance, a kill took back its history row', ['uploaded', 'balance'], {}, [], [r.client_request_id], true],
    ['marked uploaded, history row pruned', ['uploaded'], { [HISTORY]: later }, [], later.map((x) => x.client_request_id), false],
    ['marked uploaded, a kill took local storage back before the upload', ['uploaded'],
      { [OUTBOX]: [r.intake], [HISTORY]: [row()] }, [], [r.client_request_id], true],
    ['an earlier version\'s record, no marks, its row pruned after the run', [], { [HISTORY]: later }, [], later.map((x) => x.client_request_id), false],
    ['an earlier version\'s record, no marks, its save lost to a kill', [], {}, [r.client_request_id], [r.client_request_id], true],
  ];
  for (const [name, marks, survived, outbox, historyIds, stays] of cases) {
    const db = new IDBFactory();
    let t = await boot(db);
    await t.j.replay(t.api, t.h);
    await t.j.record(r);
    place(t, r);
    if (marks.includes('uploaded')) await t.j.markUploaded([r.client_request_id]);
    if (marks.includes('balance')) await t.j.markInBalance([r.client_request_id]);
    t = await boot(db, survived);
    const got = await t.j.replay(t.api, t.h);
    assert.equal(got.error, null, name);
    assert.deepEqual((t.read(OUTBOX) || []).map((x) => x.client_request_id), outbox, name);
    assert.deepEqual((t.read(HISTORY) || []).map((x) => x.client_request_id).sort(), historyIds.slice().sort(), name);
    if (outbox.length === 0 && historyIds.includes(r.client_request_id)) {
      assert.equal(t.h.load().find((x) => x.client_request_id === r.client_request_id).synced, true, name + ': said uploaded');
    }
    assert.equal(t.j.size(), stays ? 1 : 0, name);
  }
});

test('marked in a kept balance, a record goes at the next such marking, so the journal does not grow with the run', async () => {
  const db = new IDBFactory();
  const t = await boot(db);
  await t.j.replay(t.api, t.h);
  const realNow = t.w.performance.now.bind(t.w.performance);
  let ahead = 0;
  t.w.performance.now = () => realNow() + ahead;
  for (const n of [1, 2]) {
    await t.j.record(receipt(n));
    place(t, receipt(n));
  }
  await t.j.markUploaded(['id-1', 'id-2']);
  await t.j.markInBalance(['id-1', 'id-2']);
  assert.equal(t.j.size(), 2, 'kept while local storage may still take the marks back');
  await t.j.record(receipt(3));
  place(t, receipt(3));
  ahead = 6000;
  await t.j.markUploaded(['id-3']);
  await t.j.markInBalance(['id-3']);
  assert.deepEqual(plain(t.j.ids()), ['id-3']);
  const again = await boot(db);
  assert.deepEqual(plain(again.j.ids()), ['id-3'], 'the drop reached the disk');
});

test('the receipt write asks for strict durability, the take-back too', async () => {
  const modes = [];
  const orig = FDBDatabase.prototype.transaction;
  FDBDatabase.prototype.transaction = function (names, mode, opts) {
    const tx = orig.call(this, names, mode, opts);
    if (mode === 'readwrite') modes.push(tx.durability);
    return tx;
  };
  try {
    const t = await boot(new IDBFactory());
    await t.j.record(receipt(1));
    await t.j.forget('id-1');
    assert.deepEqual(modes, ['strict', 'strict']);
    assert.equal(t.j.size(), 0);
  } finally {
    FDBDatabase.prototype.transaction = orig;
  }
});

test('without a browser database, or when its write aborts, the write fails in the clerk\'s words', async () => {
  const none = await boot(undefined);
  assert.equal(none.opened, false);
  assert.equal(none.j.available(), false);
  await assert.rejects(none.j.record(receipt(1)), (e) => e.name === 'JournalError' && /^تعذّر الحفظ الآمن على الجهاز — /.test(e.message));

  const t = await boot(new IDBFactory());
  const orig = FDBDatabase.prototype.transaction;
  FDBDatabase.prototype.transaction = function (...args) {
    const tx = orig.apply(this, args);
    if (args[1] === 'readwrite') {
      // the database gives up on the commit (a full disk, say): the transaction aborts
      tx.commit = () => tx.abort();
      queueMicrotask(() => {
        try { tx.abort(); } catch (e) { /* aborted already */ }
      });
    }
    return tx;
  };
  try {
    await assert.rejects(t.j.record(receipt(1)), { name: 'JournalError' });
  } finally {
    FDBDatabase.prototype.transaction = orig;
  }
  assert.equal(t.j.size(), 0);
});

test('a replay that local storage refuses reports it, and the next one completes it', async () => {
  const db = new IDBFactory();
  let t = await boot(db);
  await t.j.record(receipt(1));
  t = await boot(db);
  const storage = installFailingStorage(t.w);
  storage.fail(OUTBOX);
  storage.fail(SEQ);
  const first = await t.j.replay(t.api, t.h);
  assert.equal(first.queued, 0);
  assert.equal(first.error.name, 'StorageWriteError');
  assert.equal(t.h.peekReceiptNo(), 'RC-K7Q-250310-0002', 'the number is held for this run even without the counter');
  storage.heal();
  const second = await t.j.replay(t.api, t.h);
  assert.equal(second.queued, 1);
  assert.equal(t.read(OUTBOX).length, 1);
  assert.equal(t.read(HISTORY).length, 1);
});

test('noteReceiptNo raises the counter only for today\'s numbers of this device, never lowers it', async () => {
  const t = await boot(new IDBFactory(), { [SEQ]: { day: '250310', seq: 4 } });
  t.h.noteReceiptNo('RC-K7Q-250310-0002');
  assert.deepEqual(t.read(SEQ), { day: '250310', seq: 4 });
  t.h.noteReceiptNo('RC-ABC-250310-0009'); // another device's tag
  t.h.noteReceiptNo('RC-K7Q-250309-0009'); // yesterday
  t.h.noteReceiptNo('junk');
  assert.equal(t.h.peekReceiptNo(), 'RC-K7Q-250310-0005');
  t.h.noteReceiptNo('RC-K7Q-250310-0007');
  assert.deepEqual(t.read(SEQ), { day: '250310', seq: 7 });
  assert.equal(t.h.peekReceiptNo(), 'RC-K7Q-250310-0008');
});

// ---------------------------------------------------------------------------- shifts and new suppliers

const SESSION = 'vosk-receive-session-v1';
const SHIFT = 'vosk-receive-shift-v1';
const LAST = 'vosk-receive-last-shift-v1';
const PARKED = 'vosk-receive-parked-shifts-v1';
const SHIFTS = 'vosk-receive-shift-outbox-v1';
const NEW_SUPPLIERS = 'vosk-receive-new-suppliers-v1';
const BASE = 'https://acme.example';
const CLERK = { [SESSION]: { baseUrl: BASE, token: 't', user: { id: 5, name: 'منى' } } };
const OPENING = { user_id: 5, user_name: 'منى', cash_box_id: 2, cash_box_name: 'الخزينة', store_id: 3, store_name: 'مخزن', opening_cash: 500 };

// What a start finds, and what it leaves: the current shift, the report, the queued shift rows.
const shiftView = (t) => ({
  open: (t.shift.current(5) || {}).client_request_id || null,
  last: (t.read(LAST) || { shift: {} }).shift.client_request_id || null,
  rows: (t.read(SHIFTS) || []).map((r) => [r.client_request_id, r.closed_at === null ? 'open' : 'closed']),
});

test('a shift opened or closed comes back as the clerk saw it, whatever part local storage lost', async (t) => {
  // One shift, opened then closed; `kept` is what local storage had on disk at the kill, `sent` the
  // rows the server had confirmed (they had left the queue). Each case boots on that and replays.
  const db = new IDBFactory();
  let run = await boot(db, CLERK);
  const opened = await run.shift.openDurably(OPENING);
  const afterOpen = { [SHIFT]: run.read(SHIFT), [SHIFTS]: run.read(SHIFTS) };
  const last = await run.shift.closeDurably(480);
  const afterClose = { [LAST]: run.read(LAST), [SHIFTS]: run.read(SHIFTS) };
  const id = opened.client_request_id;
  assert.deepEqual(plain(last.shift), plain({ ...opened, closed_at: last.shift.closed_at, counted_cash: 480 }));

  const cases = [
    // [name, kept, what the start shows, the journal keeps the record]
    ['nothing reached the disk', {}, { open: null, last: id, rows: [[id, 'closed']] }, true],
    ['the opening only', afterOpen, { open: null, last: id, rows: [[id, 'closed']] }, true],
    ['the opening, its row confirmed', { [SHIFT]: afterOpen[SHIFT] }, { open: null, last: id, rows: [[id, 'closed']] }, true],
    ['the closing, its row queued', afterClose, { open: null, last: id, rows: [[id, 'closed']] }, true],
    ['the closing, its row confirmed', { [LAST]: afterClose[LAST] }, { open: null, last: id, rows: [] }, false],
  ];
  for (const [name, kept, shows, keeps] of cases) {
    await t.test(name, async () => {
      const copy = new IDBFactory();
      await copyDb(db, copy);
      const start = await boot(copy, { ...CLERK, ...kept });
      const r = await start.j.replay(start.api, start.h, start.shift);
      assert.equal(r.error, null);
      assert.deepEqual(shiftView(start), shows);
      assert.deepEqual(start.read(LAST).shift, plain(last.shift), 'the report as it was closed');
      // the next start, on what this one stored, has nothing to put back
      const next = await boot(copy, { ...CLERK, ...Object.fromEntries([LAST, SHIFT, SHIFTS].map((k) => [k, start.read(k)]).filter((e) => e[1] !== null)) });
      await next.j.replay(next.api, next.h, next.shift);
      assert.deepEqual(shiftView(next), shows);
      assert.equal(next.j.lastReplay().shifts, 0);
      const again = await boot(copy, CLERK);
      await again.j.open();
      assert.equal((await again.j.replay(again.api, again.h, again.shift)).error, null);
      assert.equal(shiftView(again).last === id, keeps, name + ': the record is kept until a start finds it done');
    });
  }

  await t.test('an open shift lost: back open with its row, over another clerk\'s shift, which is kept aside', async () => {
    const db2 = new IDBFactory();
    const first = await boot(db2, CLERK);
    const rec = await first.shift.openDurably(OPENING);
    const other = { client_request_id: 'S-other', base: BASE, user_id: 9, opened_at: '2025-03-10T06:00:00.000Z' };
    const start = await boot(db2, { ...CLERK, [SHIFT]: other, [SHIFTS]: [{ client_request_id: 'S-other', closed_at: null }] });
    await start.j.replay(start.api, start.h, start.shift);
    assert.deepEqual(shiftView(start), { open: rec.client_request_id, last: null, rows: [['S-other', 'open'], [rec.client_request_id, 'open']] });
    assert.deepEqual(start.read(PARKED), [other]);
    assert.equal(start.j.lastReplay().shifts, 1);
    // the clerk closes it there: the journal holds the closing in place of the opening
    await start.shift.closeDurably(10);
    const lost = await boot(db2, { ...CLERK, [SHIFT]: other });
    await lost.j.replay(lost.api, lost.h, lost.shift);
    assert.deepEqual(shiftView(lost), { open: null, last: rec.client_request_id, rows: [[rec.client_request_id, 'closed']] });
    assert.equal(lost.read(SHIFT).client_request_id, 'S-other');
  });
});

test('a receipt put back at start finds its shift and its new supplier', async () => {
  const db = new IDBFactory();
  const run = await boot(db, CLERK);
  const sh = await run.shift.openDurably(OPENING);
  const ns = { client_request_id: 'ns-1', base: BASE, name: 'مورد الطريق', phone: '', address: '', created_at: new Date(NOW).toISOString() };
  await run.j.recordSupplier(ns);
  const r = receipt(1);
  r.intake = { ...r.intake, supplier_id: null, supplier_client_id: 'ns-1', shift_client_id: sh.client_request_id };
  r.history = { ...r.history, supplier_id: 'local:ns-1', shift_client_id: sh.client_request_id };
  await run.j.record(r);

  const start = await boot(db, CLERK);
  await start.j.replay(start.api, start.h, start.shift);
  assert.equal(start.shift.current(5).client_request_id, sh.client_request_id);
  assert.deepEqual(start.read(NEW_SUPPLIERS), [ns]);
  assert.deepEqual(start.read(OUTBOX).map((x) => [x.shift_client_id, x.supplier_client_id]), [[sh.client_request_id, 'ns-1']]);
  assert.equal(start.shift.totals(start.shift.current(5)).count, 1, 'the receipt counts in its shift');
  assert.deepEqual(plain(start.j.lastReplay()), { queued: 1, added: 1, trimmed: 0, error: null, shifts: 1, suppliers: 1 });
});

test('a new supplier the server has created: named by its id at the next start, then forgotten', async () => {
  const ns = (cid) => ({ client_request_id: cid, base: BASE, name: 'مورد ' + cid, phone: '', address: '', created_at: new Date(NOW).toISOString() });
  const db = new IDBFactory();
  const run = await boot(db, CLERK);
  for (const cid of ['made', 'refused']) await run.j.recordSupplier(ns(cid));
  await run.j.markSuppliersCreated({ made: { client_request_id: 'made', id: 77, code: 'C77' } });

  // the kill cut the upload's renaming short: the list had dropped it, a queued row still names it
  const row = { ...receipt(1).intake, supplier_id: null, supplier_client_id: 'made' };
  const start = await boot(db, { ...CLERK, [OUTBOX]: [row], [HISTORY]: [{ ...receipt(1).history, supplier_id: 'local:made', synced: false }] });
  await start.j.replay(start.api, start.h, start.shift);
  assert.deepEqual(start.read(OUTBOX).map((x) => [x.supplier_id, x.supplier_client_id]), [[77, null]]);
  assert.deepEqual(start.read(HISTORY).map((x) => [x.supplier_id, x.supplier_code]), [[77, 'C77']]);
  assert.deepEqual(start.read(NEW_SUPPLIERS).map((x) => x.client_request_id), ['refused'], 'the created one is not listed again');

  // its record went at that start: a row naming it at a later start is left as it is
  const later = await boot(db, { ...CLERK, [OUTBOX]: [{ ...row, client_request_id: 'id-9' }] });
  await later.j.replay(later.api, later.h, later.shift);
  assert.deepEqual(later.read(OUTBOX).map((x) => x.supplier_client_id), ['made']);
  assert.deepEqual(later.read(NEW_SUPPLIERS).map((x) => x.client_request_id), ['refused']);

  // a start that finds the list as it was before the upload leaves it so: the supplier goes up
  // again (the server creates it once) and its record stays until a start finds it gone
  const db2 = new IDBFactory();
  const run2 = await boot(db2, CLERK);
  await run2.j.recordSupplier(ns('made'));
  await run2.j.markSuppliersCreated({ made: { client_request_id: 'made', id: 77, code: 'C77' } });
  const back = await boot(db2, { ...CLERK, [NEW_SUPPLIERS]: [ns('made')], [OUTBOX]: [row] });
  await back.j.replay(back.api, back.h, back.shift);
  assert.deepEqual(back.read(NEW_SUPPLIERS).map((x) => x.client_request_id), ['made']);
  assert.deepEqual(back.read(OUTBOX).map((x) => x.supplier_client_id), ['made']);
  const gone = await boot(db2, { ...CLERK, [OUTBOX]: [row] });
  await gone.j.replay(gone.api, gone.h, gone.shift);
  assert.deepEqual(gone.read(OUTBOX).map((x) => x.supplier_id), [77]);
});

test('a receipt saved under another company address waits for that one when it is put back', async () => {
  const db = new IDBFactory();
  const run = await boot(db, CLERK);
  await run.j.record({ ...receipt(1), base: 'https://other.example' });
  await run.j.record({ ...receipt(2), base: BASE });
  const start = await boot(db, CLERK);
  await start.j.replay(start.api, start.h, start.shift);
  assert.deepEqual(start.read(OUTBOX).map((x) => [x.client_request_id, x.base]), [['id-1', 'https://other.example'], ['id-2', undefined]]);
});

test('a shift step local storage refuses is taken back from the journal; one the journal refuses stores nothing', async (t) => {
  const abortWrites = () => {
    const orig = FDBDatabase.prototype.transaction;
    FDBDatabase.prototype.transaction = function (...args) {
      const tx = orig.apply(this, args);
      if (args[1] === 'readwrite') {
        tx.commit = () => tx.abort();
        queueMicrotask(() => { try { tx.abort(); } catch (e) { /* aborted already */ } });
      }
      return tx;
    };
    return () => { FDBDatabase.prototype.transaction = orig; };
  };
  const cases = [
    // [name, the step, what refuses, the message's start, what a start after a kill shows]
    ['opening, local storage full', 'open', SHIFT, /^لم يتم فتح الوردية — تعذّر الحفظ على الجهاز \(الوردية المفتوحة\)/, { open: null, last: null, rows: [] }],
    ['opening, the journal cannot write', 'open', 'journal', /^لم يتم فتح الوردية — تعذّر الحفظ الآمن على الجهاز — تعذّرت الكتابة على قرص الجهاز \(غالباً لأنه ممتلئ\)$/, { open: null, last: null, rows: [] }],
    ['closing, local storage full', 'close', LAST, /^لم يتم تقفيل الوردية — تعذّر الحفظ على الجهاز \(تقرير آخر وردية\)/, null],
    ['closing, the journal cannot write', 'close', 'journal', /^لم يتم تقفيل الوردية — تعذّر الحفظ الآمن على الجهاز — تعذّرت الكتابة على قرص الجهاز \(غالباً لأنه ممتلئ\)$/, null],
  ];
  for (const [name, step, refuses, message, afterKill] of cases) {
    await t.test(name, async () => {
      const db = new IDBFactory();
      const run = await boot(db, CLERK);
      let opened = null;
      if (step === 'close') opened = await run.shift.openDurably(OPENING);
      const before = Object.fromEntries([SHIFT, LAST, SHIFTS, PARKED].map((k) => [k, run.w.localStorage.getItem(k)]));
      let heal = () => {};
      if (refuses === 'journal') heal = abortWrites();
      else installFailingStorage(run.w).fail(refuses);
      try {
        await assert.rejects(step === 'open' ? run.shift.openDurably(OPENING) : run.shift.closeDurably(10), (e) => message.test(e.message));
      } finally {
        heal();
      }
      assert.deepEqual(Object.fromEntries([SHIFT, LAST, SHIFTS, PARKED].map((k) => [k, run.w.localStorage.getItem(k)])), before, 'local storage as it was');
      const start = await boot(db, CLERK);
      await start.j.replay(start.api, start.h, start.shift);
      // a closing that did not happen leaves the shift open after the kill too
      assert.deepEqual(shiftView(start), afterKill || { open: opened.client_request_id, last: null, rows: [[opened.client_request_id, 'open']] });
    });
  }
});

test('a journal written before it kept shifts and suppliers opens with its receipts, and takes both', async () => {
  const db = new IDBFactory();
  // the database as the earlier version made it: version 1, the receipts' store alone
  await new Promise((resolve, reject) => {
    const r = db.open('vosk-receive-journal-v1', 1);
    r.onupgradeneeded = () => r.result.createObjectStore('receipts', { keyPath: 'client_request_id' });
    r.onsuccess = () => {
      const tx = r.result.transaction('receipts', 'readwrite');
      tx.objectStore('receipts').put(receipt(1));
      tx.oncomplete = () => { r.result.close(); resolve(); };
    };
    r.onerror = () => reject(r.error);
  });
  const t = await boot(db, CLERK);
  assert.equal(t.opened, true);
  assert.deepEqual(plain(await t.j.replay(t.api, t.h, t.shift)), { queued: 1, added: 1, trimmed: 0, error: null });
  assert.deepEqual(t.read(OUTBOX), [receipt(1).intake]);
  const rec = await t.shift.openDurably(OPENING);
  const start = await boot(db, CLERK);
  await start.j.replay(start.api, start.h, start.shift);
  assert.equal(start.shift.current(5).client_request_id, rec.client_request_id);
});

test('a journal of the version before the marks of what the server holds opens with its records, and takes the marks', async () => {
  const db = new IDBFactory();
  // the database as the previous version made it: version 2, receipts, shifts and suppliers, no marks
  const lost = receipt(1);
  const sent = receipt(2);
  await new Promise((resolve, reject) => {
    const r = db.open('vosk-receive-journal-v1', 2);
    r.onupgradeneeded = () => ['receipts', 'shifts', 'suppliers'].forEach((n) => r.result.createObjectStore(n, { keyPath: 'client_request_id' }));
    r.onsuccess = () => {
      const tx = r.result.transaction('receipts', 'readwrite');
      [lost, sent].forEach((x) => tx.objectStore('receipts').put(x));
      tx.oncomplete = () => { r.result.close(); resolve(); };
    };
    r.onerror = () => reject(r.error);
  });
  // local storage lost the first receipt's save to a kill; the second was uploaded, its history row says so
  const t = await boot(db, { ...CLERK, [HISTORY]: [{ ...sent.history, synced: true, balance_included: true }] });
  assert.equal(t.opened, true);
  assert.deepEqual(plain(await t.j.replay(t.api, t.h, t.shift)), { queued: 1, added: 1, trimmed: 1, error: null });
  assert.deepEqual(t.read(OUTBOX), [lost.intake]);
  assert.equal(t.j.size(), 1);
  // its marks are kept from now on: uploaded, a start whose local storage went back before the upload does not queue it again
  await t.j.markUploaded([lost.client_request_id]);
  const next = await boot(db, { ...CLERK, [OUTBOX]: [lost.intake], [HISTORY]: [{ ...lost.history, synced: false }] });
  assert.equal((await next.j.replay(next.api, next.h, next.shift)).error, null);
  assert.deepEqual(next.read(OUTBOX), []);
  assert.equal(next.h.load().find((x) => x.client_request_id === lost.client_request_id).synced, true);
});

test('a shift local storage refuses to take back at start is said, and the next replay puts it back', async () => {
  const db = new IDBFactory();
  const run = await boot(db, CLERK);
  const rec = await run.shift.openDurably(OPENING);
  await run.j.record({ ...receipt(1), intake: { ...receipt(1).intake, shift_client_id: rec.client_request_id } });
  const start = await boot(db, CLERK);
  const storage = installFailingStorage(start.w);
  storage.fail(SHIFT);
  const first = await start.j.replay(start.api, start.h, start.shift);
  assert.equal(first.error.name, 'ShiftError');
  assert.equal(start.shift.current(5), null);
  assert.equal(first.queued, 1, 'the receipts are put back all the same');
  storage.heal();
  const second = await start.j.replay(start.api, start.h, start.shift);
  assert.equal(second.error, null);
  assert.equal(start.shift.current(5).client_request_id, rec.client_request_id);
  assert.deepEqual(shiftView(start).rows, [[rec.client_request_id, 'open']]);
});

// ---- the engine's database process dies under the running page

async function bootDying(engine) {
  const w = apiWindow({
    indexedDB: engine.document,
    scripts: ['js/api-store.js', 'js/api-catalog.js', 'js/answer-checks.js', 'js/api-client.js', 'js/local-history.js', 'js/receipt-numbers.js', 'js/receipt-journal.js', 'js/shift.js'],
    before(w) {
      w.localStorage.setItem('vosk-receive-device-tag', 'K7Q');
      engine.installFrames(w);
    },
  });
  windows.push(w);
  installClock(w, NOW);
  const j = w.VoskReceiveJournal;
  const reopened = [];
  j.onReopen((ok, error) => reopened.push({ ok, error }));
  assert.equal(await j.open(), true);
  await j.replay(w.VoskReceiveApi, w.VoskReceiveHistory);
  const read = (k) => JSON.parse(w.localStorage.getItem(k) || 'null');
  return { w, j, reopened, api: w.VoskReceiveApi, h: w.VoskReceiveHistory, read };
}

test('the database process dies under the page: the journal opens again, the next receipt holds, what local storage lost goes back', async () => {
  const cases = [
    // [how the page learns of it, kill options]
    ['the connection\'s close event', {}],
    ['only the failing write', { quiet: true }],
  ];
  for (const [name, how] of cases) {
    const engine = dyingDatabase();
    const t = await bootDying(engine);
    await t.j.record(receipt(1));
    place(t, receipt(1));
    await t.j.record(receipt(2));
    place(t, receipt(2));
    // local storage, read again from the disk, lost its last second: receipt 2 and its number
    t.w.localStorage.setItem(OUTBOX, JSON.stringify([receipt(1).intake]));
    t.w.localStorage.setItem(HISTORY, JSON.stringify(t.read(HISTORY).filter((r) => r.client_request_id === 'id-1')));
    t.w.localStorage.setItem(SEQ, JSON.stringify({ day: '250310', seq: 1 }));
    engine.kill(how);

    // the next save: its number is past both, and its write holds on the database opened again
    assert.equal(t.h.peekReceiptNo(), 'RC-K7Q-250310-0003', name);
    await t.j.record(receipt(3));
    place(t, receipt(3));
    assert.deepEqual(t.reopened.map((r) => r.ok), [true], name);
    assert.ok(engine.opened.frames >= 1, `${name}: opened through a frame made after the loss`);

    const r = await t.j.replay(t.api, t.h);
    assert.deepEqual([r.queued, r.added, r.error], [1, 1, null], name);
    assert.deepEqual(t.read(OUTBOX).map((x) => x.client_request_id).sort(), ['id-1', 'id-2', 'id-3'], name);
    assert.deepEqual(t.read(HISTORY).map((x) => x.client_request_id).sort(), ['id-1', 'id-2', 'id-3'], name);
    assert.deepEqual(plain(await t.j.replay(t.api, t.h)), { queued: 0, added: 0, trimmed: 0, error: null }, `${name}: once`);

    // a second death is met the same way
    engine.kill(how);
    await t.j.record(receipt(4));
    place(t, receipt(4));
    assert.deepEqual(t.reopened.map((x) => x.ok), [true, true], name);

    // all four are on the disk: a start after a restart finds them
    const again = await boot(engine.disk);
    assert.deepEqual(plain(again.j.ids()).sort(), ['id-1', 'id-2', 'id-3', 'id-4'], name);
  }
});

test('a later death that the engine does not tell of: the journal finds it by itself and opens again, with no write to meet it', async () => {
  const engine = dyingDatabase();
  const t = await bootDying(engine);
  await t.j.record(receipt(1));
  place(t, receipt(1));
  engine.kill(); // told: the connection's close event
  await waitFor(() => t.reopened.length === 1, 'the first reopening');
  engine.kill({ quiet: true }); // the engine says nothing of the second
  await waitFor(() => t.reopened.length === 2, 'the second reopening', 5000);
  assert.deepEqual(t.reopened.map((r) => r.ok), [true, true]);
  // the records are read anew: the next replay looks for each again
  t.w.localStorage.setItem(OUTBOX, JSON.stringify([]));
  const r = await t.j.replay(t.api, t.h);
  assert.deepEqual([r.queued, r.error], [1, null]);
});

test('a database that cannot be opened again: the write fails saying the terminal must start again', async () => {
  const engine = dyingDatabase();
  const t = await bootDying(engine);
  await t.j.record(receipt(1));
  place(t, receipt(1));
  engine.kill({ framesDead: true });
  await assert.rejects(t.j.record(receipt(2)), (e) =>
    e.name === 'JournalError' && e.restartNeeded === true && /أغلق المحطة وشغّلها مرة أخرى/.test(e.message));
  assert.equal(t.reopened.length >= 1 && t.reopened.every((r) => !r.ok && r.error.restartNeeded === true), true);
  assert.deepEqual(plain(t.j.ids()), ['id-1']);
  // what was saved before the loss is on the disk
  assert.deepEqual(plain((await boot(engine.disk)).j.ids()), ['id-1']);
});
