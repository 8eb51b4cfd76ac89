'use strict';
// The print tab of the settings page on the real terminal, against the tenant server and a CUPS
// scheduler of the test's own: the tab lists the scheduler's queue, a test print with the form's
// settings comes out of it as a PDF, and after a receipt is saved with printing on save turned
// off, the reprint of the last receipt comes out carrying its number.
//
// The tests are steps of one session on one profile and run in order.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { canRunCupsd } = require('./cups-sandbox');
const { waitDialog, confirmDialog } = require('./dialogs');
const { PRINTING, startPrintingCounter } = require('./steps');

const skip = canRunCupsd() ? false : 'needs root, cupsd, cups-pdf and poppler-utils';
const { queue: QUEUE, settingsKey: SETTINGS_KEY, supplier: SUPPLIER } = PRINTING;
const SAMPLE_NO = 'RC-XXX-000000-0001';
const FOOTER = 'TEST-FOOT-80';

// cups-pdf's text comes back in Arabic presentation forms; NFKC gives the letters again.
const plain = (text) => text.normalize('NFKC');

async function openPrintTab(term) {
  await term.click('#settingsBtn');
  await term.waitFor(() => document.getElementById('settingsPage').classList.contains('open'));
  await term.click('[data-settings-tab="print"]');
  await term.waitFor(() => document.getElementById('settingsTabPrint').classList.contains('active') &&
    /^تم العثور على/.test(document.getElementById('prnPrintersHint').textContent), 10000);
}

describe('the print tab on the terminal', { skip, timeout: 240000 }, () => {
  let counter;
  let cups;
  let term;

  before(async () => {
    counter = await startPrintingCounter();
    ({ cups, term } = counter);
  });
  after(async () => {
    if (counter) await counter.stop();
  });

  test('the tab lists the queue; a test print with the typed settings reaches it as a PDF', async () => {
    await openPrintTab(term);
    const options = await term.exec(`return [...document.querySelectorAll('#prnPrinterName option')].map((o) => o.value)`);
    assert.deepEqual(options, ['', QUEUE]);

    // nothing saved on this device yet: no reprint
    await term.click('#prnReprintLast');
    const none = await waitDialog(term, 'إعادة الطباعة', 15000);
    assert.equal(none.text, 'لا يوجد إيصال محفوظ على هذا الجهاز بعد');
    await confirmDialog(term);

    await term.click(`#prnPrinterName option[value="${QUEUE}"]`);
    await term.click('#prnSilent');
    await term.click('#prnAutoPrint');
    await term.type('#prnFooter', FOOTER);
    // a margin in Arabic-Indic digits moves the print: 8 mm on the left
    await term.clear('#prnMarginLeft');
    await term.type('#prnMarginLeft', '٨');
    await term.click('#settingsPrintSave');
    await waitDialog(term, 'تم الحفظ', 15000);
    await confirmDialog(term);
    const saved = JSON.parse(await term.localStorage(SETTINGS_KEY));
    assert.deepEqual([saved.printer_name, saved.silent_print, saved.auto_print, saved.footer, saved.margin_left],
      [QUEUE, true, false, FOOTER, '8']);

    const before = cups.lastJobId(QUEUE);
    await term.click('#prnTestPrint');
    const sent = await waitDialog(term, 'تم الإرسال للطابعة', 15000);
    assert.equal(sent.text, `الطابعة: ${QUEUE}`);
    await confirmDialog(term);
    const job = await cups.waitJob(QUEUE, (j) => j.id > before);
    const doc = cups.jobDocument(job.id);
    const text = plain(cups.pdfText(doc));
    assert.ok(text.includes(SAMPLE_NO), `the sample receipt: ${text}`);
    assert.ok(text.includes(FOOTER), `the footer typed in the tab: ${text}`);
    assert.ok(text.includes('2,890.00'), `the sample's total: ${text}`);
    const word = cups.pdfWords(doc).find((w) => w.text.includes(SAMPLE_NO));
    assert.ok(word && word.x0 > 7 && word.x0 < 9, `the number starts at the 8 mm margin: ${JSON.stringify(word)}`);
    assert.ok(Math.abs(cups.pdfInfo(job.pdf).widthMm - 80) < 1);
  });

  test('a receipt saved with printing on save off prints nothing; its reprint carries its number', async () => {
    await term.click('#settingsBackBtn');
    await term.waitFor(() => !document.getElementById('settingsPage').classList.contains('open'));
    const before = cups.lastJobId(QUEUE);

    await term.type('#supplierSearch', SUPPLIER.code);
    await term.waitFor(() => document.querySelector('#supplierSuggest.open button'), 5000);
    await term.click(`#supplierSuggest button[data-id="${SUPPLIER.id}"]`);
    await term.click('#itemButtons button[data-idx="0"]');
    for (const k of '120') await term.click(`#numpad button[data-k="${k}"]`);
    const no = (await term.text('#receiptNo')).replace(/^#/, '');
    await term.click('#btnSave');
    const done = await waitDialog(term, 'تم الحفظ', 15000);
    assert.equal(Object.fromEntries(done.rows).الطباعة, 'الطباعة عند الحفظ متوقفة من الإعدادات');
    await confirmDialog(term);
    await term.waitFor(() => !VoskReceiveApp.state.isSaving, 10000);

    await openPrintTab(term);
    const meta = await term.text('#prnPreviewMeta');
    assert.ok(meta.endsWith(`آخر إيصال ${no}`), meta);
    await term.click('#prnReprintLast');
    const sent = await waitDialog(term, 'تم الإرسال للطابعة', 15000);
    assert.equal(sent.text, `الطابعة: ${QUEUE}`);
    await confirmDialog(term);
    const job = await cups.waitJob(QUEUE, (j) => j.id > before);
    const text = plain(cups.pdfText(cups.jobDocument(job.id)));
    assert.ok(text.includes(no), `${no} in ${text}`);
    assert.ok(text.includes('2,100.00'), `the total, 120 × 17.50: ${text}`);
    assert.ok(text.includes(FOOTER), text);
    assert.deepEqual(cups.jobs(QUEUE).filter((j) => j.id > before).map((j) => j.id), [job.id], 'the save printed nothing');
  });
});
