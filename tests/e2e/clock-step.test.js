'use strict';
// A machine whose clock is set years off and then right, while the terminal runs: the whole
// program (host and web engine) reads a wall clock that the test moves (clock-shim.c, preloaded),
// its monotonic clock untouched, in Cairo, whose summer time of 2014 and of 2026 the web engine's
// own zone rules do not all know. The terminal starts on 1 January 2014, its clock is set to
// 10 August, it saves a receipt at 00:29 on the 11th, and its clock is then set to 2026-07-01T21:30Z (00:30 on 2 July, summer time): the
// next receipt is numbered and printed as `date` says. Restarted in 2026, the statement of
// 11 August 2014 lists the receipt of that day.

const fs = require('node:fs');
const path = require('node:path');
const { spawnSync, execFileSync } = require('node:child_process');
const { describe, test } = require('node:test');
const assert = require('node:assert/strict');

const { startServer } = require('../../tools/tenant-server/server.js');
const { startTerminal, makeTempDir, KEYS } = require('./harness');
const { waitDialog, confirmDialog } = require('./dialogs');
const { logIn, openShift, enterDelivery, openSuppliersPage } = require('./steps');

const ZONE = 'Africa/Cairo';
const USER = { id: 21, name: 'سامي' };
const ITEM = { id: 31, name: 'قمح بلدي', has_factor: false, unit_price: 17.5 };
const SUPPLIER = { id: 701, code: '8701', name: 'حسن الدمياطي', phone: '', balance: 0 };
const CASH_BOX = { id: 2, name: 'صندوق الاستلام' };
const STORE = { id: 3, name: 'مخزن الحبوب' };

const STARTED = Date.parse('2014-01-01T08:00:00Z');
const SUMMER_2014 = Date.parse('2014-08-10T21:29:00Z'); // 00:29 on 11 August 2014, Cairo's summer time
const STEPPED = Date.parse('2026-07-01T21:30:00Z'); // 00:30 on 2 July 2026, summer time again

/* The shim, built once per test process, and a shift file of its own for each terminal. */
function movableClock() {
  const dir = makeTempDir('clock');
  const lib = path.join(dir, 'clock-shim.so');
  const cc = process.env.CC || 'gcc';
  const r = spawnSync(cc, ['-shared', '-fPIC', '-O1', '-o', lib, path.join(__dirname, 'clock-shim.c'), '-ldl'],
    { encoding: 'utf8', timeout: 60000 });
  if (r.status !== 0) throw new Error(`cannot build clock-shim.c with ${cc}: ${r.error ? r.error.message : r.stderr}`);
  const file = path.join(dir, 'shift');
  const fd = fs.openSync(file, 'w+');
  const buf = Buffer.alloc(8);
  return {
    env: { LD_PRELOAD: lib, CLOCK_SHIFT_FILE: file },
    /* Sets the program's wall clock to `ms` now; it runs on from there. Written in place: every process maps the file. */
    set(ms) {
      buf.writeBigInt64LE(BigInt(ms - Date.now()));
      fs.writeSync(fd, buf, 0, 8, 0);
    },
  };
}

/* The system's local fields of an instant (ms) in the zone, from `date`. */
function systemTime(ms) {
  const out = execFileSync('date', ['-d', `@${Math.floor(ms / 1000)}`, '+%Y-%m-%d %y%m%d %d/%m/%Y %I:%M %p'], {
    env: { ...process.env, TZ: ZONE, LC_ALL: 'C' }, encoding: 'utf8',
  }).trim().split(' ');
  return { day: out[0], code: out[1], printed: `${out[2]} ${out[3]} ${out[4] === 'AM' ? 'ص' : 'م'}` };
}

/* Latin digits, no direction marks, single spaces. */
function plain(text) {
  return String(text).replace(/[\u0660-\u0669]/g, (c) => String(c.charCodeAt(0) - 0x0660))
    .replace(/[\u200e\u200f\u061c]/g, '').replace(/\s+/g, ' ').trim();
}

