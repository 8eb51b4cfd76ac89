'use strict';
// Printing in the real terminal against a CUPS scheduler of the test's own (CUPS_SERVER): the
// printer list, silent prints that come out as PDFs of cups-pdf queues (their text, copies and
// paper), and the failures the clerk must see: a print is "printed" only once the scheduler has
// completed its job.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const fs = require('node:fs');
const path = require('node:path');

const { ROOT, startTerminal } = require('./harness');
const { startCups, canRunCupsd } = require('./cups-sandbox');

const skip = canRunCupsd() ? false : 'needs root, cupsd, cups-pdf and poppler-utils';
const unavailable = (name) => `الطابعة «${name}» غير متاحة — تأكد أنها متصلة وتعمل`;
const FAILED = 'فشلت الطباعة — راجع الطابعة وأعد المحاولة';
// cups-pdf's text comes back in Arabic presentation forms; NFKC gives the letters again.
const plain = (text) => text.normalize('NFKC');

const RECEIPT_CSS = fs.readFileSync(path.join(ROOT, 'www/css/receipt.css'), 'utf8');

/** Puts a document into the page's print area with the receipt style sheet, as the print module does. */
async function lay(term, html, widthMm) {
  await term.exec(`
    let a = document.getElementById('voskReceivePrintArea');
    if (!a) {
      const s = document.createElement('style');
      s.textContent = arguments[2] + ' @page { margin: 0; }';
      document.head.appendChild(s);
      a = document.createElement('div'); a.id = 'voskReceivePrintArea'; a.className = 'rc-receipt'; a.dir = 'rtl';
      document.body.appendChild(a);
    }
    a.style.width = arguments[1] + 'mm';
    a.style.padding = '3mm 3mm 4mm 3mm';
    a.innerHTML = arguments[0];
    return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));`, html, widthMm, RECEIPT_CSS);
}

