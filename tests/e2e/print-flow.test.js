'use strict';
// Printing as the clerk meets it, on the real terminal against the tenant server and a CUPS
// scheduler of the test's own: a saved receipt comes out of the chosen printer as a PDF with its
// number; a printer that has gone or a stopped queue offers retry and skip, and the receipt stays
// saved either way; closing the shift prints its report. The steps run in order on one profile.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { waitDialog, pressButton } = require('./dialogs');
const { closeShift, PRINTING, startPrintingCounter } = require('./steps');
const { canRunCupsd } = require('./cups-sandbox');

const skip = canRunCupsd() ? false : 'needs root, cupsd, cups-pdf and poppler-utils';
const GONE = 'OldPrinter';

const { queue: QUEUE, settingsKey: SETTINGS_KEY, supplier: SUPPLIER } = PRINTING;

const plain = (text) => text.normalize('NFKC');



async function press(term, selector) {
  // a dialog that took another's place grows into place again: a click aimed meanwhile can miss
  await pressButton(term, selector);
  await term.waitFor(() => !document.querySelector('.swal2-container') && !VoskReceiveApp.state.isSaving, 10000);
}

const setPrinter = (term, name) =>
  term.exec('localStorage.setItem(arguments[0], JSON.stringify({ silent_print: true, printer_name: arguments[1], copies: "1" })); return true;',
    SETTINGS_KEY, name);

/** One delivery entered as the clerk enters it, then the save button. */
async function enterAndSave(term, weight) {
  await term.type('#supplierSearch', SUPPLIER.code);
  await term.waitFor(() => document.querySelector('#supplierSuggest.open button'), 5000);
  await term.click(`#supplierSuggest button[data-id="${SUPPLIER.id}"]`);
  await term.click('#itemButtons button[data-idx="0"]');
  for (const k of weight) await term.click(`#numpad button[data-k="${k}"]`);
  const no = (await term.text('#receiptNo')).replace(/^#/, '');
  await term.click('#btnSave');
  return no;
}

const history = async (term) => JSON.parse((await term.localStorage('vosk-receive-history-v1')) || '[]');

describe('printing on the terminal', { skip, timeout: 240000 }, () => {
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

  test('a saved receipt prints silently on the chosen printer: its PDF holds its number', async () => {
    await setPrinter(term, QUEUE);
    const before = cups.lastJobId(QUEUE);
    const no = await enterAndSave(term, '120');
    const dialog = await waitDialog(term, 'تم الحفظ');
    assert.deepEqual(Object.fromEntries(dialog.rows).الطباعة, `تمت الطباعة على ${QUEUE}`);
    await press(term, '.swal2-confirm');
    const job = await cups.waitJob(QUEUE, (j) => j.id > before);
    const text = plain(cups.pdfText(cups.jobDocument(job.id)));
    assert.ok(text.includes(no), `${no} in ${text}`);
    assert.ok(text.includes('2,100.00'), 'the total, 120 × 17.50');
    assert.ok(text.includes(plain(SUPPLIER.name).split(' ')[0]), 'the supplier');
    const info = cups.pdfInfo(job.pdf);
    assert.ok(Math.abs(info.widthMm - 80) < 1, `width ${info.widthMm}`);
    // laid out on the roll at its own size: the receipt's inner margin is 3 mm on the left
    const word = cups.pdfWords(cups.jobDocument(job.id)).find((w) => w.text.includes(no));
    assert.ok(word && word.x0 > 2 && word.x0 < 4, JSON.stringify(word));
    assert.equal((await history(term))[0].receipt_no, no);
  });

  test('a printer that has gone, or a stopped queue, offers retry and skip; the receipt stays saved and numbered either way', async () => {
    // each is retried once the clerk has put it right: it prints
    const cases = [
      { failing: GONE, broken: () => setPrinter(term, GONE), mended: () => setPrinter(term, QUEUE) },
      {
        failing: QUEUE,
        broken: () => assert.equal(cups.client('cupsdisable', [QUEUE]).status, 0),
        mended: () => assert.equal(cups.client('cupsenable', [QUEUE]).status, 0),
      },
    ];
    let job;
    let first;
    for (const c of cases) {
      await setPrinter(term, QUEUE);
      await c.broken();
      const before = cups.lastJobId(QUEUE);
      first = await enterAndSave(term, '10');
      const failed = await waitDialog(term, 'تم الحفظ — فشلت الطباعة');
      assert.ok(failed.text.includes(first), failed.text);
      assert.ok(failed.text.includes(`الطابعة «${c.failing}» غير متاحة — تأكد أنها متصلة وتعمل`), failed.text);
      assert.equal((await history(term))[0].receipt_no, first, 'saved before the print was tried');
      assert.deepEqual(cups.activeJobs(QUEUE), [], 'nothing waits in the queue');
      await c.mended();
      await term.click('.swal2-confirm');
      const ok = await waitDialog(term, 'تم الحفظ');
      assert.equal(Object.fromEntries(ok.rows).الطباعة, `تمت الطباعة على ${QUEUE}`);
      await press(term, '.swal2-confirm');
      job = await cups.waitJob(QUEUE, (j) => j.id > before);
      assert.ok(plain(cups.pdfText(cups.jobDocument(job.id))).includes(first));
      assert.equal(cups.lastJobId(QUEUE), job.id, `${c.failing}: printed once`);
    }

    // skipped: no print, the receipt is in the outbox and the history, the next number is shown
    await setPrinter(term, GONE);
    const second = await enterAndSave(term, '20');
    await waitDialog(term, 'تم الحفظ — فشلت الطباعة');
    await press(term, '.swal2-cancel');
    const rows = await history(term);
    assert.deepEqual(rows.slice(0, 2).map((r) => r.receipt_no), [second, first]);
    const outbox = JSON.parse(await term.localStorage('vosk-receive-outbox'));
    assert.ok(outbox.some((r) => r.receipt_no === second) || rows[0].synced, 'queued for upload');
    assert.notEqual((await term.text('#receiptNo')).replace(/^#/, ''), second);
    assert.equal(cups.lastJobId(QUEUE), job.id, 'nothing more was printed');
  });

  test('closing the shift prints its report', async () => {
    await setPrinter(term, QUEUE);
    const before = cups.lastJobId(QUEUE);
    await closeShift(term, 1000);
    const job = await cups.waitJob(QUEUE, (j) => j.id > before);
    const text = plain(cups.pdfText(cups.jobDocument(job.id)));
    assert.ok(text.includes(plain('تقفيل وردية الاستلام').split(' ')[0]), text);
    assert.ok(text.includes('2,800.00'), `the shift's value, 160 kg × 17.50: ${text}`);
  });
});