/* Saves the delivery on the screen; the saved row and the date its print lays out. */
async function save(term) {
  await term.click('#btnSave');
  await waitDialog(term, 'تم الحفظ', 15000);
  await confirmDialog(term);
  await term.waitFor(() => !VoskReceiveApp.state.isSaving && document.getElementById('display-weight').textContent === '0', 5000);
  const got = await term.exec(`const area = document.getElementById('voskReceivePrintArea');
    const row = area && [...area.querySelectorAll('tr')].find((tr) => tr.cells[0] && tr.cells[0].textContent === 'التاريخ');
    return { row: VoskReceiveHistory.load()[0], printed: row ? row.cells[1].textContent : null };`);
  return { ...got, printed: plain(got.printed).replace(/^(\d)\//, '0$1/').replace(/ (\d):/, ' 0$1:') };
}

describe('the local time follows a clock set years ahead while the terminal runs', { timeout: 300000 }, () => {
  test('Cairo, 2014 then 2026: the day code and the printed time of the moment, and the statement of 2014 after a restart', async (t) => {
    const srv = await startServer({ port: 0, suppliers: 0, items: 0 });
    t.after(() => srv.close());
    srv.fixture({ user: USER, items: [ITEM], suppliers: [SUPPLIER], cash_boxes: [CASH_BOX], stores: [STORE] });
    const clock = movableClock();
    clock.set(STARTED);
    const env = { TZ: ZONE, ...clock.env };
    let term = await startTerminal({ env, t });
    await logIn(term, srv.url);
    await openShift(term, { store: STORE.id, box: CASH_BOX.id, opening: 0 });
    const tag = await term.exec('return VoskReceiveHistory.deviceTag()');
    // the receipts stay on the device: the statement below is the device's own
    await srv.takeDown();

    clock.set(SUMMER_2014);
    await term.waitFor((code) => document.getElementById('receiptNo').textContent.includes(code), 30000, `-${systemTime(SUMMER_2014).code}-`);
    await enterDelivery(term, SUPPLIER.id, '1', SUPPLIER.code);
    const old = await save(term);
    const oldAt = systemTime(Date.parse(old.row.received_at));
    assert.equal(oldAt.day, '2014-08-11', `saved at ${old.row.received_at}`);
    assert.deepEqual([old.row.receipt_no, old.printed], [`RC-${tag}-${oldAt.code}-0001`, oldAt.printed]);

    clock.set(STEPPED);
    const want = systemTime(STEPPED);
    assert.deepEqual([want.code, want.printed], ['260702', '02/07/2026 12:30 ص'], 'the system\'s own reading of the moment');
    // the page reads a step of its clock within a second; the bound only keeps a fault from hanging the test
    const next = await term.waitFor((code) => {
      const n = document.getElementById('receiptNo').textContent;
      return n.includes(code) && n;
    }, 15000, `-${want.code}-`).catch(() => term.text('#receiptNo'));
    await enterDelivery(term, SUPPLIER.id, '1', SUPPLIER.code);
    const now = await save(term);
    const nowAt = systemTime(Date.parse(now.row.received_at));
    const stepped = { next, number: now.row.receipt_no, printed: now.printed, day: nowAt.code };

    // a restart in 2026: the statement of 11 August 2014 lists that day's receipt on its day
    const profile = term.profile;
    assert.equal(await term.close(), 0);
    term = await startTerminal({ env, profile, t });
    await term.waitFor(() => document.getElementById('appShell').classList.contains('ready'), 60000);
    await openSuppliersPage(term);
    await term.type('#spSearch', SUPPLIER.code + KEYS.ENTER);
    await term.waitFor(() => document.getElementById('spFrom'), 15000);
    await term.exec(`for (const [id, v] of [['spFrom', arguments[0]], ['spTo', arguments[0]]]) {
        const input = document.getElementById(id);
        input.value = v;
        input.dispatchEvent(new Event('change', { bubbles: true }));
      }`, '2014-08-11');
    await term.click('#spLoadBtn');
    await term.waitFor(() => {
      const b = document.getElementById('spLoadBtn');
      return b && !b.disabled && document.getElementById('spNote').textContent !== '';
    }, 30000);
    const rows = await term.exec(`return [...document.querySelectorAll('#spRows tr')].map((tr) => [...tr.cells].map((c) => c.innerText.trim()))
      .filter((cells) => cells.some((c) => c.includes(arguments[0])))`, old.row.receipt_no);
    // both told at once: the day after the step, and the statement
    assert.deepEqual({ stepped, statement: rows.map((cells) => cells.some((c) => plain(c) === '2014-08-11')) }, {
      stepped: { next: `#RC-${tag}-${want.code}-0001`, number: `RC-${tag}-${nowAt.code}-0001`, printed: nowAt.printed, day: want.code },
      statement: [true],
    }, `saved at ${now.row.received_at}; the statement of 2014-08-11: ${JSON.stringify(rows)}`);
    assert.equal(await term.close(), 0);
    term = null;
  });
});
