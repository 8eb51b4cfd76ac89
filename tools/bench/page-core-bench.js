#!/usr/bin/env node
'use strict';
// Page-core benchmark: the real program (the automation build, driven as the end-to-end tests
// drive it) against the tenant server seeded with 20,000 suppliers and 2,000 items. It measures
// and prints a table; it never fails on a time.
//
//   DISPLAY=:99 node tools/bench/page-core-bench.js [--runs N]     (N: runs per figure, default 3)
//
//   (a) a full synchronisation: login click → the login's synchronisation done, and sync button
//       click → done (both timed inside the page, from the click to the end of App.runSync);
//   (b) time to interactive from the kept catalog, the server up: process start → shell shown
//       (the page's own mark on the system clock), process start → the driver finds the shell
//       ready (includes attaching the driver), and in the page navigation start → shell shown
//       (of which the wait for the host's answer with the machine's time zone, the page's "zone"
//       measure) and → start-up done (bootstrap answered and applied);
//   (c) the IndexedDB catalog's load at start (the page's "catalog-init" measure);
//   (d) local storage taken by a 3,000-row history and a week offline (7 × 200 receipts in the
//       outbox), filled through the page's own modules, as VoskReceiveApi.storageUsage() counts
//       it; with the time one more save's writes take once both are full.
// Medians over the runs; build first with ./tools/build.sh --e2e.

const { startServer } = require('../tenant-server/server.js');
const { DEMO_EMAIL, DEMO_PASSWORD } = require('../tenant-server/seed.js');
const { startTerminal, copyProfile, KEYS } = require('../../tests/e2e/harness.js');

const SUPPLIERS = 20000;
const ITEMS = 2000;
const HISTORY_ROWS = 3000;
const OFFLINE_DAYS = 7;
const RECEIPTS_PER_DAY = 200;
const SYNC_TIMEOUT_MS = 180000;

const { parseRuns, median, ms, spread, table, runBench } = require('./bench-util.js');


// In the page: times every App.runSync from the last click on a watched button to its end.
const WATCH_SYNC = `
  const App = VoskReceiveApp;
  const b = window.__bench = { clicks: {}, syncs: [] };
  for (const id of arguments[0]) {
    document.getElementById(id).addEventListener('click', () => { b.clicks[id] = performance.now(); }, true);
  }
  if (!App.runSync.__benched) {
    const run = App.runSync;
    App.runSync = function () {
      const p = run.apply(App, arguments);
      const end = () => b.syncs.push(performance.now());
      p.then(end, end);
      return p;
    };
    App.runSync.__benched = true;
  }`;

async function syncsDone(term, count) {
  return term.waitFor((n) => window.__bench.syncs.length >= n && !VoskReceiveApp.state.loginBusy, SYNC_TIMEOUT_MS, count);
}

async function closeDialog(term) {
  if (await term.exec('return VoskReceiveApp.isDialogOpen()')) {
    await term.click('.swal2-confirm');
    await term.waitFor(() => !VoskReceiveApp.isDialogOpen());
  }
}

/** (a) Logs in on a fresh profile, then presses the sync button; gives both times and the profile. */
async function measureSync(srv, buttonRuns) {
  const term = await startTerminal({ timeoutMs: 30000 });
  try {
    await term.type('#domainInput', srv.url + KEYS.ENTER);
    await term.waitFor(() => document.getElementById('gateLogin').classList.contains('open'));
    await term.type('#loginEmail', DEMO_EMAIL);
    await term.type('#loginPass', DEMO_PASSWORD);
    await term.exec(WATCH_SYNC, ['loginBtn', 'syncBtn']);
    await term.click('#loginBtn');
    await syncsDone(term, 1);
    const login = await term.exec('const b = window.__bench; return b.syncs[0] - b.clicks.loginBtn;');
    const shown = await term.exec('return VoskReceiveApp.state.suppliers.length');
    if (shown !== SUPPLIERS) throw new Error(`the login's synchronisation shows ${shown} suppliers, not ${SUPPLIERS}`);

    const button = [];
    for (let i = 0; i < buttonRuns; i++) {
      await closeDialog(term);
      await term.click('#syncBtn');
      await syncsDone(term, i + 2);
      button.push(await term.exec('const b = window.__bench; return b.syncs[b.syncs.length - 1] - b.clicks.syncBtn;'));
    }
    await closeDialog(term);
    await term.exec('return VoskReceiveApi.flushCatalogStore()');
    await term.close();
    return { login, button, profile: term.profile };
  } finally {
    await term.dispose();
  }
}

