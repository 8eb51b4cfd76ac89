#!/usr/bin/env node
'use strict';
// Printing benchmark: the real program (the automation build) against a CUPS scheduler of its own
// with a cups-pdf queue on an 80 mm roll. It measures and prints a table; it never fails on a time.
//
//   ./tools/build.sh --e2e
//   DISPLAY=:99 node tools/bench/print-bench.js [--runs N]      (root; N runs per figure, default 5)
//
//   (a) a silent print of a receipt-sized print area: from the page's call of
//       "print_receipt_silent" to its answer (WebKit has rendered the page, CUPS has run the job
//       through its filters, the cups-pdf backend and Ghostscript, and completed it), and from the
//       PDF written by the queue to that answer (how soon the terminal sees the job completed);
//   (b) printing on save: from the press of the save button to the success dialog (the save flow
//       shows it once the print command has answered), and from the PDF written to the dialog, on a
//       logged-in terminal with silent printing on the queue.
// Times in the page are Date.now() around the call, or of the dialog's appearance (a
// MutationObserver added by the benchmark); the PDF's time is its modification time. Medians.

const fs = require('node:fs');

const { startServer } = require('../tenant-server/server.js');
const { DEMO_EMAIL, DEMO_PASSWORD } = require('../tenant-server/seed.js');
const { startTerminal, KEYS } = require('../../tests/e2e/harness.js');
const { startCups } = require('../../tests/e2e/cups-sandbox.js');
const { parseRuns, median, ms, spread, runBench } = require('./bench-util.js');

const QUEUE = 'Receipt80';
const CSS = fs.readFileSync(require('node:path').join(__dirname, '../../www/css/receipt.css'), 'utf8');

async function pdfWrittenAt(cups, afterId) {
  const job = await cups.waitJob(QUEUE, (j) => j.id > afterId, 60000);
  return { job, at: fs.statSync(job.pdf).mtimeMs };
}

async function benchNative(term, cups, runs) {
  await term.exec(`const s = document.createElement('style'); s.textContent = arguments[0]; document.head.appendChild(s);
    const a = document.createElement('div'); a.id = 'voskReceivePrintArea'; a.className = 'rc-receipt'; a.dir = 'rtl';
    a.style.width = '80mm'; document.body.appendChild(a); return true;`, CSS);
  const answer = [];
  const seen = [];
  for (let i = 0; i < runs; i++) {
    const before = cups.lastJobId(QUEUE);
    await term.exec(`document.getElementById('voskReceivePrintArea').innerHTML =
      '<div class="rc-head"><div class="rc-title">إيصال استلام مشتريات</div></div><table class="rc-table"><tr><td>رقم الإيصال</td><td dir="ltr">RC-BENCH-' + arguments[0] + '</td></tr><tr class="rc-total"><td>الإجمالي</td><td>2,890.00 ج.م</td></tr></table>';
      return true;`, i);
    const r = await term.execAsync(`const done = arguments[arguments.length - 1]; const t0 = Date.now();
      window.invokeNative('print_receipt_silent', { printer: arguments[0], copies: 1 })
        .then(() => done({ t0, t1: Date.now() }), (e) => done({ error: String(e) }));`, QUEUE);
    if (r.error) throw new Error(r.error);
    const { at } = await pdfWrittenAt(cups, before);
    answer.push(r.t1 - r.t0);
    seen.push(r.t1 - at);
  }
  return { answer, seen };
}

const FIXTURE = {
  user: { id: 12, name: 'منى عبد الحميد' },
  items: [{ id: 11, name: 'ذرة صفراء', has_factor: false, unit_price: 17.5 }],
  suppliers: [{ id: 501, code: '7501', name: 'حسن عبد الفتاح الزيات', phone: '', balance: 100 }],
  factor_price: 3.15,
};

