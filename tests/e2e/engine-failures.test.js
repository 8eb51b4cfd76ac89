'use strict';
// The terminal comes back on its own from failures of the web engine, from what the device keeps,
// and leaves none of the engine's helpers behind when it ends.
//
//  - The engine ends the whole window process when a helper dies before it has reported itself:
//    a page process killed as it appears (at start, or as the replacement of one that ended), a
//    storage process killed twice 0.3 s apart. The terminal's supervisor starts the window process
//    again; the page comes back with its restart notice and everything saved.
//  - A window process that the engine ends at every start (a graphics driver that cannot be
//    loaded): the third end within two minutes is the give-up, with its message and 102.
//  - A page process that stops (SIGSTOP) and so never answers: the host ends it within its bound
//    and the page comes back with the notice; one stopped for a moment is left alone.
//  - A stopped helper does not outlive the terminal, whether its window was closed or the terminal
//    was asked to end.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { startServer } = require('../../tools/tenant-server/server.js');
const { startTerminal, spawnTerminal, closeWindow, waitUntil, sleep, copyProfile, processTable, descendantsOf, readComm } = require('./harness');
const { dialogNow, waitDialog, confirmDialog } = require('./dialogs');
const { logIn, closeAndStart, openShift, saveDelivery, enterDelivery } = require('./steps');

const WEB_PROCESS = 'WebKitWebProces'; // the kernel keeps 15 characters of a command name
const NETWORK_PROCESS = 'WebKitNetworkPr';
const NOTICE_TITLE = 'أُعيد تشغيل الشاشة';
const GAVE_UP_CODE = 102;
const GAVE_UP_TEXT = 'توقفت شاشة محطة الاستلام مرات متتالية فأُغلقت المحطة. شغّل المحطة من جديد؛ كل ما حُفظ باقٍ على الجهاز.';
const BACK_MS = 60000; // from the failure to the page driven again with its notice, on a busy machine
const UNANSWERED_BOUND_MS = 20000; // a page that does not answer has a new page process by then

