'use strict';
// A terminal left running for weeks, under a page clock the test moves on (Cairo time): one
// receipt a day for supplier 7501 and a synchronisation after each, the first shift closed on day
// 3. Then a restart, online and offline: no receipt uploaded weeks ago is pending again, the
// balances are the server's, nothing goes up twice, and the stores have not grown with the run.
// And a clock moved 20 days ahead and back: no receipt number is handed out twice, and today's
// panel keeps the day's receipts.

const fs = require('node:fs');
const path = require('node:path');
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');

const { startServer } = require('../../tools/tenant-server/server.js');
const { startTerminal, profilePaths } = require('./harness');
const { waitDialog, confirmDialog, dialogNow } = require('./dialogs');
const { logIn, openShift, closeShift, enterDelivery } = require('./steps');

const USER = { id: 21, name: 'سامي' };
const ITEM = { id: 31, name: 'قمح بلدي', has_factor: false, unit_price: 17.5 };
const SUPPLIER = { id: 501, code: '7501', name: 'حسن الدمياطي', phone: '', balance: 0 };
const CASH_BOX = { id: 2, name: 'صندوق الاستلام' };
const STORE = { id: 3, name: 'مخزن الحبوب' };
const DAY = 86400000;
const ENV = { TZ: 'Africa/Cairo' };

/* The page's clock, set to a moment and running on from it; __clockAt(ms) sets it again. */
const CLOCK = `if (!window.__clockAt) {
  const Real = Date;
  let shift = 0;
  window.Date = class extends Real {
    constructor(...a) { if (a.length) super(...a); else super(Real.now() + shift); }
    static now() { return Real.now() + shift; }
  };
  window.__clockAt = (ms) => { shift = ms - Real.now(); };
}
window.__clockAt(arguments[0]);
return true;`;

const setClock = (term, ms) => term.exec(CLOCK, ms);

/*
 * Until no dialog, synchronisation or shift step is under way: dialogs that come are confirmed. A
 * dialog without a button (a step's wait) closes by itself, and one may close or give way to the
 * next between the look and the press: the next look sees what is there then.
 */
async function settle(term, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  for (let quiet = 0; quiet < 3;) {
    const busy = await term.exec('return !!(VoskReceiveApp.state.syncRunning || VoskReceiveApp.state.shiftChanging || VoskReceiveApp.state.isSaving)');
    const shown = await term.exec(`return (${dialogNow})()`);
    if (Date.now() > deadline) throw new Error(`still busy after ${timeoutMs} ms; on screen: ${JSON.stringify(shown)}`);
    if (shown && shown.confirm) await confirmDialog(term).catch(() => {});
    quiet = shown || busy ? 0 : quiet + 1;
    await term.exec('return new Promise((r) => setTimeout(r, 200))');
  }
}

/* Saves the delivery on the screen and confirms; gives the number the receipt was saved under. */
async function save(term) {
  await term.click('#btnSave');
  const d = await waitDialog(term, 'تم الحفظ');
  const no = d.rows.find((r) => r[0] === 'رقم الإيصال')[1];
  await confirmDialog(term);
  await term.waitFor(() => !VoskReceiveApp.state.isSaving && document.getElementById('display-weight').textContent === '0', 5000);
  return no;
}

async function sync(term) {
  await settle(term);
  await term.exec('return VoskReceiveApp.runSync({ silent: true }).then(() => true, () => false)');
  await settle(term);
}

/* What the stores hold: history rows, journal records, queued rows, local storage's bytes, its files on disk. */
async function stores(term) {
  const page = await term.exec(`return {
    history: VoskReceiveHistory.load().length,
    journal: VoskReceiveJournal.size(),
    outbox: VoskReceiveApi.loadOutbox().length,
    localStorageBytes: VoskReceiveApi.storageUsage().usedBytes };`);
  return page;
}

