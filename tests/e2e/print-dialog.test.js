'use strict';
// The print dialog, silent printing off, end to end in the build that opens it. The build the
// driver controls never opens one (WebKit leaves window.print() to nobody on a page under
// automation), so the driven build prepares the counter — a shift, a receipt at font 40 on 80 mm
// saved, printing set to the dialog — and learns where the clerk's clicks go; then the plain
// build (build/mervolant, the one a counter runs) starts on the same profile and is worked as a
// clerk works it, with the X server's own pointer and keys (XTEST): ⚙, the print tab, "reprint
// the last receipt". The GTK print dialog opens on the scheduler's default printer; Return prints
// the receipt whole to its last line, Escape prints nothing, and the next print opens the dialog
// again. A dialog that the clerk keeps open holds the page for as long as it is open: the page is
// not ended as one that does not answer, and Print still prints.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const { ROOT, MAIN_TITLE, makeTempDir, spawnTerminal, waitUntil, sleep } = require('./harness');
const { canRunCupsd, assertWhole } = require('./cups-sandbox');
const { waitDialog, confirmDialog } = require('./dialogs');
const { enterDelivery, PRINTING, startPrintingCounter } = require('./steps');

const { queue: QUEUE, settingsKey: SETTINGS_KEY, supplier: SUPPLIER } = PRINTING;
const PLAIN = process.env.MERVOLANT_E2E_PLAIN_BINARY || path.join(ROOT, 'build', 'mervolant');
const XTEST_SOURCE = path.join(__dirname, 'xwin', 'xtest.c');
const LAST = 'END-DIALOG';
const WEB_PROCESS = 'WebKitWebProces'; // the kernel keeps 15 characters of a command name
const HELD_MS = 20000; // longer than a page that does not answer is given
const money = (n) => n.toLocaleString('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

/* The XTEST helper, compiled here; null with why when it cannot be. */
function buildXtest() {
  const out = path.join(makeTempDir('xtest'), 'xtest');
  const r = spawnSync(process.env.CC || 'gcc', ['-O1', '-o', out, XTEST_SOURCE, '-lXtst', '-lX11'], { encoding: 'utf8', timeout: 60000 });
  return r.status === 0 ? { path: out } : { why: `cannot build ${XTEST_SOURCE} (needs libxtst-dev): ${r.error ? r.error.message : r.stderr}` };
}

function skipReason() {
  if (!canRunCupsd()) return 'needs root, cupsd, cups-pdf and poppler-utils';
  if (!fs.existsSync(PLAIN)) return `needs the plain build at ${PLAIN} (tools/build.sh builds it)`;
  return false;
}
const skip = skipReason();

describe('the print dialog, silent printing off, in the build that opens it', { skip, timeout: 300000 }, () => {
  let counter;
  let plain;
  let xtest;
  let receipt;
  // Where the clerk clicks, and what the screen shows there once the click before has done its work.
  const spots = {};

  const xt = (env, ...args) => {
    const r = spawnSync(xtest, args.map(String), { env: { ...process.env, DISPLAY: env.DISPLAY }, encoding: 'utf8', timeout: 10000 });
    if (r.status !== 0) throw new Error(`xtest ${args.join(' ')} failed: ${r.stderr || r.error}`);
    return r.stdout.trim();
  };
  const look = (env, s) => xt(env, 'look', s.x, s.y, s.w, s.h);
  const centre = (s) => [Math.round(s.x + s.w / 2), Math.round(s.y + s.h / 2)];

  // Where a window of the terminal sits on the screen.
  const origin = (term, win) => xt(term.env, 'where', win.id).split(' ').slice(0, 2).map(Number);
  // A box in the window placed on the screen at the window's place.
  const placed = (box, [x, y]) => ({ ...box, x: box.x + x, y: box.y + y });

  // The element's box in the window (inside its edge, clear of focus rings) and what it shows.
  const spot = async (term, selector) => {
    await term.execAsync('requestAnimationFrame(() => requestAnimationFrame(arguments[arguments.length - 1]));');
    const box = await term.exec(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
      return { x: Math.round(r.left) + 2, y: Math.round(r.top) + 2, w: Math.round(r.width) - 4, h: Math.round(r.height) - 4 };`, selector);
    const onScreen = placed(box, origin(term, term.windows()[0]));
    // the same picture twice: whatever moved has settled
    box.shows = await waitUntil(async () => {
      const a = look(term.env, onScreen);
      await sleep(300);
      return a === look(term.env, onScreen) ? a : null;
    }, { timeoutMs: 10000, what: `${selector} to settle on the screen` });
    return box;
  };
  // What the element's box shows now, the window where it is.
  const showsNow = (term, box) => look(term.env, placed(box, origin(term, term.windows()[0])));

  let profile;

  before(async () => {
    const built = buildXtest();
    if (!built.path) throw new Error(built.why);
    xtest = built.path;
    counter = await startPrintingCounter();
    const { cups, term } = counter;
    profile = term.profile;
    // the pointer off the window: nothing the pictures hold is under it
    xt(term.env, 'move', 1590, 990);
    // the printer the dialog offers first
    const d = cups.client('lpadmin', ['-d', QUEUE]);
    assert.equal(d.status, 0, d.stderr);
    await term.exec('localStorage.setItem(arguments[0], JSON.stringify(arguments[1])); return true;', SETTINGS_KEY,
      { silent_print: false, printer_name: '', copies: '1', paper_width: '80', font_size: '40', footer: `آخر سطر ${LAST}`, show_signature: true });
    await enterDelivery(term, SUPPLIER.id, '120', SUPPLIER.code);
    await term.click('#btnSave');
    await waitDialog(term, 'تم الحفظ', 20000);
    await confirmDialog(term);
    receipt = JSON.parse(await term.localStorage('vosk-receive-last-receipt-v1'));

    // The clerk's way to the reprint, and the screen at each step on the way.
    await term.waitFor(() => !document.querySelector('.swal2-container'), 5000);
    spots.gear = await spot(term, '#settingsBtn');
    await term.click('#settingsBtn');
    await term.waitFor(() => document.getElementById('settingsPage').classList.contains('open'));
    spots.tab = await spot(term, '[data-settings-tab="print"]');
    await term.click('[data-settings-tab="print"]');
    await term.waitFor(() => /^تم العثور على/.test(document.getElementById('prnPrintersHint').textContent), 10000);
    spots.reprint = await spot(term, '#prnReprintLast');
    // what the same places show one step earlier differs, so that each step is seen to be done
    await term.click('[data-settings-tab="general"]');
    await sleep(500);
    assert.notEqual(showsNow(term, spots.reprint), spots.reprint.shows, 'the print tab is told from the general one');
    await term.click('#settingsBackBtn');
    await term.waitFor(() => !document.getElementById('settingsPage').classList.contains('open'));
    await sleep(500);
    assert.notEqual(showsNow(term, spots.tab), spots.tab.shows, 'the settings page is told from the receiving screen');
    assert.equal(await term.close(), 0);
    counter.term = null;
  });
  after(async () => {
    if (plain) await plain.dispose();
    if (counter) await counter.stop();
  });

  test('Return prints the receipt whole on the printer the dialog offers, also after 20 s; Escape prints nothing, and the dialog opens again', async () => {
    const { cups, srv } = counter;
    const asked = srv.requests().length;
    plain = spawnTerminal({ binary: PLAIN, profile, env: cups.env });
    const win = await plain.waitWindow((w) => w.title === MAIN_TITLE, 20000);
    const at = origin(plain, win);
    const shows = (s, what) => waitUntil(() => look(plain.env, placed(s, at)) === s.shows, { timeoutMs: 20000, intervalMs: 200, what });
    const click = (s) => xt(plain.env, 'click', ...centre(placed(s, at)));
    // the page is up once it has called the server and its receiving screen is drawn
    await waitUntil(() => srv.requests().length > asked, { timeoutMs: 30000, what: 'the plain build to call the server' });
    await shows(spots.gear, 'the receiving screen');
    click(spots.gear);
    await shows(spots.tab, 'the settings page');
    click(spots.tab);
    await shows(spots.reprint, 'the print tab');

    const page = plain.helperPids(WEB_PROCESS);
    assert.equal(page.length, 1, 'one page process');
    const cases = [
      // the key pressed in the dialog, whether it prints, how long the clerk keeps the dialog open
      // before (past the bound within which a page that does not answer is ended)
      ['Escape', false, 0],
      ['Return', true, 0],
      ['Return', true, HELD_MS],
    ];
    for (const [key, prints, heldMs] of cases) {
      const before = cups.lastJobId(QUEUE);
      click(spots.reprint);
      const dialog = await waitUntil(() => plain.windows().find((w) => w.id !== win.id), { timeoutMs: 20000, what: 'the print dialog' });
      const [x, y, size] = xt(plain.env, 'where', dialog.id).split(' ');
      const [w, h] = size.split('x').map(Number);
      xt(plain.env, 'move', Number(x) + Math.round(w / 2), Number(y) + Math.round(h / 2));
      // the dialog has found the printers once its picture holds still
      const box = { x: Number(x), y: Number(y), w, h };
      await waitUntil(async () => {
        const a = look(plain.env, box);
        await sleep(1000);
        return a === look(plain.env, box);
      }, { timeoutMs: 20000, what: 'the print dialog to settle' });
      if (heldMs) {
        await sleep(heldMs);
        assert.ok(plain.windows().some((o) => o.id === dialog.id),
          `the dialog still open after ${heldMs} ms: ${JSON.stringify(plain.windows())}\n${plain.stderr.slice(-1500)}`);
      }
      xt(plain.env, 'key', key);
      await waitUntil(() => !plain.windows().some((o) => o.id === dialog.id), { timeoutMs: 20000, what: `the dialog to close on ${key}` });
      if (prints) {
        const job = await cups.waitJob(QUEUE, (j) => j.id > before);
        const pages = assertWhole(cups, job, [receipt.receipt_no, money(receipt.amount), money(receipt.prev_balance),
          money(receipt.new_balance), `آخر سطر ${LAST}`, 'توقيع المستلم'], `the dialog's print`);
        assert.ok(Math.abs(pages[0].widthMm - 80) < 1, `on the 80 mm roll the printer has: ${pages[0].widthMm} mm`);
      } else {
        await sleep(3000);
        assert.equal(cups.lastJobId(QUEUE), before, `${key}: nothing printed`);
        assert.deepEqual(cups.activeJobs(QUEUE), [], `${key}: nothing queued`);
      }
      // the tab is as it was: its buttons answer again
      await shows(spots.reprint, `the print tab after ${key}`);
      // the dialog held the page, which was not taken for hung
      assert.deepEqual(plain.helperPids(WEB_PROCESS), page, `${key} after ${heldMs} ms: the same page process`);
      assert.doesNotMatch(plain.stderr, /has not answered/, `${key} after ${heldMs} ms`);
    }
    assert.equal(await plain.close(), 0);
    plain = null;
  });
});
