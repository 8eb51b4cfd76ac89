'use strict';
// The page after the engine's storage process died under it (the browser database and local storage
// live there) and its store opened again: the page itself, as its start wires it, puts back what
// local storage lost with it (a receipt, a shift step, a new supplier); a receipt the clerk was told
// is not saved never comes back into the queue; a store that cannot be opened again is told again
// after a good reopening in between.
process.env.TZ = 'Africa/Cairo';

const test = require('./helpers/bounded-test');
const assert = require('node:assert/strict');
const { loadPage, BODY, PAGE_SCRIPTS, withoutScaleControl, installFailingStorage } = require('./helpers/page');
const { provideScale } = require('./helpers/capabilities');
const { dyingDatabase } = require('./helpers/dying-database');
const { stallingWrites } = require('./helpers/stalling-writes');
const { waitFor, settled } = require('./helpers/wait');

const SCRIPTS = withoutScaleControl(PAGE_SCRIPTS.filter((s) => s !== 'js/app/main.js' && s !== 'js/app/update-ui.js'));
const BASE = 'https://acme.example';
const USER = { id: 5, name: 'منى', email: 'mona@acme.example' };
const CATALOG = {
  items: [{ id: 1, name: 'قمح', has_factor: false, unit_price: 10 }],
  suppliers: [{ id: 3, code: 'S3', name: 'سيد', balance: 50 }],
  cash_boxes: [{ id: 1, name: 'خزنة' }], stores: [{ id: 2, name: 'مخزن' }], settings: { purchase_receiving_factor_price: 2 },
  synced_at: '2024-01-01T00:00:00.000Z', boot: { company_name: 'شركة', abilities: {} }, base: BASE, user_id: USER.id,
};
const OPENING = { user_id: USER.id, user_name: USER.name, cash_box_id: 1, cash_box_name: 'خزنة', store_id: 2, store_name: 'مخزن', opening_cash: 100 };

const K = {
  outbox: 'vosk-receive-outbox',
  history: 'vosk-receive-history-v1',
  seq: 'vosk-receive-receipt-seq-v1',
  shift: 'vosk-receive-shift-v1',
  last: 'vosk-receive-last-shift-v1',
  shifts: 'vosk-receive-shift-outbox-v1',
  suppliers: 'vosk-receive-new-suppliers-v1',
};
const DB_LOST = 'أعد تشغيل المحطة';

const windows = [];
test.after(() => windows.forEach((w) => w.close()));

/* The whole page started as the terminal starts it, on a database process that can die; the server never answers. */
async function startedPage() {
  const engine = dyingDatabase();
  const w = loadPage(SCRIPTS, {
    html: BODY,
    beforeScripts(win) {
      win.indexedDB = engine.document;
      engine.installFrames(win);
      win.fetch = () => new Promise(() => {});
      win.localStorage.setItem('vosk-receive-session-v1', JSON.stringify({ baseUrl: BASE, token: 'tok', user: USER }));
      win.localStorage.setItem('vosk-receive-catalog-v1', JSON.stringify(CATALOG));
      win.localStorage.setItem('vosk-receive-print-settings-v1', JSON.stringify({ auto_print: false }));
    },
  });
  windows.push(w);
  const A = w.VoskReceiveApp;
  provideScale(w, {}, { refreshScaleButton() {}, connectScale() {} });
  A.provide('updater', { checkForUpdate() {} });
  const dialogs = [];
  const record = (kind) => (title, text) => { dialogs.push({ kind, title, text }); return Promise.resolve({ value: true }); };
  A.swalError = record('error');
  A.swalSuccess = record('success');
  A.swalInfo = record('info');
  A.swalMsg = (o) => { dialogs.push({ kind: o.icon, title: o.title, text: o.text || o.html }); return Promise.resolve({ value: true }); };
  A.start();
  await waitFor(() => w.document.getElementById('appShell').classList.contains('ready') && w.VoskReceiveJournal.available(), 'the shell');
  await settled();
  const json = (k) => JSON.parse(w.localStorage.getItem(k) || 'null');
  const ids = (k) => (json(k) || []).map((r) => r.client_request_id);
  return { w, A, engine, dialogs, json, ids, S: A.state, J: w.VoskReceiveJournal };
}

/* A delivery on the screen. */
function enter(p, weight) {
  p.A.selectSupplier(p.S.suppliers.find((s) => String(s.id) === '3'));
  p.A.chooseItem(p.S.items[0]);
  p.S.values.weight = String(weight);
  p.A.recalc();
}

/* A receipt saved on the screen as the clerk saves it; gives its id. */
async function saveOne(p, weight) {
  enter(p, weight);
  await p.A.saveReceipt();
  assert.equal(p.dialogs.at(-1).title, 'تم الحفظ');
  return p.ids(K.outbox).at(-1);
}

function snapshot(w, keys) {
  return Object.fromEntries(keys.map((k) => [k, w.localStorage.getItem(k)]));
}

function putBack(w, snap) {
  for (const [k, v] of Object.entries(snap)) {
    if (v === null) w.localStorage.removeItem(k);
    else w.localStorage.setItem(k, v);
  }
}

// What the device shows of the steps: the open shift, the last closed one, the queued shift rows,
// the new suppliers, the queued receipts and the history.
const view = (p) => ({
  open: (p.w.VoskReceiveShift.current(USER.id) || {}).client_request_id || null,
  last: ((p.json(K.last) || {}).shift || {}).client_request_id || null,
  shifts: (p.json(K.shifts) || []).map((r) => [r.client_request_id, r.closed_at === null ? 'open' : 'closed']),
  suppliers: p.ids(K.suppliers),
  outbox: p.ids(K.outbox),
  history: p.ids(K.history),
});

