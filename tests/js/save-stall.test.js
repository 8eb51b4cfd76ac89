'use strict';
// A save whose durable write does not come back: the engine's storage process stopped answering.
// The button waits at once, the clerk is told within the bound that the receipt is not saved yet,
// the host ends the process ("app_end_storage_process", a stand-in here that ends the fake
// engine's database process), and the save ends once: saved exactly once whether or not the
// stopped process had committed the write, or said unknown when the store does not come back.
const test = require('./helpers/bounded-test');
const assert = require('node:assert/strict');
const { dyingDatabase } = require('./helpers/dying-database');
const { stallingWrites } = require('./helpers/stalling-writes');
const { receivingPage, closeAll } = require('./helpers/receiving-page');
const { waitFor, settled } = require('./helpers/wait');
const { installFakeTimers } = require('./helpers/timers');

test.after(closeAll);

const NO = /^RC-[A-Z2-9]{3}-\d{6}-(\d{4,})$/;
const STALLED = 'الحفظ لم يكتمل بعد';
const LOST_HOST = 'تعذّرت إعادة تشغيل تخزين الجهاز: لا تعمل الآن عملية تخزين للمحطة.';

let writes;
test.beforeEach(() => { writes = stallingWrites(); });
test.afterEach(() => writes.restore());

/*
 * A receiving page on a database process that can die, started as the page starts (the journal
 * open and replayed, its reopenings wired), with a delivery on the screen. `host(page)` stands in
 * for the host's command and gives its promise; the bounds are shortened.
 */
async function stallPage(host) {
  const engine = dyingDatabase();
  const calls = [];
  let page = null;
  const p = receivingPage({
    indexedDB: engine.document,
    before(w) {
      engine.installFrames(w);
      w.invokeNative = (cmd) => {
        calls.push(cmd);
        return host(page);
      };
    },
  });
  page = { p, engine, calls };
  Object.assign(p.A, { SAVE_WAITING_MS: 20, SAVE_STALL_MS: 120, STORAGE_RECOVERY_MS: 300 });
  const busy = [];
  p.A.swalBusy = (title, text) => {
    busy.push(title);
    p.dialogs.push({ kind: 'busy', title, text });
    return new Promise(() => {});
  };
  let closed = 0;
  p.A.closeDialog = () => { closed++; };
  page.closed = () => closed;
  // what the start does: the journal opened and replayed, its reopenings put back what was lost
  p.w.VoskReceiveJournal.onReopen(p.A.journalReopened);
  await p.A.replayJournal();
  const replayJournal = p.A.replayJournal;
  page.replays = 0;
  p.A.replayJournal = (...a) => replayJournal.apply(p.A, a).finally(() => { page.replays++; });
  p.A.selectSupplier(p.supplier(3));
  p.chooseItem('قمح');
  p.pad('120');
  return page;
}

// The host ends the process: the fake engine's database process dies and the hung writes fail.
const ends = (opts) => (page) => {
  page.engine.kill(opts);
  writes.held.forEach((h) => h.lose());
  return Promise.resolve(null);
};

// The host ends the process, and the engine tells the page nothing: no close, no failed write
// (measured so once one process had been replaced already).
const endsUntold = (page) => {
  page.engine.kill({ quiet: true });
  return Promise.resolve(null);
};

const waiting = (p) => p.$('btnSave').classList.contains('is-waiting') && p.$('btnSave').disabled;
const ids = (rows) => rows.map((r) => r.client_request_id);

test('a save whose durable write does not come: waiting at once, told within the bound, saved once', async (t) => {
  const cases = [
    // [name, the hung writes, the host, what happens to each hung write, the dialogs, the host asked]
    ['answered late, within the bound (a busy disk)', [{ commit: true }], ends(),
      (h, i, page) => { page.later(60, () => h.release()); }, ['تم الحفظ'], 0],
    ['stopped before the write reached the disk: ended, written on the store opened again', [{ commit: false }], ends(),
      null, [STALLED, 'تم الحفظ'], 1],
    ['stopped after its commit: ended, found on the store opened again', [{ commit: true }], ends(),
      null, [STALLED, 'تم الحفظ'], 1],
    ['stopped before the write, ended, and the engine never says that it is gone', [{ commit: false }], endsUntold,
      null, [STALLED, 'تم الحفظ'], 1],
    ['stopped after its commit, and the write again answers once the reopening has put back what was lost',
      [{ commit: true }, { commit: true }], ends(),
      async (h, i, page) => {
        if (i === 0) return;
        await waitFor(() => page.replays > 0, 'the replay of the store opened again');
        h.release();
      }, [STALLED, 'تم الحفظ'], 1],
  ];
  for (const [name, stalls, host, each, titles, asked] of cases) {
    await t.test(name, async () => {
      const page = await stallPage(host);
      const { p } = page;
      // the page's timers run only as the test moves their clock: its bounds are the test's time,
      // not the machine's, however loaded
      const clock = installFakeTimers(p.w);
      page.later = (ms, fn) => p.w.setTimeout(fn, ms);
      stalls.forEach((s) => writes.stallNext(s));
      let n = 0;
      writes.onStall = (h) => { if (each) each(h, n++, page); };
      const shown = p.$('receiptNo').textContent.slice(1);
      let over = false;
      const saving = p.A.saveReceipt().finally(() => { over = true; });
      await clock.advance(p.A.SAVE_WAITING_MS);
      assert.equal(waiting(p), true, 'the button waiting');
      assert.equal(p.dialogs.length, 0, 'nothing said saved before the write is done');
      // presses while it waits do nothing
      await p.A.saveReceipt();
      p.click('btnSave');
      // the page's time goes on, a millisecond at a time, until the save has ended
      const bound = p.A.SAVE_STALL_MS + p.A.STORAGE_RECOVERY_MS;
      while (!over && clock.now < bound) await clock.advance(1);
      assert.ok(over, 'the save ended within the bound of its page time');
      await saving;
      await settled();
      assert.deepEqual(p.dialogs.map((d) => d.title), titles);
      assert.equal(page.calls.length, asked, 'the host asked to end the storage process');
      if (asked) assert.deepEqual(page.calls, ['app_end_storage_process']);
      assert.equal(page.closed(), titles.includes(STALLED) ? 1 : 0, 'the notice taken off once the save is decided');
      const [intake] = p.outbox();
      assert.equal(p.outbox().length, 1, 'queued once');
      assert.equal(intake.receipt_no, shown);
      assert.deepEqual(ids(p.historyRows()), [intake.client_request_id], 'in the history once');
      assert.deepEqual([...p.w.VoskReceiveJournal.ids()], [intake.client_request_id]);
      assert.equal(waiting(p), false);
      assert.equal(p.$('btnSave').disabled, false);
      assert.equal(p.S.values.weight, '0', 'cleared for the next delivery');
    });
  }
});

