'use strict';
// A CUPS scheduler of the test's own for the real terminal (tests/support/cups-sandbox.sh): its
// socket goes to the terminal as CUPS_SERVER, its cups-pdf queues write PDFs into its folder, and
// it is stopped and removed when the test file ends.
//
//   const cups = await startCups();            // {env, addPdf, jobs, waitJob, pdfText, pdfPages, ...}
//   cups.addPdf('Receipt80', '80x200');         // a queue whose default paper is an 80 mm roll
//   const job = await cups.waitJob('Receipt80', (j) => j.id > before);   // {id, copies, pdf}
//   cups.pdfText(cups.jobDocument(job.id));   // the text of what the terminal sent
//   cups.pdfRawText(file); cups.pdfPages(file); // the text in drawing order; every page's words
//   assertWhole(cups, job, ['RC-…', '2,100.00'], 'receipt'); // every page written, every text on one, no word off the paper
//   cups.addBroken('Broken');                   // a queue whose backend fails every job
//   cups.pause(); … cups.resume();              // the scheduler stopped (SIGSTOP) and let go on
// The written PDF went through the driver's PostScript detour, which loses the text mapping of
// some glyphs; read the text from the document the scheduler accepted, the paper and pages from
// the written PDF.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { waitUntil } = require('./harness');

const SCRIPT = path.resolve(__dirname, '../support/cups-sandbox.sh');
const live = new Set();

function canRunCupsd() {
  return process.getuid && process.getuid() === 0 && fs.existsSync('/usr/sbin/cupsd') &&
    fs.existsSync('/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd') && spawnSync('which', ['pdftotext']).status === 0;
}

function run(args, what) {
  const r = spawnSync(SCRIPT, args, { encoding: 'utf8', timeout: 30000 });
  if (r.status !== 0) throw new Error(`${what} failed: ${r.stderr || r.error}`);
  return r.stdout;
}

