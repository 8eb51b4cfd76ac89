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
//       keydown listener) to the suggestion list being rebuilt (a MutationObserver on the list)
//       and to the frame after it (a timer set from the next animation frame);
//   (b) saving: from the press of the save button to the success dialog in the page, and from
//       the press of its confirm button to the next entry being ready (the number advanced,
//       the entry cleared); the time the driver takes between the two is left out of the sum.
// Everything is observed from outside the page's code: listeners and observers added by the
// benchmark, no change to the page. Medians over the runs.

const { startServer } = require('../tenant-server/server.js');
const { DEMO_EMAIL, DEMO_PASSWORD } = require('../tenant-server/seed.js');
const { startTerminal, cleanupAll, KEYS } = require('../../tests/e2e/harness.js');

const SUPPLIERS = 20000;
const ITEMS = 60;
const HISTORY_ROWS = 3000;
const SYNC_TIMEOUT_MS = 180000;

const { parseRuns, median } = require('./bench-util.js');

const ms = (x) => (Number.isFinite(x) ? `${x < 10 ? x.toFixed(1) : Math.round(x)} ms` : '—');
const spread = (xs) => (xs.length > 1 ? `${ms(Math.min(...xs))} … ${ms(Math.max(...xs))}` : '');

// ---- in the page -------------------------------------------------------------------------------

// A day's history before the benchmark's saves: synced rows of the last 14 days, newest first,
// in the save flow's shape, written in one go.
const FILL_HISTORY = `
  const [rows] = arguments;
  const h = VoskReceiveHistory, S = VoskReceiveApp.state, DAY = 86400000, now = Date.now();
  const tag = h.deviceTag(), two = (n) => String(n).padStart(2, '0');
  const dayCode = (d) => two(d.getFullYear() % 100) + two(d.getMonth() + 1) + two(d.getDate());
  const list = [];
  for (let i = 0; i < rows; i++) {
    const at = new Date(now - 60000 - Math.floor(i * (14 * DAY) / rows));
    const s = S.suppliers[(i * 7919) % S.suppliers.length], it = S.items[i % S.items.length];
    const weight = 100 + (i % 400) + 0.5, factor = it.hasFactor ? 6.5 : null, rate = it.hasFactor ? S.FACTOR_PRICE : it.unitPrice;
    list.push({ client_request_id: VoskReceiveApi.makeClientId('local-'),
      receipt_no: 'RC-' + tag + '-' + dayCode(at) + '-' + String(rows - i).padStart(4, '0'), received_at: at.toISOString(),
      user_id: 1, shift_client_id: 'bench-earlier-shift', supplier_id: s.id, supplier_code: s.code, supplier_name: s.name,
      item_id: it.id, item_name: it.name, has_factor: it.hasFactor, weight: weight, factor: factor, rate: rate,
      amount: Math.round(weight * (factor || 1) * rate * 100) / 100, cash_paid: i % 5 ? 0 : 200,
      synced: true, balance_included: true });
  }
  localStorage.setItem(h.HISTORY_KEY, JSON.stringify(list));
  VoskReceiveApp.renderShiftLog();
  VoskReceiveApp.showNextReceiptNo();
  return h.load().length;`;

// Key events of the search field and rebuilds of its suggestion list.
const WATCH_PICKER = `
  const b = window.__pick = { keys: [], builds: [], frames: [] };
  document.addEventListener('keydown', (ev) => {
    if (ev.target && ev.target.id === 'supplierSearch') b.keys.push(performance.now());
  }, true);
  new MutationObserver(() => {
    b.builds.push(performance.now());
    requestAnimationFrame(() => setTimeout(() => b.frames.push(performance.now()), 0));
  }).observe(document.getElementById('supplierSuggest'), { childList: true });`;

// The save button, the success dialog, its confirm button and the next number.
const WATCH_SAVE = `
  const s = window.__save = { press: [], shown: [], confirm: [], ready: [] };
  const now = () => performance.now();
  document.getElementById('btnSave').addEventListener('click', () => s.press.push(now()), true);
  document.addEventListener('click', (ev) => {
    if (ev.target.closest && ev.target.closest('.swal2-confirm')) s.confirm.push(now());
  }, true);
  new MutationObserver(() => {
    if (s.shown.length >= s.press.length) return;
    const t = document.querySelector('.swal2-popup .swal2-title');
    if (t && t.textContent === 'تم الحفظ') s.shown.push(now());
  }).observe(document.body, { childList: true, subtree: true });
  const no = document.getElementById('receiptNo');
  let last = no.textContent;
  new MutationObserver(() => {
    if (no.textContent === last || VoskReceiveApp.state.isSaving) return;
    last = no.textContent;
    s.ready.push(now());
  }).observe(no, { childList: true, characterData: true, subtree: true });`;

