'use strict';
// The screens drawn by the real program at the counter's two window sizes, 1366 × 850 (the
// window's own) and 1600 × 1000: the lab sample's fields stay inside their card, and every tab
// of the settings page opens at its top, whichever tab or visit scrolled the page before. At
// 1366 × 850 with the demo's catalog: the card's clear button leaves the supplier's name whole,
// and the item list, which that catalog fills beyond its card, scrolled to its end draws no
// scrollbar over the page or the dialog that covers it (read from the window's pixels: the bar
// is a painting matter).
//
// One session on one profile per group; each size is a step of its own, in order.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { startServer } = require('../../tools/tenant-server/server.js');
const { startTerminal } = require('./harness');
const { logIn, chooseSupplier, enterDelivery, resizeWindow, startDemoShift, openSuppliersPage } = require('./steps');
const { waitDialog, confirmDialog } = require('./dialogs');
const { screenshot } = require('./screenshot');

const SIZES = [
  [1366, 850],
  [1600, 1000],
];

/* Runs in the page: each lab field's box and its input's box beside the card's inner box. */
function labBoxes() {
  const card = document.querySelector('.lab-card');
  const c = card.getBoundingClientRect();
  const s = getComputedStyle(card);
  const inner = { left: c.left + parseFloat(s.borderLeftWidth), right: c.right - parseFloat(s.borderRightWidth) };
  return [...document.querySelectorAll('#labFields .lab-field')].map((f) => {
    const b = f.getBoundingClientRect();
    const i = f.querySelector('input').getBoundingClientRect();
    return { id: f.querySelector('input').id, inside: b.left >= inner.left && b.right <= inner.right,
      inputInside: i.left >= b.left - 0.5 && i.right <= b.right + 0.5, width: Math.round(i.width) };
  });
}

/* Runs in the page: the settings body's scroll and whether the tab's first control is in view. */
function tabView(firstId) {
  const body = document.querySelector('#settingsPage .settings-body');
  const top = document.getElementById(firstId).getBoundingClientRect().top;
  const b = body.getBoundingClientRect();
  return { scrollTop: body.scrollTop, firstInView: top >= b.top && top < b.bottom };
}

const FIRST = { general: 'settingsBaseUrl', print: 'prnAutoPrint', scale: 'sclEnabled', prices: 'prcFactor' };

describe('the screens at both window sizes', { timeout: 180000 }, () => {
  let srv;
  let term;

  before(async () => {
    srv = await startServer({ port: 0, suppliers: 0, items: 0 });
    srv.fixture({
      items: [
        { id: 1, name: 'قمح بلدي', has_factor: false, unit_price: 13.75 },
        { id: 2, name: 'لبن جاموسي', has_factor: true, unit_price: 0 },
        { id: 3, name: 'ذرة صفراء', has_factor: false, unit_price: 11.5 },
      ],
      suppliers: [{ id: 601, code: '7601', name: 'رضا عبد السلام', phone: '', balance: 100 }],
      factor_price: 3.5,
    });
  });
  after(async () => {
    if (term) await term.dispose();
    if (srv) await srv.close();
  });

  for (const [width, height] of SIZES) {
    test(`${width} × ${height}: the lab sample fits its card; each settings tab opens at its top`, async () => {
      if (!term) {
        term = await startTerminal({});
        await logIn(term, srv.url);
      }
      // an earlier size that failed may have left the settings page over the screen
      if (await term.exec(`return document.getElementById('settingsPage').classList.contains('open')`)) await term.click('#settingsBackBtn');
      await resizeWindow(term, width, height);

      if (!(await term.exec(`return document.getElementById('labToggle').checked`))) await term.click('#labToggle');
      const lab = await term.exec(`return (${labBoxes})()`);
      assert.deepEqual(lab.map((f) => [f.id, f.inside, f.inputInside]),
        [['labAcid', true, true], ['labDens', true, true], ['labImp', true, true]]);
      assert.ok(lab.every((f) => f.width >= 60), `fields wide enough to type in: ${JSON.stringify(lab)}`);

      await term.click('#settingsBtn');
      await term.waitFor(() => document.getElementById('settingsPage').classList.contains('open'));
      // [tab scrolled to its end first, then what is shown]: another tab, or the page closed and opened again
      const steps = [['print', 'scale'], ['scale', 'prices'], ['scale', 'reopened'], ['prices', 'print']];
      for (const [from, next] of steps) {
        await term.click(`[data-settings-tab="${from}"]`);
        const scrolled = await term.exec(`const b = document.querySelector('#settingsPage .settings-body');
          b.scrollTop = b.scrollHeight; return b.scrollTop;`);
        // the prices tab of three items is short; the print and scale tabs scroll at both sizes
        if (from !== 'prices') assert.ok(scrolled > 0, `${from} scrolls`);
        let to = next;
        if (next === 'reopened') {
          await term.click('#settingsBackBtn');
          await term.click('#settingsBtn');
          await term.waitFor(() => document.getElementById('settingsPage').classList.contains('open'));
          to = 'general';
        } else {
          await term.click(`[data-settings-tab="${to}"]`);
        }
        const seen = await term.exec(`return (${tabView})(arguments[0])`, FIRST[to]);
        assert.deepEqual(seen, { scrollTop: 0, firstInView: true }, `${from} scrolled to ${scrolled}, then ${next}`);
      }
      await term.click('#settingsBackBtn');
    });
  }
});

