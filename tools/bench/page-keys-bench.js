#!/usr/bin/env node
'use strict';
// Keystroke benchmark of the receiving screen: the real program (the automation build, driven as
// the end-to-end tests drive it) with 20,000 suppliers from the tenant server and a 3,000-row
// history, keys typed one at a time through the driver into each field a clerk types into. It
// prints a table; it never fails on a time.
//
//   ./tools/build.sh --e2e
//   DISPLAY=:99 node tools/bench/page-keys-bench.js [--runs N]      (N: rounds, default 3)
//
// Per key: from the key event (a capturing keydown listener) to the end of the frame that shows
// it. The listener asks for the next animation frame and, from inside it, for a timer; the engine
// runs animation-frame callbacks, then lays out and paints the page, in one task, so the timer
// fires once that frame is painted. (Waiting for a second animation frame instead adds up to one
// frame interval of idling to every figure.) Keys of one field are pooled over the rounds; the
// figures are percentiles over those keys.
//
// Fields: the supplier search (texts that fill the list, a full name, a code, a text nobody has),
// the arrow keys over an open list, the cash paid out and the lab sample's acidity.

const { startServer } = require('../tenant-server/server.js');
const { DEMO_EMAIL, DEMO_PASSWORD } = require('../tenant-server/seed.js');
const { startTerminal, cleanupAll, KEYS } = require('../../tests/e2e/harness.js');
const { parseRuns } = require('./bench-util.js');

const SUPPLIERS = 20000;
const ITEMS = 60;
const HISTORY_ROWS = 3000;
const SYNC_TIMEOUT_MS = 180000;
const ARROW_DOWN = '\uE015';
const ARROW_UP = '\uE013';

// A history of synced rows over the last 14 days, newest first, in the save flow's shape.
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

// Every key event, and the end of the frame after it.
const WATCH_KEYS = `
  const k = window.__keys = { frames: [] };
  document.addEventListener('keydown', () => {
    const at = performance.now();
    requestAnimationFrame(() => setTimeout(() => k.frames.push(performance.now() - at), 0));
  }, true);`;

const pct = (xs, p) => {
  const s = xs.slice().sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(p * s.length))] : NaN;
};
const ms = (x) => (Number.isFinite(x) ? `${Math.round(x)} ms` : '—');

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

/** Types each text into the field one key at a time; gives the key → frame time of every key. */
async function typeTimed(term, selector, texts, before) {
  const out = [];
  for (const text of texts) {
    await term.clear(selector);
    if (before) await before();
    for (const ch of Array.from(text)) {
      const n = await term.exec('return window.__keys.frames.length');
      await term.type(selector, ch);
      out.push(await term.waitFor((n0) => window.__keys.frames.length > n0 && window.__keys.frames[n0], 5000, n));
    }
  }
  return out;
}

async function main() {
  const runs = parseRuns(process.argv.slice(2), 3);
  if (!process.env.DISPLAY) throw new Error('DISPLAY is not set (e.g. DISPLAY=:99 with Xvfb running)');
  const srv = await startServer({ port: 0, suppliers: SUPPLIERS, items: ITEMS });
  const log = (s) => process.stderr.write(`${s}\n`);
  let term;
  try {
    log(`tenant server ${srv.url}: ${SUPPLIERS} suppliers, ${ITEMS} items; ${runs} round(s)`);
    term = await login(srv);
    const rows = await term.call('POST', '/execute/sync', { script: FILL_HISTORY, args: [HISTORY_ROWS] }, 120000);
    const last = await term.exec('const s = VoskReceiveApp.state.suppliers; return s[s.length - 1];');
    // a supplier and an item chosen, the lab fields shown: every total on the screen is live
    await term.type('#supplierSearch', String(last.code));
    await term.waitFor(() => document.querySelector('#supplierSuggest.open button[data-id]'), 5000);
    await term.click('#supplierSuggest button[data-id]');
    await term.click('#itemButtons button[data-idx="0"]');
    await term.click('#labToggle');
    log(`  logged in; history of ${rows} rows`);
    await term.exec(WATCH_KEYS);

    const openList = () => term.type('#supplierSearch', 'محمد')
      .then(() => term.waitFor(() => document.querySelector('#supplierSuggest.open button[data-id]'), 5000));
    const fields = [
      ['supplier search', '#supplierSearch', ['محمد', last.name, String(last.code), 'ظظظظ']],
      ['arrows over the list', '#supplierSearch', [ARROW_DOWN.repeat(4) + ARROW_UP.repeat(2)], openList],
      ['cash paid out', '#cashInput', ['1250.5', '300']],
      ['lab acidity', '#labAcid', ['0.145']],
    ];
    const keys = fields.map(() => []);
    for (let r = 0; r < runs; r++) {
      for (let f = 0; f < fields.length; f++) keys[f].push(...(await typeTimed(term, fields[f][1], fields[f][2], fields[f][3])));
      log(`  round ${r + 1} done`);
    }

    const lines = [['', 'keys', 'median', 'p90', 'p99', 'slowest']];
    const row = (label, xs) => [label, String(xs.length), ms(pct(xs, 0.5)), ms(pct(xs, 0.9)), ms(pct(xs, 0.99)), ms(Math.max(...xs))];
    fields.forEach(([label], f) => lines.push(row(`  ${label}`, keys[f])));
    lines.push(row('  every key', keys.flat()));
    const w = lines[0].map((_, c) => Math.max(...lines.map((l) => l[c].length)));
    const text = lines.map((l) => l.map((x, c) => (c ? x.padStart(w[c]) : x.padEnd(w[c]))).join('  ')).join('\n');
    process.stdout.write(`\nreceiving screen, key → frame painted (${SUPPLIERS} suppliers, ${HISTORY_ROWS}-row history)\n${text}\n`);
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
