#!/usr/bin/env node
'use strict';
// Save benchmark: the cost of the durable write. The real program (the automation build, driven
// as the end-to-end tests drive it) with a full 3,000-row history and a week's outbox of 1,400
// receipts waiting (each with its durable record, as the device holds them). In one run, saves
// alternate between the real save and the same save with the durable write left out (the
// journal's write replaced in the page by one that completes at once), and the press of the
// save button → the success dialog is timed in the page for both. The first save after the
// start is shown apart: it is the first write of the browser database in its process. It
// prints a table; it never fails on a time.
//
//   ./tools/build.sh --e2e
//   DISPLAY=:99 node tools/bench/save-durable-bench.js [--runs N]     (N: saves of each kind, default 10)
//   SAVE_PAUSE_MS=300 …   saves closer together (default 2500 ms between saves)

const { startServer } = require('../tenant-server/server.js');
const { startTerminal } = require('../../tests/e2e/harness.js');
// a press aimed while the dialog still grows into place can land beside its button
const { pressConfirm } = require('../../tests/e2e/dialogs.js');
const { parseRuns, median, ms, spread, table, login, FILL_DEVICE, runBench } = require('./bench-util.js');

const SUPPLIERS = 2000;
const ITEMS = 30;
const HISTORY_ROWS = 3000;
const OUTBOX_ROWS = 1400;
const PAUSE_MS = Number(process.env.SAVE_PAUSE_MS || 2500);

// The save button and the success dialog, timed in the page.
const WATCH_SAVE = `
  const s = window.__save = { press: [], shown: [], write: [] };
  const now = () => performance.now();
  document.getElementById('btnSave').addEventListener('click', () => s.press.push(now()), true);
  new MutationObserver(() => {
    if (s.shown.length >= s.press.length) return;
    const t = document.querySelector('.swal2-popup .swal2-title');
    if (t && t.textContent === 'تم الحفظ') s.shown.push(now());
  }).observe(document.body, { childList: true, subtree: true });
  const j = VoskReceiveJournal;
  const record = j.record;
  // the durable write itself, timed from its call to its completion
  window.__durable = function (rec) {
    const t0 = now();
    return record.call(j, rec).then((v) => { s.write.push(now() - t0); return v; });
  };
  // true: the real save; 'default': the same with the browser database's default durability;
  // false: the durable write left out
  window.__setDurable = (on) => {
    j.DURABILITY = on === 'default' ? 'default' : 'strict';
    j.record = on ? window.__durable : function () { return Promise.resolve(); };
  };`;

async function timedSave(term, durable) {
  await term.exec('window.__setDurable(arguments[0]); const s = window.__save; s.press.length = s.shown.length = s.write.length = 0;', durable);
  await term.click('#numpad button[data-k="C"]');
  for (const k of '12.5') await term.click(`#numpad button[data-k="${k}"]`);
  const no = await term.exec('return document.getElementById("receiptNo").textContent');
  await term.click('#btnSave');
  await term.waitFor(() => window.__save.shown.length === 1, 10000);
  const s = await term.exec('return window.__save');
  await pressConfirm(term);
  await term.waitFor(() => !VoskReceiveApp.state.isSaving && !VoskReceiveApp.isDialogOpen(), 10000);
  const next = await term.exec('return document.getElementById("receiptNo").textContent');
  if (next === no) throw new Error(`the receipt number did not advance from ${no}`);
  // The next save starts from a settled device: the library has handed the focus back, and
  // the web engine has written this save's local storage (about 3 MB: the history and the
  // outbox) to disk, which it does on a timer of about a second. That write and the browser
  // database's share the storage process: a save right after another waits behind it.
  await new Promise((r) => setTimeout(r, PAUSE_MS));
  return { toDialog: s.shown[0] - s.press[0], write: s.write.length ? s.write[0] : NaN };
}

