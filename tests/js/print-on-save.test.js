'use strict';
// Printing outside the settings tab: the stored print settings, printing a saved receipt with a
// retry or a skip, the shift report and the statement, each reading the settings afresh.
const test = require('./helpers/bounded-test');
const assert = require('node:assert/strict');

const { loadPage } = require('./helpers/page');

const KEY = 'vosk-receive-print-settings-v1';
const RECEIPT = { receipt_no: 'RC-ABC-260305-0007', supplier_name: 'مورد <b>', amount: 100, weight: 10, rate: 10 };
const windows = [];
test.after(() => windows.forEach((w) => w.close()));

/**
 * The page's core with the print module and its controller part; the host bridge answers from
 * `answers` (a value resolves, an Error or a string rejects), dialogs answer from `clerk`.
 */
function printingPage({ stored, answers = [], clerk = [] } = {}) {
  const calls = [];
  const dialogs = [];
  const w = loadPage(['js/api-store.js', 'js/app/core.js', 'js/app/dialogs.js', 'js/receipt-print.js', 'js/app/printing.js'], {
    beforeScripts(win) {
      if (stored !== undefined) win.localStorage.setItem(KEY, typeof stored === 'string' ? stored : JSON.stringify(stored));
      win.hasNativeBridge = () => true;
      win.invokeNative = (cmd, args) => {
        calls.push({ cmd, args: { ...args }, area: win.document.getElementById('voskReceivePrintArea').textContent });
        const a = answers.shift();
        return a instanceof Error || typeof a === 'string' ? Promise.reject(a) : Promise.resolve(a === undefined ? null : a);
      };
      win.print = () => calls.push({ cmd: 'dialog', area: win.document.getElementById('voskReceivePrintArea').textContent });
      win.Swal = {
        fire(opts) {
          dialogs.push(opts);
          const next = clerk.shift();
          return Promise.resolve(typeof next === 'function' ? next(win) : next || { value: true });
        },
      };
    },
  });
  windows.push(w);
  const A = w.VoskReceiveApp;
  A.swalError = (title, text) => { dialogs.push({ icon: 'error', title, text }); return Promise.resolve({ value: true }); };
  return { w, A, calls, dialogs, printer: A.capability('printer') };
}

const silent = (extra) => ({ silent_print: true, printer_name: 'Receipt80', ...extra });

test('the stored settings over the defaults: nothing stored, unreadable, old and extra keys', () => {
  const cases = [
    [undefined, { auto_print: true, silent_print: false, printer_name: '', paper_width: '80', copies: '1', show_signature: false }],
    ['{not json', { auto_print: true, font_family: 'Tajawal', margin_bottom: '4' }],
    ['null', { title: 'إيصال استلام مشتريات', subtitle: 'محطة الاستلام', footer: '' }],
    [{ show_balance: false, copies: '3', mine: 1 }, { show_prev_balance: false, show_new_balance: false, copies: '3', mine: 1, show_total: true }],
  ];
  for (const [stored, want] of cases) {
    const { A, w } = printingPage({ stored });
    const got = A.loadPrintSettings();
    for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, `${JSON.stringify(stored)}: ${k}`);
    assert.ok(!('show_balance' in got));
    // loading never writes back
    assert.equal(w.localStorage.getItem(KEY), stored === undefined ? null : typeof stored === 'string' ? stored : JSON.stringify(stored));
  }
});

test('printing on save: the dialog on a first start, nothing when it is off, silent on the chosen printer', async () => {
  let p = printingPage();
  assert.deepEqual({ ...(await p.printer.printWithRetry(RECEIPT)) }, { mode: 'dialog' });
  assert.deepEqual(p.calls.map((c) => c.cmd), ['dialog']);
  assert.ok(p.calls[0].area.includes('RC-ABC-260305-0007'));

  p = printingPage({ stored: { auto_print: false, silent_print: true, printer_name: 'Receipt80' } });
  assert.deepEqual({ ...(await p.printer.printWithRetry(RECEIPT)) }, { mode: 'off' });
  assert.equal(p.calls.length, 0);

  p = printingPage({ stored: silent({ printer_name: '' }) });
  assert.deepEqual({ ...(await p.printer.printWithRetry(RECEIPT)) }, { mode: 'dialog' });

  p = printingPage({ stored: silent({ copies: '50' }) });
  assert.deepEqual({ ...(await p.printer.printWithRetry(RECEIPT)) }, { mode: 'silent', printer: 'Receipt80' });
  assert.deepEqual(p.calls[0].args, { printer: 'Receipt80', copies: 20 });
});

