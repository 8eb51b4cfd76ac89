'use strict';
// The web engine keeps the page's network, browser database and local storage in one helper
// process. When it dies (SIGKILL here, the out-of-memory killer at a site) the page lives on and
// the engine starts another; the counter must go on saving on the same running terminal: the next
// save holds within seconds, the receipt saved just before the kill is neither lost nor doubled
// though local storage may have lost its last second, and after a clean restart both receipts are
// in the history with consecutive numbers and on the server once.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { startServer } = require('../../tools/tenant-server/server.js');
const { startTerminal, waitUntil, sleep } = require('./harness');
const { dialogNow, waitDialog, confirmDialog } = require('./dialogs');
const { logIn, closeAndStart, openShift, enterDelivery, saveDelivery } = require('./steps');

const NETWORK_PROCESS = 'WebKitNetworkPr';
const RECOVERY_MS = 20000;
const SAVED = 'تم الحفظ';
const NOT_SAVED = 'لم يُحفظ الإيصال';

const seqOf = (no) => Number(no.split('-').pop());
const numberIn = (dialog) => dialog.rows.find((r) => r[0] === 'رقم الإيصال')[1];

/* The outbox and history rows as [id, number]. */
const deviceState = (term) =>
  term.exec(`return {
    outbox: VoskReceiveApi.loadOutbox().map((r) => [r.client_request_id, r.receipt_no]),
    history: VoskReceiveHistory.load().map((r) => [r.client_request_id, r.receipt_no]) };`);

const count = (rows, no) => rows.filter((r) => r[1] === no).length;

/* SIGKILL to the terminal's network process; resolves once it is gone and the driver has a session again. */
async function killNetworkProcess(term) {
  const pids = term.helperPids(NETWORK_PROCESS);
  assert.equal(pids.length, 1, `one network process of the terminal: ${pids}`);
  process.kill(pids[0], 'SIGKILL');
  await waitUntil(() => !term.helperPids(NETWORK_PROCESS).includes(pids[0]), { timeoutMs: 5000, what: 'the network process to die' });
  // the driver drops its session with the process; the page itself lives on
  await term.newSession();
  assert.ok(term.running, 'the terminal lives on');
}

/*
 * Presses save on the entry already on the screen until a dialog says it is saved; a refusal is
 * answered and the entry is checked to be still there. Gives {dialog, refusals, texts}.
 */
async function saveUntilSaved(term, deadline) {
  const refusals = [];
  for (;;) {
    await term.click('#btnSave');
    const d = await term.waitFor(
      `(${dialogNow})() && [${JSON.stringify(SAVED)}, ${JSON.stringify(NOT_SAVED)}].includes((${dialogNow})().title) && (${dialogNow})()`,
      Math.max(1000, deadline - Date.now()),
    );
    if (d.title === SAVED) return { dialog: d, refusals };
    refusals.push(d.text);
    await confirmDialog(term);
    const weight = await term.exec('return VoskReceiveApp.state.values.weight');
    assert.equal(weight, '25', 'a refused entry stays on the screen');
    if (Date.now() > deadline) return { dialog: null, refusals };
    await sleep(500);
  }
}

/*
 * SIGKILL to the terminal's network process and, once the engine's next one has appeared, to that
 * one too `gapMs` after the first kill: the page's stores opened on the second are lost with it,
 * and what the page put back there had most likely not reached the disk. Resolves once the driver
 * has a session again.
 */
async function killTwice(term, gapMs) {
  const first = term.helperPids(NETWORK_PROCESS);
  assert.equal(first.length, 1, `one network process of the terminal: ${first}`);
  process.kill(first[0], 'SIGKILL');
  const firstAt = Date.now();
  const next = await waitUntil(() => {
    const p = term.helperPids(NETWORK_PROCESS).filter((x) => !first.includes(x));
    return p.length === 1 && p[0];
  }, { timeoutMs: 10000, intervalMs: 2, what: 'the next network process' });
  const appearedMs = Date.now() - firstAt;
  await sleep(Math.max(0, firstAt + gapMs - Date.now()));
  process.kill(next, 'SIGKILL');
  await waitUntil(() => !term.helperPids(NETWORK_PROCESS).includes(next), { timeoutMs: 5000, what: 'the next network process to die' });
  await term.newSession();
  assert.ok(term.running, 'the terminal lives on');
  return appearedMs;
}

