'use strict';
// VoskReceiveJournal: the durable copy of saved receipts. A new window on the same browser
// database stands for a restart after a kill that rolled local storage back.
process.env.TZ = 'Africa/Cairo';

const test = require('node:test');
const assert = require('node:assert/strict');
const { IDBFactory } = require('fake-indexeddb');
const FDBDatabase = require('fake-indexeddb/lib/FDBDatabase');
const { installFailingStorage } = require('./helpers/page');
const { apiWindow, installClock } = require('./helpers/api-env');

const OUTBOX = 'vosk-receive-outbox';
const REJECTED = 'vosk-receive-rejected-v1';
const HISTORY = 'vosk-receive-history-v1';
const SEQ = 'vosk-receive-receipt-seq-v1';
const NOW = new Date(2025, 2, 10, 14, 30, 0).getTime();
const plain = (v) => JSON.parse(JSON.stringify(v));

async function boot(factory, storage = {}) {
  const w = apiWindow({
    indexedDB: factory,
    scripts: ['js/api-store.js', 'js/api-catalog.js', 'js/answer-checks.js', 'js/api-client.js', 'js/local-history.js', 'js/receipt-journal.js'],
    before(w) {
      w.localStorage.setItem('vosk-receive-device-tag', 'K7Q');
      for (const [k, v] of Object.entries(storage)) w.localStorage.setItem(k, JSON.stringify(v));
    },
  });
  installClock(w, NOW);
  const j = w.VoskReceiveJournal;
  const opened = await j.open();
  const read = (k) => JSON.parse(w.localStorage.getItem(k) || 'null');
  return { w, j, opened, api: w.VoskReceiveApi, h: w.VoskReceiveHistory, read };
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

test('trimming after an upload drops only placed receipts that left both lists', async () => {
  const db = new IDBFactory();
  const t = await boot(db);
  for (const n of [1, 2, 3]) await t.j.record(receipt(n));
  place(t, receipt(1));
  place(t, receipt(2));
  // receipt 3 is journalled but its save has not queued it yet: it must stay
  assert.equal(await t.j.trim([{ client_request_id: 'id-2' }]), 1);
  assert.deepEqual(plain(t.j.ids()).sort(), ['id-2', 'id-3']);
  // rejected rows are passed as waiting too: they are not on the server
  assert.equal(await t.j.trim([{ client_request_id: 'id-2' }]), 0);
  const again = await boot(db);
  assert.deepEqual(plain(again.j.ids()).sort(), ['id-2', 'id-3'], 'the trim reached the disk');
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
