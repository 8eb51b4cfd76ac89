'use strict';
// The paper reads as the screen, on the real terminal against the tenant server and a CUPS
// scheduler of the test's own: the receipt, the supplier's statement and the shift report as the
// engine laid them out on the PDF, word by word from left to right. In a right-to-left line a
// minus sign, a date's dashes or digits after Arabic words are laid out backwards unless the
// value is a left-to-right run of its own ("-0.11" printed as "0.11-", "2026-11-18" as
// "18-11-2026"). On the way: cash typed with a half cent, and where the clerk's keys go once the
// shift dialog has closed.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { canRunCupsd } = require('./cups-sandbox');
const { waitDialog, confirmDialog } = require('./dialogs');
const { closeShift, enterDelivery, openSuppliersPage, PRINTING, startPrintingCounter } = require('./steps');

const skip = canRunCupsd() ? false : 'needs root, cupsd, cups-pdf and poppler-utils';
const { queue: QUEUE, settingsKey: SETTINGS_KEY } = PRINTING;
// the supplier owes the company 16.60: a balance below zero, with its sign; 1 kg is 17.50
const SUPPLIER = { ...PRINTING.supplier, balance: -16.6 };

// a number, amount or date whose sign or parts the line's direction turned round
const TURNED = [/^[\d.,]+[-\u2212+]$/, /^\d{2}-\d{2}-\d{4}$/, /^\d{2}-\d{2}-\d{2}$/];

/* The first page's words as laid out, each line from left to right: [[text, ...], ...]. */
function linesOf(cups, file) {
  const words = cups.pdfWords(file).map((w) => ({ ...w, text: w.text.normalize('NFKC') }));
  const lines = [];
  for (const w of words.sort((a, b) => a.y0 - b.y0 || a.x0 - b.x0)) {
    const line = lines.find((l) => Math.abs(l.y - w.y0) < 1);
    if (line) line.words.push(w);
    else lines.push({ y: w.y0, words: [w] });
  }
  return lines.map((l) => l.words.sort((a, b) => a.x0 - b.x0).map((w) => w.text));
}

function assertReadsAsScreen(lines, wanted, what) {
  const words = lines.flat();
  const shown = lines.map((l) => l.join(' ')).join('\n');
  for (const w of wanted) assert.ok(words.includes(w), `${what}: «${w}» as one left-to-right word in\n${shown}`);
  const turned = words.filter((w) => TURNED.some((re) => re.test(w)));
  assert.deepEqual(turned, [], `${what}: values laid out backwards in\n${shown}`);
}

const two = (n) => String(n).padStart(2, '0');
const localDay = (d) => `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;

describe('paper as the screen shows it', { skip, timeout: 240000 }, () => {
  let counter;
  let cups;
  let term;

  before(async () => {
    counter = await startPrintingCounter({ supplier: SUPPLIER });
    ({ cups, term } = counter);
    await term.exec('localStorage.setItem(arguments[0], JSON.stringify({ silent_print: true, printer_name: arguments[1], copies: "1" })); return true;',
      SETTINGS_KEY, QUEUE);
  });
  after(async () => {
    if (counter) await counter.stop();
  });

  test('the receipt: cash typed 1.005 pays 1.01, and the balances print with their signs in front', async () => {
    await enterDelivery(term, SUPPLIER.id, '1', SUPPLIER.code);
    await term.clear('#cashInput');
    await term.type('#cashInput', '1.005');
    // -16.60 + 17.50 − 1.01
    assert.equal(await term.text('#newBal'), '-0.11');
    const before = cups.lastJobId(QUEUE);
    await term.click('#btnSave');
    await waitDialog(term, 'تم الحفظ');
    await confirmDialog(term);
    const receipt = JSON.parse(await term.localStorage('vosk-receive-last-receipt-v1'));
    assert.deepEqual([receipt.prev_balance, receipt.amount, receipt.cash_paid, receipt.new_balance], [-16.6, 17.5, 1.01, -0.11]);
    const job = await cups.waitJob(QUEUE, (j) => j.id > before);
    assertReadsAsScreen(linesOf(cups, cups.jobDocument(job.id)), [receipt.receipt_no, '1.01', '17.50', '-16.60', '-0.11'], 'receipt');
  });

  test("the statement: its period's dates and the rows' amounts read left to right", async () => {
    await openSuppliersPage(term);
    await term.type('#spSearch', SUPPLIER.code);
    await term.waitFor(() => document.querySelector('#spList tr[data-idx="0"]'), 5000);
    await term.click('#spList tr[data-idx="0"] td:nth-child(3)');
    await term.waitFor(() => {
      const b = document.getElementById('spLoadBtn');
      return b && !b.disabled && document.getElementById('spNote').textContent !== '';
    }, 10000);
    const period = await term.exec("return [document.getElementById('spFrom').value, document.getElementById('spTo').value]");
    const today = new Date();
    assert.deepEqual(period, [localDay(new Date(today.getFullYear(), today.getMonth(), today.getDate() - 29)), localDay(today)]);
    const before = cups.lastJobId(QUEUE);
    await term.click('#spPrintBtn');
    const job = await cups.waitJob(QUEUE, (j) => j.id > before);
    const rowDay = localDay(today).slice(5);
    assertReadsAsScreen(linesOf(cups, cups.jobDocument(job.id)),
      [...period, rowDay, '+17.50', '-1.01', '-0.11', `#${SUPPLIER.code}`], 'statement');
    await term.click('#spBackBtn');
    await term.waitFor(() => !document.getElementById('suppliersPage').classList.contains('open'), 5000);
  });

  test('the shift report prints its short drawer as -5.00; the keys typed next go to the supplier search', async () => {
    const before = cups.lastJobId(QUEUE);
    // 1000 opening − 1.01 paid out = 998.99 expected
    await closeShift(term, '993.99');
    const job = await cups.waitJob(QUEUE, (j) => j.id > before);
    assertReadsAsScreen(linesOf(cups, cups.jobDocument(job.id)), ['-5.00', '998.99', '1.01'], 'shift report');

    await term.waitFor(() => !document.querySelector('.swal2-container') && !VoskReceiveApp.state.shiftChanging, 10000);
    await term.waitFor(() => document.activeElement === document.getElementById('supplierSearch'), 5000)
      .catch(async () => assert.fail(`the focus is on ${await term.exec('const a = document.activeElement; return a ? a.tagName + "#" + a.id : "nothing"')}`));
    const keys = [...SUPPLIER.code].flatMap((k) => [{ type: 'keyDown', value: k }, { type: 'keyUp', value: k }]);
    await term.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: keys }] });
    // the keys are typed in the page's time, not the driver's: the field is waited for
    await term.waitFor((c) => document.getElementById('supplierSearch').value === c, 5000, SUPPLIER.code)
      .catch(async () => assert.fail(`the field holds ${await term.exec("return document.getElementById('supplierSearch').value")}`));
    await term.waitFor(`document.querySelector('#supplierSuggest.open button[data-id="${SUPPLIER.id}"]')`, 5000);
  });
});