// Notes the press of the save button and the appearance of the success dialog, in page time.
const WATCH_SAVE = `
  window.__bench = { press: 0, shown: 0 };
  if (!window.__benchWatching) {
    window.__benchWatching = true;
    document.getElementById('btnSave').addEventListener('click', () => { window.__bench.press = Date.now(); }, true);
    new MutationObserver(() => {
      const t = document.querySelector('.swal2-popup .swal2-title');
      if (!window.__bench.shown && t && t.textContent === 'تم الحفظ') window.__bench.shown = Date.now();
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  }
  return true;`;

async function benchSave(cups, runs) {
  const srv = await startServer({ port: 0, suppliers: 0, items: 0 });
  srv.fixture(FIXTURE);
  const term = await startTerminal({ env: cups.env });
  try {
    await term.type('#domainInput', srv.url);
    await term.click('#domainSaveBtn');
    await term.waitFor(() => document.getElementById('gateLogin').classList.contains('open'));
    await term.type('#loginEmail', DEMO_EMAIL);
    await term.type('#loginPass', DEMO_PASSWORD + KEYS.ENTER);
    await term.waitFor(() => document.getElementById('appShell').classList.contains('ready') && !VoskReceiveApp.state.syncRunning, 20000);
    await term.click('#hdrUserShift');
    await term.waitFor(() => document.getElementById('shOpening'), 5000);
    await term.click('#shStore option[value="3"]');
    await term.click('#shBox option[value="2"]');
    await term.clear('#shOpening');
    await term.type('#shOpening', '1000');
    await term.click('.swal2-confirm');
    await term.waitFor(() => !document.querySelector('.swal2-container'), 10000);
    await term.exec(`localStorage.setItem('vosk-receive-print-settings-v1',
      JSON.stringify({ silent_print: true, printer_name: arguments[0], copies: '1' })); return true;`, QUEUE);
    const answer = [];
    const seen = [];
    for (let i = 0; i < runs; i++) {
      await term.waitFor(() => document.activeElement === document.getElementById('supplierSearch'), 5000).catch(() => {});
      await term.clear('#supplierSearch');
      await term.type('#supplierSearch', '7501');
      await term.waitFor(() => document.querySelector('#supplierSuggest.open button'), 5000);
      await term.click('#supplierSuggest button[data-id="501"]');
      await term.click('#itemButtons button[data-idx="0"]');
      for (const k of String(100 + i)) await term.click(`#numpad button[data-k="${k}"]`);
      await term.exec(WATCH_SAVE);
      const before = cups.lastJobId(QUEUE);
      await term.click('#btnSave');
      const t = await term.waitFor(() => window.__bench.shown && window.__bench, 60000);
      const { at } = await pdfWrittenAt(cups, before);
      answer.push(t.shown - t.press);
      seen.push(t.shown - at);
      await term.click('.swal2-confirm');
      await term.waitFor(() => !document.querySelector('.swal2-container') && !VoskReceiveApp.state.isSaving, 10000);
    }
    return { answer, seen };
  } finally {
    await term.dispose();
    await srv.close();
  }
}

async function main() {
  const runs = parseRuns(process.argv, 5);
  if (process.getuid() !== 0) throw new Error('the benchmark starts cupsd with cups-pdf, which needs root');
  const cups = await startCups();
  cups.addPdf(QUEUE, '80x200');
  const rows = [];
  try {
    const term = await startTerminal({ env: cups.env });
    try {
      const n = await benchNative(term, cups, runs);
      rows.push(['(a) print call → answer (job completed)', n.answer]);
      rows.push(['(a) PDF written → answer', n.seen]);
    } finally {
      await term.dispose();
    }
    const s = await benchSave(cups, runs);
    rows.push(['(b) save click → success dialog', s.answer]);
    rows.push(['(b) PDF written → success dialog', s.seen]);
    console.log(`printing, ${runs} runs each (median, range)`);
    for (const [label, xs] of rows) console.log(`  ${label.padEnd(44)} ${ms(median(xs)).padStart(8)}   ${spread(xs)}`);
  } finally {
    cups.stop();
  }
}

runBench(main);

