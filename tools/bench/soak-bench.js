#!/usr/bin/env node
'use strict';
// Soak benchmark: a long shift at the counter in one run of the real program (the automation
// build, driven as the end-to-end tests drive it), logged in to the tenant server's demo (300
// suppliers, 20 items) at the window's own size, 1366 × 850. It prints figures; it never fails
// on a time or a size.
//
//   ./tools/build.sh --e2e
//   DISPLAY=:99 node tools/bench/soak-bench.js [--receipts N] [--sync-every M] [--settle K]
//                                                (defaults 1000, 50, 250)
//
// Every receipt goes through the screen as a clerk enters it: the weight typed on the pad, the
// save button, the success dialog confirmed; every tenth is for another supplier, picked by code
// in the search. After every M receipts the sync button is pressed and its report confirmed.
// Figures:
//   - save button → success dialog, for the first and the last M receipts (median, p90, max):
//     a capturing click listener on the save button and an observer of the dialog's title, as in
//     receiving-bench.js;
//   - the memory of the web process and of the UI process (RSS and PSS, /proc/PID/smaps_rollup),
//     each time after the engine was made to collect: twice, the page makes and drops three
//     million small objects in batches of 20,000 (the collector runs on allocation; neither the
//     driver nor the program offers a way to ask for it) and idles 5 s (the allocator gives freed
//     pages back on a timer). Read at the start (after the login's synchronisation and the first
//     receipt), after receipt K and at the end (and at the end before the collection, and after
//     30 s idle). The web process grows once over the first receipts and then slowly: the first
//     jump (start → K) and the slope per receipt (K → end) are given apart, each between two
//     collected readings. A page's element dropped and collected this way counts as gone in the
//     listener figures below;
//   - what the page holds, read through the driver at the start and after each synchronisation:
//     elements in the document, dialog containers, event listeners added since the benchmark put
//     its wrappers on EventTarget (once the page is up) and not removed, on targets in the
//     document and on targets out of it but not yet collected (a closed dialog), performance
//     timeline entries, the device history's rows, the outbox's receipts, the receipt journal's
//     records, the characters in local storage, and the longest arrays of the page's state.

const { startServer } = require('../tenant-server/server.js');
const { enterDelivery, openShift } = require('../../tests/e2e/steps.js');
const { waitDialog, confirmDialog, pressConfirm } = require('../../tests/e2e/dialogs.js');
const { median, percentile, ms, table, login, WATCH_SAVE, runBench, memoryOf, option } = require('./bench-util.js');

const CHURN_OBJECTS = 3e6;
const IDLE_MS = 30000;
const AFTER_COLLECT_MS = 10000;

const sleep = (t) => new Promise((r) => setTimeout(r, t));
const log = (s) => process.stderr.write(`${s}\n`);

// In the page: the event listeners added from now on, each kept until removed, its target by a
// weak reference (the count must not keep a removed dialog alive).
const COUNT_LISTENERS = `
  const all = window.__listeners = [];
  const P = EventTarget.prototype, add = P.addEventListener, remove = P.removeEventListener;
  const capture = (opts) => (typeof opts === 'boolean' ? opts : !!(opts && opts.capture));
  const find = (t, type, fn, c) => all.findIndex((r) => r.type === type && r.capture === c && r.fn.deref() === fn && r.target.deref() === t);
  P.addEventListener = function (type, fn, opts) {
    if (fn && find(this, type, fn, capture(opts)) < 0) all.push({ target: new WeakRef(this), type, fn: new WeakRef(fn), capture: capture(opts) });
    return add.apply(this, arguments);
  };
  P.removeEventListener = function (type, fn, opts) {
    const i = fn ? find(this, type, fn, capture(opts)) : -1;
    if (i >= 0) all.splice(i, 1);
    return remove.apply(this, arguments);
  };`;