describe('printing through CUPS', { skip, timeout: 180000 }, () => {
  let cups;
  let term;
  before(async () => {
    cups = await startCups();
    cups.addPdf('Receipt80', '80x200');
    cups.addPdf('Roll58', '58x150');
    cups.addPdf('Store_2');
    // an instance of the user's own, with its options in their lpoptions
    fs.mkdirSync(cups.home, { recursive: true });
    assert.equal(cups.client('lpoptions', ['-p', 'Store_2/wide', '-o', 'copies=2']).status, 0);
    term = await startTerminal({ env: cups.env });
  });
  after(async () => {
    if (term) await term.dispose();
    if (cups) cups.stop();
  });

  test('the printer list gives the queue names, a listed name prints', async () => {
    const r = await term.invoke('list_printers');
    assert.deepEqual(r, { ok: true, value: ['Receipt80', 'Roll58', 'Store_2', 'Store_2/wide'] });
    for (const name of ['Store_2', 'Store_2/wide']) {
      await lay(term, `<p>RC-LIST-${name.length} اختبار</p>`, 80);
      const before = cups.lastJobId('Store_2');
      assert.deepEqual(await term.invoke('print_receipt_silent', { printer: name, copies: 1 }), { ok: true, value: null }, name);
      const job = await cups.waitJob('Store_2', (j) => j.id > before);
      assert.match(cups.pdfText(cups.jobDocument(job.id)), new RegExp(`RC-LIST-${name.length}`));
    }
    // a name is used as it is: white space at its ends is refused, not trimmed away
    const before = cups.lastJobId('Store_2');
    assert.deepEqual(await term.invoke('print_receipt_silent', { printer: ' Store_2\u00A0', copies: 1 }),
      { ok: false, error: 'اسم الطابعة غير صالح: في أوله أو آخره فراغ', errorType: 'string', isError: false });
    assert.equal(cups.lastJobId('Store_2'), before, 'nothing queued');
  });

  test("a silent print is the print area alone, on the printer's own paper, with the copies held to 1..20", async () => {
    const cases = [
      { printer: 'Receipt80', copies: 2, pages: 2, widthMm: 80, heightMm: 200 },
      { printer: 'Roll58', copies: 0, pages: 1, widthMm: 58, heightMm: 150 },
      { printer: 'Roll58', copies: 35, pages: 20, widthMm: 58, heightMm: 150 },
    ];
    for (const c of cases) {
      const no = `RC-E2E-${c.printer}-${c.copies}`;
      await lay(term, `<div>إيصال استلام مشتريات</div><div dir="ltr">${no}</div><div>الإجمالي 2,890.00 ج.م</div>`, c.widthMm);
      const before = cups.lastJobId(c.printer);
      assert.deepEqual(await term.invoke('print_receipt_silent', { printer: c.printer, copies: c.copies }), { ok: true, value: null }, no);
      const job = await cups.waitJob(c.printer, (j) => j.id > before);
      const info = cups.pdfInfo(job.pdf);
      const text = plain(cups.pdfText(cups.jobDocument(job.id)));
      assert.ok(text.includes(no), `${no} in ${text}`);
      assert.ok(text.includes('2,890.00'), text);
      assert.ok(!text.includes('محطة استلام المشتريات'), 'nothing of the receiving screen is printed');
      // the copies are the scheduler's (the job's copies) or rendered (pages): one of them, not both
      assert.equal(info.pages * (info.pages === 1 ? job.copies : 1), c.pages, `${no}: ${JSON.stringify({ info, job })}`);
      assert.ok(Math.abs(info.widthMm - c.widthMm) < 1, `${no} width ${info.widthMm}`);
      assert.ok(Math.abs(info.heightMm - c.heightMm) < 1, `${no} height ${info.heightMm}`);
      // printed at its own size: the left-to-right number starts at the 3 mm inner margin, not off the paper
      const word = cups.pdfWords(cups.jobDocument(job.id)).find((w) => w.text.includes(no));
      assert.ok(word && word.x0 > 2.5 && word.x0 < 3.6, `${no} at ${JSON.stringify(word)}`);
    }
  });

  test('a printer that is not there, or refuses jobs, is unavailable by its name', async () => {
    await lay(term, '<p>RC-GONE</p>', 80);
    assert.deepEqual(await term.invoke('print_receipt_silent', { printer: 'طابعة  قديمة', copies: 1 }),
      { ok: false, error: unavailable('طابعة  قديمة'), errorType: 'string', isError: false });
    assert.equal(cups.client('cupsreject', ['Roll58']).status, 0);
    try {
      const r = await term.invoke('print_receipt_silent', { printer: 'Roll58', copies: 1 });
      assert.equal(r.error, unavailable('Roll58'));
    } finally {
      cups.client('cupsaccept', ['Roll58']);
    }
    assert.equal((await term.invoke('print_receipt_silent', { printer: '\u00A0 ', copies: 1 })).error, 'اختر الطابعة من إعدادات الطباعة');
  });

  test('a stopped queue, a held job and a job its backend fails are failures, never printed, and leave nothing queued', async () => {
    cups.addPdf('Paused', '80x200');
    assert.equal(cups.client('cupsdisable', ['Paused']).status, 0);
    cups.addPdf('Holding', '80x200');
    assert.equal(cups.client('lpadmin', ['-p', 'Holding', '-o', 'job-hold-until-default=indefinite']).status, 0);
    cups.addBroken('Broken');
    const cases = [
      { printer: 'Paused', error: unavailable('Paused') },
      { printer: 'Holding', error: FAILED },
      { printer: 'Broken', error: FAILED },
    ];
    for (const c of cases) {
      await lay(term, `<p>RC-${c.printer}</p>`, 80);
      const r = await term.invoke('print_receipt_silent', { printer: c.printer, copies: 1 });
      assert.equal(r.error, c.error, c.printer);
      assert.deepEqual(cups.activeJobs(c.printer), [], `nothing of ${c.printer} waits to come out after a retry`);
    }
    // the stopped queue runs again: the same print comes out
    assert.equal(cups.client('cupsenable', ['Paused']).status, 0);
    assert.deepEqual(await term.invoke('print_receipt_silent', { printer: 'Paused', copies: 1 }), { ok: true, value: null });
    const job = await cups.waitJob('Paused');
    assert.match(cups.pdfText(cups.jobDocument(job.id)), /RC-Broken/);
  });

  test('a stopped scheduler is an error for the list, not an empty list, and the print is refused naming the scheduler', async () => {
    cups.stop();
    const list = await term.invoke('list_printers');
    assert.equal(list.ok, false);
    assert.match(list.error, /^تعذر الاتصال بخدمة الطباعة \(CUPS\): /);
    const r = await term.invoke('print_receipt_silent', { printer: 'Receipt80', copies: 1 });
    assert.match(r.error, /^تعذر الاتصال بخدمة الطباعة \(CUPS\): /);
  });
});
