'use strict';
// The clerk's steps shared by the end-to-end tests: the company address, the login, a shift, a
// delivery on the screen, a new supplier; and a counter with a printer of its own.

const { DEMO_EMAIL, DEMO_PASSWORD } = require('../../tools/tenant-server/seed.js');
const { startServer } = require('../../tools/tenant-server/server.js');
const { startTerminal, KEYS } = require('./harness');
const { startCups } = require('./cups-sandbox');
const { waitDialog, pressConfirm, confirmDialog } = require('./dialogs');

/* Sets the company address, logs in as the demo clerk and waits for the shell with the first download done. */
async function logIn(term, url, { email = DEMO_EMAIL, password = DEMO_PASSWORD } = {}) {
  await term.type('#domainInput', url);
  await term.click('#domainSaveBtn');
  await term.waitFor(() => document.getElementById('gateLogin').classList.contains('open'));
  await term.type('#loginEmail', email);
  await term.type('#loginPass', password + KEYS.ENTER);
  await term.waitFor(
    () => document.getElementById('appShell').classList.contains('ready') && !VoskReceiveApp.state.loginBusy && !VoskReceiveApp.state.syncRunning,
    20000,
  );
}

/*
 * Whether the start with a stored login is over, in the page: the shell shows, the start-up has
 * done with the server's answer (taken, refused or not come) and the synchronisation it began has
 * ended. The shell shows from the kept catalog before the server has answered, so the shell
 * alone comes before all that; the start-up's timing mark says when its decision is taken.
 */
function startSettled() {
  return document.getElementById('appShell').classList.contains('ready') &&
    performance.getEntriesByName('startup-done').length > 0 && !VoskReceiveApp.state.syncRunning;
}

/*
 * Closes the terminal's window and starts it again on the same profile, waiting for the shell
 * with the start's synchronisation done: local storage is written out at a close, whereas a kill
 * takes back about the last second of it (a login just made, for one). Gives the new terminal.
 */
async function closeAndStart(term) {
  const code = await term.close();
  if (code !== 0) throw new Error(`the terminal exited with ${code} at its close`);
  const next = await startTerminal({ profile: term.profile });
  await next.waitFor(startSettled, 20000);
  return next;
}

/* The shift the chip shows open, once it does; null while it shows none. Runs in the page. */
function chipShift() {
  const chip = document.getElementById('hdrUserShift');
  return chip && !chip.classList.contains('is-closed') ? VoskReceiveApp.currentShift() : null;
}

/*
 * Opens a shift from the header chip: the store and cash box by id and the opening cash, each where
 * given. Gives the shift record once the chip shows it open (the clerk's sign that it is stored):
 * a confirm press that opened nothing fails here, not at the first save after it. `confirm` presses
 * the dialog's button; the default then waits for the screen to be free of dialogs, which it may
 * never be seen to be when the opening's synchronisation reports at once (pass pressConfirm then).
 */
async function openShift(term, { store, box, opening, confirm = confirmDialog } = {}) {
  await term.click('#hdrUserShift');
  await waitDialog(term, 'فتح وردية');
  if (store !== undefined) await term.click(`#shStore option[value="${store}"]`);
  if (box !== undefined) await term.click(`#shBox option[value="${box}"]`);
  if (opening !== undefined) {
    await term.clear('#shOpening');
    await term.type('#shOpening', String(opening));
  }
  await confirm(term);
  return term.waitFor(chipShift, 10000);
}

/* Closes the shift from the header chip with the cash counted, and presses confirm; waits for nothing after. */
async function closeShift(term, counted) {
  await term.click('#hdrUserShift');
  await waitDialog(term, 'تقفيل الوردية');
  await term.clear('#shCounted');
  await term.type('#shCounted', String(counted));
  await pressConfirm(term);
}

/*
 * Chooses a supplier by its code from the search's list, as a clerk does: types the code and
 * clicks the supplier's row. The driver's keys may still be on their way when it answers, and a
 * list drawn for the first keys of the code can show the supplier on a row that the last key's
 * list then takes away; the list is drawn as the field's text changes, so once the field holds the
 * whole code the list is the code's. `clear` empties the field first.
 */
async function chooseSupplier(term, code, supplierId, { clear = false } = {}) {
  await term.click('#supplierSearch');
  if (clear) await term.clear('#supplierSearch');
  await term.type('#supplierSearch', code);
  await term.waitFor((c, id) => document.getElementById('supplierSearch').value === c &&
    document.querySelector(`#supplierSuggest.open button[data-id="${id}"]`), 5000, String(code), String(supplierId));
  await term.click(`#supplierSuggest button[data-id="${supplierId}"]`);
}