// In the page (execAsync): what the page holds now.
const HOLDINGS = `
  const done = arguments[arguments.length - 1];
  const App = VoskReceiveApp, S = App.state;
  let chars = 0;
  for (let i = 0; i < localStorage.length; i++) { const k = localStorage.key(i); chars += k.length + (localStorage.getItem(k) || '').length; }
  const arrays = [];
  const seen = new Set();
  const walk = (o, path, depth) => {
    if (!o || typeof o !== 'object' || seen.has(o) || depth > 3) return;
    seen.add(o);
    if (Array.isArray(o)) { arrays.push([path, o.length]); return; }
    if (o instanceof Node || o === window) return;
    for (const k of Object.keys(o)) walk(o[k], path + '.' + k, depth + 1);
  };
  walk(S, 'state', 0);
  arrays.sort((a, b) => b[1] - a[1]);
  const out = {
    elements: document.getElementsByTagName('*').length,
    dialogs: document.querySelectorAll('.swal2-container').length,
    listeners: null,
    detachedListeners: null,
    timeline: performance.getEntries().length,
    history: VoskReceiveHistory.load().length,
    outbox: VoskReceiveApi.loadOutbox().length,
    storageChars: chars,
    arrays: arrays.slice(0, 4),
    journal: null,
  };
  if (window.__listeners) {
    const L = window.__listeners;
    for (let i = L.length - 1; i >= 0; i--) if (!L[i].target.deref() || !L[i].fn.deref()) L.splice(i, 1);
    const on = (t) => t === window || t === document || t.isConnected !== false;
    out.listeners = L.filter((r) => on(r.target.deref())).length;
    out.detachedListeners = L.length - out.listeners;
  }
  const open = indexedDB.open(VoskReceiveJournal.DB_NAME);
  open.onerror = () => done(out);
  open.onsuccess = () => {
    const req = open.result.transaction(VoskReceiveJournal.STORE, 'readonly').objectStore(VoskReceiveJournal.STORE).count();
    req.onsuccess = () => { out.journal = req.result; open.result.close(); done(out); };
    req.onerror = () => { open.result.close(); done(out); };
  };`;

// In the page (execAsync): small objects made and dropped, in batches, for the collector to run on.
const CHURN = `
  const [count, done] = arguments;
  let keep = [];
  for (let i = 0; i < count; i++) { keep.push({ a: i, b: [i] }); if (keep.length > 20000) keep = []; }
  keep = null;
  setTimeout(() => done(true), 0);`;

/** The web and UI processes' RSS and PSS, in MiB. */
function processes(pid) {
  const m = memoryOf(pid);
  const pick = (test) => m.procs.filter((p) => test(p.name)).reduce((a, p) => ({ rss: a.rss + p.rss, pss: a.pss + p.pss }), { rss: 0, pss: 0 });
  return { web: pick((n) => /^WebKitWebProces/.test(n)), ui: pick((n) => n === 'mervolant'), network: pick((n) => /^WebKitNetwork/.test(n)) };
}

/** The processes' memory after the engine was made to collect (see the head). */
async function collected(term) {
  for (let i = 0; i < 2; i++) {
    await term.execAsync(CHURN, CHURN_OBJECTS);
    await sleep(AFTER_COLLECT_MS / 2);
  }
  return processes(term.pid);
}

async function saveOne(term, n) {
  await term.exec('const s = window.__save; s.press.length = s.shown.length = s.confirm.length = s.ready.length = 0;');
  await term.click('#numpad button[data-k="C"]');
  for (const k of String(10 + (n % 40)) + '.5') await term.click(`#numpad button[data-k="${k}"]`);
  await term.click('#btnSave');
  await term.waitFor(() => window.__save.shown.length === 1, 15000);
  await pressConfirm(term);
  await term.waitFor(() => window.__save.ready.length === 1 && !VoskReceiveApp.isDialogOpen(), 15000);
  const s = await term.exec('return window.__save');
  await term.execAsync('VoskReceiveApp.whenFocusReturned().then(() => arguments[arguments.length - 1](true));');
  return s.shown[0] - s.press[0];
}

async function pickSupplier(term, id) {
  await term.click('#supplierSearch');
  await term.type('#supplierSearch', String(1000 + id));
  await term.waitFor(`document.querySelector('#supplierSuggest.open button[data-id="${id}"]')`, 5000);
  await term.click(`#supplierSuggest button[data-id="${id}"]`);
}

async function sync(term) {
  await term.click('#syncBtn');
  await term.waitFor(() => !VoskReceiveApp.state.syncRunning, 120000);
  await waitDialog(term, 'تمت المزامنة', 15000);
  await confirmDialog(term);
  return term.exec('return VoskReceiveApi.loadOutbox().length');
}

const mib = (x) => `${x.toFixed(1)} MiB`;

