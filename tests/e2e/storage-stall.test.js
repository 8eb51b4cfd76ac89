'use strict';
// A save into a storage process that stopped answering, and a page that ended right after the save
// click, on the real program.
//
// The engine's network process holds the browser databases and local storage. Stopped (SIGSTOP)
// under a save, the save's durable write never answers: the button must show the wait at once, the
// clerk must be told within the bound that the receipt is not saved yet, the host ends the process,
// and the same run saves the receipt, exactly once, and the server gets it once.
//
// The page's web process killed 0-80 ms after the click (or held at the steps around the durable
// write): the journal may have the receipt though the clerk never saw it said; the restart notice
// must name every receipt the device holds that the clerk was not shown saved, so that nobody
// enters the same delivery again, and each is in the history once.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { startServer } = require('../../tools/tenant-server/server.js');
const { startTerminal, waitUntil, sleep } = require('./harness');
const { dialogNow, waitDialog, confirmDialog } = require('./dialogs');
const { logIn, closeAndStart, openShift, enterDelivery } = require('./steps');

const NETWORK_PROCESS = 'WebKitNetworkPr';
const WEB_PROCESS = 'WebKitWebProces';
const SAVED = 'تم الحفظ';
const STALLED = 'الحفظ لم يكتمل بعد';
const RESTARTED = 'أُعيد تشغيل الشاشة';
// the page's bound for a durable write (SAVE_STALL_MS) and what a loaded machine adds to it
const STALL_MS = 4000;
const SLACK_MS = 2500;
// "at once": the page draws the wait 100 ms after the click; a loaded machine may add a frame or two
const WAITING_MS = 600;

const numberIn = (d) => d.rows.find((r) => r[0] === 'رقم الإيصال')[1];
const count = (list, x) => list.filter((y) => y === x).length;

/* The device's receipts: numbers in the outbox and the history, and the journal's ids. */
const deviceState = (term) =>
  term.exec(`return {
    outbox: VoskReceiveApi.loadOutbox().map((r) => r.receipt_no),
    history: VoskReceiveHistory.load().map((r) => r.receipt_no),
    suppliers: Object.fromEntries(VoskReceiveHistory.load().map((r) => [r.receipt_no, r.supplier_name])),
    journal: VoskReceiveJournal.size() };`);

const pushedNumbers = (srv) => srv.requests()
  .filter((r) => !r.preflight && r.path === '/api/receive-app/sync/push')
  .flatMap((r) => JSON.parse(r.body).intakes.map((x) => x.receipt_no));

/*
 * A terminal started again, once its start is over: the shell shows from the device at once, and
 * the server's answer then draws it again and starts a quiet synchronisation, which a press on the
 * sync button before it would join (no report shows).
 */
async function startAgain(term) {
  const next = await closeAndStart(term);
  await settled(next);
  return next;
}

const settled = (term) => term.waitFor(
  () => performance.getEntriesByName('startup-done').length > 0 && !VoskReceiveApp.state.syncRunning, 20000);

/* Synchronises from the button and answers its report. */
async function syncAll(term) {
  await settled(term);
  await term.waitFor(() => !VoskReceiveApp.isDialogOpen(), 20000);
  await term.click('#syncBtn');
  await waitDialog(term, 'تمت المزامنة', 20000);
  await confirmDialog(term);
  assert.deepEqual(await term.exec('return VoskReceiveApi.loadOutbox()'), [], 'nothing left to upload');
}

// In the page: the times (since the click) at which the button showed the wait and each dialog title first showed.
const WATCH = `
  const w = window.__watch = { click: null, waiting: null, titles: {}, texts: {} };
  const b = document.getElementById('btnSave');
  b.addEventListener('click', () => { if (w.click === null) w.click = performance.now(); }, true);
  const since = () => Math.round(performance.now() - w.click);
  new MutationObserver(() => {
    if (w.click !== null && w.waiting === null && b.classList.contains('is-waiting') && b.disabled) w.waiting = since();
  }).observe(b, { attributes: true });
  new MutationObserver(() => {
    const t = document.querySelector('.swal2-popup:not(.swal2-hide) .swal2-title');
    if (w.click !== null && t && !(t.textContent in w.titles)) {
      w.titles[t.textContent] = since();
      const box = t.closest('.swal2-popup').querySelector('.swal2-content');
      w.texts[t.textContent] = box ? box.textContent : '';
    }
  }).observe(document.body, { childList: true, subtree: true, characterData: true });
  return true;`;

/*
 * A terminal logged in to the server, started again on its profile, with a shift open and
 * uploaded; no print on save (the print dialog would hold the screen).
 */
