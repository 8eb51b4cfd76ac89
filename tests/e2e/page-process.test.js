'use strict';
// The terminal outlives its page: the engine's page process (WebKitWebProcess, a child of the
// terminal) killed as the out-of-memory killer kills it, with a receipt saved and a second entry
// typed. A new page process starts, the page opens the shell again from the device's data with the
// saved receipt, tells the clerk once that the screen restarted, and the next receipt saves after
// the first. A page process that keeps dying ends the terminal with its own code and message,
// and the clerk can start the terminal again at once.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { startServer } = require('../../tools/tenant-server/server.js');
const { startTerminal, waitUntil, StopWaiting } = require('./harness');
const { dialogNow, waitDialog, confirmDialog } = require('./dialogs');
const { logIn, closeAndStart, openShift, saveDelivery } = require('./steps');

const GAVE_UP_CODE = 102;
const GAVE_UP_TEXT = 'توقفت شاشة محطة الاستلام مرات متتالية فأُغلقت المحطة. شغّل المحطة من جديد؛ كل ما حُفظ باقٍ على الجهاز.';
const NOTICE_TITLE = 'أُعيد تشغيل الشاشة';
const NEW_PAGE_PROCESS_MS = 15000;
const WEB_PROCESS = 'WebKitWebProces'; // the kernel keeps 15 characters of a command name

