'use strict';
// What the clerk was told is saved survives the kill of every process of the real program: the
// program and its web-engine helpers are killed together right after the success dialog shows,
// again and again; after each restart every receipt is in the outbox and the history once, with
// the number the dialog showed, the next number is past it, and in the end each one reaches the
// server exactly once. A kill after the durable write but before the outbox has the receipt
// brings it back at the next start. Answers of the wrong shape from every endpoint leave the
// kept catalog, the queues and the history as they were, and the clerk is told.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { startServer } = require('../../tools/tenant-server/server.js');
const { startTerminal } = require('./harness');
const { dialogNow, waitDialog, confirmDialog } = require('./dialogs');
const { logIn, closeAndStart, openShift, enterDelivery } = require('./steps');

const KILLS = 6;
const SUPPLIERS = 40;
const ITEMS = 6;
const OUTBOX = 'vosk-receive-outbox';
const HISTORY = 'vosk-receive-history-v1';

// ---- the screen ---------------------------------------------------------------------------------



const ready = (term) =>
  term.waitFor(() => document.getElementById('appShell').classList.contains('ready') && !VoskReceiveApp.state.syncRunning, 20000);

const syncIdle = (term, timeoutMs = 20000) =>
  term.waitFor(() => !VoskReceiveApp.state.syncRunning && VoskReceiveApi.loadOutbox().length === 0, timeoutMs);

/** What the device holds: outbox and history rows as [id, number], the next number shown. */
const deviceState = (term) =>
  term.exec(`return {
    outbox: VoskReceiveApi.loadOutbox().map((r) => [r.client_request_id, r.receipt_no]),
    history: VoskReceiveHistory.load().map((r) => [r.client_request_id, r.receipt_no]),
    next: document.getElementById('receiptNo').textContent,
    journal: VoskReceiveJournal.size(),
    replay: VoskReceiveJournal.lastReplay() };`);

const count = (list, no) => list.filter((r) => r[1] === no).length;
const seqOf = (no) => Number(no.split('-').pop());

// ---- the run ------------------------------------------------------------------------------------

