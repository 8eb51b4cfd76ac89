#!/usr/bin/env node
'use strict';
// Keystroke benchmark of the receiving screen: the real program (the automation build, driven as
// the end-to-end tests drive it) with 20,000 suppliers (or S) from the tenant server and a 3,000-row
// history, keys typed one at a time through the driver into each field a clerk types into. It
// prints a table; it never fails on a time.
//
//   ./tools/build.sh --e2e
//   DISPLAY=:99 node tools/bench/page-keys-bench.js [--runs N] [--suppliers S]   (N: rounds, default 3;
//                                                        S: suppliers, default 20000)
//
// Per key: from the key event (a capturing keydown listener) to the end of the frame that shows
// it. The listener asks for the next animation frame and, from inside it, for a timer; the engine
// runs animation-frame callbacks, then lays out and paints the page, in one task, so the timer
// fires once that frame is painted. (Waiting for a second animation frame instead adds up to one
// frame interval of idling to every figure.) Keys of one field are pooled over the rounds; the
// figures are percentiles over those keys.
//
// Fields: the supplier search (texts that fill the list, a full name, a code, a text nobody has),
// the arrow keys over an open list, the cash paid out and the lab sample's acidity. The search is
// emptied as a clerk empties it, Backspace by Backspace, and those keys are measured too: a
// search's first key and its last Backspace are the keys at the edge of an empty field.

const { startServer } = require('../tenant-server/server.js');
const { parseRuns, option, percentile, ms, table, login, FILL_HISTORY, runBench } = require('./bench-util.js');
const { KEYS } = require('../../tests/e2e/harness.js');

const ITEMS = 60;
const HISTORY_ROWS = 3000;
const ARROW_DOWN = '\uE015';
const ARROW_UP = '\uE013';
const CONTROL = '\uE009';

// Every key event, and the end of the frame after it.
const WATCH_KEYS = `
  const k = window.__keys = { frames: [] };
  document.addEventListener('keydown', () => {
    const at = performance.now();
    requestAnimationFrame(() => setTimeout(() => k.frames.push(performance.now() - at), 0));
  }, true);`;

/**
 * Types each text into the field one key at a time, and with `backspace` deletes it again key by
 * key; gives the key → frame time of every key.
 */
async function typeTimed(term, selector, texts, { before, backspace = false } = {}) {
  const out = [];
  for (const text of texts) {
    if (!backspace) await term.clear(selector);
    else if ((await term.exec('return document.querySelector(arguments[0]).value', selector)) !== '') {
      // what another field left there goes as a clerk empties a field: all of it selected, one Backspace
      await term.type(selector, `${CONTROL}a${CONTROL}${KEYS.BACKSPACE}`);
      await term.waitFor((sel) => document.querySelector(sel).value === '', 5000, selector);
    }
    if (before) await before();
    const keys = Array.from(text);
    if (backspace) keys.push(...keys.map(() => KEYS.BACKSPACE));
    for (const ch of keys) {
      const n = await term.exec('return window.__keys.frames.length');
      await term.type(selector, ch);
      out.push(await term.waitFor((n0) => window.__keys.frames.length > n0 && window.__keys.frames[n0], 5000, n));
    }
  }
  return out;
}

async function main() {
  const runs = parseRuns(process.argv.slice(2), 3);
  const suppliers = option(process.argv.slice(2), '--suppliers', 20000);
  if (!process.env.DISPLAY) throw new Error('DISPLAY is not set (e.g. DISPLAY=:99 with Xvfb running)');
  const srv = await startServer({ port: 0, suppliers, items: ITEMS });
  const log = (s) => process.stderr.write(`${s}\n`);
  let term;
  try {
    log(`tenant server ${srv.url}: ${suppliers} suppliers, ${ITEMS} items; ${runs} round(s)`);
    term = await login(srv, { suppliers });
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
      ['supplier search', '#supplierSearch', ['محمد', last.name, String(last.code), 'ظظظظ'], { backspace: true }],
      ['arrows over the list', '#supplierSearch', [ARROW_DOWN.repeat(4) + ARROW_UP.repeat(2)], { before: openList }],
      ['cash paid out', '#cashInput', ['1250.5', '300']],
      ['lab acidity', '#labAcid', ['0.145']],
    ];
    const keys = fields.map(() => []);
    for (let r = 0; r < runs; r++) {
      for (let f = 0; f < fields.length; f++) keys[f].push(...(await typeTimed(term, fields[f][1], fields[f][2], fields[f][3])));
      log(`  round ${r + 1} done`);
    }

    const lines = [['', 'keys', 'median', 'p90', 'p99', 'slowest']];
    const row = (label, xs) => [label, String(xs.length), ms(percentile(xs, 50)), ms(percentile(xs, 90)), ms(percentile(xs, 99)), ms(Math.max(...xs))];
    fields.forEach(([label], f) => lines.push(row(label, keys[f])));
    lines.push(row('every key', keys.flat()));
    process.stdout.write(`\nreceiving screen, key → frame painted (${suppliers} suppliers, ${HISTORY_ROWS}-row history)\n${table(lines)}\n`);
  } finally {
    if (term) await term.dispose();
    await srv.close();
  }
}

runBench(main);
