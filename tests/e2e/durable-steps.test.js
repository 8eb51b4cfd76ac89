'use strict';
// A shift opened, a shift closed and a supplier created, each through its dialog as the clerk does
// it, survive the kill of every process of the real program a moment after the screen said so
// (0 to 300 ms: local storage reaches the disk only about a second after a write). After each
// restart the shift is open or closed as the clerk saw it, with its row queued or already on the
// server and its closing report kept, the new supplier is listed, and the receipt saved in the
// shift goes up with it. Uploads fail for half of the kills and go through for the other half, so
// that both a row still queued and one the server confirmed just before the kill are covered.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { startServer } = require('../../tools/tenant-server/server.js');
const { startTerminal, sleep, waitUntil } = require('./harness');
const { waitDialog, pressConfirm, confirmDialog } = require('./dialogs');
const { logIn, closeAndStart, openShift, chipShift, enterDelivery, openSuppliersPage, submitNewSupplier } = require('./steps');

const DELAYS = [0, 60, 120, 180, 240, 300];

/* What the device holds of shifts, receipts and new suppliers. Runs in the page. */
function deviceState() {
  return {
    shift: VoskReceiveApp.currentShift(),
    last: VoskReceiveShift.lastClosed(),
    shiftRows: VoskReceiveApi.loadShiftOutbox(),
    outbox: VoskReceiveApi.loadOutbox().map((r) => [r.client_request_id, r.shift_client_id]),
    newSuppliers: VoskReceiveApi.loadNewSuppliers().map((s) => s.client_request_id),
    listed: VoskReceiveApp.state.suppliers.map((s) => [String(s.id), s.name]),
  };
}

