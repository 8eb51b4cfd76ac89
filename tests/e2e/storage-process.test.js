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
const { logIn, closeAndStart, openShift, enterDelivery } = require('./steps');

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

describe('the counter outlives the engine process that holds its storage', { timeout: 180000 }, () => {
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
});