async function counterWithShift(srv) {
  let term = await startTerminal({});
  await logIn(term, srv.url);
  await term.exec('localStorage.setItem("vosk-receive-print-settings-v1", JSON.stringify({ auto_print: false })); return true;');
  term = await startAgain(term);
  await openShift(term, { opening: 500 });
  await term.waitFor(() => !VoskReceiveApp.state.syncRunning && VoskReceiveApi.loadShiftOutbox().length === 0, 20000);
  return term;
}

describe('a save into a storage process that stopped answering', { timeout: 300000 }, () => {
  let srv;
  let term;

  before(async () => {
    srv = await startServer({ port: 0, suppliers: 20, items: 4 });
    term = await counterWithShift(srv);
  });
  after(async () => {
    if (term) await term.dispose();
    if (srv) await srv.close();
  });

  const CASES = [
    // [name, a receipt saved just before the stop (its local storage not yet written out), the
    //  stopped process goes on by itself after this many ms (null: never)]
    ['stopped before the click, for good', false, null],
    ['stopped for good with a receipt saved just before', true, null],
    ['stopped for 1.5 s, within the bound', false, 1500],
  ];
  const everyNumber = [];
  for (const [name, savedBefore, resumeMs] of CASES) {
    test(name, async (t) => {
      const mine = [];
      // The supplier and the item stay after a save: the next delivery is its weight. (The driver's
      // click on a suggestion is not reliable once it has made its session again after the end of
      // the engine's process, so the supplier is chosen once, before the first stop.)
      if (!(await term.exec('return !!VoskReceiveApp.state.currentSupplier'))) await enterDelivery(term, 2, 14);
      else for (const k of '14') await term.click(`#numpad button[data-k="${k}"]`);
      const [net] = term.helperPids(NETWORK_PROCESS);
      assert.ok(net, 'the terminal has its network process');
      if (savedBefore) {
        await term.click('#btnSave');
        mine.push(numberIn(await waitDialog(term, SAVED)));
        await confirmDialog(term);
      }
      // at once after that save: its local storage is still in the process, not on the disk
      process.kill(net, 'SIGSTOP');
      let resumed = false;
      try {
        // the supplier and the item stay after a save: the next delivery is its weight
        if (savedBefore) for (const k of '17') await term.click(`#numpad button[data-k="${k}"]`);
        await term.exec(WATCH);
        await term.click('#btnSave');
        if (resumeMs !== null) {
          await sleep(resumeMs);
          process.kill(net, 'SIGCONT');
          resumed = true;
        } else {
          // the page tells the clerk and has the host end the stopped process; the driver loses its session with it
          await waitUntil(() => !term.helperPids(NETWORK_PROCESS).includes(net), {
            timeoutMs: STALL_MS + SLACK_MS + 10000, what: 'the host to end the stopped process' });
          resumed = true;
          await term.newSession();
        }
        const saved = await waitDialog(term, SAVED, 20000);
        const w = await term.exec('return window.__watch');
        t.diagnostic(`click → waiting ${w.waiting} ms, → notice ${w.titles[STALLED]} ms, → saved ${w.titles[SAVED]} ms`);
        assert.ok(w.waiting !== null && w.waiting <= WAITING_MS, `the wait at once: ${w.waiting} ms`);
        if (resumeMs === null) {
          assert.ok(w.titles[STALLED] <= STALL_MS + SLACK_MS, `told within the bound: ${w.titles[STALLED]} ms`);
          assert.match(w.texts[STALLED], /لم يُحفظ الإيصال بعد/);
          assert.ok(w.titles[STALLED] < w.titles[SAVED], 'not said saved before the journal holds it');
        } else {
          assert.equal(w.titles[STALLED], undefined, 'a process that goes on within the bound is left alone');
          assert.deepEqual(term.helperPids(NETWORK_PROCESS), [net]);
        }
        mine.push(numberIn(saved));
        await confirmDialog(term);
      } finally {
        if (!resumed) {
          try {
            process.kill(net, 'SIGCONT');
          } catch {
            // ended meanwhile
          }
        }
      }

      // on this run, whatever local storage lost with the ended process: each receipt once
      const s = await term.waitFor((nos) => {
        const outbox = VoskReceiveApi.loadOutbox().map((r) => r.receipt_no);
        return nos.every((no) => outbox.includes(no)) && {
          outbox, history: VoskReceiveHistory.load().map((r) => r.receipt_no) };
      }, 10000, mine);
      for (const no of mine) {
        assert.equal(count(s.outbox, no), 1, `${no} queued once: ${s.outbox}`);
        assert.equal(count(s.history, no), 1, `${no} in the history once: ${s.history}`);
      }
      assert.equal(await term.exec('return document.getElementById("btnSave").disabled'), false);
      everyNumber.push(...mine);
    });
  }

  test('every receipt saved under those stops reaches the server once', async () => {
    await syncAll(term);
    const pushed = pushedNumbers(srv);
    for (const no of everyNumber) {
      assert.equal(srv.snapshot().intakes.filter((x) => x.receipt_no === no).length, 1, `${no} on the server once`);
      assert.equal(count(pushed, no), 1, `${no} uploaded once: ${pushed}`);
    }
  });
});

