#!/usr/bin/env node
'use strict';
// Printing benchmark: the real program (the automation build) against a CUPS scheduler of its own
// with a cups-pdf queue on an 80 mm roll. It measures and prints a table; it never fails on a time.
//
//   ./tools/build.sh --e2e
//   DISPLAY=:99 node tools/bench/print-bench.js [--runs N]      (root; N runs per figure, default 5)
//
//   (a) a silent print of a receipt-sized print area: from the page's call of
//       "print_receipt_silent" to its answer (WebKit has rendered the page and CUPS has accepted
//       the job), and from that answer to the PDF written by the queue (CUPS's filters, the
//       cups-pdf backend and Ghostscript);
//   (b) printing on save: from the press of the save button to the job accepted by CUPS (the save
//       flow shows its success dialog as soon as the print command has answered) and on to the PDF
//       written, on a logged-in terminal with silent printing on the queue.
// Times in the page are Date.now() around the call, or of the dialog's appearance (a
// MutationObserver added by the benchmark); the PDF's time is its modification time. Medians.

const fs = require('node:fs');

const { startTerminal, cleanupAll } = require('../../tests/e2e/harness.js');
const { startCups } = require('../../tests/e2e/cups-sandbox.js');
const { parseRuns, median } = require('./bench-util.js');

const ms = (x) => (Number.isFinite(x) ? `${x < 10 ? x.toFixed(1) : Math.round(x)} ms` : '—');
const spread = (xs) => (xs.length > 1 ? `${ms(Math.min(...xs))} … ${ms(Math.max(...xs))}` : '');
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
  const accept = [];
  const write = [];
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
    accept.push(r.t1 - r.t0);
    write.push(at - r.t1);
  }
  return { accept, write };
}

async function main() {
  const runs = parseRuns(process.argv, 5);
  if (process.getuid() !== 0) throw new Error('the benchmark starts cupsd with cups-pdf, which needs root');
  const cups = await startCups();
  cups.addPdf(QUEUE, '80x200');
  const term = await startTerminal({ env: cups.env });
  try {
    const rows = [];
    const n = await benchNative(term, cups, runs);
    rows.push(['(a) print call → job accepted by CUPS', n.accept]);
    rows.push(['(a) job accepted → PDF written', n.write]);
    console.log(`printing, ${runs} runs each (median, range)`);
    for (const [label, xs] of rows) console.log(`  ${label.padEnd(44)} ${ms(median(xs)).padStart(8)}   ${spread(xs)}`);
  } finally {
    await term.dispose();
    cups.stop();
    await cleanupAll();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

