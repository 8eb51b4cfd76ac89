'use strict';
// The clerk's first steps, shared by the end-to-end tests: the company address, the login, a shift.

const { DEMO_EMAIL, DEMO_PASSWORD } = require('../../tools/tenant-server/seed.js');
const { KEYS } = require('./harness');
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

module.exports = { logIn, openShift };