// ---- driving ---------------------------------------------------------------------------------------

async function login(srv) {
  const term = await startTerminal({ timeoutMs: 30000 });
  await term.type('#domainInput', srv.url + KEYS.ENTER);
  await term.waitFor(() => document.getElementById('gateLogin').classList.contains('open'));
  await term.type('#loginEmail', DEMO_EMAIL);
  await term.type('#loginPass', DEMO_PASSWORD + KEYS.ENTER);
  await term.waitFor(
    () => document.getElementById('appShell').classList.contains('ready') && !VoskReceiveApp.state.loginBusy && !VoskReceiveApp.state.syncRunning,
    SYNC_TIMEOUT_MS,
  );
  const shown = await term.exec('return VoskReceiveApp.state.suppliers.length');
  if (shown !== SUPPLIERS) throw new Error(`the synchronisation shows ${shown} suppliers, not ${SUPPLIERS}`);
  return term;
}

/** Types text one key at a time; per key: [key → list rebuilt, key → next frame]. */
async function typeTimed(term, text) {
  await term.clear('#supplierSearch');
  await term.waitFor(() => !document.querySelector('#supplierSuggest.open'), 2000).catch(() => null);
  const out = [];
  for (const ch of Array.from(text)) {
    const before = await term.exec('const b = window.__pick; return [b.keys.length, b.builds.length, b.frames.length];');
    await term.type('#supplierSearch', ch);
    const [k, b, f] = before;
    const r = await term.waitFor(
      (k0, b0, f0) => {
        const p = window.__pick;
        if (p.keys.length <= k0 || p.builds.length <= b0 || p.frames.length <= f0) return null;
        const key = p.keys[p.keys.length - 1];
        return [p.builds[b0] - key, p.frames[f0] - key];
      },
      5000, k, b, f,
    );
    out.push(r);
  }
  return out;
}

async function timedSave(term) {
  await term.exec('window.__save.press.length = window.__save.shown.length = window.__save.confirm.length = window.__save.ready.length = 0;');
  await term.click('#numpad button[data-k="C"]');
  for (const k of '12.5') await term.click(`#numpad button[data-k="${k}"]`);
  const no = await term.exec('return document.getElementById("receiptNo").textContent');
  await term.click('#btnSave');
  await term.waitFor(() => window.__save.shown.length === 1, 10000);
  await term.click('.swal2-confirm');
  await term.waitFor(() => window.__save.ready.length === 1, 10000);
  const s = await term.exec('return window.__save');
  const next = await term.exec('return document.getElementById("receiptNo").textContent');
  if (next === no) throw new Error(`the receipt number did not advance from ${no}`);
  // the library's focus hand-back after closing; the next save starts from a settled screen
  await term.waitFor(() => !VoskReceiveApp.isDialogOpen(), 5000);
  await new Promise((r) => setTimeout(r, 300));
  return { toDialog: s.shown[0] - s.press[0], toReady: s.ready[0] - s.confirm[0], driverGap: s.confirm[0] - s.shown[0] };
}

function table(rows) {
  const w0 = Math.max(...rows.map((r) => r[0].length));
  const w1 = Math.max(...rows.map((r) => String(r[1]).length));
  const w2 = Math.max(...rows.map((r) => String(r[2] || '').length));
  return rows.map((r) => `  ${r[0].padEnd(w0)}  ${String(r[1]).padStart(w1)}  ${String(r[2] || '').padStart(w2)}  ${r[3] || ''}`.trimEnd()).join('\n');
}

async function main() {
  const runs = parseRuns(process.argv.slice(2), 5);
  if (!process.env.DISPLAY) throw new Error('DISPLAY is not set (e.g. DISPLAY=:99 with Xvfb running)');
  const srv = await startServer({ port: 0, suppliers: SUPPLIERS, items: ITEMS });
  const log = (s) => process.stderr.write(`${s}\n`);
  let term;
  try {
    log(`tenant server ${srv.url}: ${SUPPLIERS} suppliers, ${ITEMS} items; ${runs} run(s) per figure`);
    term = await login(srv);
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
    await cleanupAll();
  }
}

main().catch(async (e) => {
  process.stderr.write(`benchmark failed: ${e.stack || e}\n`);
  await cleanupAll();
  process.exit(1);
});