/** (b), (c) One start from a copy of a synced profile. */
async function measureStart(profile) {
  const copy = copyProfile(profile);
  const spawnedAt = Date.now();
  const term = await startTerminal({ profile: copy, timeoutMs: 30000 });
  try {
    await term.waitFor(() => document.getElementById('appShell').classList.contains('ready'), 20000);
    const driverSeesShell = Date.now() - spawnedAt;
    const marks = await term.waitFor(() => {
      const one = (name) => {
        const e = performance.getEntriesByName(name);
        return e.length ? e[e.length - 1].duration : null;
      };
      const shell = one('startup-shell-from-cache');
      const done = one('startup-done');
      if (shell === null || done === null) return null;
      return { origin: performance.timeOrigin, shell, done, catalog: one('catalog-init'), zone: one('zone'), suppliers: VoskReceiveApp.state.suppliers.length };
    }, 20000);
    if (marks.suppliers !== SUPPLIERS) throw new Error(`the start shows ${marks.suppliers} suppliers, not ${SUPPLIERS}`);
    return {
      processToShell: marks.origin + marks.shell - spawnedAt,
      driverSeesShell,
      navToShell: marks.shell,
      navToDone: marks.done,
      catalogInit: marks.catalog,
      zone: marks.zone,
    };
  } finally {
    await term.dispose();
  }
}

// In the page: fills the history and the outbox as the save flow does, one receipt at a time.
const FILL_STORAGE = `
  const [historyRows, days, perDay] = arguments;
  const api = VoskReceiveApi, h = VoskReceiveHistory, S = VoskReceiveApp.state;
  const DAY = 86400000, now = Date.now();
  const usage = () => api.storageUsage().usedBytes;
  const shift = api.makeClientId('shift-');
  const receipt = (i, at) => {
    const s = S.suppliers[(i * 7919) % S.suppliers.length], it = S.items[i % S.items.length];
    const weight = 100 + (i % 400) + 0.5, factor = it.hasFactor ? 6.5 : 0, rate = it.hasFactor ? 2.75 : it.unitPrice;
    const amount = Math.round(weight * (it.hasFactor ? factor * 2.75 : rate) * 100) / 100;
    const r = { n: i, s, it, weight, factor, rate, amount, at: new Date(at).toISOString(), id: api.makeClientId('local-') };
    r.no = numberOf(r);
    return r;
  };
  // Numbers of the save flow's shape; the counter itself is taken only by the last save.
  const tag = h.deviceTag();
  const numberOf = (r) => 'RC-' + tag + '-' + r.at.slice(2, 10).replace(/-/g, '') + '-' + String(r.n % 10000).padStart(4, '0');
  const historyEntry = (r, flags) => Object.assign({
    client_request_id: r.id, receipt_no: r.no, received_at: r.at, user_id: 1, shift_client_id: shift,
    supplier_id: r.s.id, supplier_code: r.s.code, supplier_name: r.s.name, item_id: r.it.id, item_name: r.it.name,
    has_factor: r.it.hasFactor, weight: r.weight, factor: r.it.hasFactor ? r.factor : null, rate: r.rate,
    amount: r.amount, cash_paid: i0(r) }, flags);
  function i0(r) { return r.amount > 5000 ? 500 : 0; }
  const intake = (r) => ({
    client_request_id: r.id, supplier_id: r.s.id, supplier_client_id: null, shift_client_id: shift, store_id: 1,
    item_id: r.it.id, weight: r.weight, has_factor: r.it.hasFactor, factor: r.it.hasFactor ? r.factor : 0,
    unit_price: r.it.hasFactor ? 0 : r.rate, factor_price: 2.75, price_source: 'server', cash_paid: i0(r), lab: null,
    receipt_no: r.no, received_at: r.at });

  const out = { before: usage() };
  // The last 14 days of synced receipts, newest first as the history keeps them.
  let t0 = performance.now();
  for (let i = historyRows - 1; i >= 0; i--) {
    const r = receipt(i, now - Math.floor(i * (14 * DAY) / historyRows));
    h.add(historyEntry(r, { synced: true, balance_included: true }));
  }
  out.historyFillMs = performance.now() - t0;
  out.historyRows = h.load().length;
  out.afterHistory = usage();

  t0 = performance.now();
  const offline = days * perDay;
  for (let i = 0; i < offline; i++) {
    const r = receipt(historyRows + i, now - (days - 1 - Math.floor(i / perDay)) * DAY);
    const q = api.loadOutbox();
    q.push(intake(r));
    api.saveOutbox(q);
  }
  out.outboxFillMs = performance.now() - t0;
  out.outboxRows = api.loadOutbox().length;
  out.afterOutbox = usage();

  // One more save at this point, with the save flow's writes: number, outbox, history.
  const r = receipt(historyRows + offline, now);
  t0 = performance.now();
  r.no = h.takeReceiptNo();
  const q = api.loadOutbox();
  q.push(intake(r));
  api.saveOutbox(q);
  h.add(historyEntry(r, {}));
  out.oneSaveMs = performance.now() - t0;
  const u = api.storageUsage();
  out.final = u.usedBytes;
  out.quota = u.quotaBytes;
  out.nearlyFull = u.nearlyFull;
  return out;`;