/* What the clerk's screen and the device hold of the receipts: history, outbox, today's figures, the shift's totals. */
const figures = (term) =>
  term.exec(`const t = VoskReceiveShift.totals(VoskReceiveApp.currentShift());
    return {
      outbox: VoskReceiveApi.loadOutbox().map((r) => r.receipt_no),
      history: VoskReceiveHistory.load().map((r) => r.receipt_no),
      amounts: Object.fromEntries(VoskReceiveHistory.load().map((r) => [r.receipt_no, r.amount])),
      today: document.getElementById('ctxToday').textContent,
      shift: { count: t.count, amount: t.amount } };`);

/* Today's figures as the side panel shows them, «count · amount»: {count, cents}. */
function todayOf(f) {
  const [count, amount] = f.today.split(' · ');
  return { count: Number(count), cents: Math.round(Number(amount.replace(/,/g, '')) * 100) };
}

describe('the counter outlives the engine process that holds its storage', { timeout: 300000 }, () => {
  let srv;
  let term;

  before(async () => {
    srv = await startServer({ port: 0, suppliers: 20, items: 4 });
    term = await startTerminal({});
    await logIn(term, srv.url);
    // the login and the shift are written out by a close, so the kill tests only what follows
    term = await closeAndStart(term);
    await openShift(term, { opening: 500 });
    await term.waitFor(() => !VoskReceiveApp.state.syncRunning && VoskReceiveApi.loadShiftOutbox().length === 0, 20000);
    term = await closeAndStart(term);
  });
  after(async () => {
    if (term) await term.dispose();
    if (srv) await srv.close();
  });

  test('a receipt saved, the network process killed: the next save holds on the same run; both kept once', async (t) => {
    await enterDelivery(term, 2, 14);
    await term.click('#btnSave');
    const first = numberIn(await waitDialog(term, SAVED));
    // at once, so that local storage has most likely not written the receipt out yet
    await killNetworkProcess(term);
    const killedAt = Date.now();
    await confirmDialog(term);

    // the save's clean-up, which empties the search, has run
    await term.waitFor(() => !VoskReceiveApp.state.isSaving, 5000);
    // the supplier and the item stay selected after a save: the next delivery is its weight
    for (const k of '25') await term.click(`#numpad button[data-k="${k}"]`);
    const { dialog, refusals } = await saveUntilSaved(term, killedAt + RECOVERY_MS);
    const tookMs = Date.now() - killedAt;
    assert.ok(dialog, `no save held within ${RECOVERY_MS} ms of the kill; refused: ${refusals.join(' | ')}`);
    assert.ok(refusals.length <= 1, `refused ${refusals.length} times: ${refusals.join(' | ')}`);
    const second = numberIn(dialog);
    t.diagnostic(`kill → saved: ${tookMs} ms; refusals: ${refusals.length}`);
    assert.equal(seqOf(second), seqOf(first) + 1, `${first} then ${second}`);
    await confirmDialog(term);

    // on the same run both are queued and in the history once, whatever local storage lost
    const now = await term.waitFor(() => {
      const nos = VoskReceiveApi.loadOutbox().map((r) => r.receipt_no);
      return nos.length === 2 && nos;
    }, 10000).catch(async () => deviceState(term));
    assert.deepEqual(now, [first, second], `the outbox: ${JSON.stringify(now)}`);
    const running = await deviceState(term);
    const replay = await term.exec('return VoskReceiveJournal.lastReplay()');
    t.diagnostic(`put back after the reopening: ${replay ? replay.queued : 0} queued, ${replay ? replay.added : 0} in the history`);
    assert.equal(count(running.history, first), 1);
    assert.equal(count(running.history, second), 1);

    // a clean restart, whose synchronisation uploads both
    term = await closeAndStart(term);
    await term.waitFor(() => !VoskReceiveApp.state.syncRunning && VoskReceiveApi.loadOutbox().length === 0, 20000);
    const s = await deviceState(term);
    for (const no of [first, second]) {
      assert.equal(count(s.history, no), 1, `${no} once in the history: ${JSON.stringify(s.history)}`);
      assert.equal(srv.snapshot().intakes.filter((x) => x.receipt_no === no).length, 1, `${no} on the server once`);
    }
    const sent = srv.requests()
      .filter((r) => !r.preflight && r.path === '/api/receive-app/sync/push')
      .flatMap((r) => JSON.parse(r.body).intakes.map((x) => x.receipt_no));
    for (const no of [first, second]) assert.equal(sent.filter((x) => x === no).length, 1, `${no} uploaded once: ${sent}`);
  });

  test('the storage process killed twice after a save: every receipt back on the same run, counted once, nothing uploaded queued again', async (t) => {
    // the engine tells of the first loss of the page's stores only; the later ones must be met as it
    const cases = [{ gapMs: 500 }, { gapMs: 250 }];
    await term.exec('localStorage.setItem("vosk-receive-print-settings-v1", JSON.stringify({ auto_print: false })); return true;');
    for (const c of cases) {
      await term.waitFor(() => !VoskReceiveApp.state.syncRunning && !document.querySelector('.swal2-container'), 20000);
      const before = await figures(term);
      // one receipt uploaded, then one only saved: the kills come right after its dialog is closed
      const uploaded = await saveDelivery(term, 3, 17);
      await term.exec('return VoskReceiveApp.runSync({ silent: true }).then(() => true, () => false)');
      await term.waitFor((no) => !VoskReceiveApi.loadOutbox().some((r) => r.receipt_no === no), 20000, uploaded);
      const saved = await saveDelivery(term, 4, 19);
      const kept = await figures(term);
      const added = Math.round((kept.amounts[uploaded] + kept.amounts[saved]) * 100);
      const appearedMs = await killTwice(term, c.gapMs);

      const was = todayOf(before);
      const want = (f) => f.history.filter((no) => no === uploaded).length === 1 && f.history.filter((no) => no === saved).length === 1 &&
        f.outbox.filter((no) => no === saved).length === 1 && !f.outbox.includes(uploaded) &&
        todayOf(f).count === was.count + 2 && f.shift.count === before.shift.count + 2;
      let now = await figures(term);
      const deadline = Date.now() + 15000;
      while (!want(now) && Date.now() < deadline) {
        await sleep(250);
        now = await figures(term);
      }
      t.diagnostic(`gap ${c.gapMs} ms (the next process after ${appearedMs} ms): ${JSON.stringify({ ...now, amounts: undefined })}`);
      assert.equal(now.history.filter((no) => no === saved).length, 1, `${saved} once in the history: ${now.history}`);
      assert.equal(now.history.filter((no) => no === uploaded).length, 1, `${uploaded} once in the history: ${now.history}`);
      assert.deepEqual(now.outbox.filter((no) => no === saved || no === uploaded), [saved], `the outbox: ${now.outbox}`);
      assert.deepEqual(todayOf(now), { count: was.count + 2, cents: was.cents + added }, `today's figures: ${now.today}`);
      assert.equal(now.shift.count, before.shift.count + 2, "the shift's count");
      assert.equal(Math.round(now.shift.amount * 100), Math.round(before.shift.amount * 100) + added, "the shift's amount");

      // the same run uploads what waits, and the server has each receipt once
      await term.exec('return VoskReceiveApp.runSync({ silent: true }).then(() => true, () => false)');
      await term.waitFor(() => !VoskReceiveApp.state.syncRunning && VoskReceiveApi.loadOutbox().length === 0, 20000);
      for (const no of [uploaded, saved]) {
        assert.equal(srv.snapshot().intakes.filter((x) => x.receipt_no === no).length, 1, `${no} on the server once`);
      }
    }
  });
});