function tool(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', timeout: 20000 });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')} failed: ${r.stderr}`);
  return r.stdout;
}

class Cups {
  constructor(dir) {
    this.dir = dir;
    this.socket = path.join(dir, 'cups.sock');
    this.home = path.join(dir, 'home'); // the user's lpoptions (instances) live under it
    this.env = { CUPS_SERVER: this.socket, HOME: this.home };
  }
  addPdf(queue, paper) {
    run(['add-pdf', this.dir, queue, ...(paper ? [paper] : [])], `adding queue ${queue}`);
  }
  addBroken(queue) {
    run(['add-broken', this.dir, queue], `adding queue ${queue}`);
  }
  /** Stops this sandbox's own cupsd where it stands: its socket still takes connections, nothing answers. */
  pause() {
    process.kill(this.pid(), 'SIGSTOP');
    this.paused = true;
  }
  resume() {
    if (!this.paused) return;
    process.kill(this.pid(), 'SIGCONT');
    this.paused = false;
  }
  pid() {
    return Number(fs.readFileSync(path.join(this.dir, 'cupsd.pid'), 'utf8'));
  }
  /** Ids of the queue's jobs that have not ended (pending, held, printing or stopped). */
  activeJobs(queue) {
    const r = this.client('lpstat', ['-W', 'not-completed', '-o', queue]);
    if (r.status !== 0) throw new Error(`lpstat failed: ${r.stderr}`);
    return r.stdout.split('\n').filter(Boolean).map((line) => line.split(/\s+/)[0]);
  }
  client(cmd, args) {
    return spawnSync(cmd, args, { encoding: 'utf8', env: { ...process.env, ...this.env }, timeout: 20000 });
  }
  /** Finished jobs of a queue: {id, copies, pdf (path or null)}, by the scheduler's page log and the PDF folder. */
  jobs(queue) {
    let log = '';
    try { log = fs.readFileSync(path.join(this.dir, 'log', 'page_log'), 'utf8'); } catch { /* none yet */ }
    const folder = path.join(this.dir, 'pdf', queue);
    const files = fs.existsSync(folder) ? fs.readdirSync(folder) : [];
    const out = [];
    for (const line of log.split('\n')) {
      const [id, copies, printer] = line.trim().split(/\s+/);
      if (printer !== queue) continue;
      const file = files.find((f) => new RegExp(`job_${id}\\.pdf$`).test(f));
      out.push({ id: Number(id), copies: Number(copies), pdf: file ? path.join(folder, file) : null });
    }
    return out;
  }
  /** The first finished job of the queue that `accept` takes, once its PDF is written. */
  waitJob(queue, accept = () => true, timeoutMs = 30000) {
    return waitUntil(() => this.jobs(queue).find((j) => j.pdf && fs.statSync(j.pdf).size > 0 && accept(j)),
      { timeoutMs, what: `a printed job on ${queue}` });
  }
  /** The document as the terminal handed it to the scheduler (kept in the spool). */
  jobDocument(id) {
    return path.join(this.dir, 'spool', `d${String(id).padStart(5, '0')}-001`);
  }
  lastJobId(queue) {
    return this.jobs(queue).reduce((m, j) => Math.max(m, j.id), 0);
  }
  pdfText(file) { return tool('pdftotext', ['-layout', file, '-']); }
  /** The words of the first page with their boxes in mm from the top left: [{text, x0, y0, x1, y1}]. */
  pdfWords(file) {
    const html = tool('pdftotext', ['-bbox', '-f', '1', '-l', '1', file, '-']);
    const mm = (pt) => (Number(pt) * 25.4) / 72;
    return [...html.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)]
      .map((m) => ({ text: m[5].replace(/&amp;/g, '&'), x0: mm(m[1]), y0: mm(m[2]), x1: mm(m[3]), y1: mm(m[4]) }));
  }
  /** The text in the order it is drawn: a value that wraps onto lines of its own stays in one piece. */
  pdfRawText(file) { return tool('pdftotext', ['-raw', file, '-']); }
  /** Every page: [{widthMm, heightMm, words: [{text, x0, y0, x1, y1}]}], boxes in mm from the page's top left. */
  pdfPages(file) {
    const html = tool('pdftotext', ['-bbox', file, '-']);
    const mm = (pt) => (Number(pt) * 25.4) / 72;
    return [...html.matchAll(/<page width="([\d.]+)" height="([\d.]+)">([\s\S]*?)<\/page>/g)].map((p) => ({
      widthMm: mm(p[1]),
      heightMm: mm(p[2]),
      words: [...p[3].matchAll(/<word xMin="(-?[\d.]+)" yMin="(-?[\d.]+)" xMax="(-?[\d.]+)" yMax="(-?[\d.]+)">([^<]*)<\/word>/g)]
        .map((m) => ({ text: m[5].replace(/&amp;/g, '&'), x0: mm(m[1]), y0: mm(m[2]), x1: mm(m[3]), y1: mm(m[4]) })),
    }));
  }
  /** {pages, widthMm, heightMm} of the first page. */
  pdfInfo(file) {
    const info = tool('pdfinfo', [file]);
    const pages = Number((/^Pages:\s+(\d+)/m.exec(info) || [])[1]);
    const m = /^Page size:\s+([\d.]+) x ([\d.]+) pts/m.exec(info);
    const mm = (pt) => (Number(pt) * 25.4) / 72;
    return { pages, widthMm: m ? mm(m[1]) : NaN, heightMm: m ? mm(m[2]) : NaN };
  }
  stop() {
    if (!live.has(this)) return;
    live.delete(this);
    try {
      this.resume();
      run(['stop', this.dir], 'stopping the scheduler');
    } finally {
      fs.rmSync(this.dir, { recursive: true, force: true });
    }
  }
}

async function startCups({ t } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mervolant-cups-'));
  const cups = new Cups(dir);
  live.add(cups);
  if (t) t.after(() => cups.stop());
  run(['start', dir], 'starting the sandbox scheduler');
  return cups;
}

process.on('exit', () => { for (const c of [...live]) { try { c.stop(); } catch { /* best effort */ } } });

// cups-pdf's text comes back in Arabic presentation forms; NFKC gives the letters again. Without
// white space and direction marks, a value wrapped over lines of its own reads in one piece.
const squeezed = (text) => text.normalize('NFKC').replace(/[\s\u200e\u200f\u202a-\u202e\u2066-\u2069]/g, '');

/*
 * The job as cups-pdf wrote it holds every page of the document the terminal sent, each word
 * inside its page, and every text wanted: read from the document the scheduler accepted (the
 * written PDF loses the text of some glyphs on its way through PostScript). Arabic words come in
 * drawing order, right to left: a wanted text is looked for word by word. Gives the pages.
 */
function assertWhole(cups, job, wanted, what) {
  const sent = cups.jobDocument(job.id);
  const pages = cups.pdfPages(sent);
  assert.equal(cups.pdfInfo(job.pdf).pages, pages.length, `${what}: cups-pdf wrote every page`);
  const text = squeezed(cups.pdfRawText(sent));
  for (const w of wanted.flatMap((t) => t.split(/\s+/))) assert.ok(text.includes(squeezed(w)), `${what}: «${w}» on the paper in\n${text}`);
  pages.forEach((p, i) => {
    const off = p.words.filter((w) => w.x0 < -0.5 || w.x1 > p.widthMm + 0.5);
    assert.deepEqual(off.map((w) => w.text), [], `${what}: words off page ${i + 1} (${p.widthMm.toFixed(1)} mm wide)`);
  });
  return pages;
}

module.exports = { startCups, canRunCupsd, assertWhole };