/* Runs in the page: the selected supplier's name, as the lines of its text, beside the clear button. */
function nameAndClear() {
  const range = document.createRange();
  range.selectNodeContents(document.getElementById('supName'));
  const box = (r) => ({ left: r.left, right: r.right, top: r.top, bottom: r.bottom });
  const clear = document.getElementById('supClearBtn');
  return { lines: [...range.getClientRects()].map(box), clear: box(clear.getBoundingClientRect()), shown: !clear.hidden };
}

const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

// The box of the receiving screen that the demo's catalog makes scroll: the item list inside its
// card (the entry column keeps the pad and the save button in view without scrolling).
const SCROLLS = '.item-buttons';

/*
 * Runs in the page: the box `scroller` scrolled to its start, then to its end, as a clerk does to
 * reach the last items; the save button, under the entry column, stays in the window.
 */
function scrollEntry(scroller) {
  const c = document.querySelector(scroller);
  c.scrollTop = 0;
  c.scrollTop = c.scrollHeight;
  const s = document.getElementById('btnSave').getBoundingClientRect();
  return { scrolled: c.scrollTop, saveInView: s.top >= 0 && s.bottom <= innerHeight };
}

/*
 * Runs in the page: points of the strip along the edge of the box `scroller` where its scrollbar
 * is drawn (its left in right to left, its right in left to right), each with the background
 * colour the window must show there: that of the box of `boxes` on top there (hit, or under the
 * scroller's own scrollbar, which takes the hit), away from its rounded corners, its border and a
 * focus ring.
 */
function stripPoints(scroller, boxes) {
  const column = document.querySelector(scroller);
  const c = column.getBoundingClientRect();
  const first = getComputedStyle(column).direction === 'rtl' ? Math.ceil(c.left) + 1 : Math.floor(c.right) - 11;
  const focused = document.activeElement;
  const ring = focused && focused !== document.body ? focused.getBoundingClientRect() : null;
  const out = [];
  for (let x = first; x <= first + 9; x++) {
    for (let y = Math.ceil(c.top); y < c.bottom; y += 3) {
      const inside = (e) => {
        const b = e.getBoundingClientRect();
        return y >= b.top + 14 && y <= b.bottom - 14 && x >= b.left + 2 && x <= b.right - 2;
      };
      // the focus ring is drawn outside the focused element's box, where the hit is its parent
      if (ring && x >= ring.left - 4 && x <= ring.right + 4 && y >= ring.top - 4 && y <= ring.bottom + 4) continue;
      const hit = document.elementFromPoint(x + 0.5, y + 0.5);
      let box = null;
      if (hit && hit.matches(boxes)) box = hit;
      else if (hit === column) box = [...column.querySelectorAll(boxes)].find(inside) || column.closest(boxes);
      if (!box || !inside(box)) continue;
      const bg = getComputedStyle(box).backgroundColor.match(/[\d.]+/g).map(Number);
      if (bg.length === 4 && bg[3] !== 1) continue;
      out.push({ x, y, bg: bg.slice(0, 3) });
    }
  }
  return out;
}

/* How many of the strip's points on `boxes` the window shows in another colour than the box's, of how many. */
async function stripFaults(term, boxes) {
  const points = await term.exec(`return (${stripPoints})(arguments[0], arguments[1])`, SCROLLS, boxes);
  const shot = await screenshot(term);
  const off = points.filter((p) => shot.px(p.x, p.y).some((v, i) => Math.abs(v - p.bg[i]) > 8));
  return { points: points.length, off: off.length, first: off.slice(0, 3).map((p) => [p.x, p.y, shot.px(p.x, p.y)]) };
}