function localStorageFiles(profile) {
  const out = {};
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (/localstorage/i.test(p)) out[path.relative(profile, p)] = fs.statSync(p).size;
    }
  };
  walk(profilePaths(profile).data);
  return out;
}

function midday(dayOffset) {
  const d = new Date();
  d.setHours(10, 0, 0, 0);
  return d.getTime() + dayOffset * DAY;
}

describe('a run of three weeks, then a restart', { timeout: 600000 }, () => {
  test('no receipt uploaded weeks ago is pending again, balances are the server\'s, nothing goes up twice, the stores stay bounded', async (t) => {
    const DAYS = 20;
    const srv = await startServer({ port: 0, suppliers: 0, items: 0 });
    t.after(() => srv.close());
    srv.fixture({ user: USER, items: [ITEM], suppliers: [SUPPLIER], cash_boxes: [CASH_BOX], stores: [STORE] });
    let term = await startTerminal({ env: ENV, t });
    // the run starts 25 days back and ends 5 days ahead of today's clock
    const first = -25;
    await setClock(term, midday(first));
    await logIn(term, srv.url);
    await openShift(term, { store: STORE.id, box: CASH_BOX.id, opening: 0 });
    const sizes = [];
    for (let d = 0; d < DAYS; d++) {
      await setClock(term, midday(first + d));
      await enterDelivery(term, SUPPLIER.id, '1', SUPPLIER.code); // 17.50
      await save(term);
      await sync(term);
      if (d === 2) {
        await closeShift(term, 0);
        await settle(term);
        await openShift(term, { store: STORE.id, box: CASH_BOX.id, opening: 0 });
        await settle(term);
      }
      if (d === 4 || d === DAYS - 1) {
        // a record goes at the first synchronisation at least SETTLE_MS (5 s) after the one that
        // found it in a kept balance: one more after that wait leaves only what the run still owes
        await term.exec('return new Promise((r) => setTimeout(r, 5500))');
        await sync(term);
        sizes.push({ day: d + 1, ...(await stores(term)) });
      }
    }
    const serverBalance = srv.snapshot().suppliers.find((s) => s.id === SUPPLIER.id).balance;
    // what the server took, said when its balance is not the run's: number, weight, price, cash, id
    assert.equal(serverBalance, DAYS * 17.5, `the server's intakes: ${JSON.stringify(srv.snapshot().intakes.map((r) =>
      [r.receipt_no, r.weight, r.unit_price, r.cash_paid, r.client_request_id]))}`);
    const atEnd = sizes[sizes.length - 1];
    t.diagnostic(`stores during the run: ${JSON.stringify(sizes)}`);
    t.diagnostic(`local storage files before the restart: ${JSON.stringify(localStorageFiles(term.profile))}`);

    // a restart online: nothing goes up again
    const profile = term.profile;
    assert.equal(await term.close(), 0);
    srv.clearRequests();
    term = await startTerminal({ env: ENV, profile, t });
    await term.waitFor(() => document.getElementById('appShell').classList.contains('ready') && !VoskReceiveApp.state.syncRunning, 30000);
    await setClock(term, midday(first + DAYS - 1));
    await settle(term);
    const pushed = srv.requests().filter((r) => !r.preflight && r.path === '/api/receive-app/sync/push')
      .flatMap((r) => JSON.parse(r.body).intakes || []);
    const online = {
      pushedAgain: pushed.length,
      waiting: await term.exec(`return VoskReceiveHistory.unsyncedForSupplier(${SUPPLIER.id}).length + VoskReceiveApi.loadOutbox().length`),
      card: await (async () => {
        await enterDelivery(term, SUPPLIER.id, '0', SUPPLIER.code);
        return term.text('#prevBal');
      })(),
      serverIntakes: srv.snapshot().intakes.length,
    };
    assert.deepEqual(online, { pushedAgain: 0, waiting: 0, card: '350.00', serverIntakes: DAYS });
    t.diagnostic(`stores after the restart: ${JSON.stringify(await stores(term))}`);

    // a restart offline: the kept balances and the device's own receipts, each counted once
    assert.equal(await term.close(), 0);
    await srv.takeDown();
    term = await startTerminal({ env: ENV, profile, t });
    await term.waitFor(() => document.getElementById('appShell').classList.contains('ready') && !VoskReceiveApp.state.syncRunning, 30000);
    await setClock(term, midday(first + DAYS - 1));
    await settle(term);
    const offline = {
      waiting: await term.exec(`return VoskReceiveHistory.unsyncedForSupplier(${SUPPLIER.id}).length + VoskReceiveApi.loadOutbox().length`),
      card: await (async () => {
        await enterDelivery(term, SUPPLIER.id, '0', SUPPLIER.code);
        return term.text('#prevBal');
      })(),
      pendingNet: await term.exec(`return VoskReceiveHistory.pendingNetFor(${SUPPLIER.id}, 'pull')`),
    };
    assert.deepEqual(offline, { waiting: 0, card: '350.00', pendingNet: 0 });
    t.diagnostic(`local storage files after the restarts: ${JSON.stringify(localStorageFiles(profile))}`);
    assert.equal(await term.close(), 0);
    // the stores did not grow with the run: no receipt in the journal once the server's balances
    // hold them all, 15 days and the open shift's rows in the history
    assert.equal(atEnd.outbox, 0);
    assert.deepEqual(sizes.map((s) => s.journal), [0, 0], `the journal's records after 5 and ${DAYS} days`);
    assert.ok(atEnd.history <= 18, `the history holds ${atEnd.history} rows after ${DAYS} days`);
  });
});