describe('shifts and new suppliers the clerk was told of survive a kill of every process', { timeout: 900000 }, () => {
  let srv;
  let term;
  let profile;

  // Every start's bootstrap is held, so nothing is uploaded before the kept state is looked at.
  const restart = async () => {
    srv.fault({ path: '/bootstrap', kind: 'hold' });
    term = await startTerminal({ profile });
    await term.waitFor(() => document.getElementById('appShell').classList.contains('ready') &&
      /^#RC-/.test(document.getElementById('receiptNo').textContent), 20000);
    return term.exec(`return (${deviceState})()`);
  };
  // The held answer goes out and the start's synchronisation runs to its end.
  const resume = async () => {
    srv.clearFaults();
    srv.release();
    await term.waitFor(() => !VoskReceiveApp.state.syncRunning && VoskReceiveApp.state.cashBoxes.length > 0 &&
      VoskReceiveApi.loadOutbox().length + VoskReceiveApi.loadShiftOutbox().length + VoskReceiveApi.loadNewSuppliers().length === 0, 20000);
  };
  // `told` holds in the page once the screen says the step is done; every process dies `ms` later.
  const killAfter = async (told, ms) => {
    const seen = await term.waitFor(told, 10000);
    await sleep(ms);
    await term.kill();
    return seen;
  };
  const uploads = (failing) => {
    srv.clearFaults();
    if (failing) srv.fault({ path: '/sync/push', kind: 'status500', times: 1000 });
  };
  const serverShift = (id) => srv.snapshot().shifts.find((s) => s.client_request_id === id);
  const rowOf = (s, id) => s.shiftRows.find((r) => r.client_request_id === id);

  before(async () => {
    srv = await startServer({ port: 0, suppliers: 12, items: 4 });
    term = await startTerminal({});
    profile = term.profile;
    await logIn(term, srv.url);
    // a kill within a second of the login would take it back, and the start would ask for the
    // company address anew: the kills test what the clerk did after it
    term = await closeAndStart(term);
  });
  after(async () => {
    if (term) await term.dispose();
    if (srv) await srv.close();
  });

  // The shift's dialogs, filled and confirmed as the clerk does it; by default nothing is waited
  // for after the press.
  const pressShift = async (title, field, value, confirm = pressConfirm) => {
    await term.click('#hdrUserShift');
    await waitDialog(term, title);
    await term.clear(field);
    await term.type(field, String(value));
    await confirm(term);
  };
  const pressOpen = (cash) => pressShift('فتح وردية', '#shOpening', cash);
  const pressClose = (counted, confirm) => pressShift('تقفيل الوردية', '#shCounted', counted, confirm);
  const closedShown = (id) =>
    `!(${chipShift})() && VoskReceiveShift.lastClosed() && VoskReceiveShift.lastClosed().shift.client_request_id === ${JSON.stringify(id)}`;
  const trial = (i, ms) => {
    const failing = i % 2 === 0;
    return { failing, how: `kill ${i + 1} (${ms} ms after, uploads ${failing ? 'failing' : 'answered'})` };
  };

  test('a kill 0–300 ms after a shift opens: it is open after the restart, its row queued or on the server', async () => {
    for (const [i, ms] of DELAYS.entries()) {
      const { failing, how } = trial(i, ms);
      uploads(failing);
      await pressOpen(100 + i);
      const opened = await killAfter(chipShift, ms);
      const s = await restart();
      assert.equal(s.shift && s.shift.client_request_id, opened.client_request_id, `${how}: the shift is open again`);
      assert.equal(s.shift.opening_cash, 100 + i);
      const row = rowOf(s, opened.client_request_id);
      if (failing) assert.deepEqual(row && [row.closed_at, row.opening_cash], [null, 100 + i], `${how}: its row is queued`);
      else assert.ok(row || serverShift(opened.client_request_id), `${how}: its row is queued or on the server`);
      await resume();
      assert.equal(serverShift(opened.client_request_id).opening_cash, 100 + i, how);
      // closed again, undisturbed, for the next opening
      await pressClose(0, confirmDialog);
      await term.waitFor(closedShown(opened.client_request_id), 10000);
      // The closing's own synchronisation ends before the next trial makes uploads fail: one that
      // met the failure would report it over the next trial's dialog.
      await waitUntil(() => serverShift(opened.client_request_id).closed_at, { timeoutMs: 20000, what: `${how}: the closed shift on the server` });
      await term.waitFor(() => !VoskReceiveApp.state.syncRunning, 20000);
    }
  });

  test('a kill 0–300 ms after a shift closes: it stays closed with its report, and its receipt goes up with it', async () => {
    for (const [i, ms] of DELAYS.entries()) {
      const { failing, how } = trial(i, ms);
      uploads(false);
      // opened undisturbed: the dialog has handed the focus back before the delivery is typed
      const opened = await openShift(term, { opening: 1000 });
      await enterDelivery(term, 1 + (i % 4), 5 + i);
      await term.click('#btnSave');
      const receiptNo = (await waitDialog(term, 'تم الحفظ')).rows.find((r) => r[0] === 'رقم الإيصال')[1];
      await confirmDialog(term);
      // the opening's own synchronisation is over before uploads fail (as in the trials above)
      await waitUntil(() => serverShift(opened.client_request_id), { timeoutMs: 20000, what: `${how}: the opened shift on the server` });
      await term.waitFor(() => !VoskReceiveApp.state.syncRunning, 20000);
      uploads(failing);
      await pressClose(200 + i);
      await killAfter(closedShown(opened.client_request_id), ms);
      const s = await restart();
      assert.equal(s.shift, null, `${how}: the shift stays closed`);
      assert.equal(s.last && s.last.shift.client_request_id, opened.client_request_id, `${how}: its closing report is kept`);
      assert.deepEqual([s.last.shift.counted_cash, s.last.totals.count], [200 + i, 1]);
      const row = rowOf(s, opened.client_request_id);
      const onServer = serverShift(opened.client_request_id);
      if (failing) assert.equal(row && row.counted_cash, 200 + i, `${how}: the closed row is queued`);
      else assert.ok((row && row.counted_cash === 200 + i) || (onServer && onServer.counted_cash === 200 + i), how);

      await resume();
      const up = serverShift(opened.client_request_id);
      assert.deepEqual([up.opening_cash, up.counted_cash], [1000, 200 + i], `${how}: the server has the closed shift`);
      const got = srv.snapshot().intakes.filter((x) => x.receipt_no === receiptNo);
      assert.deepEqual(got.map((x) => x.shift_client_id), [opened.client_request_id], `${how}: ${receiptNo} on the server once, in its shift`);
    }
  });

  test('a kill 0–300 ms after a supplier is created: it is stored and listed after the restart, and goes up once', async () => {
    for (const [i, ms] of DELAYS.entries()) {
      const { failing, how } = trial(i, ms);
      uploads(failing);
      const name = `مورد الطريق ${i + 1}`;
      await openSuppliersPage(term);
      await submitNewSupplier(term, { name, phone: `0100000000${i}` });
      const listed = await killAfter(`(${function created(n) {
        const e = VoskReceiveApp.state.suppliers.find((x) => x.name === n);
        return e && window.Swal.isVisible() && window.Swal.getTitle().textContent === 'تم الحفظ على الجهاز' && e;
      }})(${JSON.stringify(name)})`, ms);
      const s = await restart();
      assert.ok(s.newSuppliers.includes(listed.client_request_id), `${how}: the supplier is stored`);
      assert.ok(s.listed.some(([id, n]) => id === listed.id && n === name), `${how}: and listed`);
      await resume();
      assert.equal(srv.snapshot().new_suppliers.filter((x) => x.client_request_id === listed.client_request_id).length, 1, how);
    }
  });
});
