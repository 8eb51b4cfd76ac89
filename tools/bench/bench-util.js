'use strict';
// Shared by the benchmarks: how many runs, medians and tables; and the set-up of the receiving
// benchmarks on the real program: the login that synchronises a tenant, a device's history and
// outbox written through the page, and the watchers of the picker and of a save. Everything in
// the page is observed from outside its code: listeners, observers and scripts the benchmark adds.

const fs = require('node:fs');

const { DEMO_EMAIL, DEMO_PASSWORD } = require('../tenant-server/seed.js');

function parseRuns(argv, fallback) {
  const i = argv.indexOf('--runs');
  const n = i >= 0 ? Number(argv[i + 1]) : fallback;
  if (!Number.isInteger(n) || n < 1) throw new Error('--runs needs a whole number of at least 1');
  return n;
}

/** The whole number of at least 1 after `name` in argv, or fallback when argv has no `name`. */
function option(argv, name, fallback) {
  const i = argv.indexOf(name);
  const n = i >= 0 ? Number(argv[i + 1]) : fallback;
  if (!Number.isInteger(n) || n < 1) throw new Error(`${name} needs a whole number of at least 1`);
  return n;
}

const median = (xs) => {
  const s = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (!s.length) return NaN;
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

/** The p-th percentile (0–100) by nearest rank; NaN without figures. */
const percentile = (xs, p) => {
  const s = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (!s.length) return NaN;
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil((p / 100) * s.length) - 1))];
};

const ms = (x) => (Number.isFinite(x) ? `${x < 10 ? x.toFixed(1) : Math.round(x)} ms` : '—');
const spread = (xs) => (xs.length > 1 ? `${ms(Math.min(...xs))} … ${ms(Math.max(...xs))}` : '');

/** Rows of cells as aligned text: the first column to the left, the others to the right, the last as it is. */
function table(rows) {
  const cols = Math.max(...rows.map((r) => r.length));
  const w = Array.from({ length: cols }, (_, i) => Math.max(...rows.map((r) => String(r[i] === undefined ? '' : r[i]).length)));
  const cell = (r, i) => String(r[i] === undefined ? '' : r[i]);
  return rows
    .map((r) => {
      const parts = [cell(r, 0).padEnd(w[0])];
      for (let i = 1; i < cols - 1; i++) parts.push(cell(r, i).padStart(w[i]));
      if (cols > 1) parts.push(cell(r, cols - 1));
      return `  ${parts.join('  ')}`.trimEnd();
    })
    .join('\n');
}

/**
 * Runs a benchmark's main function: every program the harness started is gone afterwards, and a
 * failure is printed and ends the process with status 1.
 */
function runBench(main) {
  const { cleanupAll } = require('../../tests/e2e/harness.js');
  main().then(
    () => cleanupAll(),
    async (e) => {
      process.stderr.write(`benchmark failed: ${e.stack || e}\n`);
      await cleanupAll();
      process.exit(1);
    },
  );
}

// ---- memory ------------------------------------------------------------------------------------

function children() {
  const byParent = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!byParent.has(ppid)) byParent.set(ppid, []);
      byParent.get(ppid).push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return byParent;
}

/** PSS and RSS in MiB of pid and everything below it, with each process's share. */
function memoryOf(pid) {
  const byParent = children();
  const pids = [pid];
  for (let i = 0; i < pids.length; i++) pids.push(...(byParent.get(pids[i]) || []));
  const out = { pss: 0, rss: 0, procs: [] };
  for (const p of pids) {
    try {
      const roll = fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const kb = (key) => Number((new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(roll) || [0, 0])[1]);
      const name = fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim();
      const m = { pid: p, name, pss: kb('Pss') / 1024, rss: kb('Rss') / 1024 };
      out.pss += m.pss;
      out.rss += m.rss;
      out.procs.push(m);
    } catch {
      // gone, or not ours to read
    }
  }
  return out;
}

// ---- the receiving screen ------------------------------------------------------------------------

/**
 * Logs a fresh terminal in to the tenant server as a clerk does and waits for the login's
 * synchronisation; checks that it shows `suppliers` suppliers when given.
 */