describe('a clock moved 20 days ahead and back', { timeout: 300000 }, () => {
  test('no receipt number is handed out twice, and today\'s panel keeps the day\'s receipts', async (t) => {
    const srv = await startServer({ port: 0, suppliers: 0, items: 0 });
    t.after(() => srv.close());
    srv.fixture({ user: USER, items: [ITEM], suppliers: [SUPPLIER], cash_boxes: [CASH_BOX], stores: [STORE] });
    const term = await startTerminal({ env: ENV, t });
    const day = new Date();
    day.setHours(0, 5, 0, 0);
    await setClock(term, day.getTime());
    await logIn(term, srv.url);
    await openShift(term, { store: STORE.id, box: CASH_BOX.id, opening: 0 });
    const numbers = [];
    for (const w of ['10', '12']) { // 175.00 + 210.00
      await enterDelivery(term, SUPPLIER.id, w, SUPPLIER.code);
      numbers.push(await save(term));
    }
    await sync(term);
    await closeShift(term, 0);
    await settle(term);

    // 20 days ahead: a shift and a save there, synchronised
    await setClock(term, day.getTime() + 20 * DAY);
    await openShift(term, { store: STORE.id, box: CASH_BOX.id, opening: 0 });
    await settle(term);
    await enterDelivery(term, SUPPLIER.id, '2', SUPPLIER.code);
    numbers.push(await save(term));
    await sync(term);

    // set right, 15 minutes after the first save
    await setClock(term, day.getTime() + 15 * 60000);
    await term.exec('VoskReceiveApp.emit("day-changed"); return true;');
    await settle(term);
    const panel = await term.text('#ctxToday');
    const next = (await term.text('#receiptNo')).replace(/^#/, '');
    await enterDelivery(term, SUPPLIER.id, '1', SUPPLIER.code);
    numbers.push(await save(term));
    await sync(term);

    assert.equal(panel, '2 · 385.00');
    assert.equal(next, numbers[3]);
    assert.equal(new Set(numbers).size, numbers.length, `numbers: ${numbers.join(', ')}`);
    const onServer = srv.snapshot().intakes.map((r) => r.receipt_no);
    assert.equal(new Set(onServer).size, onServer.length, `on the server: ${onServer.join(', ')}`);
    assert.equal(onServer.length, 4);
    assert.equal(await term.close(), 0);
  });
});
