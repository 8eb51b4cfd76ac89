'use strict';
// The clerk's first steps, shared by the end-to-end tests: the company address, the login, a shift;
// and a counter with a printer of its own.

const { DEMO_EMAIL, DEMO_PASSWORD } = require('../../tools/tenant-server/seed.js');
const { startServer } = require('../../tools/tenant-server/server.js');
const { startTerminal, KEYS } = require('./harness');
const { startCups } = require('./cups-sandbox');
const { waitDialog, confirmDialog } = require('./dialogs');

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

/* Opens a shift from the header chip: the store and cash box by id and the opening cash, each where given. */
async function openShift(term, { store, box, opening } = {}) {
  await term.click('#hdrUserShift');
  await waitDialog(term, 'فتح وردية');
  if (store !== undefined) await term.click(`#shStore option[value="${store}"]`);
  if (box !== undefined) await term.click(`#shBox option[value="${box}"]`);
  if (opening !== undefined) {
    await term.clear('#shOpening');
    await term.type('#shOpening', String(opening));
  }
  await confirmDialog(term);
}

/*
 * A counter that prints: a CUPS scheduler of the tests' own with the PDF queue `queue` on an 80 mm
 * roll, the tenant server holding `fixture`, and the terminal printing through that scheduler,
 * logged in with a shift open on `store` and `box`. stop() ends all three, and a start that fails
 * halfway ends what it had started.
 */
async function startPrintingCounter({ queue, fixture, store, box }) {
  const c = { cups: null, srv: null, term: null };
  c.stop = async () => {
    if (c.term) await c.term.dispose();
    if (c.srv) await c.srv.close();
    if (c.cups) c.cups.stop();
  };
  try {
    c.cups = await startCups();
    c.cups.addPdf(queue, '80x200');
    c.srv = await startServer({ port: 0, suppliers: 0, items: 0 });
    c.srv.fixture(fixture);
    c.term = await startTerminal({ env: c.cups.env });
    await logIn(c.term, c.srv.url);
    await openShift(c.term, { store, box, opening: 1000 });
  } catch (e) {
    await c.stop();
    throw e;
  }
  return c;
}

module.exports = { logIn, openShift, startPrintingCounter };