async function measureStorage(profile) {
  const term = await startTerminal({ profile: copyProfile(profile), timeoutMs: 30000 });
  try {
    await term.waitFor(() => document.getElementById('appShell').classList.contains('ready'), 20000);
    await term.call('POST', '/timeouts', { script: 600000 });
    return await term.call('POST', '/execute/sync', { script: FILL_STORAGE, args: [HISTORY_ROWS, OFFLINE_DAYS, RECEIPTS_PER_DAY] }, 600000);
  } finally {
    await term.dispose();
  }
}

async function main() {
  const runs = parseRuns(process.argv.slice(2), 3);
  if (!process.env.DISPLAY) throw new Error('DISPLAY is not set (e.g. DISPLAY=:99 with Xvfb running)');
  const srv = await startServer({ port: 0, suppliers: SUPPLIERS, items: ITEMS });
  const log = (s) => process.stderr.write(`${s}\n`);
  try {
    log(`tenant server ${srv.url}: ${SUPPLIERS} suppliers, ${ITEMS} items; ${runs} run(s) per figure`);

    const logins = [];
    const buttons = [];
    let profile = null;
    for (let i = 0; i < runs; i++) {
      const r = await measureSync(srv, i === 0 ? runs : 1);
      logins.push(r.login);
      buttons.push(...r.button);
      profile = r.profile;
      log(`  sync run ${i + 1}: login ${ms(r.login)}, button ${r.button.map(ms).join(', ')}`);
    }

    const starts = [];
    for (let i = 0; i < runs; i++) {
      starts.push(await measureStart(profile));
      log(`  start ${i + 1}: shell after ${ms(starts[i].processToShell)} from process start`);
    }

    // Last, without the server: a synchronisation would otherwise upload the week of receipts.
    await srv.close();
    const st = await measureStorage(profile);
    const mb = (b) => (b < 102400 ? `${(b / 1024).toFixed(1)} KiB` : `${(b / 1048576).toFixed(2)} MiB`);
    const pct = (b) => `${((100 * b) / st.quota).toFixed(1)} %`;
    const pick = (k) => starts.map((s) => s[k]).filter((v) => v !== null && v !== undefined);

    const rows = [
      ['(a) full synchronisation', '', `${SUPPLIERS} suppliers, ${ITEMS} items, 200 a page`],
      ['    login click → done', ms(median(logins)), spread(logins)],
      ['    sync button → done', ms(median(buttons)), spread(buttons)],
      ['(b) start from the kept catalog', '', 'server up'],
      ['    process start → shell shown', ms(median(pick('processToShell'))), spread(pick('processToShell'))],
      ['    process start → driver sees shell', ms(median(pick('driverSeesShell'))), spread(pick('driverSeesShell'))],
      ['    navigation → shell shown', ms(median(pick('navToShell'))), spread(pick('navToShell'))],
      ['      of which waiting for the machine\'s zone', ms(median(pick('zone'))), spread(pick('zone'))],
      ['    navigation → start-up done', ms(median(pick('navToDone'))), spread(pick('navToDone'))],
      ['(c) IndexedDB catalog load', ms(median(pick('catalogInit'))), spread(pick('catalogInit'))],
      ['(d) local storage (quota ' + mb(st.quota) + ')', '', 'VoskReceiveApi.storageUsage()'],
      ['    before', mb(st.before), pct(st.before)],
      [`    ${st.historyRows}-row history`, mb(st.afterHistory - st.before), pct(st.afterHistory - st.before)],
      [`    ${st.outboxRows} offline receipts in the outbox`, mb(st.afterOutbox - st.afterHistory), pct(st.afterOutbox - st.afterHistory)],
      ['    all together', mb(st.afterOutbox), pct(st.afterOutbox)],
      ['    after one more save', mb(st.final), `${pct(st.final)}${st.nearlyFull ? ', nearly full' : ''}`],
      ['    filling the history', ms(st.historyFillMs), `${HISTORY_ROWS} saves`],
      ['    filling the outbox', ms(st.outboxFillMs), `${st.outboxRows} saves`],
      ['    one save\'s writes when full', ms(st.oneSaveMs), 'number, outbox, history'],
    ];
    process.stdout.write(`\npage core, median of ${runs}\n${table(rows)}\n`);
  } finally {
    await srv.close();
  }
}

runBench(main);