/** A delivery on the screen: supplier by code, the first item priced by the kilogram, a weight on the pad. */
async function enterDelivery(term, supplierId, weight, code = String(1000 + supplierId)) {
  await term.waitFor(() => !document.querySelector('.swal2-container'), 5000);
  await chooseSupplier(term, code, supplierId);
  const idx = await term.exec('return VoskReceiveApp.state.items.findIndex((i) => !i.hasFactor && i.unitPrice > 0)');
  if (idx < 0) throw new Error('no item priced by the kilogram');
  await term.click(`#itemButtons button[data-idx="${idx}"]`);
  for (const k of String(weight)) await term.click(`#numpad button[data-k="${k}"]`);
}

/** Saves the delivery on screen as the clerk does and gives the number the success dialog showed. */
async function saveDelivery(term, supplierId, weight) {
  await enterDelivery(term, supplierId, weight);
  await term.click('#btnSave');
  const dialog = await waitDialog(term, 'تم الحفظ', 15000);
  await confirmDialog(term);
  return dialog.rows.find((r) => r[0] === 'رقم الإيصال')[1];
}

/* Sets the window's inner size and waits until the page is laid out and painted at it. */
async function resizeWindow(term, width, height) {
  await term.call('POST', '/window/rect', { width, height });
  await term.waitFor((w, h) => innerWidth === w && innerHeight === h, 5000, width, height);
  await term.execAsync('requestAnimationFrame(() => requestAnimationFrame(arguments[arguments.length - 1]));');
}

/*
 * The demo tenant's server (its seed: 300 suppliers, 20 items or `items`) and a terminal logged in
 * to it, its window at `width` × `height` with a shift open. stop() ends both, and a start that
 * fails halfway ends what it had started.
 */
async function startDemoShift(width, height, { items } = {}) {
  const c = { srv: null, term: null };
  c.stop = async () => {
    if (c.term) await c.term.dispose();
    if (c.srv) await c.srv.close();
  };
  try {
    c.srv = await startServer({ port: 0, items });
    c.term = await startTerminal({});
    await logIn(c.term, c.srv.url);
    await resizeWindow(c.term, width, height);
    await openShift(c.term, { opening: 0 });
  } catch (e) {
    await c.stop();
    throw e;
  }
  return c;
}

/* Opens the suppliers page from the top bar and waits for its search to take the cursor. */
async function openSuppliersPage(term) {
  await term.click('#suppliersBtn');
  await term.waitFor(() => document.getElementById('suppliersPage').classList.contains('open') &&
    document.activeElement === document.getElementById('spSearch'), 5000);
}

/* Fills the new-supplier form of the open suppliers page and presses save; does not wait for the outcome. */
async function submitNewSupplier(term, { name, phone = '', address = '' }) {
  await term.click('#spNewBtn');
  await waitDialog(term, 'مورد جديد');
  await term.type('#nsName', name);
  if (phone) await term.type('#nsPhone', phone);
  if (address) await term.type('#nsAddress', address);
  await pressConfirm(term);
}

/*
 * The counter that prints: a tenant with one clerk, item, supplier, cash box and store, and one
 * receipt printer.
 */
const PRINTING = Object.freeze({
  queue: 'Receipt80',
  settingsKey: 'vosk-receive-print-settings-v1',
  user: { id: 12, name: 'منى عبد الحميد' },
  item: { id: 11, name: 'ذرة صفراء', has_factor: false, unit_price: 17.5 },
  supplier: { id: 501, code: '7501', name: 'حسن عبد الفتاح الزيات', phone: '', balance: 100 },
  cashBox: { id: 2, name: 'صندوق الاستلام' },
  store: { id: 3, name: 'مخزن الحبوب' },
});

/*
 * That counter started: a CUPS scheduler of the tests' own with the PDF queue on an 80 mm roll,
 * the tenant server holding the tenant (with another supplier where given), and the terminal
 * printing through that scheduler, logged in with a shift open on the store and cash box. stop()
 * ends all three, and a start that fails halfway ends what it had started.
 */
async function startPrintingCounter({ supplier = PRINTING.supplier } = {}) {
  const P = PRINTING;
  const c = { cups: null, srv: null, term: null };
  c.stop = async () => {
    if (c.term) await c.term.dispose();
    if (c.srv) await c.srv.close();
    if (c.cups) c.cups.stop();
  };
  try {
    c.cups = await startCups();
    c.cups.addPdf(P.queue, '80x200');
    c.srv = await startServer({ port: 0, suppliers: 0, items: 0 });
    c.srv.fixture({ user: P.user, items: [P.item], suppliers: [supplier], factor_price: 3.15 });
    c.term = await startTerminal({ env: c.cups.env });
    await logIn(c.term, c.srv.url);
    await openShift(c.term, { store: P.store.id, box: P.cashBox.id, opening: 1000 });
  } catch (e) {
    await c.stop();
    throw e;
  }
  return c;
}

module.exports = {
  logIn, startSettled, closeAndStart, openShift, closeShift, chipShift, chooseSupplier, enterDelivery, saveDelivery, resizeWindow, startDemoShift, openSuppliersPage, submitNewSupplier,
  PRINTING, startPrintingCounter,
};