const shellReady = (term) =>
  term.waitFor(() => document.getElementById('appShell').classList.contains('ready') && window.VoskReceiveJournal &&
    /^#RC-/.test(document.getElementById('receiptNo').textContent), 20000);

/** What the screen and the device hold: history numbers, the next number, the entry on screen. */
const screenState = (term) =>
  term.exec(`return {
    history: VoskReceiveHistory.load().map((r) => r.receipt_no),
    next: document.getElementById('receiptNo').textContent.replace(/^#/, ''),
    supplier: VoskReceiveApp.state.currentSupplier && VoskReceiveApp.state.currentSupplier.id,
    weight: VoskReceiveApp.state.values.weight,
    shift: !!VoskReceiveApp.currentShift(),
    search: location.search };`);

const seqOf = (no) => Number(no.split('-').pop());

/** The one page process of the terminal, once there is exactly one. */
function onePageProcess(term, timeoutMs = NEW_PAGE_PROCESS_MS, not = []) {
  return waitUntil(
    () => {
      term.stopIfExited('a page process ran');
      const pids = term.helperPids(WEB_PROCESS).filter((p) => !not.includes(p));
      return pids.length === 1 && pids[0];
    },
    { timeoutMs, what: () => `one new page process of ${term.describe()}` },
  );
}

describe('the terminal outlives its page process', { timeout: 300000 }, () => {
  let srv;
  let term;
  const saved = [];

  before(async () => {
    srv = await startServer({ port: 0, suppliers: 20, items: 4 });
    term = await startTerminal({});
    await logIn(term, srv.url);
    // no print on save: the print dialog would hold the screen
    await term.exec('localStorage.setItem("vosk-receive-print-settings-v1", JSON.stringify({ auto_print: false })); return true;');
    // the login written out, so that nothing but what each test does is at stake
    term = await closeAndStart(term);
    await openShift(term, { opening: 500 });
  });
  after(async () => {
    if (term) await term.dispose();
    if (srv) await srv.close();
  });

  test('a killed page process: a new one within seconds, the saved receipt and the notice, the next receipt saves', async (t) => {
    const times = [];
    // SIGKILL as the out-of-memory killer sends it; SIGABRT as a failed assertion of the engine ends it
    for (const [round, sig] of [[1, 'SIGKILL'], [2, 'SIGABRT']]) {
      saved.push(await saveDelivery(term, round, 20 + round));
      // a second entry typed on the pad, never saved (the supplier and the item stay from the save)
      for (const k of '77') await term.click(`#numpad button[data-k="${k}"]`);
      assert.equal(await term.exec('return VoskReceiveApp.state.values.weight'), '77');
      const old = await onePageProcess(term);
      const killedAt = Date.now();
      process.kill(old, sig);
      const fresh = await onePageProcess(term, NEW_PAGE_PROCESS_MS, [old]);
      const newProcessAt = Date.now();
      assert.ok(newProcessAt - killedAt <= NEW_PAGE_PROCESS_MS);
      await term.reconnect();
      await shellReady(term);
      const notice = await waitDialog(term, NOTICE_TITLE, 15000);
      const usableAt = Date.now();
      // when the page itself had the shell up, apart from the driver's own new session
      const page = await term.exec(`const m = performance.getEntriesByName('startup-shell-from-cache')[0];
        return { loadAt: Math.round(performance.timeOrigin), shellAt: m ? Math.round(performance.timeOrigin + m.startTime + m.duration) : null };`);
      times.push(`${sig}: new process ${newProcessAt - killedAt} ms, page loading ${page.loadAt - killedAt} ms, ` +
        `shell ${page.shellAt ? page.shellAt - killedAt : '?'} ms, driven again with the notice ${usableAt - killedAt} ms`);
      assert.match(notice.text, /كل ما حُفظ على الجهاز باقٍ/);
      assert.match(notice.text, /لم يُحفظ فقد ضاع/);
      assert.ok(term.running, 'the terminal itself lives on');
      assert.deepEqual(term.helperPids(WEB_PROCESS), [fresh]);

      const s = await screenState(term);
      for (const no of saved) {
        assert.equal(s.history.filter((x) => x === no).length, 1, `${no} once in the history after ${sig}`);
      }
      assert.equal(seqOf(s.next), seqOf(saved[saved.length - 1]) + 1, 'the next number follows the saved one');
      assert.equal(s.shift, true, 'the shift is still open');
      assert.equal(s.supplier, null, 'the typed entry is gone');
      assert.equal(s.weight, '0');
      assert.equal(s.search, '', 'a reload of this page would be an ordinary start');
      await confirmDialog(term);
    }
    // the next receipt after the second restart saves and takes the next number
    const next = await saveDelivery(term, 4, 9);
    assert.equal(seqOf(next), seqOf(saved[saved.length - 1]) + 1);
    saved.push(next);
    t.diagnostic(`recovery: ${times.join('; ')}`);
    // the start-up after each restart uploads what waits: each receipt reaches the server once
    await term.waitFor(() => !VoskReceiveApp.state.syncRunning && VoskReceiveApi.loadOutbox().length === 0, 20000).catch(async () => {
      await term.click('#syncBtn');
      await term.waitFor(() => !VoskReceiveApp.state.syncRunning && VoskReceiveApi.loadOutbox().length === 0, 20000);
    });
    for (const no of saved) assert.equal(srv.snapshot().intakes.filter((x) => x.receipt_no === no).length, 1, `${no} on the server once`);
  });

  test('a page process that keeps dying: the terminal gives up with its code and message, and starts again', async () => {
    // two ends within the last two minutes already; the one that makes three ends the terminal
    let dialog = null;
    for (let kill = 1; kill <= 3 && !dialog; kill++) {
      const old = await onePageProcess(term);
      process.kill(old, 'SIGKILL');
      dialog = await waitUntil(
        () => {
          if (!term.running) throw new StopWaiting(`the terminal exited without its message: ${term.describe()}`);
          const gaveUp = term.windows().find((w) => w.title === 'Mervolant');
          if (gaveUp) return gaveUp;
          return term.helperPids(WEB_PROCESS).some((p) => p !== old) && 'reloaded';
        },
        { timeoutMs: NEW_PAGE_PROCESS_MS, what: () => `a new page process or the message of ${term.describe()}` },
      );
      if (dialog === 'reloaded') {
        dialog = null;
        // The engine ends the whole program when a page process dies before it has told the
        // engine its pid (its first moments): the next kill waits for the page to be there.
        await term.reconnect();
      }
    }
    assert.ok(dialog, 'the terminal gave up within three quick ends');
    await waitUntil(() => term.stderr.includes(GAVE_UP_TEXT), { what: () => `the message on standard error: ${term.stderr}` });
    assert.deepEqual(term.windows().map((w) => w.title), ['Mervolant'], 'the dead window is gone; only the message shows');

    // while the message shows, a start opens the terminal: the lock is no longer held
    const again = await startTerminal({ profile: term.profile });
    try {
      await shellReady(again);
      const s = await screenState(again);
      for (const no of saved) assert.equal(s.history.filter((x) => x === no).length, 1, `${no} in the history`);
      assert.equal(s.shift, true);
      assert.equal(await again.exec(`return (${dialogNow})() && (${dialogNow})().title`), null, 'an ordinary start tells nothing');
    } finally {
      // the message answered as a window manager's close does
      assert.equal(await term.close(), GAVE_UP_CODE);
      assert.ok(again.running, 'the new terminal stays');
      assert.equal(await again.close(), 0);
    }
    term = null;
  });
});