describe('a page process killed right after the save click', { timeout: 400000 }, () => {
  let srv;
  let term;

  before(async () => {
    srv = await startServer({ port: 0, suppliers: 20, items: 4 });
    term = await counterWithShift(srv);
  });
  after(async () => {
    if (term) await term.dispose();
    if (srv) await srv.close();
  });

  // In the page: the save held for good at one of its steps, so that the kill lands there.
  const HOLD = {
    // the journal has the receipt; the outbox and the history do not
    'durable write': `const j = VoskReceiveJournal, record = j.record;
      j.record = function (rec) { return record.call(j, rec).then(() => { window.__held = true; return new Promise(() => {}); }); };`,
    // the outbox and the history have it; the saved dialog never showed
    'saved dialog': `VoskReceiveApp.swalSuccess = function () { window.__held = true; return new Promise(() => {}); };`,
  };
  const CASES = [
    // [name, ms from the click to the kill, the step the save is held at, or null: no click]
    ['killed with the entry only typed', null],
    ['killed 0 ms after the click', 0],
    ['killed 20 ms after the click', 20],
    ['killed 40 ms after the click', 40],
    ['killed 60 ms after the click', 60],
    ['killed 80 ms after the click', 80],
    ['killed with the receipt in the journal only', 'durable write'],
    ['killed with the receipt queued, its dialog not shown', 'saved dialog'],
  ];
  const everyNumber = [];
  for (const [name, when] of CASES) {
    test(name, async (t) => {
      const shown = await term.exec(`return (${dialogNow})()`);
      if (shown) t.diagnostic(`on screen: ${JSON.stringify(shown)}`);
      await enterDelivery(term, 2, 14);
      const before = await deviceState(term);
      const [old] = term.helperPids(WEB_PROCESS);
      if (typeof when === 'string') {
        await term.exec(HOLD[when]);
        await term.click('#btnSave');
        await term.waitFor(() => window.__held === true, 10000);
      } else if (when !== null) {
        // the click from the page itself, so that the kill's delay counts from it
        await term.exec('setTimeout(() => document.getElementById("btnSave").click(), 0); return true;');
        await sleep(when);
      }
      process.kill(old, 'SIGKILL');
      await waitUntil(() => {
        term.stopIfExited('a new page process');
        return term.helperPids(WEB_PROCESS).some((p) => p !== old);
      }, { timeoutMs: 15000, what: 'a new page process' });
      await term.reconnect();
      const notice = await waitDialog(term, RESTARTED, 20000);
      const s = await deviceState(term);
      const saved = s.history.filter((no) => !before.history.includes(no));
      t.diagnostic(`saved before the kill: ${saved.join(', ') || 'nothing'}; the notice names ${notice.rows.map((r) => r[0]).join(', ') || 'none'}`);
      if (typeof when === 'string') assert.equal(saved.length, 1, 'the held save had saved its receipt');
      if (when === null) assert.equal(saved.length, 0, 'nothing saved');
      assert.ok(saved.length <= 1);
      for (const no of saved) {
        // (the start's synchronisation may have uploaded it already: the server is looked at last)
        assert.equal(count(s.history, no), 1, `${no} in the history once`);
        const row = notice.rows.find((r) => r[0] === no);
        assert.ok(row, `the notice names ${no}: ${JSON.stringify(notice)}`);
        assert.equal(row[1], s.suppliers[no], 'with its supplier');
        assert.match(row[2], /^\d[\d,]*\.\d\d ج\.م$/, 'and its amount');
        everyNumber.push(no);
      }
      assert.equal(notice.rows.length, saved.length, 'and no other');
      // what was only typed is still said to be gone
      assert.match(notice.text, /لم يُحفظ فقد ضاع/);
      await confirmDialog(term);
      // a fresh run for the next case: the terminal gives up after three ends of its page within two minutes
      term = await startAgain(term);
    });
  }

  test('every receipt saved in those kills reaches the server once', async () => {
    await syncAll(term);
    const pushed = pushedNumbers(srv);
    for (const no of everyNumber) {
      assert.equal(srv.snapshot().intakes.filter((x) => x.receipt_no === no).length, 1, `${no} on the server once`);
      assert.equal(count(pushed, no), 1, `${no} uploaded once`);
    }
  });
});