describe('receipts the clerk was told are saved survive a kill of every process', { timeout: 400000 }, () => {
  let srv;
  let term;
  const saved = []; // {no, id}
  let profile;

  const restart = async () => {
    // The start-up's bootstrap is held, so nothing is uploaded before the kept state is looked at.
    srv.fault({ path: '/bootstrap', kind: 'hold' });
    term = await startTerminal({ profile });
    await term.waitFor(() => document.getElementById('appShell').classList.contains('ready') && window.VoskReceiveJournal, 20000);
    // the start-up's replay has run once the next number shows
    await term.waitFor(() => /^#RC-/.test(document.getElementById('receiptNo').textContent), 10000);
  };
  const pushBodies = () =>
    srv.requests().filter((r) => !r.preflight && r.path === '/api/receive-app/sync/push').map((r) => JSON.parse(r.body));

  before(async () => {
    srv = await startServer({ port: 0, suppliers: SUPPLIERS, items: ITEMS });
    term = await startTerminal({});
    profile = term.profile;
    await logIn(term, srv.url);
    // a kill within a second of the login would take it back, and the start would ask for the
    // company address anew: the kills test what the clerk did after it
    term = await closeAndStart(term);
    // a shift, opened as the clerk opens it, and uploaded
    await openShift(term, { opening: 1000 });
    await term.waitFor(() => !VoskReceiveApp.state.syncRunning && VoskReceiveApi.loadShiftOutbox().length === 0, 20000);
  });
  after(async () => {
    if (term) await term.dispose();
    if (srv) await srv.close();
  });

  test('a kill right after the success dialog, repeated: every receipt kept once with its number, uploaded once', async (t) => {
    let lostLocal = 0;
    const latencies = [];
    for (let i = 0; i < KILLS; i++) {
      await enterDelivery(term, 1 + (i % 5), 10 + i);
      await term.click('#btnSave');
      const dialog = await waitDialog(term, 'تم الحفظ');
      const seen = Date.now();
      await term.kill();
      latencies.push(Date.now() - seen);
      const no = dialog.rows.find((r) => r[0] === 'رقم الإيصال')[1];
      saved.push({ no });

      await restart();
      const s = await deviceState(term);
      if (s.replay && (s.replay.queued > 0 || s.replay.added > 0)) lostLocal++;
      for (const r of saved) {
        assert.equal(count(s.outbox, r.no), 1, `after kill ${i + 1}: ${r.no} once in the outbox ${JSON.stringify(s.outbox)}`);
        assert.equal(count(s.history, r.no), 1, `after kill ${i + 1}: ${r.no} once in the history`);
      }
      assert.equal(s.outbox.length, saved.length, 'nothing else is queued');
      assert.equal(seqOf(s.next), seqOf(no) + 1, `the next number is past ${no}: ${s.next}`);
      // the outbox and the history name the same receipt by the same id
      assert.deepEqual(s.outbox.map((r) => r[0]).sort(), s.history.map((r) => r[0]).sort());
    }
    t.diagnostic(`kills: ${KILLS}; local storage had lost the receipt in ${lostLocal}; ` +
      `dialog seen → kill sent: ${latencies.join(', ')} ms`);
    assert.deepEqual(saved.map((r) => seqOf(r.no)), saved.map((r, i) => seqOf(saved[0].no) + i), 'numbers neither skipped nor reused');

    // the held start-up answer goes out: the synchronisation uploads the kept receipts
    srv.clearRequests();
    srv.release();
    await syncIdle(term);
    const ids = (await deviceState(term)).history.map((r) => r[0]);
    const onServer = srv.snapshot().intakes;
    for (const r of saved) {
      assert.equal(onServer.filter((x) => x.receipt_no === r.no).length, 1, `${r.no} on the server once`);
    }
    const sent = pushBodies().flatMap((b) => b.intakes.map((x) => x.client_request_id));
    for (const id of ids) assert.equal(sent.filter((x) => x === id).length, 1, `${id} uploaded once`);
    // the durable copies stay through the run, as a kill can still take the synced marks back;
    // the next start reads them from the disk and drops the copies the server has
    assert.equal((await deviceState(term)).journal, saved.length);
    await term.close();
    await restart();
    const s = await deviceState(term);
    assert.deepEqual(s.replay && [s.replay.queued, s.replay.added, s.replay.trimmed], [0, 0, saved.length]);
    assert.equal(s.journal, 0);
    assert.deepEqual(s.outbox, []);
    srv.release();
    await syncIdle(term);
  });

  test('a kill after the durable write but before the outbox has the receipt: it comes back at the next start', async () => {
    await enterDelivery(term, 2, 33);
    // the save is stopped for good right after its durable write has completed
    await term.exec(`const j = VoskReceiveJournal, record = j.record;
      j.record = function (rec) { return record.call(j, rec).then(function () { window.__durable = rec.receipt_no; return new Promise(function () {}); }); };`);
    await term.click('#btnSave');
    const no = await term.waitFor(() => window.__durable, 5000);
    const before = await deviceState(term);
    await term.kill();
    assert.equal(count(before.outbox, no), 0, 'the outbox had not taken it');
    assert.equal(count(before.history, no), 0);

    await restart();
    const s = await deviceState(term);
    assert.equal(count(s.outbox, no), 1);
    assert.equal(count(s.history, no), 1);
    assert.deepEqual(s.replay && [s.replay.queued, s.replay.added], [1, 1]);
    assert.equal(seqOf(s.next), seqOf(no) + 1);
    srv.release();
    await syncIdle(term);
    assert.equal(srv.snapshot().intakes.filter((x) => x.receipt_no === no).length, 1);
  });

  // Each answer comes from the server in place of the real one; the catalog kept from the last
  // good download, the queues and the history must be as they were, and the clerk told.
  const BAD_PULLS = [
    ['suppliers a text', { success: true, data: { items: [], suppliers: 'x', has_more_items: false, has_more_suppliers: false } }, 'قائمة الموردين (suppliers) ليست قائمة'],
    ['items an object', { success: true, data: { items: { 1: {} }, suppliers: [], has_more_items: false, has_more_suppliers: false } }, 'قائمة الأصناف (items) ليست قائمة'],
    ['data null', { success: true, data: null }, 'البيانات (data) ليست كائناً'],
    ['data a text', { success: true, data: 'x' }, 'البيانات (data) ليست كائناً'],
    ['stores a text', { success: true, data: { items: [], suppliers: [], stores: 'x', has_more_items: false, has_more_suppliers: false } }, 'قائمة المخازن (stores) ليست قائمة'],
    ['a cursor that never moves', { success: true, data: { items: [], suppliers: [{ id: 1 }], has_more_items: false, has_more_suppliers: true, next_supplier_id: 0 } }, 'المؤشر لم يتقدم'],
  ];

  test('malformed answers of every endpoint against a kept catalog: nothing kept changes, the clerk is told', async () => {
    await syncIdle(term);
    // one receipt waits in the outbox (saving never starts an upload), so that the queues
    // have something to lose
    await enterDelivery(term, 3, 7);
    await term.click('#btnSave');
    await waitDialog(term, 'تم الحفظ');
    await confirmDialog(term);
    const kept = () => term.exec(`return JSON.stringify({
      catalog: (function (c) { return c && { items: c.items, suppliers: c.suppliers, cash_boxes: c.cash_boxes, stores: c.stores, settings: c.settings }; })(VoskReceiveApi.loadCatalog()),
      screen: { items: VoskReceiveApp.state.items.length, suppliers: VoskReceiveApp.state.suppliers.length, factor: VoskReceiveApp.state.FACTOR_PRICE },
      outbox: localStorage.getItem('${OUTBOX}'), rejected: localStorage.getItem('vosk-receive-rejected-v1'),
      history: localStorage.getItem('${HISTORY}') });`);
    const start = await kept();

    for (const [name, body, why] of BAD_PULLS) {
      // the upload goes through first and is answered well: it changes the queues, so it is
      // refused too here, by a malformed answer of its own, and the download gets the bad page
      srv.fault({ path: '/sync/push', kind: 'answer', body: { accepted: 'x' } });
      srv.fault({ path: '/sync/pull', kind: 'answer', body });
      await term.click('#syncBtn');
      const d = await waitDialog(term, 'فشل المزامنة', 15000);
      await confirmDialog(term);
      await term.waitFor(() => !VoskReceiveApp.state.syncRunning, 10000);
      assert.match(d.text, /^استجابة غير صالحة من الخادم \(سحب البيانات\)/, name);
      if (why) assert.ok(d.text.includes(why), `${name}: ${d.text}`);
      assert.equal(await kept(), start, `${name}: something kept changed`);
    }

    // the upload's answer alone is malformed: the download is good, the receipt stays queued
    srv.fault({ path: '/sync/push', kind: 'answer', body: { accepted: 1, rejected: 'none' } });
    await term.click('#syncBtn');
    const noted = await waitDialog(term, 'تمت المزامنة مع ملاحظات', 15000);
    await confirmDialog(term);
    await term.waitFor(() => !VoskReceiveApp.state.syncRunning, 10000);
    assert.match(noted.text, /الرفع فشل: استجابة غير صالحة من الخادم \(رفع العمليات\)/);
    const afterPush = JSON.parse(await kept());
    assert.equal(afterPush.outbox, JSON.parse(start).outbox, 'the receipt is still queued');
    assert.equal(afterPush.history, JSON.parse(start).history);

    // the summary of the selected supplier
    srv.fault({ path: '/suppliers/3/summary-10d', kind: 'answer', body: { success: true, data: { rows: 'x' } } });
    await term.exec('VoskReceiveApp.openSupplierSummary()');
    // the busy dialog of the same title comes first; the answer's view takes its place
    const sum = await term.waitFor(
      `(${dialogNow})() && (${dialogNow})().title === 'ملخص آخر 10 أيام' && !/جاري التحميل/.test((${dialogNow})().text) && (${dialogNow})()`,
      10000,
    );
    await confirmDialog(term);
    assert.match(sum.text, /استجابة غير صالحة من الخادم \(ملخص المورد\)\s+قائمة العمليات \(rows\) ليست قائمة/);

    // the statement: its page is not on the terminal yet; the client refuses the answer
    srv.fault({ path: '/suppliers/3/statement', kind: 'answer', body: { success: true, data: { opening: 'x', rows: [] } } });
    const st = await term.execAsync(`const done = arguments[arguments.length - 1];
      VoskReceiveApi.statement(3, '2020-01-01', '2030-01-01').then(() => done('taken'), (e) => done(e.name + ': ' + e.message));`);
    assert.match(st, /^ApiError: استجابة غير صالحة من الخادم \(كشف الحساب\)/);

    // the bootstrap at start-up
    srv.fault({ path: '/bootstrap', kind: 'answer', body: { success: true, data: 'x' } });
    await term.kill();
    term = await startTerminal({ profile });
    const boot = await waitDialog(term, 'استجابة غير صالحة من الخادم', 20000);
    assert.match(boot.text, /\(بيانات البداية\)/);
    await confirmDialog(term);
    const startKept = JSON.parse(start);
    const now = JSON.parse(await kept());
    assert.deepEqual(now.catalog, startKept.catalog, 'the kept catalog opened the screen');
    assert.equal(now.outbox, startKept.outbox);
    assert.equal(now.history, startKept.history);
  });
});
