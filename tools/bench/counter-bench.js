#!/usr/bin/env node
'use strict';
// Counter benchmark: the terminal at the counter beside the web engine's own limits, in one run.
// Three subjects take turns in every run (their order swapped from one run to the next, so that
// a slow spell of the machine falls on each alike), and every figure is the median over the runs:
//   (a) the terminal: the automation build, driven as the end-to-end tests drive it, on a copy of
//       a device logged in to the tenant server (20,000 suppliers, 60 items: 100 pull requests of
//       200 rows per synchronisation) with a 3,000-row history;
//   (b) a bare window of the same engine: tools/bench/bare-engine (GTK 3 + WebKitGTK 4.1, the
//       terminal's web settings, acceleration off, the same window size), showing a page of the
//       same bytes under a custom scheme: the terminal's own page files, its start script left
//       out and a short one of its own put in its place, which reads one IndexedDB record holding
//       the terminal's kept catalog and shows the shell. It is driven through WebKitWebDriver too;
//   (c) a replay: the pull requests the terminal's synchronisation sent (recorded by the tenant
//       server, with their headers), fetched one after the other by the bare page and by Node.
// It prints each measure with the terminal's figure, the reference (the bare engine, the replay
// or one frame of the bare window) and their ratio. It never fails on a time.
//
//   ./tools/build.sh --e2e          (build-e2e/mervolant and build/tools/bench/bare-engine/bare-engine)
//   DISPLAY=:99 node tools/bench/counter-bench.js [--runs N]     (N: runs, default 5)
//
// A terminal run starts the program on a fresh copy of the device, lets its start's own
// synchronisation end, presses the sync button, reads the memory, types into the picker, then
// writes a week's outbox onto the device and saves. A bare run starts the bare window on a copy
// of its profile, reads its frame cadence, types the same keys, writes the catalog, replays the
// pull requests and reads the memory.
//
// How each figure is taken (all from outside the page's code: listeners, observers and wrappers
// added by the benchmark):
//   - save click → success dialog, dialog confirmed → next entry ready: capturing click listeners
//     on the save and confirm buttons, observers on the dialog's title and the receipt number;
//     three saves a run on a device holding a week's outbox (1,400 receipts, each with its
//     durable record) in a 3,000-row history, 1.5 s apart (local storage is written to disk on a
//     timer of about a second). The week is written behind the page's back, so the first save
//     comes 2.5 s later, once the page has read it and made its rows' texts in its idle time,
//     as a page at the counter has long done. The reference of the second is one frame of the
//     bare window.
//   - one save's storage work: from the save click to the next entry ready, the page's main-thread
//     time inside local storage calls, JSON.parse of what they read, JSON.stringify of what they
//     write, and IndexedDB requests (their synchronous part, the copy of the value). Shown beside
//     it: the wall time of the IndexedDB transactions opened meanwhile, and the characters
//     written to local storage in the same span (keys and values).
//   - process start → shell shown from the kept catalog: the same method for both windows. Node
//     notes the system clock just before the spawn; the page marks the shell with a performance
//     measure from its navigation start (the terminal's "startup-shell-from-cache", the bare
//     page's own of the same name), read once the driver is attached; the figure is
//     timeOrigin + the measure's end − the spawn time.
//   - of which reading the catalog from IndexedDB: the "catalog-init" measure of each page (the
//     terminal opens its database and reads the catalog into memory; the bare page opens its
//     database and reads the one record).
//   - sync button → done: a capturing click listener on the sync button, and the end of the
//     App.runSync promise it starts (wrapped), after the start's own synchronisation has ended.
//     The reference is the bare page's replay of the same pull requests (fetch, text, JSON.parse,
//     one after the other), timed the second time it runs, as the terminal's button comes after
//     its start's synchronisation (the engine keeps preflight answers for a few seconds: the
//     request counts of both are printed); Node's replay is shown too.
//   - of which storing the catalog: the App.storeCatalog call of that synchronisation (wrapped),
//     from its call to its promise settling; the reference is the bare page writing the same
//     catalog as one IndexedDB record (from the put to the transaction's completion).
//     Beside it, for information: the bare page writing the same catalog as one JSON text, and
//     reading it back.
//   - picker key → next frame painted: keys typed into the supplier search through the driver,
//     from the key event (capturing listener) to a timer set from the first animation frame after
//     the suggestion list was rebuilt; p50 and p99 over every key of every run. Beside them the
//     process's first key (its list made, styled and laid out for the first time; 3 s after the
//     synchronisation's dialog, so under the fading bar that closing it shows) and the p99 of the
//     others. References: the bare window's frame interval (requestAnimationFrame, 120 frames),
//     and its own key → next frame for the same keys in the same (inert) search field.
//   - resident memory at idle after sync: 3 s after the synchronisation (the bare window: after its
//     replay), the sum over the program's process and everything it started (UI, web process,
//     network process) of the proportional set size (PSS, from /proc/PID/smaps_rollup; RSS beside
//     it). The bare window holds the same catalog in memory.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { startServer } = require('../tenant-server/server.js');
const { startTerminal, copyProfile, cleanupAll, waitUntil, ROOT } = require('../../tests/e2e/harness.js');
// a press aimed while the dialog still grows into place can land beside its button
const { pressConfirm } = require('../../tests/e2e/dialogs.js');
const {
  parseRuns, median, percentile, ms, table, login, FILL_HISTORY, FILL_DEVICE, WATCH_PICKER, typeTimed, WATCH_SAVE,
  READY_TO_SAVE, runBench, memoryOf } = require('./bench-util.js');

