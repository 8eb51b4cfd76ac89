'use strict';
// What reaches the paper is whole, on the real terminal against the tenant server and a CUPS
// scheduler of the test's own: a statement of 1, 40 and 120 rows and a receipt at font 13 and 40
// on 58 and 80 mm, and the shift report at 40 on 58 mm and 13 on 80 mm, come out of cups-pdf on
// as many pages as they need, with every receipt number, the totals and the last line, and no
// word off the paper; a document with a line that fits the paper at no font is a failed print
// that reaches no printer; the copies cap is the field's; a scheduler that is gone is told to the
// clerk in Arabic, and its own words go to the log. The steps run in order on one profile, each
// from the receiving screen.

const { describe, test, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');

const { canRunCupsd, assertWhole } = require('./cups-sandbox');
const { waitDialog, confirmDialog, pressButton } = require('./dialogs');
const { closeShift, enterDelivery, openShift, openSuppliersPage, PRINTING, startPrintingCounter } = require('./steps');

const skip = canRunCupsd() ? false : 'needs root, cupsd, cups-pdf and poppler-utils';
const { queue: Q80, settingsKey: SETTINGS_KEY, supplier: SUPPLIER } = PRINTING;
const Q58 = 'Roll58';
const QUEUES = { 80: Q80, 58: Q58 };
const money = (n) => n.toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

const setPrint = (term, settings) =>
  term.exec('localStorage.setItem(arguments[0], JSON.stringify(arguments[1])); return true;', SETTINGS_KEY,
    { silent_print: true, copies: '1', ...settings });

/* A statement answer of n receipts for the supplier, one an hour apart up to now. */
function statementAnswer(n) {
  const rows = [];
  let balance = 100;
  for (let i = 1; i <= n; i++) {
    const credit = 10 + i / 4;
    balance += credit;
    const d = new Date(Date.now() - (n - i) * 3600000);
    const day = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    rows.push({ date: day, type: 'فاتورة مشتريات', ref: `RC-STM-${String(i).padStart(4, '0')}`, details: 'ذرة', debit: 0, credit, balance });
  }
  const credit = rows.reduce((s, r) => s + r.credit, 0);
  return { body: { success: true, data: { opening: 100, closing: balance, rows, truncated: false } }, credit, closing: balance };
}

describe('what reaches the paper is whole', { skip, timeout: 600000 }, () => {
  let counter;
  let cups;
  let srv;
  let term;

  before(async () => {
    counter = await startPrintingCounter();
    ({ cups, srv, term } = counter);
    cups.addPdf(Q58, '58x150');
  });
  after(async () => {
    if (counter) await counter.stop();
  });
  // Each step from the receiving screen, whatever the step before left open.
  beforeEach(async () => {
    await term.exec(`if (window.Swal && Swal.isVisible()) Swal.close();
      for (const [page, back] of [['suppliersPage', 'spBackBtn'], ['settingsPage', 'settingsBackBtn']]) {
        if (document.getElementById(page).classList.contains('open')) document.getElementById(back).click();
      }`);
    await term.waitFor(() => !document.querySelector('.swal2-container') && !VoskReceiveApp.state.isSaving &&
      !document.getElementById('suppliersPage').classList.contains('open') &&
      !document.getElementById('settingsPage').classList.contains('open'), 10000);
  });

  test('a statement of 1, 40 and 120 rows prints on as many pages as it needs, every receipt number and its totals on them', async () => {
    await setPrint(term, { printer_name: Q80 });
    await openSuppliersPage(term);
    await term.type('#spSearch', SUPPLIER.code);
    await term.waitFor(() => document.querySelector('#spList tr[data-idx="0"]'), 5000);
    await term.click('#spList tr[data-idx="0"] td:nth-child(3)');
    await term.waitFor(() => !document.getElementById('spLoadBtn').disabled && document.getElementById('spNote').textContent !== '', 10000);
    const pagesOf = {};
    for (const n of [1, 40, 120]) {
      const s = statementAnswer(n);
      srv.fault({ path: `/suppliers/${SUPPLIER.id}/statement`, method: 'GET', kind: 'answer', body: s.body });
      await term.click('#spLoadBtn');
      await term.waitFor((k) => !document.getElementById('spLoadBtn').disabled &&
        document.querySelectorAll('#spRows tr').length === k + 1, 10000, n);
      const before = cups.lastJobId(Q80);
      await term.click('#spPrintBtn');
      const job = await cups.waitJob(Q80, (j) => j.id > before);
      const refs = s.body.data.rows.map((r) => r.ref);
      const pages = assertWhole(cups, job, [...refs, money(s.credit), money(s.closing), 'المستحق للمورد'], `${n} rows`);
      pagesOf[n] = pages.length;
    }
    assert.ok(pagesOf[120] > pagesOf[40] && pagesOf[40] > 1, `pages grow with the rows: ${JSON.stringify(pagesOf)}`);
    assert.equal(pagesOf[1], 1);
    await term.click('#spBackBtn');
    await term.waitFor(() => !document.getElementById('suppliersPage').classList.contains('open'), 5000);
  });

  test('a receipt at font 13 and 40 on 58 and 80 mm prints to its last line, every word on the paper', async () => {
    const cases = [
      // paper, font size
      [80, '13'],
      [80, '40'],
      [58, '13'],
      [58, '40'],
    ];
    for (const [paper, font] of cases) {
      const what = `${paper} mm at ${font}px`;
      const queue = QUEUES[paper];
      const last = `END-${paper}-${font}`;
      await setPrint(term, { printer_name: queue, paper_width: String(paper), font_size: font, footer: `آخر سطر ${last}`, show_signature: true });
      const before = cups.lastJobId(queue);
      await enterDelivery(term, SUPPLIER.id, '120', SUPPLIER.code);
      const no = (await term.text('#receiptNo')).replace(/^#/, '');
      await term.click('#btnSave');
      const done = await waitDialog(term, 'تم الحفظ', 20000);
      assert.equal(Object.fromEntries(done.rows).الطباعة, `تمت الطباعة على ${queue}`, what);
      await confirmDialog(term);
      const receipt = JSON.parse(await term.localStorage('vosk-receive-last-receipt-v1'));
      assert.equal(receipt.receipt_no, no);
      const job = await cups.waitJob(queue, (j) => j.id > before);
      const pages = assertWhole(cups, job,
        [no, money(receipt.amount), money(receipt.prev_balance), money(receipt.new_balance), last, 'توقيع المستلم'], what);
      assert.ok(Math.abs(pages[0].widthMm - paper) < 1, `${what}: on the ${paper} mm roll`);
    }
  });

  test('a line that fits the paper at no font is a failed print: the clerk is told, nothing reaches the printer', async () => {
    await setPrint(term, { printer_name: Q58, paper_width: '58', font_size: '13', footer: 'X'.repeat(90) });
    const before = cups.lastJobId(Q58);
    await enterDelivery(term, SUPPLIER.id, '5', SUPPLIER.code);
    const no = (await term.text('#receiptNo')).replace(/^#/, '');
    await term.click('#btnSave');
    const failed = await waitDialog(term, 'تم الحفظ — فشلت الطباعة', 20000);
    assert.ok(failed.text.includes(no), failed.text);
    assert.ok(failed.text.includes('لم يُطبع شيء: في المستند سطر لا يتسع له عرض الورق 58 مم حتى بأصغر خط (10px)'), failed.text);
    await pressButton(term, '.swal2-cancel');
    await term.waitFor(() => !document.querySelector('.swal2-container') && !VoskReceiveApp.state.isSaving, 10000);
    assert.equal(cups.lastJobId(Q58), before, 'nothing printed');
    assert.deepEqual(cups.activeJobs(Q58), [], 'nothing queued');
    const history = JSON.parse(await term.localStorage('vosk-receive-history-v1'));
    assert.equal(history[0].receipt_no, no, 'the receipt stays saved');
  });

  test('copies above the cap are refused at the field, which names the cap; 20 copies print as 20', async () => {
    await setPrint(term, { printer_name: Q80, footer: '' });
    await term.click('#settingsBtn');
    await term.waitFor(() => document.getElementById('settingsPage').classList.contains('open'));
    await term.click('[data-settings-tab="print"]');
    await term.waitFor(() => /^تم العثور على/.test(document.getElementById('prnPrintersHint').textContent), 10000);
    const label = await term.exec("return document.getElementById('prnCopies').closest('label').textContent");
    assert.equal(label, 'عدد النسخ (حتى 20)');
    const stored = await term.localStorage(SETTINGS_KEY);
    for (const [typed, refused] of [['50', true], ['21', true], ['20', false]]) {
      await term.clear('#prnCopies');
      await term.type('#prnCopies', typed);
      await term.click('#settingsPrintSave');
      if (refused) {
        const d = await waitDialog(term, 'إعدادات الطباعة', 15000);
        assert.equal(d.text, 'عدد النسخ لازم يكون رقم صحيح من 1 إلى 20 — الطابعة تطبع 20 نسخة على الأكثر', typed);
        assert.equal(await term.localStorage(SETTINGS_KEY), stored, `${typed}: nothing stored`);
      } else {
        await waitDialog(term, 'تم الحفظ', 15000);
        assert.equal(JSON.parse(await term.localStorage(SETTINGS_KEY)).copies, '20');
      }
      await confirmDialog(term);
    }
    const before = cups.lastJobId(Q80);
    await term.click('#prnTestPrint');
    await waitDialog(term, 'تم الإرسال للطابعة', 30000);
    await confirmDialog(term);
    const job = await cups.waitJob(Q80, (j) => j.id > before);
    const pages = cups.pdfInfo(job.pdf).pages;
    assert.equal(pages === 1 ? job.copies : pages, 20, `20 copies: ${JSON.stringify({ pages, job })}`);
    await term.click('#settingsBackBtn');
    await term.waitFor(() => !document.getElementById('settingsPage').classList.contains('open'));
  });

  test('the shift report prints to its last line at font 40 on 58 mm and at 13 on 80 mm', async () => {
    const cases = [
      // paper, font size
      [58, '40'],
      [80, '13'],
    ];
    for (const [paper, font] of cases) {
      const what = `the shift report on ${paper} mm at ${font}px`;
      const queue = QUEUES[paper];
      await setPrint(term, { printer_name: queue, paper_width: String(paper), font_size: font, footer: '' });
      const t = await term.exec('return VoskReceiveShift.totals(VoskReceiveShift.current())');
      const before = cups.lastJobId(queue);
      await closeShift(term, String(t.expected + 5)); // five over: a difference of +5.00
      const job = await cups.waitJob(queue, (j) => j.id > before);
      const pages = assertWhole(cups, job, [money(t.amount), money(t.expected), money(t.expected + 5), '5.00', 'الفرق', 'توقيع المراجع'], what);
      assert.ok(Math.abs(pages[0].widthMm - paper) < 1, `${what}: on the ${paper} mm roll`);
      await term.waitFor(() => !document.querySelector('.swal2-container') && !VoskReceiveApp.state.shiftChanging, 10000);
      await openShift(term, { store: PRINTING.store.id, box: PRINTING.cashBox.id, opening: 1000 });
    }
  });

  test('a scheduler that is gone is told in Arabic; its own words go to the log', async (t) => {
    await setPrint(term, { printer_name: Q80, footer: '' });
    cups.stop();
    const logged = term.stderr.length;
    await enterDelivery(term, SUPPLIER.id, '7', SUPPLIER.code);
    await term.click('#btnSave');
    const failed = await waitDialog(term, 'تم الحفظ — فشلت الطباعة', 20000);
    const [, reason] = /تعذر الاتصال بخدمة الطباعة \(CUPS\): (.*)$/m.exec(failed.text) || [];
    assert.ok(reason, failed.text);
    assert.doesNotMatch(reason, /[A-Za-z]/, `the reason in the clerk's words: ${reason}`);
    assert.notEqual(reason, 'خطأ من النظام — التفاصيل في سجل البرنامج', 'a reason the clerk can act on');
    const log = term.stderr.slice(logged);
    t.diagnostic(`the clerk read «${reason}»; the log: ${log.trim()}`);
    assert.match(log, /^mervolant: تعذر الاتصال بخدمة الطباعة \(CUPS\): .* \[[A-Za-z].*\]$/m, log);
    await pressButton(term, '.swal2-cancel');
  });
});