async function login(srv, { suppliers, timeoutMs = 180000 } = {}) {
  const { startTerminal, KEYS } = require('../../tests/e2e/harness.js');
  const term = await startTerminal({ timeoutMs: 30000 });
  await term.type('#domainInput', srv.url + KEYS.ENTER);
  await term.waitFor(() => document.getElementById('gateLogin').classList.contains('open'));
  await term.type('#loginEmail', DEMO_EMAIL);
  await term.type('#loginPass', DEMO_PASSWORD + KEYS.ENTER);
  await term.waitFor(
    () => document.getElementById('appShell').classList.contains('ready') && !VoskReceiveApp.state.loginBusy && !VoskReceiveApp.state.syncRunning,
    timeoutMs,
  );
  if (suppliers !== undefined) {
    const shown = await term.exec('return VoskReceiveApp.state.suppliers.length');
    if (shown !== suppliers) throw new Error(`the synchronisation shows ${shown} suppliers, not ${suppliers}`);
  }
  if (await term.exec('return VoskReceiveApp.isDialogOpen()')) await term.click('.swal2-confirm');
  return term;
}

// In the page, before FILL_HISTORY and FILL_DEVICE: stores a history list as the page keeps it
// after its saves (the newest rows under the history key, the others in parts, listed newest
// first), or whole when the page keeps it whole.
const PUT_HISTORY = `
  const putHistory = (h, list) => {
    if (!h.PARTS_KEY) { localStorage.setItem(h.HISTORY_KEY, JSON.stringify(list)); return; }
    const n = h.PART_ROWS, rest = list.slice(n), count = Math.ceil(rest.length / n), numbers = [];
    for (let k = 0; k < count; k++) {
      localStorage.setItem(h.HISTORY_KEY + '.' + (count - k), JSON.stringify(rest.slice(k * n, (k + 1) * n)));
      numbers.push(count - k);
    }
    if (numbers.length) localStorage.setItem(h.PARTS_KEY, JSON.stringify(numbers));
    localStorage.setItem(h.HISTORY_KEY, JSON.stringify(list.slice(0, n)));
  };`;

// In the page: a history of `rows` synced rows of the last 14 days, newest first, in the save
// flow's shape, written in one go. Gives the number of rows the history then holds.
const FILL_HISTORY = PUT_HISTORY + `
  const [rows] = arguments;
  const h = VoskReceiveHistory, S = VoskReceiveApp.state, DAY = 86400000, now = Date.now();
  const tag = h.deviceTag();
  const dayCode = (d) => VoskReceiveFormat.localDay(d).slice(2).replace(/-/g, '');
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
  putHistory(h, list);
  VoskReceiveApp.renderShiftLog();
  VoskReceiveApp.showNextReceiptNo();
  return h.load().length;`;

// In the page (execAsync): a week on the device. The history of `rows` rows (the oldest synced,
// the newest `waiting` not yet) and the outbox with the waiting rows, both in the save flow's
// shape; and a durable record for each waiting receipt, written in one transaction straight into
// the journal's store. Gives [history rows, outbox receipts, durable records] or a failure text.
const FILL_DEVICE = PUT_HISTORY + `
  const [rows, waiting, done] = arguments;
  const h = VoskReceiveHistory, S = VoskReceiveApp.state, DAY = 86400000, now = Date.now();
  const tag = h.deviceTag();
  const dayCode = (d) => VoskReceiveFormat.localDay(d).slice(2).replace(/-/g, '');
  const list = [], outbox = [], records = [];
  for (let i = 0; i < rows; i++) {
    const at = new Date(now - 60000 - Math.floor(i * (7 * DAY) / rows));
    const s = S.suppliers[(i * 7919) % S.suppliers.length], it = S.items[i % S.items.length];
    const weight = 100 + (i % 400) + 0.5, factor = it.hasFactor ? 6.5 : 0, rate = it.hasFactor ? S.FACTOR_PRICE : it.unitPrice;
    const id = VoskReceiveApi.makeClientId('local-');
    const no = 'RC-' + tag + '-' + dayCode(at) + '-' + String(rows - i).padStart(4, '0');
    const pending = i < waiting;
    const row = { client_request_id: id, receipt_no: no, received_at: at.toISOString(), user_id: 1,
      shift_client_id: 'bench-shift', supplier_id: s.id, supplier_code: s.code, supplier_name: s.name,
      item_id: it.id, item_name: it.name, has_factor: it.hasFactor, weight: weight, factor: it.hasFactor ? factor : null, rate: rate,
      amount: Math.round(weight * (factor || 1) * rate * 100) / 100, cash_paid: i % 5 ? 0 : 200,
      synced: !pending, balance_included: !pending };
    list.push(row);
    if (pending) {
      const intake = { client_request_id: id, supplier_id: s.id, supplier_client_id: null, shift_client_id: 'bench-shift',
        store_id: 1, item_id: it.id, weight: weight, has_factor: it.hasFactor, factor: factor, unit_price: it.hasFactor ? 0 : rate,
        factor_price: S.FACTOR_PRICE, price_source: 'server', cash_paid: row.cash_paid, lab: null, receipt_no: no, received_at: row.received_at };
      outbox.unshift(intake);
      records.push({ client_request_id: id, receipt_no: no, saved_at: row.received_at, intake: intake, history: row });
    }
  }
  putHistory(h, list);
  localStorage.setItem(VoskReceiveApi.OUTBOX_KEY, JSON.stringify(outbox));
  const open = indexedDB.open(VoskReceiveJournal.DB_NAME);
  open.onerror = () => done('open failed');
  open.onsuccess = () => {
    const tx = open.result.transaction(VoskReceiveJournal.STORE, 'readwrite');
    records.forEach((r) => tx.objectStore(VoskReceiveJournal.STORE).put(r));
    tx.oncomplete = () => { open.result.close(); VoskReceiveApp.showNextReceiptNo(); done([h.load().length, VoskReceiveApi.loadOutbox().length, records.length]); };
    tx.onerror = () => done('write failed');
  };`;

