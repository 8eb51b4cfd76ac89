#!/usr/bin/env node
'use strict';
// Receiving-screen benchmark: the real program (the automation build, driven as the
// end-to-end tests drive it) with 20,000 suppliers from the tenant server and a 3,000-row
// history on the device. It measures and prints a table; it never fails on a time.
//
//   ./tools/build.sh --e2e
//   DISPLAY=:99 node tools/bench/receiving-bench.js [--runs N]     (N: runs per figure, default 5)
//
//   (a) the supplier picker's keystroke latency: texts typed into the search field one key at
//       a time through the driver; timed inside the page from the key event (a capturing
//       keydown listener) to the suggestion list being rebuilt (the search field's input event
//       handled: the list keeps its rows and rewrites them) and to the frame after it (a timer set
//       from the next animation frame);
//   (b) saving: from the press of the save button to the success dialog in the page, and from
//       the press of its confirm button to the next entry being ready (the number advanced,
//       the entry cleared); the time the driver takes between the two is left out of the sum.
// Everything is observed from outside the page's code: listeners and observers added by the
// benchmark, no change to the page. Medians over the runs.

const { startServer } = require('../tenant-server/server.js');
const { parseRuns, median, ms, spread, table, login, FILL_HISTORY, WATCH_PICKER, typeTimed, WATCH_SAVE, runBench } = require('./bench-util.js');
// a press aimed while the dialog still grows into place can land beside its button
const { pressConfirm } = require('../../tests/e2e/dialogs.js');

const SUPPLIERS = 20000;
const ITEMS = 60;
const HISTORY_ROWS = 3000;
const SYNC_TIMEOUT_MS = 180000;

async function timedSave(term) {
  await term.exec('window.__save.press.length = window.__save.shown.length = window.__save.confirm.length = window.__save.ready.length = 0;');
  await term.click('#numpad button[data-k="C"]');
  for (const k of '12.5') await term.click(`#numpad button[data-k="${k}"]`);
  const no = await term.exec('return document.getElementById("receiptNo").textContent');
  await term.click('#btnSave');
  await term.waitFor(() => window.__save.shown.length === 1, 10000);
  await pressConfirm(term);
  await term.waitFor(() => window.__save.ready.length === 1, 10000);
  const s = await term.exec('return window.__save');
  const next = await term.exec('return document.getElementById("receiptNo").textContent');
  if (next === no) throw new Error(`the receipt number did not advance from ${no}`);
  // the library's focus hand-back after closing; the next save starts from a settled screen
  await term.waitFor(() => !VoskReceiveApp.isDialogOpen(), 5000);
  await new Promise((r) => setTimeout(r, 300));
  return { toDialog: s.shown[0] - s.press[0], toReady: s.ready[0] - s.confirm[0], driverGap: s.confirm[0] - s.shown[0] };
}

async function main() {
  const runs = parseRuns(process.argv.slice(2), 5);
  if (!process.env.DISPLAY) throw new Error('DISPLAY is not set (e.g. DISPLAY=:99 with Xvfb running)');
  const srv = await startServer({ port: 0, suppliers: SUPPLIERS, items: ITEMS });
  const log = (s) => process.stderr.write(`${s}\n`);
  let term;
  try {
    log(`tenant server ${srv.url}: ${SUPPLIERS} suppliers, ${ITEMS} items; ${runs} run(s) per figure`);
    term = await login(srv, { suppliers: SUPPLIERS, timeoutMs: SYNC_TIMEOUT_MS });
    const rows = await term.call('POST', '/execute/sync', { script: FILL_HISTORY, args: [HISTORY_ROWS] }, 120000);
    const last = await term.exec('const s = VoskReceiveApp.state.suppliers; return s[s.length - 1];');
    log(`  logged in; history of ${rows} rows`);

    // Texts a clerk types: a common first name (matches pile up, the scan stops at the 30th),
    // the full name of the last supplier (few matches: every key scans the whole list),
    // a code, and a text nobody has (a full scan and the "no result" line).
    const queries = [
      ['common name', 'محمد'],
      ['full name of the last supplier', last.name],
      ['code of the last supplier', String(last.code)],
      ['no match', 'ظظظظ'],
    ];
    await term.exec(WATCH_PICKER);
    const picker = queries.map(() => []); // per query, per run: [[rebuilt, frame] per key]
    for (let r = 0; r < runs; r++) {
      for (let q = 0; q < queries.length; q++) picker[q].push(await typeTimed(term, queries[q][1]));
      log(`  picker run ${r + 1} done`);
    }

    // A shift, a supplier picked as the clerk does, an item; then the saves.
    await term.exec(`VoskReceiveShift.open({ user_id: VoskReceiveApp.currentUserId(), user_name: 'bench', cash_box_id: 1,
      cash_box_name: 'bench', store_id: 1, store_name: 'bench', opening_cash: 0 }); VoskReceiveApp.renderShiftChip();`);
    await term.clear('#supplierSearch');
    await term.type('#supplierSearch', String(last.code));
    await term.waitFor(() => document.querySelector('#supplierSuggest.open button[data-id]'), 5000);
    await term.click('#supplierSuggest button[data-id]');
    await term.click('#itemButtons button[data-idx="0"]');
    await term.exec(WATCH_SAVE);
    const saves = [];
    for (let r = 0; r < runs; r++) {
      saves.push(await timedSave(term));
      log(`  save ${r + 1}: dialog after ${ms(saves[r].toDialog)}, ready ${ms(saves[r].toReady)} after confirming`);
    }

    const out = [['', 'median', 'slowest key', '']];
    out.push(['(a) picker, key → list rebuilt / → next frame', '', '', `${SUPPLIERS} suppliers, at most 30 entries`]);
    queries.forEach(([label, text], q) => {
      const keys = Array.from(text).length;
      const perKey = (which) => Array.from({ length: keys }, (_, k) => median(picker[q].map((run) => run[k][which])));
      const rebuilt = perKey(0);
      const frame = perKey(1);
      out.push([`    ${label}, rebuilt`, ms(median(rebuilt)), ms(Math.max(...rebuilt)), `${keys} keys`]);
      out.push([`    ${label}, next frame`, ms(median(frame)), ms(Math.max(...frame)), '']);
    });
    const pick = (k) => saves.map((s) => s[k]);
    const sum = saves.map((s) => s.toDialog + s.toReady);
    out.push(['(b) save', '', '', `${HISTORY_ROWS}-row history`]);
    out.push(['    save button → success dialog', ms(median(pick('toDialog'))), '', spread(pick('toDialog'))]);
    out.push(['    confirm → next entry ready', ms(median(pick('toReady'))), '', spread(pick('toReady'))]);
    out.push(['    the two together', ms(median(sum)), '', spread(sum)]);
    out.push(['    (driver: dialog shown → confirm click)', ms(median(pick('driverGap'))), '', 'not part of the page']);
    process.stdout.write(`\nreceiving screen, median of ${runs}\n${table(out)}\n`);
  } finally {
    if (term) await term.dispose();
    await srv.close();
  }
}

runBench(main);