const SUPPLIERS = 20000;
const ITEMS = 60;
const HISTORY_ROWS = 3000;
const OUTBOX_ROWS = 1400;
const SAVES_PER_RUN = 3;
const SAVE_PAUSE_MS = 1500;
const SETTLE_MS = 2500;
const IDLE_MS = 3000;
const FRAMES = 120;
const SYNC_TIMEOUT_MS = 180000;
const BARE_TITLE = 'bare engine';
const BARE_BINARY = process.env.BARE_ENGINE || path.join(ROOT, 'build', 'tools', 'bench', 'bare-engine', 'bare-engine');

const log = (s) => process.stderr.write(`${s}\n`);
const sleep = (t) => new Promise((r) => setTimeout(r, t));

// ---- the bare page ------------------------------------------------------------------------------

// The bare page's own start: the kept catalog read from IndexedDB, then the shell shown. The
// marks carry the names of the terminal's, so one reading serves both.
const BARE_START = `(function () {
  'use strict';
  performance.mark('catalog-init-start');
  var open = indexedDB.open('bare-catalog', 1);
  open.onupgradeneeded = function () { open.result.createObjectStore('catalog'); };
  open.onsuccess = function () {
    var db = window.__bareDb = open.result;
    var get = db.transaction('catalog', 'readonly').objectStore('catalog').get('current');
    get.onsuccess = function () {
      window.__bareCatalog = get.result || null;
      performance.measure('catalog-init', 'catalog-init-start');
      document.getElementById('gateDomain').classList.remove('open');
      document.getElementById('appShell').classList.add('ready');
      performance.measure('startup-shell-from-cache');
    };
  };
})();
`;

/** A copy of the terminal's page files with the start script replaced by the bare one. */
function makeBarePage() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mervolant-bare-page-'));
  fs.cpSync(path.join(ROOT, 'www'), dir, { recursive: true });
  const index = path.join(dir, 'index.html');
  const html = fs.readFileSync(index, 'utf8');
  const start = /<script src="js\/app\/main\.js"><\/script>/;
  if (!start.test(html)) throw new Error('the page has no js/app/main.js script to leave out');
  fs.writeFileSync(index, html.replace(start, '<script src="bare-start.js"></script>'));
  fs.writeFileSync(path.join(dir, 'bare-start.js'), BARE_START);
  return dir;
}

function startBare(root, profile) {
  const args = ['--root', root, '--title', BARE_TITLE, '--size', '1366x850'];
  return startTerminal({ binary: BARE_BINARY, args, title: BARE_TITLE, profile, timeoutMs: 30000 });
}