test('a failed print offers retry and skip; the receipt is named as saved, and each retry reads the settings again', async () => {
  const gone = 'الطابعة «Receipt80» غير متاحة — تأكد أنها متصلة وتعمل';
  const p = printingPage({
    stored: silent(),
    answers: [gone, new Error('انتهت مهلة انتظار الطابعة'), null],
    clerk: [
      (w) => { w.localStorage.setItem(KEY, JSON.stringify(silent({ printer_name: 'Spare' }))); return { value: true }; },
      { value: true },
    ],
  });
  const r = await p.printer.printWithRetry(RECEIPT);
  assert.deepEqual({ ...r }, { mode: 'silent', printer: 'Spare' });
  assert.deepEqual(p.calls.map((c) => c.args.printer), ['Receipt80', 'Spare', 'Spare']);
  assert.equal(p.dialogs.length, 2);
  const d = p.dialogs[0];
  assert.deepEqual([d.icon, d.title, d.confirmButtonText, d.cancelButtonText, d.showCancelButton, d.reverseButtons, d.allowOutsideClick],
    ['warning', 'تم الحفظ — فشلت الطباعة', 'إعادة الطباعة', 'تخطي', true, true, false]);
  const box = p.w.document.createElement('div');
  box.innerHTML = d.html;
  assert.match(box.textContent, /RC-ABC-260305-0007/);
  assert.match(box.textContent, new RegExp(gone));
  assert.match(p.dialogs[1].html, /انتهت مهلة انتظار الطابعة/);
});

test('skipping, or closing with Escape, leaves the receipt saved and gives the failure', async () => {
  const cases = [
    [{ dismiss: 'cancel' }, 'الطابعة «P» غير متاحة — تأكد أنها متصلة وتعمل', 'الطابعة «P» غير متاحة — تأكد أنها متصلة وتعمل'],
    [{ dismiss: 'esc' }, new Error('<img src=x onerror=alert(1)>'), '<img src=x onerror=alert(1)>'],
    [{ dismiss: 'cancel' }, '', 'فشلت الطباعة'],
  ];
  for (const [answer, failure, text] of cases) {
    const p = printingPage({ stored: silent(), answers: [failure], clerk: [answer] });
    assert.deepEqual({ ...(await p.printer.printWithRetry(RECEIPT)) }, { mode: 'failed', error: text });
    const box = p.w.document.createElement('div');
    box.innerHTML = p.dialogs[0].html;
    assert.equal(box.querySelectorAll('img').length, 0, 'the failure text stays text');
  }
});

test('the shift report prints whether printing on save is on or not, with the company of the header', async () => {
  const p = printingPage({ stored: silent({ auto_print: false }), answers: [null, 'فشلت الطباعة — راجع الطابعة وأعد المحاولة'] });
  const seen = [];
  p.w.VoskReceiveShift = { zReportHtml: (shift, totals, company) => { seen.push([shift.id, totals.n, company]); return '<p>تقرير التقفيل Z-1</p>'; } };
  p.A.state.companyLabel = 'شركة النور';
  const r = await p.printer.printShiftReport({ shift: { id: 's1' }, totals: { n: 3 } });
  assert.deepEqual({ ...r }, { mode: 'silent', printer: 'Receipt80' });
  assert.deepEqual(seen, [['s1', 3, 'شركة النور']]);
  assert.equal(p.calls[0].area, 'تقرير التقفيل Z-1');
  // a failure is the caller's to show
  await assert.rejects(p.printer.printShiftReport({ shift: { id: 's2' }, totals: { n: 0 } }), (e) => e === 'فشلت الطباعة — راجع الطابعة وأعد المحاولة');
});

test('a statement prints with the stored settings and shows its own failure', async () => {
  const p = printingPage({ stored: silent({ auto_print: false }), answers: [null, 'انتهت مهلة انتظار الطابعة'] });
  assert.equal(p.printer.printHtml('<p>كشف حساب</p>'), undefined);
  p.printer.printHtml('<p>كشف آخر</p>');
  const deadline = Date.now() + 2000;
  while (!p.dialogs.length && Date.now() < deadline) await new Promise((r) => setTimeout(r, 10));
  assert.deepEqual(p.calls.map((c) => c.area), ['كشف حساب', 'كشف آخر']);
  assert.deepEqual(p.dialogs, [{ icon: 'error', title: 'فشلت الطباعة', text: 'انتهت مهلة انتظار الطابعة' }]);
});
