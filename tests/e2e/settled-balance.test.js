'use strict';
// A delivery that settles the supplier's account, on the real terminal against the tenant server
// and a CUPS scheduler of the test's own: balance 0.01, 1 kg at 2.01, 2.02 paid out in cash. In
// 64-bit floats 0.01 + 2.01 − 2.02 is -4.44e-16; the screen, the stored receipt and the paper must
// all say the account is settled: 0.00, never "-0.00".

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { startServer } = require('../../tools/tenant-server/server.js');
const { startTerminal } = require('./harness');
const { startCups, canRunCupsd } = require('./cups-sandbox');
const { waitDialog, confirmDialog } = require('./dialogs');
const { logIn, openShift, enterDelivery } = require('./steps');

const skip = canRunCupsd() ? false : 'needs root, cupsd, cups-pdf and poppler-utils';
const QUEUE = 'Receipt80';
const SETTINGS_KEY = 'vosk-receive-print-settings-v1';
// cups-pdf's text comes back in Arabic presentation forms; NFKC gives the letters again.
const plain = (text) => text.normalize('NFKC');

const USER = { id: 12, name: 'منى عبد الحميد' };
const ITEM = { id: 11, name: 'ذرة صفراء', has_factor: false, unit_price: 2.01 };
const SUPPLIER = { id: 501, code: '7501', name: 'حسن عبد الفتاح الزيات', phone: '', balance: 0.01 };
// the tenant server's own cash box and store
const CASH_BOX = { id: 2 };
const STORE = { id: 3 };

describe('a settled account on the terminal', { skip, timeout: 180000 }, () => {
  let cups;
  let srv;
  let term;

  before(async () => {
    cups = await startCups();
    cups.addPdf(QUEUE, '80x200');
    srv = await startServer({ port: 0, suppliers: 0, items: 0 });
    srv.fixture({ user: USER, items: [ITEM], suppliers: [SUPPLIER], factor_price: 3.15 });
    term = await startTerminal({ env: cups.env });
    await logIn(term, srv.url);
    await openShift(term, { store: STORE.id, box: CASH_BOX.id, opening: 1000 });
  });
  after(async () => {
    if (term) await term.dispose();
    if (srv) await srv.close();
    if (cups) cups.stop();
  });

  test('balance 0.01, 1 kg at 2.01, 2.02 paid: shown, stored and printed as 0.00', async () => {
    await term.exec('localStorage.setItem(arguments[0], JSON.stringify({ silent_print: true, printer_name: arguments[1], copies: "1" })); return true;',
      SETTINGS_KEY, QUEUE);
    await enterDelivery(term, SUPPLIER.id, '1', SUPPLIER.code);
    await term.clear('#cashInput');
    await term.type('#cashInput', '2.02');
    assert.equal(await term.text('#newBal'), '0.00');
    const no = (await term.text('#receiptNo')).replace(/^#/, '');
    const before = cups.lastJobId(QUEUE);
    await term.click('#btnSave');
    const dialog = await waitDialog(term, 'تم الحفظ');
    assert.equal(Object.fromEntries(dialog.rows).الطباعة, `تمت الطباعة على ${QUEUE}`);
    await confirmDialog(term);

    const receipt = JSON.parse(await term.localStorage('vosk-receive-last-receipt-v1'));
    assert.equal(receipt.receipt_no, no);
    assert.deepEqual([receipt.prev_balance, receipt.amount, receipt.cash_paid], [0.01, 2.01, 2.02]);
    assert.ok(Object.is(receipt.new_balance, 0), `stored new balance ${receipt.new_balance}`);

    const job = await cups.waitJob(QUEUE, (j) => j.id > before);
    const text = plain(cups.pdfText(cups.jobDocument(job.id)));
    assert.ok(text.includes(no), `${no} in ${text}`);
    assert.ok(/0\.00/.test(text) && !/[-\u2212]0\.00/.test(text), `the new balance as 0.00 in ${text}`);

    // the next receipt starts from the settled balance, not from float residue
    assert.equal(await term.text('#prevBal'), '0.00');
    assert.equal(await term.exec('return Object.is(VoskReceiveApp.state.prevBalance, 0)'), true);
  });
});