test('the store opened again after the storage process died: the page puts back what local storage lost with it', async (t) => {
  const cases = [
    // [name, the step whose local storage is lost]
    ['a receipt', 'receipt'],
    ['a shift opened', 'open'],
    ['a shift closed', 'close'],
    ['a new supplier', 'supplier'],
    ['all of them', 'all'],
  ];
  for (const [name, lost] of cases) {
    await t.test(name, async () => {
      const p = await startedPage();
      const keys = Object.values(K);
      const before = {};
      before.all = snapshot(p.w, keys);
      before.open = snapshot(p.w, [K.shift, K.shifts]);
      await p.w.VoskReceiveShift.openDurably(OPENING);
      before.supplier = snapshot(p.w, [K.suppliers]);
      await p.A.addLocalSupplier({ name: 'مورد الطريق', phone: '', address: '' });
      before.receipt = snapshot(p.w, [K.outbox, K.history, K.seq]);
      await saveOne(p, 12);
      if (lost === 'close' || lost === 'all') {
        before.close = snapshot(p.w, [K.shift, K.last, K.shifts]);
        await p.w.VoskReceiveShift.closeDurably(90);
      }
      const shown = view(p);
      // the process dies and local storage, read again from the disk, has lost the step
      putBack(p.w, before[lost]);
      assert.notDeepEqual(view(p), shown, 'the step is gone from local storage');
      p.engine.kill();
      await waitFor(() => JSON.stringify(view(p)) === JSON.stringify(shown), `${name} put back`);
      await settled();
      assert.deepEqual(view(p), shown);
      assert.equal(p.dialogs.filter((d) => d.title === DB_LOST).length, 0);
    });
  }
});

test('a second store that cannot be opened again, after a good reopening, is told again', async () => {
  const p = await startedPage();
  const told = () => p.dialogs.filter((d) => d.title === DB_LOST).length;
  const write = () => p.J.recordSupplier({ client_request_id: 'ns-' + Math.random(), name: 'x' }).catch(() => {});
  for (const [round, expected] of [[1, 1], [2, 2]]) {
    p.engine.kill({ framesDead: true });
    await write();
    await waitFor(() => told() === expected, `round ${round}: the clerk told to start the terminal again`);
    await write(); // tried again while it is still lost: told once
    await settled();
    assert.equal(told(), expected, `round ${round}: once`);
    // the engine's next process answers: the next write opens the store again
    p.engine.revive();
    await p.J.recordSupplier({ client_request_id: 'ns-ok-' + round, name: 'y' });
    assert.equal(p.J.available(), true, `round ${round}: open again`);
  }
});

test('a receipt the clerk is told is not saved, as the store\'s connection goes, never comes back into the queue', async (t) => {
  let writes;
  t.beforeEach(() => { writes = stallingWrites(); });
  t.afterEach(() => writes.restore());

  await t.test('refused by local storage while its record is taken back across the lost connection', async () => {
    const p = await startedPage();
    await p.w.VoskReceiveShift.openDurably(OPENING);
    const storage = installFailingStorage(p.w);
    const record = p.J.record;
    p.J.record = (rec) => record.call(p.J, rec).then(() => {
      // the write held; then the process dies and local storage refuses the outbox
      storage.fail(K.outbox);
      p.engine.kill({ quiet: true });
    });
    enter(p, 15);
    await p.A.saveReceipt();
    assert.equal(p.dialogs.at(-1).title, 'لم يُحفظ الإيصال');
    storage.heal();
    await p.A.replayJournal(); // as before an upload
    await settled();
    assert.deepEqual(p.ids(K.outbox), []);
    assert.equal(p.J.size(), 0, 'its record is gone from the disk');
  });

  await t.test('its write lost with the process before it reached the disk, and lost again on the store opened again', async () => {
    const p = await startedPage();
    await p.w.VoskReceiveShift.openDurably(OPENING);
    writes.stallNext({ commit: false });
    writes.stallNext({ commit: false });
    writes.onStall = (h) => {
      if (writes.held.length === 1) p.engine.kill({ quiet: true });
      h.lose();
    };
    enter(p, 16);
    await p.A.saveReceipt();
    assert.equal(p.dialogs.at(-1).title, 'لم يُحفظ الإيصال');
    assert.equal(p.S.values.weight, '16', 'the entry stays for saving again');
    await p.A.replayJournal();
    await settled();
    assert.deepEqual(p.ids(K.outbox), []);
    assert.equal(p.J.size(), 0);
  });

  await t.test('its write reached the disk though its answer was lost: never said not saved, queued once when the store is back', async () => {
    const p = await startedPage();
    await p.w.VoskReceiveShift.openDurably(OPENING);
    writes.stallNext({ commit: true });
    writes.onStall = async (h) => {
      await waitFor(() => h.committed, 'the write on the disk');
      p.engine.kill({ framesDead: true });
      h.lose();
    };
    enter(p, 17);
    await p.A.saveReceipt();
    assert.equal(p.dialogs.filter((d) => d.title === 'لم يُحفظ الإيصال').length, 0);
    assert.equal(p.dialogs.at(-1).title, 'لم يتأكد حفظ الإيصال');
    const held = writes.held[0];
    // the engine's next process answers: the next save opens the store again, and its reopening
    // places the receipt that was on the disk, once
    p.engine.revive();
    await saveOne(p, 18);
    await waitFor(() => p.ids(K.outbox).length === 2, 'both receipts queued');
    await p.A.replayJournal();
    await settled();
    assert.equal(held.committed, true);
    assert.equal(new Set(p.ids(K.outbox)).size, 2, 'each once');
    assert.equal(new Set(p.ids(K.history)).size, 2);
    assert.equal(p.ids(K.history).length, 2);
  });
});