const shellReady = (term, timeoutMs = 30000) =>
  term.waitFor(() => document.getElementById('appShell').classList.contains('ready') && window.VoskReceiveJournal &&
    /^#RC-/.test(document.getElementById('receiptNo').textContent), timeoutMs);

const deviceState = (term) =>
  term.exec(`return {
    history: VoskReceiveHistory.load().map((r) => r.receipt_no),
    shift: !!VoskReceiveApp.currentShift() };`);

const living = (pid) => processTable().some((p) => p.pid === pid && p.state !== 'Z' && p.state !== 'X');
const stateOf = (pid) => (processTable().find((p) => p.pid === pid) || {}).state;

/** The one helper named `comm` of the terminal, once there is exactly one not in `not`. */
function oneHelper(term, comm, not = [], timeoutMs = 20000) {
  return waitUntil(
    () => {
      term.stopIfExited(`a ${comm} ran`);
      const pids = term.helperPids(comm).filter((p) => !not.includes(p));
      return pids.length === 1 && pids[0];
    },
    { timeoutMs, what: () => `one ${comm} of ${term.describe()}` },
  );
}

/*
 * Sends `sig` (SIGKILL unless told), as soon as it appears, to the first process named `comm`
 * below this test process that is not in `not`: looked for every few milliseconds, outside the
 * awaited steps of the test. `done` gives {pid, at}, or null once stopped.
 */
function signalAsItAppears(comm, not = [], sig = 'SIGKILL') {
  let stop = false;
  const done = new Promise((resolve) => {
    const look = () => {
      if (stop) return resolve(null);
      for (const pid of descendantsOf(process.pid)) {
        if (not.includes(pid) || !(readComm(pid) || '').startsWith(comm)) continue;
        try {
          process.kill(pid, sig);
        } catch {
          continue; // gone meanwhile
        }
        return resolve({ pid, at: Date.now() });
      }
      setTimeout(look, 2);
    };
    look();
  });
  return { done, stop: () => { stop = true; } };
}

/*
 * The page back after a failure: a new driver session on the terminal (the driver drops its
 * session when a helper dies, and a new window process opens the inspector again), the shell
 * from the device's data and the restart notice. Gives how long it took from `since`.
 */
async function pageBack(term, since) {
  await term.reconnect(BACK_MS);
  await shellReady(term);
  const notice = await waitDialog(term, NOTICE_TITLE, 20000).catch((e) => {
    e.message = `${e.message.slice(-300)}\n${term.describe()}`;
    throw e;
  });
  assert.match(notice.text, /كل ما حُفظ على الجهاز باقٍ/);
  const ms = Date.now() - since;
  await confirmDialog(term);
  return ms;
}

describe('the terminal comes back from engine failures and leaves no helper behind', { timeout: 900000 }, () => {
  let srv;
  let base; // a profile with the login, an open shift and one saved receipt, its terminal closed
  let firstReceipt;

  before(async () => {
    srv = await startServer({ port: 0, suppliers: 20, items: 4 });
    let term = await startTerminal({});
    await logIn(term, srv.url);
    // no print on save: the print dialog would hold the screen
    await term.exec('localStorage.setItem("vosk-receive-print-settings-v1", JSON.stringify({ auto_print: false })); return true;');
    term = await closeAndStart(term);
    // The start's synchronisation can begin only after closeAndStart saw none running and then
    // take the shift dialog away before it is answered (seen on main too): once more after it.
    await openShift(term, { opening: 500 }).catch(async () => {
      await sleep(1000);
      await term.waitFor(() => !VoskReceiveApp.state.syncRunning && !document.querySelector('.swal2-container'), 20000);
      await openShift(term, { opening: 500 });
    });
    firstReceipt = await saveDelivery(term, 1, 21);
    assert.equal(await term.close(), 0);
    base = term.profile;
  });
  after(async () => {
    if (srv) await srv.close();
  });

  test('a failure that ends the window process: the terminal comes back with everything saved', async (t) => {
    const cases = [
      {
        name: 'a page process killed as it appears at start',
        async fail(term, start) {
          const kill = await start.killer.done;
          assert.ok(kill, 'a page process appeared and was killed');
          return kill.at;
        },
        killAtStart: true,
      },
      {
        name: 'a page process killed as its replacement appears',
        async fail(term) {
          const old = await oneHelper(term, WEB_PROCESS);
          const killer = signalAsItAppears(WEB_PROCESS, [old]);
          process.kill(old, 'SIGKILL');
          const kill = await Promise.race([killer.done, sleep(20000).then(() => null)]);
          killer.stop();
          assert.ok(kill, 'the replacement appeared and was killed');
          return kill.at;
        },
      },
      {
        // The engine starts the next storage process at once; it is still starting 0.3 s later
        // only on a loaded machine, which the stop stands for.
        name: 'the storage process killed twice 0.3 s apart, the second still starting',
        async fail(term) {
          const first = await oneHelper(term, NETWORK_PROCESS);
          const holder = signalAsItAppears(NETWORK_PROCESS, [first], 'SIGSTOP');
          const firstAt = Date.now();
          process.kill(first, 'SIGKILL');
          const held = await Promise.race([holder.done, sleep(5000).then(() => null)]);
          holder.stop();
          assert.ok(held, 'the next storage process appeared');
          await sleep(Math.max(0, firstAt + 300 - Date.now()));
          process.kill(held.pid, 'SIGKILL');
          return Date.now();
        },
      },
    ];
    const figures = [];
    for (const c of cases) {
      const profile = copyProfile(base);
      const start = {};
      if (c.killAtStart) start.killer = signalAsItAppears(WEB_PROCESS, descendantsOf(process.pid));
      const term = await startTerminal({ profile, timeoutMs: BACK_MS, t });
      try {
        const saved = [firstReceipt];
        if (!c.killAtStart) {
          await shellReady(term);
          saved.push(await saveDelivery(term, 2, 22));
        }
        const failedAt = await c.fail(term, start);
        const ms = await pageBack(term, failedAt);
        figures.push(`${c.name}: ${ms} ms`);
        assert.ok(term.running, `${c.name}: the terminal lives on`);
        assert.match(term.stderr, /window process was ended by signal \d+ \(SIG\w+\); starting it again/, `${c.name}: ${term.stderr}`);
        const s = await deviceState(term);
        for (const no of saved) assert.equal(s.history.filter((x) => x === no).length, 1, `${c.name}: ${no} once in the history`);
        assert.equal(s.shift, true, `${c.name}: the shift is still open`);
        // what the ended window process left has been collected, not left as remains
        const remains = processTable().filter((p) => p.ppid === term.pid && p.state === 'Z');
        assert.deepEqual(remains, [], `${c.name}: no ended child of the supervisor waits to be collected`);
        assert.equal(await term.close(), 0, `${c.name}: a close ends it as ever`);
      } finally {
        if (start.killer) start.killer.stop();
        await term.dispose();
      }
    }
    t.diagnostic(`from the failure to the page driven again with its notice: ${figures.join('; ')}`);
  });

  test('a page process ended while the restart notice names a receipt: the next notice names it too', async (t) => {
    const term = await startTerminal({ profile: copyProfile(base), t });
    try {
      await shellReady(term);
      await enterDelivery(term, 2, 24);
      await term.click('#btnSave');
      const saved = (await waitDialog(term, 'تم الحفظ', 15000)).rows.find((r) => r[0] === 'رقم الإيصال')[1];
      // the first end comes with the saved dialog open, the second with the notice that names it
      const notices = [];
      for (const round of [1, 2]) {
        const old = await oneHelper(term, WEB_PROCESS);
        process.kill(old, 'SIGKILL');
        await oneHelper(term, WEB_PROCESS, [old]);
        await term.reconnect(BACK_MS);
        await shellReady(term);
        const notice = await waitDialog(term, NOTICE_TITLE, 20000);
        notices.push(notice);
        assert.deepEqual(notice.rows.map((r) => r[0]), [saved], `notice ${round} names ${saved}: ${notice.text}`);
        assert.doesNotMatch(notice.lead || '', /أدخله من جديد/, `notice ${round}`);
      }
      await confirmDialog(term);
      const s = await deviceState(term);
      assert.equal(s.history.filter((x) => x === saved).length, 1, `${saved} once in the history`);
      assert.equal(await term.close(), 0);
      t.diagnostic(`the notices: ${notices.map((n) => JSON.stringify(n.rows)).join(' | ')}`);
    } finally {
      await term.dispose();
    }
  });

  test('a window process that the engine keeps ending: the give-up message and 102 within seconds, then a start works', async (t) => {
    // Mesa without its drivers: the engine aborts the window process as it makes the window
    // ("Could not create surfaceless EGL display"), at each start
    const cases = [{ name: 'the graphics driver cannot be loaded', env: { LIBGL_DRIVERS_PATH: '/nonexistent' }, signal: 'SIGABRT' }];
    for (const c of cases) {
      const profile = copyProfile(base);
      const startedAt = Date.now();
      const term = spawnTerminal({ profile, env: c.env, t });
      const message = await waitUntil(
        () => {
          term.stopIfExited('its message showed');
          return term.windows().find((w) => w.title === 'Mervolant');
        },
        { timeoutMs: 30000, intervalMs: 100, what: () => `the give-up message of ${term.describe()}` },
      );
      const ms = Date.now() - startedAt;
      assert.equal(term.stderr.match(new RegExp(`window process was ended by signal \\d+ \\(${c.signal}\\); starting it again`, 'g')).length, 2, term.stderr);
      assert.match(term.stderr, /the page kept ending; not starting it again/);
      await waitUntil(() => term.stderr.includes(GAVE_UP_TEXT), { what: () => `the message on standard error: ${term.stderr}` });
      closeWindow(message.id, { env: term.env });
      assert.equal((await term.waitExit(20000)).code, GAVE_UP_CODE, c.name);
      t.diagnostic(`${c.name}: the message after ${ms} ms`);
      const again = await startTerminal({ profile, t });
      await shellReady(again);
      assert.equal(await again.close(), 0);
    }
  });

  test('a page process that does not answer: ended within the bound and the page comes back; a short stop is left alone', async (t) => {
    const cases = [
      { name: 'stopped for good', stopMs: Infinity, restarted: true },
      { name: 'stopped for 5 s', stopMs: 5000, restarted: false },
    ];
    const figures = [];
    for (const c of cases) {
      const term = await startTerminal({ profile: copyProfile(base), t });
      try {
        await shellReady(term);
        const saved = await saveDelivery(term, 3, 23);
        const old = await oneHelper(term, WEB_PROCESS);
        const stoppedAt = Date.now();
        process.kill(old, 'SIGSTOP');
        if (c.restarted) {
          const fresh = await oneHelper(term, WEB_PROCESS, [old], UNANSWERED_BOUND_MS + 5000);
          const newAt = Date.now();
          assert.ok(newAt - stoppedAt <= UNANSWERED_BOUND_MS, `${c.name}: a new page process after ${newAt - stoppedAt} ms`);
          const ms = await pageBack(term, stoppedAt);
          figures.push(`new page process ${newAt - stoppedAt} ms, page back with the notice ${ms} ms`);
          assert.deepEqual(term.helperPids(WEB_PROCESS), [fresh]);
          assert.ok(!living(old), `${c.name}: the stopped page process is gone`);
          assert.match(term.stderr, /the page has not answered for \d+ s; ending its web process/);
          assert.match(term.stderr, /the page's web process was ended as it had stopped answering; loading the page again/);
        } else {
          await sleep(c.stopMs);
          process.kill(old, 'SIGCONT');
          await term.waitFor(() => true, 5000);
          assert.deepEqual(term.helperPids(WEB_PROCESS), [old], `${c.name}: the same page process`);
          assert.equal(await term.exec(`return (${dialogNow})()`), null, `${c.name}: no notice`);
          assert.doesNotMatch(term.stderr, /has not answered/);
        }
        const s = await deviceState(term);
        assert.equal(s.history.filter((x) => x === saved).length, 1, `${c.name}: ${saved} once in the history`);
        assert.ok(term.running);
        assert.equal(await term.close(), 0);
      } finally {
        await term.dispose();
      }
    }
    t.diagnostic(`a page process stopped for good: ${figures.join('; ')}`);
  });

  test('no helper the terminal started outlives it, stopped or not', async (t) => {
    const cases = [
      { name: 'its page process stopped, the window closed', stop: [WEB_PROCESS], end: 'close' },
      { name: 'its storage process stopped, the window closed', stop: [NETWORK_PROCESS], end: 'close' },
      { name: 'both stopped, the window closed', stop: [WEB_PROCESS, NETWORK_PROCESS], end: 'close' },
      { name: 'its page process stopped, the terminal asked to end (SIGTERM)', stop: [WEB_PROCESS], end: 'SIGTERM' },
      // nothing of the terminal's runs on to end them: its supervisor's guard does
      { name: 'both stopped, the supervisor killed (SIGKILL)', stop: [WEB_PROCESS, NETWORK_PROCESS], end: 'SIGKILL', settle: 15000 },
    ];
    const figures = [];
    for (const c of cases) {
      const term = await startTerminal({ profile: copyProfile(base), t });
      try {
        await shellReady(term);
        const helpers = [...term.helperPids(WEB_PROCESS), ...term.helperPids(NETWORK_PROCESS)];
        assert.ok(helpers.length >= 2, `${c.name}: its helpers ${helpers}`);
        for (const comm of c.stop) process.kill(await oneHelper(term, comm), 'SIGSTOP');
        const endAt = Date.now();
        if (c.end === 'close') {
          assert.equal(await term.close({ timeoutMs: 20000 }), 0, c.name);
        } else {
          process.kill(term.pid, c.end);
          const info = await term.waitExit(20000);
          assert.equal(info.signal, c.end, `${c.name}: it ends as it was asked to`);
        }
        if (c.settle) {
          await waitUntil(() => !helpers.some(living), { timeoutMs: c.settle, intervalMs: 100, what: `${c.name}: its helpers to end` })
            .catch(() => {});
        }
        figures.push(`${c.name}: ended in ${Date.now() - endAt} ms`);
        for (const pid of helpers) assert.ok(!living(pid), `${c.name}: helper ${pid} (state ${stateOf(pid)}) outlived the terminal`);
      } finally {
        await term.dispose();
      }
    }
    t.diagnostic(figures.join('; '));
  });
});