const PUT_CATALOG = `
  const [text, done] = arguments;
  const value = JSON.parse(text);
  const tx = window.__bareDb.transaction('catalog', 'readwrite');
  const t0 = performance.now();
  tx.objectStore('catalog').put(value, 'current');
  tx.oncomplete = () => { window.__bareCatalog = value; done(performance.now() - t0); };
  tx.onerror = () => done('write failed');`;

// The same record written again from memory, as a synchronisation writes its catalog.
const STORE_AGAIN = `
  const done = arguments[arguments.length - 1];
  const tx = window.__bareDb.transaction('catalog', 'readwrite');
  const t0 = performance.now();
  tx.objectStore('catalog').put(window.__bareCatalog, 'current');
  tx.oncomplete = () => done(performance.now() - t0);
  tx.onerror = () => done('write failed');`;

// The same catalog kept as one JSON text instead: its write (stringify, put, completion) and its
// read (get, parse), for comparison with the record above.
const AS_TEXT = `
  const done = arguments[arguments.length - 1];
  const db = window.__bareDb;
  const t0 = performance.now();
  const w = db.transaction('catalog', 'readwrite');
  w.objectStore('catalog').put(JSON.stringify(window.__bareCatalog), 'as-text');
  w.onerror = () => done('write failed');
  w.oncomplete = () => {
    const t1 = performance.now();
    const get = db.transaction('catalog', 'readonly').objectStore('catalog').get('as-text');
    get.onerror = () => done('read failed');
    get.onsuccess = () => {
      const back = JSON.parse(get.result);
      done([t1 - t0, performance.now() - t1, back.suppliers.length]);
    };
  };`;

const FRAME_CADENCE = `
  const [count, done] = arguments;
  const at = [];
  const step = (t) => { at.push(t); if (at.length > count) done(at.slice(1).map((x, i) => x - at[i])); else requestAnimationFrame(step); };
  requestAnimationFrame(step);`;

const WATCH_BARE_KEYS = `
  const b = window.__keys = { keys: [], frames: [] };
  document.addEventListener('keydown', (ev) => {
    if (!ev.target || ev.target.id !== 'supplierSearch') return;
    b.keys.push(performance.now());
    requestAnimationFrame(() => setTimeout(() => b.frames.push(performance.now()), 0));
  }, true);`;

const REPLAY = `
  const [list, done] = arguments;
  (async () => {
    const t0 = performance.now();
    for (const r of list) {
      const res = await fetch(r.url, { headers: r.headers });
      const text = await res.text();
      JSON.parse(text);
      if (!res.ok) throw new Error('HTTP ' + res.status + ' for ' + r.url);
    }
    return performance.now() - t0;
  })().then(done, (e) => done(String(e)));`;

// ---- the terminal --------------------------------------------------------------------------------

// The start's marks, once the shell's is there: [timeOrigin, end of the shell's measure, catalog read or null].
const START_MARKS = () => {
  const one = (name) => {
    const e = performance.getEntriesByName(name);
    return e.length ? e[e.length - 1] : null;
  };
  const shell = one('startup-shell-from-cache');
  const cat = one('catalog-init');
  if (!shell) return null;
  return [performance.timeOrigin, shell.startTime + shell.duration, cat ? cat.duration : null];
};

// The sync button's click, each App.runSync's end, and each App.storeCatalog's duration.
const WATCH_SYNC = `
  const App = VoskReceiveApp;
  const b = window.__sync = { click: null, ends: [], stores: [] };
  document.getElementById('syncBtn').addEventListener('click', () => { b.click = performance.now(); }, true);
  const run = App.runSync;
  App.runSync = function () {
    const p = run.apply(this, arguments);
    const end = () => b.ends.push(performance.now());
    p.then(end, end);
    return p;
  };
  const store = App.storeCatalog;
  if (store) {
    App.storeCatalog = function () {
      const t0 = performance.now();
      const p = Promise.resolve(store.apply(this, arguments));
      const end = () => b.stores.push(performance.now() - t0);
      p.then(end, end);
      return p;
    };
  }`;