test('a stalled save the store does not come back for: said unknown, its number not handed out again', async () => {
  const page = await stallPage(ends({ framesDead: true }));
  const { p } = page;
  p.A.STORAGE_RECOVERY_MS = 20000;
  writes.stallNext({ commit: true });
  const shown = p.$('receiptNo').textContent.slice(1);
  await p.A.saveReceipt();
  // the journal's own notice that the terminal must start again waits its turn beside the save's
  assert.deepEqual(p.dialogs.map((d) => d.title).filter((x) => x !== 'أعد تشغيل المحطة'), [STALLED, 'لم يتأكد حفظ الإيصال']);
  const d = p.dialogs.at(-1);
  assert.match(d.text, /لا يُعرف إن كان هذا الإيصال قد حُفظ/);
  assert.match(d.text, /راجع آخر استلامات اليوم/);
  assert.doesNotMatch(d.text, /لم يُحفظ هذا الإيصال/);
  assert.equal(p.outbox().length, 0);
  assert.equal(p.S.values.weight, '120', 'the entry stays');
  assert.equal(p.$('btnSave').disabled, false);
  const next = Number(NO.exec(p.w.VoskReceiveHistory.peekReceiptNo())[1]);
  assert.equal(next, Number(NO.exec(shown)[1]) + 1, 'the number it may hold is not handed out again');
});

test('a stalled save the host cannot help, or that the end does not free: told to start again, saved if the write comes', async (t) => {
  const cases = [
    // [name, the host, the hung writes, the text of the second notice]
    ['the host refuses', () => Promise.reject(LOST_HOST), 1, new RegExp('^' + LOST_HOST)],
    ['the process is ended, and the write again hangs too', ends(), 2, /^لم يرجع تخزين الجهاز/],
  ];
  for (const [name, host, hangs, text] of cases) {
    await t.test(name, async () => {
      const page = await stallPage(host);
      const { p } = page;
      for (let i = 0; i < hangs; i++) writes.stallNext({ commit: false });
      let hung = null;
      writes.onStall = (h) => { hung = h; };
      const saving = p.A.saveReceipt();
      await waitFor(() => p.dialogs.length === 2, 'the second notice', 2000);
      const [first, second] = p.dialogs;
      assert.deepEqual([first.kind, first.title], ['busy', STALLED]);
      assert.match(first.text, /لم يُحفظ الإيصال بعد/);
      assert.equal(second.title, STALLED);
      assert.match(second.text, text);
      assert.match(second.text, /أغلق المحطة وشغّلها من جديد/);
      assert.equal(p.outbox().length, 0);
      assert.equal(waiting(p), true, 'the save still waits');
      // the process goes on after all (SIGCONT): the receipt is saved, and said so
      hung.release();
      await saving;
      assert.equal(p.dialogs.at(-1).title, 'تم الحفظ');
      assert.equal(p.outbox().length, 1);
      assert.equal(p.historyRows().length, 1);
    });
  }
});

test('a save without the host on the page: told within the bound, and saved when the write comes', async () => {
  const page = await stallPage(ends());
  const { p } = page;
  delete p.w.invokeNative;
  writes.stallNext({ commit: true });
  let hung = null;
  writes.onStall = (h) => { hung = h; };
  const saving = p.A.saveReceipt();
  await waitFor(() => p.dialogs.length === 2, 'the second notice', 2000);
  assert.match(p.dialogs[1].text, /الصفحة تعمل خارج المحطة/);
  hung.release();
  await saving;
  assert.equal(p.dialogs.at(-1).title, 'تم الحفظ');
});