async function main() {
  const argv = process.argv.slice(2);
  const receipts = option(argv, '--receipts', 1000);
  const every = option(argv, '--sync-every', 50);
  const settle = option(argv, '--settle', 250);
  if (settle >= receipts) throw new Error('--settle needs fewer receipts than --receipts');
  if (!process.env.DISPLAY) throw new Error('DISPLAY is not set (e.g. DISPLAY=:99 with Xvfb running)');
  const srv = await startServer({ port: 0 });
  let term;
  try {
    term = await login(srv);
    await term.call('POST', '/window/rect', { width: 1366, height: 850 });
    await term.waitFor(() => innerWidth === 1366 && innerHeight === 850, 5000);
    await openShift(term, { opening: 0 });
    await enterDelivery(term, 4, 12);
    await term.exec(WATCH_SAVE);
    await term.exec(COUNT_LISTENERS);

    const times = [];
    const held = [];
    const t0 = Date.now();
    times.push(await saveOne(term, 0));
    const start = await collected(term);
    held.push([1, await term.execAsync(HOLDINGS)]);
    let settled = null;
    for (let n = 1; n < receipts; n++) {
      if (n % 10 === 0) await pickSupplier(term, 1 + ((n / 10) % 300));
      times.push(await saveOne(term, n));
      if ((n + 1) % every === 0) {
        const left = await sync(term);
        if (left !== 0) throw new Error(`the synchronisation after ${n + 1} receipts left ${left} in the outbox`);
        const h = await term.execAsync(HOLDINGS);
        held.push([n + 1, h]);
        const m = processes(term.pid);
        log(`${n + 1} receipts, ${Math.round((Date.now() - t0) / 1000)} s: web ${mib(m.web.rss)} RSS / ${mib(m.web.pss)} PSS, ` +
          `ui ${mib(m.ui.rss)}; elements ${h.elements}, listeners ${h.listeners} + ${h.detachedListeners} detached, timeline ${h.timeline}, ` +
          `history ${h.history}`);
      }
      if (n + 1 === settle) {
        settled = await collected(term);
      }
    }
    const end = processes(term.pid);
    await sleep(IDLE_MS);
    const idle = processes(term.pid);
    const last = await collected(term);

    const first = times.slice(0, every);
    const lastTimes = times.slice(-every);
    const spanOf = (xs) => [ms(median(xs)), ms(percentile(xs, 90)), ms(Math.max(...xs))];
    const rows = [['', 'median', 'p90', 'max']];
    rows.push([`save → dialog, first ${first.length}`, ...spanOf(first)]);
    rows.push([`save → dialog, last ${lastTimes.length}`, ...spanOf(lastTimes)]);
    process.stdout.write(`\nsoak: ${receipts} receipts through the screen, a sync every ${every} ` +
      `(${Math.round((Date.now() - t0) / 1000)} s)\n${table(rows)}\n`);

    const mem = [['memory', 'web RSS', 'web PSS', 'UI RSS', 'UI PSS']];
    const line = (label, m) => [label, mib(m.web.rss), mib(m.web.pss), mib(m.ui.rss), mib(m.ui.pss)];
    mem.push(line('start (after receipt 1), collected', start));
    mem.push(line(`after receipt ${settle}, collected`, settled));
    mem.push(line(`end (after receipt ${receipts})`, end));
    mem.push(line(`after ${IDLE_MS / 1000} s idle`, idle));
    mem.push(line('end, collected', last));
    const each = (key) => [start, settled, last].map((m) => m[key.split('.')[0]][key.split('.')[1]]);
    const cols = ['web.rss', 'web.pss', 'ui.rss', 'ui.pss'];
    mem.push([`first jump, 1 → ${settle}`, ...cols.map((c) => { const [a, b] = each(c); return mib(b - a); })]);
    mem.push([`per receipt, ${settle} → ${receipts}`, ...cols.map((c) => {
      const [, b, e] = each(c);
      return `${(((e - b) * 1024) / (receipts - settle)).toFixed(1)} kB`;
    })]);
    process.stdout.write(`\n${table(mem)}\n`);

    held.push(['end, collected', await term.execAsync(HOLDINGS)]);
    const hold = [['after receipt', 'elements', 'dialogs', 'listeners', 'detached', 'timeline', 'history', 'outbox', 'journal', 'storage chars', 'longest state arrays']];
    for (const [n, h] of held.filter((x, i) => i === 0 || i === held.length - 1 || i % 4 === 0)) {
      hold.push([String(n), h.elements, h.dialogs, h.listeners, h.detachedListeners, h.timeline, h.history, h.outbox, h.journal, h.storageChars,
        h.arrays.map(([p, l]) => `${p.replace(/^state\./, '')} ${l}`).join(', ')]);
    }
    process.stdout.write(`\nwhat the page holds\n${table(hold)}\n`);
  } finally {
    if (term) await term.dispose();
    await srv.close();
  }
}

runBench(main);