// The page's storage work while window.__store.on: time inside local storage calls, JSON.parse of
// the text a read just gave, JSON.stringify of the text a write then takes, and IndexedDB
// requests; and the transactions opened meanwhile, from their opening to their end.
const WATCH_STORAGE = `
  const w = window.__store = { on: false, mainMs: 0, tx: [], written: 0, byKey: {} };
  const now = () => performance.now();
  const S = Storage.prototype, P = IDBObjectStore.prototype;
  let lastRead = null;
  const texts = [];
  const around = (owner, name, after) => {
    const fn = owner[name];
    owner[name] = function () {
      if (!w.on) return fn.apply(this, arguments);
      const t0 = now();
      let out;
      try { out = fn.apply(this, arguments); return out; } finally { w.mainMs += now() - t0; if (after) after(out, arguments); }
    };
  };
  around(S, 'getItem', (v) => { lastRead = v; });
  around(S, 'setItem', (_, args) => {
    const n = String(args[0]).length + String(args[1]).length;
    w.written += n;
    w.byKey[args[0]] = (w.byKey[args[0]] || 0) + n;
    const i = texts.findIndex((t) => t.text === args[1]);
    if (i >= 0) { w.mainMs += texts[i].ms; texts.splice(i, 1); }
  });
  around(S, 'removeItem');
  for (const name of ['put', 'add', 'get', 'getAll', 'delete', 'clear', 'openCursor', 'count']) if (P[name]) around(P, name);
  const parse = JSON.parse, stringify = JSON.stringify;
  JSON.parse = function (text) {
    if (!w.on || lastRead === null || text !== lastRead) return parse.apply(JSON, arguments);
    lastRead = null;
    const t0 = now();
    try { return parse.apply(JSON, arguments); } finally { w.mainMs += now() - t0; }
  };
  JSON.stringify = function () {
    if (!w.on) return stringify.apply(JSON, arguments);
    const t0 = now();
    const out = stringify.apply(JSON, arguments);
    texts.push({ text: out, ms: now() - t0 });
    if (texts.length > 4) texts.shift();
    return out;
  };
  const transaction = IDBDatabase.prototype.transaction;
  IDBDatabase.prototype.transaction = function () {
    const tx = transaction.apply(this, arguments);
    if (w.on) {
      const span = [now(), null];
      w.tx.push(span);
      const end = () => { if (span[1] === null) span[1] = now(); };
      tx.addEventListener('complete', end);
      tx.addEventListener('abort', end);
      tx.addEventListener('error', end);
    }
    return tx;
  };`;

async function closeDialog(term) {
  if (await term.exec('return VoskReceiveApp.isDialogOpen()')) {
    await pressConfirm(term);
    await term.waitFor(() => !VoskReceiveApp.isDialogOpen(), 5000);
  }
}

/** The union of [start, end] spans, in ms. */
function covered(spans) {
  const s = spans.filter((x) => x[1] !== null).sort((a, b) => a[0] - b[0]);
  let total = 0;
  let end = -Infinity;
  for (const [a, b] of s) {
    if (b <= end) continue;
    total += b - Math.max(a, end);
    end = b;
  }
  return total;
}

async function timedSave(term) {
  await term.exec(`const s = window.__save; s.press.length = s.shown.length = s.confirm.length = s.ready.length = 0;
    const w = window.__store; w.mainMs = 0; w.tx.length = 0; w.written = 0; w.byKey = {};`);
  await term.click('#numpad button[data-k="C"]');
  for (const k of '12.5') await term.click(`#numpad button[data-k="${k}"]`);
  const no = await term.exec('window.__store.on = true; return document.getElementById("receiptNo").textContent');
  await term.click('#btnSave');
  await term.waitFor(() => window.__save.shown.length === 1, 10000);
  await pressConfirm(term);
  await term.waitFor(() => window.__save.ready.length === 1, 10000);
  const [s, w, next] = await term.exec(`const w = window.__store; w.on = false;
    return [window.__save, { mainMs: w.mainMs, tx: w.tx, written: w.written, byKey: w.byKey }, document.getElementById("receiptNo").textContent];`);
  if (next === no) throw new Error(`the receipt number did not advance from ${no}`);
  await term.waitFor(() => !VoskReceiveApp.isDialogOpen(), 5000);
  await sleep(SAVE_PAUSE_MS);
  return { toDialog: s.shown[0] - s.press[0], toReady: s.ready[0] - s.confirm[0], storage: w.mainMs, idbWall: covered(w.tx), written: w.written, byKey: w.byKey };
}