async function main() {
  const runs = parseRuns(process.argv.slice(2), 10);
  if (!process.env.DISPLAY) throw new Error('DISPLAY is not set (e.g. DISPLAY=:99 with Xvfb running)');
  const srv = await startServer({ port: 0, suppliers: SUPPLIERS, items: ITEMS });
  const log = (s) => process.stderr.write(`${s}\n`);
  let term;
  try {
    log(`tenant server ${srv.url}: ${SUPPLIERS} suppliers, ${ITEMS} items; ${runs} save(s) of each kind`);
    term = await login(srv, { timeoutMs: 120000 });
    const filled = await term.execAsync(FILL_DEVICE, HISTORY_ROWS, OUTBOX_ROWS);
    if (!Array.isArray(filled)) throw new Error(`filling the device failed: ${filled}`);
    log(`  history ${filled[0]} rows, outbox ${filled[1]} receipts, ${filled[2]} durable records`);
    // the device is restarted on this data, as a clerk's terminal starts in the morning. The
    // engine writes local storage to disk on its own timer: the window is closed in order (the
    // engine then writes what it holds) rather than killed, which could lose the fill.
    const profile = term.profile;
    const code = await term.close();
    if (code !== 0) throw new Error(`the terminal ended with ${code} when its window was closed`);
    srv.fault({ path: '/bootstrap', kind: 'hold', times: 1 });
    term = await startTerminal({ profile, timeoutMs: 30000 });
    await term.waitFor(() => document.getElementById('appShell').classList.contains('ready') && /^#RC-/.test(document.getElementById('receiptNo').textContent), 30000);
    const state = await term.exec('return [VoskReceiveHistory.load().length, VoskReceiveApi.loadOutbox().length]');
    log(`  restarted: history ${state[0]} rows, outbox ${state[1]} receipts`);
    if (state[0] !== filled[0] || state[1] !== filled[1]) {
      throw new Error(`the restarted device holds ${state[0]} history rows and ${state[1]} outbox receipts, ` +
        `not the ${filled[0]} and ${filled[1]} written before the restart`);
    }

    await term.exec(`VoskReceiveShift.open({ user_id: VoskReceiveApp.currentUserId(), user_name: 'bench', cash_box_id: 1,
      cash_box_name: 'bench', store_id: 1, store_name: 'bench', opening_cash: 0 });`);
    await term.exec('VoskReceiveApp.selectSupplier(VoskReceiveApp.state.suppliers[VoskReceiveApp.state.suppliers.length - 1])');
    await term.click('#itemButtons button[data-idx="0"]');
    await term.exec(WATCH_SAVE);

    // the durable write alone, outside any save, on the same device: ten receipts' records
    const bare = await term.execAsync(`const done = arguments[arguments.length - 1];
      (async () => {
        const j = VoskReceiveJournal, out = [];
        for (let i = 0; i < 10; i++) {
          const id = 'bench-bare-' + i, t0 = performance.now();
          await j.record({ client_request_id: id, receipt_no: 'RC-BNC-000000-' + i, intake: { client_request_id: id, weight: 1 }, history: { client_request_id: id } });
          out.push(performance.now() - t0);
          await j.forget(id);
        }
        return out;
      })().then(done, (e) => done(String(e)));`);
    if (!Array.isArray(bare)) throw new Error(`the bare write failed: ${bare}`);
    log(`  the durable write alone: ${bare.map((x) => ms(x)).join(', ')}`);
    const first = await timedSave(term, true);
    log(`  first save after the start (durable): ${ms(first.toDialog)}, its write ${ms(first.write)}`);
    const durable = [];
    const without = [];
    const writes = [];
    const relaxed = [];
    const relaxedWrites = [];
    for (let r = 0; r < runs; r++) {
      const d = await timedSave(term, true);
      durable.push(d.toDialog);
      writes.push(d.write);
      without.push((await timedSave(term, false)).toDialog);
      const dd = await timedSave(term, 'default');
      relaxed.push(dd.toDialog);
      relaxedWrites.push(dd.write);
      log(`  run ${r + 1}: durable ${ms(durable[r])} (write ${ms(d.write)}), without ${ms(without[r])}, ` +
        `default durability ${ms(dd.toDialog)} (write ${ms(dd.write)})`);
    }
    const diffs = durable.map((d, i) => d - without[i]);
    const out = [['', 'median', '', '']];
    out.push([`save button → success dialog (${HISTORY_ROWS}-row history, ${OUTBOX_ROWS} receipts queued)`, '', '', '']);
    out.push(['    with the durable write', ms(median(durable)), '', spread(durable)]);
    out.push(['    without it', ms(median(without)), '', spread(without)]);
    out.push(['    difference, pair by pair', ms(median(diffs)), '', spread(diffs)]);
    out.push(['    the durable write alone, inside those saves', ms(median(writes)), '', spread(writes)]);
    out.push(['    (the same write with default durability)', ms(median(relaxedWrites)), '', `whole save ${ms(median(relaxed))}`]);
    out.push(['    the durable write alone, outside a save', ms(median(bare)), '', spread(bare)]);
    out.push(['    first save after the start (durable)', ms(first.toDialog), '', `its write ${ms(first.write)}: the first of the browser database in the process`]);
    process.stdout.write(`\nsaving with and without the durable write, median of ${runs}\n${table(out)}\n`);
  } finally {
    if (term) await term.dispose();
    srv.release();
    await srv.close();
  }
}

runBench(main);
