#!/usr/bin/env node
'use strict';
// Suppliers-page benchmark: the real program (the automation build, driven as the end-to-end
// tests drive it) with 20,000 suppliers from the tenant server and a 3,000-row history on the
// device, a third of it not yet in the downloaded balances. It measures and prints a table; it
// never fails on a time.
//
//   ./tools/build.sh --e2e
//   DISPLAY=:99 node tools/bench/suppliers-page-bench.js [--runs N]     (N: runs per text, default 5)
//
// A keystroke in the page's search field → the list drawn: texts typed one key at a time
// through the driver, timed inside the page from the key event (a capturing keydown listener)
// to the list body being rebuilt (a MutationObserver on it) and to the frame after it (a timer
// set from the next animation frame). Every draw lists up to 300 rows with their balances, so
// the texts that match many suppliers are the heavy ones. p50 and p99 over all keys of all runs.

const { startServer } = require('../tenant-server/server.js');
const { parseRuns, percentile, ms, table, login, watchList, typeKeys, runBench } = require('./bench-util.js');

const SUPPLIERS = 20000;
const ITEMS = 60;
const HISTORY_ROWS = 3000;
const BACKSPACE = '\uE003';

// A history spread over 14 days: every third row not yet in the downloaded balances.
const FILL_HISTORY = `
  const [rows] = arguments;
  const h = VoskReceiveHistory, S = VoskReceiveApp.state, DAY = 86400000, now = Date.now();
  const list = [];
  for (let i = 0; i < rows; i++) {
    const at = new Date(now - 60000 - Math.floor(i * (14 * DAY) / rows));
    const s = S.suppliers[(i * 7919) % S.suppliers.length], it = S.items[i % S.items.length];
    const pending = i % 3 === 0;
    list.push({ client_request_id: VoskReceiveApi.makeClientId('local-'), receipt_no: 'RC-BEN-' + String(i).padStart(6, '0'),
      received_at: at.toISOString(), user_id: 1, shift_client_id: 'bench', supplier_id: s.id, supplier_code: s.code,
      supplier_name: s.name, item_id: it.id, item_name: it.name, has_factor: false, weight: 100 + (i % 400) + 0.5,
      factor: null, rate: 10, amount: 1000 + i, cash_paid: i % 5 ? 0 : 200, synced: !pending, balance_included: !pending });
  }
  localStorage.setItem(h.HISTORY_KEY, JSON.stringify(list));
  return [h.load().length, localStorage.getItem(h.HISTORY_KEY).length];`;

async function main() {
  const runs = parseRuns(process.argv.slice(2), 5);
  if (!process.env.DISPLAY) throw new Error('DISPLAY is not set (e.g. DISPLAY=:99 with Xvfb running)');
  const srv = await startServer({ port: 0, suppliers: SUPPLIERS, items: ITEMS });
  const log = (s) => process.stderr.write(`${s}\n`);
  let term;
  try {
    log(`tenant server ${srv.url}: ${SUPPLIERS} suppliers; ${runs} run(s) per text`);
    term = await login(srv, { suppliers: SUPPLIERS });
    const [rows, chars] = await term.call('POST', '/execute/sync', { script: FILL_HISTORY, args: [HISTORY_ROWS] }, 120000);
    const last = await term.exec('const s = VoskReceiveApp.state.suppliers; return s[s.length - 1];');
    log(`  logged in; history of ${rows} rows (${(chars / 1e6).toFixed(2)} M characters)`);
    await term.click('#suppliersBtn');
    await term.waitFor(() => document.getElementById('suppliersPage').classList.contains('open'), 5000);
    await term.exec(watchList('spSearch', 'spList'));

    // A common first name (many matches: 300 rows every key), a code (a few), a phone prefix,
    // a text nobody has, and deleting back to the whole list (300 of 20,000).
    const texts = [
      ['common name (300 rows)', Array.from('محمد')],
      ['code of the last supplier', Array.from(String(last.code))],
      ['phone prefix', Array.from('0100')],
      ['no match', Array.from('ظظظ')],
      ['backspace to the whole list', Array.from('12').concat([BACKSPACE, BACKSPACE])],
    ];
    const per = texts.map(() => []);
    for (let r = 0; r < runs; r++) {
      for (let t = 0; t < texts.length; t++) {
        await term.clear('#spSearch');
        await term.exec('document.getElementById("spSearch").dispatchEvent(new Event("input"))');
        per[t].push(...(await typeKeys(term, '#spSearch', texts[t][1], 10000)));
      }
      log(`  run ${r + 1} done`);
    }

    const all = per.flat();
    const lines = [['', 'p50', 'p99', 'keys']];
    const add = (label, xs, which) => lines.push([label, ms(percentile(xs.map((x) => x[which]), 50)), ms(percentile(xs.map((x) => x[which]), 99)), String(xs.length)]);
    texts.forEach(([label], t) => {
      add(`${label}, drawn`, per[t], 0);
      add(`${label}, next frame`, per[t], 1);
    });
    add('all keys, drawn', all, 0);
    add('all keys, next frame', all, 1);
    process.stdout.write(`\nsuppliers page, key → list drawn (${SUPPLIERS} suppliers, ${HISTORY_ROWS}-row history)\n${table(lines)}\n`);
  } finally {
    if (term) await term.dispose();
    await srv.close();
  }
}

runBench(main);