// ---- memory ----------------------------------------------------------------------------------------

const mib = (x) => (Number.isFinite(x) ? `${Math.round(x)} MiB` : '—');
const describeMemory = (m) => m.procs.filter((p) => p.pss >= 1).map((p) => `${p.name} ${mib(p.pss)}`).join(', ');

// ---- the replay ------------------------------------------------------------------------------------

// The headers a page's fetch sets itself; the rest are the page's own and are sent again.
const REPLAYED_HEADERS = new Set(['accept', 'authorization', 'x-requested-with', 'content-type']);

const isPull = (r) => !r.preflight && r.method === 'GET' && /\/pull$/.test(r.path);

function replayList(srv, requests) {
  return requests
    .filter(isPull)
    .map((r) => ({
      url: `${srv.url}${r.path}${r.query ? `?${r.query}` : ''}`,
      headers: Object.fromEntries(Object.entries(r.headers).filter(([k]) => REPLAYED_HEADERS.has(k.toLowerCase()))),
    }));
}

async function replayInNode(list) {
  const t0 = performance.now();
  for (const r of list) {
    const res = await fetch(r.url, { headers: r.headers });
    JSON.parse(await res.text());
    if (!res.ok) throw new Error(`HTTP ${res.status} for ${r.url}`);
  }
  return performance.now() - t0;
}

// ---- one run of each -------------------------------------------------------------------------------

async function terminalRun(srv, profile, pullsPerSync, queries, out) {
  const copy = copyProfile(profile);
  srv.clearRequests();
  const spawnedAt = Date.now();
  const term = await startTerminal({ profile: copy, timeoutMs: 30000 });
  try {
    const [origin, shellEnd, catalog] = await term.waitFor(START_MARKS, 20000);
    out.start.push(origin + shellEnd - spawnedAt);
    out.catalogRead.push(catalog);
    // the start's own synchronisation first: all its pull requests answered, and its end
    await waitUntil(() => srv.requests().filter(isPull).length >= pullsPerSync, { timeoutMs: SYNC_TIMEOUT_MS, what: "the start's synchronisation" });
    await term.waitFor(() => !VoskReceiveApp.state.syncRunning, SYNC_TIMEOUT_MS);
    await closeDialog(term);
    const suppliers = await term.exec('return VoskReceiveApp.state.suppliers.length');
    if (suppliers !== SUPPLIERS) throw new Error(`the terminal shows ${suppliers} suppliers, not ${SUPPLIERS}`);

    await term.exec(WATCH_SYNC);
    srv.clearRequests();
    await term.click('#syncBtn');
    await term.waitFor(() => window.__sync.ends.length >= 1, SYNC_TIMEOUT_MS);
    const sync = await term.exec('const b = window.__sync; return [b.ends[0] - b.click, b.stores[0]];');
    out.sync.push(sync[0]);
    out.storeCatalog.push(sync[1]);
    const reqs = srv.requests();
    out.pulls.push(reqs.filter(isPull).length);
    out.requests.push(reqs.length);
    await closeDialog(term);
    await sleep(IDLE_MS);
    const mem = memoryOf(term.pid);
    out.memory.push(mem.pss);
    out.memoryRss.push(mem.rss);
    out.memoryParts = describeMemory(mem);

    await term.exec(WATCH_PICKER);
    const keysBefore = out.keyFrame.length;
    for (const text of queries) {
      for (const [, frame] of await typeTimed(term, text)) {
        (out.keyFrame.length === keysBefore ? out.firstKeyFrame : out.laterKeyFrame).push(frame);
        out.keyFrame.push(frame);
      }
    }

    const filled = await term.execAsync(FILL_DEVICE, HISTORY_ROWS, OUTBOX_ROWS);
    if (!Array.isArray(filled)) throw new Error(`filling the device failed: ${filled}`);
    await sleep(SETTLE_MS);
    await term.clear('#supplierSearch');
    await term.exec(READY_TO_SAVE);
    await term.click('#itemButtons button[data-idx="0"]');
    await term.exec(WATCH_SAVE);
    await term.exec(WATCH_STORAGE);
    for (let i = 0; i < SAVES_PER_RUN; i++) {
      const s = await timedSave(term);
      out.toDialog.push(s.toDialog);
      out.toReady.push(s.toReady);
      out.storage.push(s.storage);
      out.storageIdb.push(s.idbWall);
      out.written.push(s.written);
      out.writtenByKey = s.byKey;
    }
  } finally {
    await term.dispose();
  }
}