// In the page: key events of a text field and rebuilds of a list, each rebuild with the frame
// after it (a timer set from the next animation frame: the frame has been drawn). A rebuild is a
// change of the list's children; with `rebuiltOnInput`, for a list rebuilt in the field's own input
// handler that keeps its rows and may change nothing, it is the field's input event once handled
// (a listener on the document, after the field's own), while the field holds a search text.
const watchList = (inputId, listId, { rebuiltOnInput = false } = {}) => `
  const b = window.__pick = { keys: [], builds: [], frames: [] };
  document.addEventListener('keydown', (ev) => {
    if (ev.target && ev.target.id === ${JSON.stringify(inputId)}) b.keys.push(performance.now());
  }, true);
  const rebuilt = () => {
    b.builds.push(performance.now());
    requestAnimationFrame(() => setTimeout(() => b.frames.push(performance.now()), 0));
  };
  if (${rebuiltOnInput}) {
    document.addEventListener('input', (ev) => {
      if (ev.target && ev.target.id === ${JSON.stringify(inputId)} && ev.target.value.trim()) rebuilt();
    });
  } else {
    new MutationObserver(rebuilt).observe(document.getElementById(${JSON.stringify(listId)}), { childList: true });
  }`;

// The supplier picker's search field and suggestion list.
const WATCH_PICKER = watchList('supplierSearch', 'supplierSuggest', { rebuiltOnInput: true });

/** Types keys into the watched field one at a time; per key: [key → list rebuilt, key → next frame]. */
async function typeKeys(term, selector, keys, timeoutMs = 5000) {
  const out = [];
  for (const ch of keys) {
    const before = await term.exec('const b = window.__pick; return [b.keys.length, b.builds.length, b.frames.length];');
    await term.type(selector, ch);
    const r = await term.waitFor(
      (k0, b0, f0) => {
        const p = window.__pick;
        if (p.keys.length <= k0 || p.builds.length <= b0 || p.frames.length <= f0) return null;
        const key = p.keys[p.keys.length - 1];
        return [p.builds[b0] - key, p.frames[f0] - key];
      },
      timeoutMs, ...before,
    );
    out.push(r);
  }
  return out;
}

/** Types text into the picker one key at a time, from an empty field; per key as typeKeys. */
async function typeTimed(term, text) {
  await term.clear('#supplierSearch');
  await term.waitFor(() => !document.querySelector('#supplierSuggest.open'), 2000).catch(() => null);
  return typeKeys(term, '#supplierSearch', Array.from(text));
}

// In the page: the save button, the success dialog, its confirm button and the next number
// shown (the entry ready again).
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

// In the page: a shift open, the last supplier picked and the first item, ready for saves.
const READY_TO_SAVE = `
  VoskReceiveShift.open({ user_id: VoskReceiveApp.currentUserId(), user_name: 'bench', cash_box_id: 1,
    cash_box_name: 'bench', store_id: 1, store_name: 'bench', opening_cash: 0 });
  VoskReceiveApp.renderShiftChip();
  VoskReceiveApp.selectSupplier(VoskReceiveApp.state.suppliers[VoskReceiveApp.state.suppliers.length - 1]);`;

module.exports = {
  runBench,
  memoryOf,
  parseRuns,
  option,
  median,
  percentile,
  ms,
  spread,
  table,
  login,
  FILL_HISTORY,
  FILL_DEVICE,
  watchList,
  WATCH_PICKER,
  typeKeys,
  typeTimed,
  WATCH_SAVE,
  READY_TO_SAVE,
};