/* Runs in the page: points of the scrollbar strip of `scroller` where the box `cover` lies over it, away from its edges. */
function stripUnder(scroller, cover) {
  const column = document.querySelector(scroller);
  const c = column.getBoundingClientRect();
  const b = document.querySelector(cover).getBoundingClientRect();
  const first = getComputedStyle(column).direction === 'rtl' ? Math.ceil(c.left) + 1 : Math.floor(c.right) - 11;
  const out = [];
  for (let x = first; x <= first + 9; x++) {
    if (x < b.left + 2 || x > b.right - 2) continue;
    for (let y = Math.ceil(Math.max(c.top, b.top + 14)); y < Math.min(c.bottom, b.bottom - 14); y += 3) out.push({ x, y });
  }
  return out;
}

const DRAWN = 'requestAnimationFrame(() => requestAnimationFrame(arguments[arguments.length - 1]));';

/*
 * How many of the points of the scrolling box's scrollbar strip that `cover` lies over the window
 * shows otherwise after `step` than before it, of how many. For the shot before, the box's bar
 * is taken away (an overflow of its own, dropped again before the step), so that shot shows the
 * strip as it is without a bar.
 */
async function stripChanges(term, cover, step) {
  const points = await term.exec(`return (${stripUnder})(arguments[0], arguments[1])`, SCROLLS, cover);
  await term.exec('document.querySelector(arguments[0]).style.overflow = "hidden"', SCROLLS);
  await term.execAsync(DRAWN);
  const before = await screenshot(term);
  await term.exec('document.querySelector(arguments[0]).style.overflow = ""', SCROLLS);
  await step();
  await term.execAsync(DRAWN);
  const after = await screenshot(term);
  const off = points.filter((p) => after.px(p.x, p.y).some((v, i) => Math.abs(v - before.px(p.x, p.y)[i]) > 8));
  return { points: points.length, off: off.length, first: off.slice(0, 3).map((p) => [p.x, p.y, before.px(p.x, p.y), after.px(p.x, p.y)]) };
}

describe('the receiving screen at 1366 × 850 with the demo catalog', { timeout: 180000 }, () => {
  let counter;
  let term;

  before(async () => {
    // the demo's seed: 20 items (the entry column scrolls to its save button) and supplier 1004's long name
    counter = await startDemoShift(1366, 850);
    term = counter.term;
  });
  after(async () => {
    if (counter) await counter.stop();
  });

  test('the clear button leaves a long supplier name whole', async () => {
    // [supplier id, its code]: the demo's long names, on one line and on two
    for (const [id, code] of [[4, '1004'], [10, '1010']]) {
      await chooseSupplier(term, code, id, { clear: true });
      const seen = await term.exec(`return (${nameAndClear})()`);
      assert.ok(seen.shown && seen.lines.length > 0, `${code}: ${JSON.stringify(seen)}`);
      const covered = seen.lines.filter((l) => overlaps(l, seen.clear));
      assert.deepEqual(covered, [], `${code}: the clear button ${JSON.stringify(seen.clear)} over the name`);
    }
  });

  test('the scrolled item list draws no scrollbar over the page or the dialog covering it', async () => {
    await enterDelivery(term, 4, 12);
    const scroll = () => term.exec(`return (${scrollEntry})(arguments[0])`, SCROLLS);
    const first = await scroll();
    assert.ok(first.scrolled > 0 && first.saveInView, `the list scrolls, the save button in view: ${JSON.stringify(first)}`);
    // the probe sees the bar: drawn on the uncovered screen right after the scroll
    const open = await stripFaults(term, '.rcv-card');
    assert.ok(open.points > 50 && open.off > 10, `the bar on the open screen: ${JSON.stringify(open)}`);

    await term.click('#btnSave');
    await waitDialog(term, 'تم الحفظ');
    await term.waitFor(() => document.querySelector('.swal2-popup').getAnimations({ subtree: true })
      .every((a) => a.playState !== 'running' || a.effect.target.closest('.swal2-icon')), 5000);
    // scrolled again under the dialog, so the bar would be drawn now (the list lies beside the
    // dialog's box, under its shade)
    const dialog = await stripChanges(term, '.swal2-container', scroll);
    assert.ok(dialog.points > 50, `the dialog covers the strip: ${JSON.stringify(dialog)}`);
    assert.equal(dialog.off, 0, `the bar over the dialog: ${JSON.stringify(dialog)}`);
    await confirmDialog(term);

    await scroll();
    await openSuppliersPage(term);
    // scrolled again under the page, so the bar would be drawn now
    const page = await stripChanges(term, '#suppliersPage', scroll);
    assert.ok(page.points > 50, `the page covers the strip: ${JSON.stringify(page)}`);
    assert.equal(page.off, 0, `the bar over the suppliers page: ${JSON.stringify(page)}`);
    await term.click('#spBackBtn');
    // uncovered again, the column scrolls as before
    assert.ok((await scroll()).saveInView);
  });
});