async function bareRun(srv, root, profile, replay, queries, out) {
  const spawnedAt = Date.now();
  const bare = await startBare(root, copyProfile(profile));
  try {
    const [origin, shellEnd, catalog] = await bare.waitFor(START_MARKS, 20000);
    out.start.push(origin + shellEnd - spawnedAt);
    out.catalogRead.push(catalog);
    const held = await bare.exec('return window.__bareCatalog && window.__bareCatalog.suppliers.length');
    if (held !== SUPPLIERS) throw new Error(`the bare page read ${held} suppliers, not ${SUPPLIERS}`);
    out.frames.push(...(await bare.execAsync(FRAME_CADENCE, FRAMES)));

    await bare.exec(WATCH_BARE_KEYS);
    for (const text of queries) {
      await bare.clear('#supplierSearch');
      for (const ch of Array.from(text)) {
        const f0 = await bare.exec('return window.__keys.frames.length');
        await bare.type('#supplierSearch', ch);
        out.keyFrame.push(await bare.waitFor((n) => {
          const b = window.__keys;
          return b.frames.length > n ? b.frames[n] - b.keys[n] : null;
        }, 5000, f0));
      }
    }

    const stored = await bare.execAsync(STORE_AGAIN);
    if (typeof stored !== 'number') throw new Error(`the bare page's write: ${stored}`);
    out.storeCatalog.push(stored);
    // once untimed, as the terminal's start synchronises before its button is pressed: the
    // engine keeps the answers to the preflights for a few seconds
    const warm = await bare.execAsync(REPLAY, replay);
    if (typeof warm !== 'number') throw new Error(`the bare page's replay: ${warm}`);
    srv.clearRequests();
    const replayed = await bare.execAsync(REPLAY, replay);
    out.requests.push(srv.requests().length);
    if (typeof replayed !== 'number') throw new Error(`the bare page's replay: ${replayed}`);
    out.sync.push(replayed);
    await sleep(IDLE_MS);
    const mem = memoryOf(bare.pid);
    out.memory.push(mem.pss);
    out.memoryRss.push(mem.rss);
    out.memoryParts = describeMemory(mem);
    // last: the copies it makes would count in the memory above
    const asText = await bare.execAsync(AS_TEXT);
    if (!Array.isArray(asText)) throw new Error(`the bare page's text form: ${asText}`);
    out.textWrite.push(asText[0]);
    out.textRead.push(asText[1]);
  } finally {
    await bare.dispose();
  }
}

// ---- set-up ----------------------------------------------------------------------------------------

/** A device logged in with the history; the catalog it keeps; the pull requests of one sync. */
async function prepareTerminal(srv) {
  const term = await login(srv, { suppliers: SUPPLIERS, timeoutMs: SYNC_TIMEOUT_MS });
  try {
    const rows = await term.call('POST', '/execute/sync', { script: FILL_HISTORY, args: [HISTORY_ROWS] }, 120000);
    const last = await term.exec('const s = VoskReceiveApp.state.suppliers; return s[s.length - 1];');
    await term.exec(WATCH_SYNC);
    srv.clearRequests();
    await term.click('#syncBtn');
    await term.waitFor(() => window.__sync.ends.length >= 1, SYNC_TIMEOUT_MS);
    const recorded = srv.requests();
    await closeDialog(term);
    await term.exec('return VoskReceiveApi.flushCatalogStore()');
    const catalog = await term.exec('return JSON.stringify(VoskReceiveApi.loadCatalog())');
    const code = await term.close();
    if (code !== 0) throw new Error(`the terminal ended with ${code}`);
    return { profile: term.profile, rows, last, recorded, catalog };
  } finally {
    await term.dispose();
  }
}

/** A bare profile whose IndexedDB holds the catalog as one record. */
async function prepareBare(root, catalog) {
  const bare = await startBare(root);
  try {
    await bare.waitFor(START_MARKS, 20000);
    const wrote = await bare.execAsync(PUT_CATALOG, catalog);
    if (typeof wrote !== 'number') throw new Error(`the bare page could not keep the catalog: ${wrote}`);
    const code = await bare.close();
    if (code !== 0) throw new Error(`the bare engine ended with ${code}`);
    return bare.profile;
  } finally {
    await bare.dispose();
  }
}

// ---- the table ------------------------------------------------------------------------------------

const kchars = (x) => (Number.isFinite(x) ? `${(x / 1000).toFixed(1)} k` : '—');
const ratio = (a, b) => (Number.isFinite(a) && Number.isFinite(b) && b > 0 ? `${(a / b).toFixed(2)}×` : '—');

function report(runs, t, b, node, info) {
  const frame = median(b.frames);
  const p = (xs, q) => percentile(xs, q);
  const rows = [['measure', 'terminal', 'reference', 'ratio', 'target', 'reference is']];
  const add = (label, mine, ref, target, what, fmt = ms) => rows.push([label, fmt(mine), Number.isFinite(ref) ? fmt(ref) : '—', ratio(mine, ref), target, what]);
  add('save click → success dialog', median(t.toDialog), NaN, '≤ 50 ms', '');
  add('dialog confirmed → next entry ready', median(t.toReady), frame, '≤ 16 ms', 'one frame of the bare window');
  add('one save\'s storage work (history + outbox)', median(t.storage), NaN, '≤ 30 ms', `main thread; IndexedDB transactions' wall ${ms(median(t.storageIdb))}`);
  add('  local storage written by it (keys and values)', median(t.written), NaN, '—', `characters; p99 ${kchars(p(t.written, 99))}`, kchars);
  add('process start → shell shown (kept catalog)', median(t.start), median(b.start), '≤ 1.15×', 'bare window, same bytes, same record');
  add('  of which reading the catalog (IndexedDB)', median(t.catalogRead), median(b.catalogRead), '≤ 80 ms', 'bare page reading the record');
  add(`sync button → done (${median(t.pulls)} pull requests)`, median(t.sync), median(b.sync), '≤ 2×', `bare page replaying them (Node: ${ms(median(node))})`);
  add('  of which storing the catalog', median(t.storeCatalog), median(b.storeCatalog), '≤ 60 ms', 'bare page writing the record');
  add('picker key → next frame, p50', p(t.keyFrame, 50), frame, '≤ 1 frame', `one frame (bare key → frame p50 ${ms(p(b.keyFrame, 50))})`);
  add('picker key → next frame, p99', p(t.keyFrame, 99), frame, '≤ 2 frames', `one frame (bare key → frame p99 ${ms(p(b.keyFrame, 99))})`);
  add('  the process\'s first key, median', median(t.firstKeyFrame), frame, '—', 'one frame (its list is built and laid out for the first time)');
  add('  the others, p99', p(t.laterKeyFrame, 99), frame, '—', 'one frame');
  add('resident memory at idle after sync (PSS)', median(t.memory), median(b.memory), '≤ 1.1×', 'bare window after its replay', mib);
  add('  the same as RSS', median(t.memoryRss), median(b.memoryRss), '≤ 1.1×', 'the same', mib);
  const head = `counter benchmark, median of ${runs} run(s) (${t.toDialog.length} saves, ${t.keyFrame.length} keys; ` +
    `bare frame interval p50 ${ms(frame)}, p99 ${ms(p(b.frames, 99))})`;
  const notes = [
    `  a synchronisation sends ${median(t.requests)} requests in all (preflights included); the bare page's replay of its ` +
      `${info.replayed} pull requests sends ${median(b.requests)}; load average at the start ${info.load}`,
    `  catalog ${(info.catalogBytes / 1048576).toFixed(2)} MiB as JSON; the bare page keeping it as one JSON text instead: ` +
      `write ${ms(median(b.textWrite))}, read back (just written) ${ms(median(b.textRead))}`,
    `  the last save wrote to local storage: ${Object.entries(t.writtenByKey || {}).map(([k, n]) => `${k} ${kchars(n)}`).join(', ')}`,
    `  memory of the last run: terminal ${t.memoryParts}; bare ${b.memoryParts}`,
  ];
  return `\n${head}\n${table(rows)}\n${notes.join('\n')}\n`;
}

async function main() {
  const runs = parseRuns(process.argv.slice(2), 5);
  if (!process.env.DISPLAY) throw new Error('DISPLAY is not set (e.g. DISPLAY=:99 with Xvfb running)');
  if (!fs.existsSync(BARE_BINARY)) throw new Error(`no bare engine at ${BARE_BINARY}: build it with ./tools/build.sh (or set BARE_ENGINE)`);
  const srv = await startServer({ port: 0, suppliers: SUPPLIERS, items: ITEMS });
  let root = null;
  try {
    const load = os.loadavg().map((x) => x.toFixed(1)).join(' ');
    log(`tenant server ${srv.url}: ${SUPPLIERS} suppliers, ${ITEMS} items; ${runs} run(s); load average ${load}`);
    const dev = await prepareTerminal(srv);
    const replay = replayList(srv, dev.recorded);
    log(`  device ready: history of ${dev.rows} rows, catalog ${dev.catalog.length} bytes, ${replay.length} pull requests in a sync`);
    root = makeBarePage();
    const bareProfile = await prepareBare(root, dev.catalog);
    log('  bare engine ready');
    const queries = ['محمد', dev.last.name, String(dev.last.code), 'ظظظظ'];
    const t = { toDialog: [], toReady: [], storage: [], storageIdb: [], written: [], start: [], catalogRead: [], sync: [], storeCatalog: [], pulls: [], requests: [], memory: [], memoryRss: [], keyFrame: [], firstKeyFrame: [], laterKeyFrame: [] };
    const b = { start: [], catalogRead: [], sync: [], storeCatalog: [], textWrite: [], textRead: [], requests: [], memory: [], memoryRss: [], keyFrame: [], frames: [] };
    const node = [];
    for (let r = 0; r < runs; r++) {
      const order = r % 2 ? ['bare', 'node', 'terminal'] : ['terminal', 'node', 'bare'];
      for (const who of order) {
        if (who === 'terminal') await terminalRun(srv, dev.profile, replay.length, queries, t);
        else if (who === 'bare') await bareRun(srv, root, bareProfile, replay, queries, b);
        else node.push(await replayInNode(replay));
      }
      const last = (xs) => ms(xs[xs.length - 1]);
      log(`  run ${r + 1}: start ${last(t.start)} / bare ${last(b.start)}; sync ${last(t.sync)} / replay ${last(b.sync)} / node ${last(node)}; ` +
        `memory ${mib(t.memory[t.memory.length - 1])} / ${mib(b.memory[b.memory.length - 1])}; save ${last(t.toDialog)}`);
    }
    process.stdout.write(report(runs, t, b, node, { replayed: replay.length, catalogBytes: dev.catalog.length, load }));
  } finally {
    await srv.close();
    await cleanupAll();
    if (root) fs.rmSync(root, { recursive: true, force: true });
  }
}

runBench(main);
