'use strict';
// The screens of a busy day in the windows counters have, from 1024 × 700 to the window's own
// 1366 × 850, on the real program: thirteen receipts in today's log and an entry typed. On the
// receiving screen, the suppliers page with a statement open and the dialog of today's
// purchases: no card runs over another or is cut off where nothing scrolls to it, every text
// shown is the element on top at its centre, the suppliers list keeps 120 px for the names,
// the dialog stays inside the window with its button in view however far its list is scrolled,
// and the text of a box that scrolls keeps clear of the side where the engine draws the
// scrollbar over it (the left in right-to-left).
//
// In the windows from 1024 × 700 to 1920 × 1080, with the entry column at its top: the three
// columns side by side, the save and clear buttons in view (and from 1366 × 768 up the supplier
// search, the item buttons, the weight and the cash field too), today's log reaching its last
// receipt when it holds more than its card shows, the statement's dates, receipt numbers and
// amounts each on one line, and every supplier's name in the list whole.
//
// With a catalog of a dozen items, a supplier and an item chosen, and nothing scrolled: the
// weight's number, the twelve pad keys and the save and clear buttons inside the window, each the
// element on top at its centre (from 1366 × 768 up the first two rows of item buttons and the cash
// field too), whichever kind of item is chosen.
//
// One session on one profile for each part; each size is a step of its own, in order.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { enterDelivery, resizeWindow, startDemoShift, openSuppliersPage, chooseSupplier } = require('./steps');
const { waitDialog, confirmDialog } = require('./dialogs');

const SIZES = [
  [1024, 700],
  [1280, 720],
  [1366, 720],
  [1366, 850],
];
const RECEIPTS = 13;
// the width of the engine's overlay scrollbar while the pointer is on it
const BAR = 13;
const NAME_ROOM = 120;

/*
 * Runs in the page: what is wrong with the layout of `layer` (a selector) as drawn now.
 * - overlaps: cards (`cards`) whose shown parts run over each other, [a, b, px high];
 * - cut: cards that reach beyond a box that clips them without scrolling to them;
 * - covered: texts whose centre is shown but another element is on top there;
 * - nearBar: texts of a box that scrolls, closer than `bar` px to the side of its scrollbar;
 * - texts: how many texts were looked at.
 */
function layoutFaults(layer, cards, bar) {
  const root = document.querySelector(layer);
  const name = (e) => (e.id ? '#' + e.id : e.tagName.toLowerCase() + '.' + [...e.classList].join('.'));
  const scrolls = (v) => v === 'auto' || v === 'scroll';
  const padBox = (e) => {
    const r = e.getBoundingClientRect();
    const s = getComputedStyle(e);
    return { left: r.left + parseFloat(s.borderLeftWidth), right: r.right - parseFloat(s.borderRightWidth),
      top: r.top + parseFloat(s.borderTopWidth), bottom: r.bottom - parseFloat(s.borderBottomWidth) };
  };
  const cut = (a, b) => ({ left: Math.max(a.left, b.left), right: Math.min(a.right, b.right),
    top: Math.max(a.top, b.top), bottom: Math.min(a.bottom, b.bottom) });
  // the part of a box that its clipping ancestors and the window let show
  const shown = (e, box) => {
    let r = box || e.getBoundingClientRect();
    for (let a = box ? e : e.parentElement; a; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX !== 'visible' || s.overflowY !== 'visible') r = cut(r, padBox(a));
    }
    return cut(r, { left: 0, top: 0, right: innerWidth, bottom: innerHeight });
  };
  const out = { overlaps: [], cut: [], covered: [], nearBar: [], texts: 0 };

  const list = [...root.querySelectorAll(cards)].filter((e) => e.getClientRects().length > 0);
  for (const c of list) {
    const r = c.getBoundingClientRect();
    // up to the first box that scrolls to it on each axis, whatever clips it must hold it whole
    let x = true;
    let y = true;
    for (let a = c.parentElement; a && (x || y); a = a.parentElement) {
      const s = getComputedStyle(a);
      const p = padBox(a);
      if (x && s.overflowX !== 'visible' && !scrolls(s.overflowX) && (r.left < p.left - 1 || r.right > p.right + 1)) out.cut.push([name(c), 'x', name(a)]);
      if (y && s.overflowY !== 'visible' && !scrolls(s.overflowY) && (r.top < p.top - 1 || r.bottom > p.bottom + 1)) out.cut.push([name(c), 'y', name(a)]);
      if (scrolls(s.overflowX)) x = false;
      if (scrolls(s.overflowY)) y = false;
    }
  }
  for (let i = 0; i < list.length; i++) {
    for (let j = i + 1; j < list.length; j++) {
      if (list[i].contains(list[j]) || list[j].contains(list[i])) continue;
      const o = cut(shown(list[i]), shown(list[j]));
      if (o.right - o.left > 1 && o.bottom - o.top > 1) out.overlaps.push([name(list[i]), name(list[j]), Math.round(o.bottom - o.top)]);
    }
  }

  const scrollers = [root, ...root.querySelectorAll('*')].filter((e) => {
    const s = getComputedStyle(e);
    return scrolls(s.overflowY) && e.scrollHeight > e.clientHeight + 1;
  });
  const walk = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let t = walk.nextNode(); t; t = walk.nextNode()) {
    const p = t.parentElement;
    if (!t.data.trim() || !p || p.closest('[hidden], script, style, select') || getComputedStyle(p).visibility !== 'visible') continue;
    const range = document.createRange();
    range.selectNodeContents(t);
    for (const b of range.getClientRects()) {
      if (b.width < 1 || b.height < 1) continue;
      const cx = (b.left + b.right) / 2;
      const cy = (b.top + b.bottom) / 2;
      const v = shown(p, b);
      if (cx < v.left || cx >= v.right || cy < v.top || cy >= v.bottom) continue;
      out.texts++;
      const text = t.data.trim().slice(0, 24);
      const hit = document.elementFromPoint(cx, cy);
      // an ancestor hit is the text's own box taking the point (a disabled control does so)
      if (!hit || !(p.contains(hit) || hit.contains(p))) out.covered.push([text, hit ? name(hit) : null]);
      for (const s of scrollers.filter((e) => e.contains(p))) {
        const edge = padBox(s);
        const gap = getComputedStyle(s).direction === 'rtl' ? b.left - edge.left : edge.right - b.right;
        if (gap < bar && b.bottom > edge.top && b.top < edge.bottom) out.nearBar.push([text, name(s), Math.round(gap)]);
      }
    }
  }
  return out;
}

/*
 * Runs in the page, with the entry column scrolled to its top: for each selector the first
 * element's box, whether it lies inside the window and whether it is what the window shows at its
 * centre; and the three columns' boxes.
 */
function inView(selectors) {
  document.querySelector('.rcv-col-entry').scrollTop = 0;
  const box = (e) => {
    const r = e.getBoundingClientRect();
    return { left: Math.round(r.left), right: Math.round(r.right), top: Math.round(r.top), bottom: Math.round(r.bottom) };
  };
  const controls = {};
  for (const sel of selectors) {
    const e = document.querySelector(sel);
    const b = e.getBoundingClientRect();
    const hit = document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2);
    controls[sel] = { ...box(e), inside: b.top >= 0 && b.left >= 0 && b.bottom <= innerHeight && b.right <= innerWidth,
      shown: !!hit && e.contains(hit) };
  }
  const columns = ['.rcv-col-supplier', '.rcv-col-entry', '.rcv-col-settle'].map((c) => box(document.querySelector(c)));
  return { controls, columns };
}

/* Runs in the page: today's log scrolled to its end; its boxes and its last receipt's, and whether that receipt is on top at its centre. */
function logToEnd() {
  const card = document.querySelector('.log-card');
  card.scrollTop = card.scrollHeight;
  const items = card.querySelectorAll('.log-item');
  const last = items[items.length - 1];
  const c = card.getBoundingClientRect();
  const b = last.getBoundingClientRect();
  const hit = document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2);
  return { items: items.length, overflows: card.scrollHeight > card.clientHeight + 1,
    lastInside: b.top >= c.top && b.bottom <= c.bottom, lastShown: !!hit && last.contains(hit) };
}

/* Runs in the page: the statement's dates, receipt numbers and amounts laid out on more than one line. */
function brokenTokens() {
  const cells = document.querySelectorAll('#spStatement .sp-table td[dir="ltr"], #spStatement .sp-table td.num, #spStatement [dir="ltr"]:not(td)');
  const out = [];
  let seen = 0;
  for (const c of cells) {
    const text = c.textContent.trim();
    if (!text || c.querySelector('[dir]')) continue;
    seen++;
    const range = document.createRange();
    range.selectNodeContents(c);
    const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
    if (lines.size > 1) out.push(text);
  }
  return { seen, broken: out };
}

/* Asserts a layout without faults, saying what and where. */
function assertLayout(seen, what) {
  assert.ok(seen.texts > 10, `${what}: texts found (${seen.texts})`);
  assert.deepEqual(seen.overlaps, [], `${what}: cards over each other`);
  assert.deepEqual(seen.cut, [], `${what}: cards cut off`);
  assert.deepEqual(seen.covered, [], `${what}: texts covered`);
  assert.deepEqual(seen.nearBar, [], `${what}: texts under the scrollbar's side`);
}

const faults = (term, layer, cards) => term.exec(`return (${layoutFaults})(arguments[0], arguments[1], arguments[2])`, layer, cards, BAR);

/* Runs in the page: the open dialog's box, its confirm button's and whether the button takes the pointer there. */
function dialogBoxes() {
  const box = (e) => {
    const r = e.getBoundingClientRect();
    return { top: Math.round(r.top), bottom: Math.round(r.bottom) };
  };
  const btn = document.querySelector('.swal2-popup .swal2-confirm');
  const b = btn.getBoundingClientRect();
  return { popup: box(document.querySelector('.swal2-popup')), button: box(btn),
    buttonHit: document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2) === btn,
    rows: document.querySelectorAll('.swal2-popup .rc-list tr').length };
}

/* Runs in the page: every box of the dialog scrolled to its end; whether its last row then shows, at its centre. */
function scrollDialogToEnd() {
  const popup = document.querySelector('.swal2-popup');
  for (const e of [popup, ...popup.querySelectorAll('*')]) e.scrollTop = e.scrollHeight;
  const cell = [...popup.querySelectorAll('.rc-list tr')].pop().cells[1];
  const r = cell.getBoundingClientRect();
  const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  return !!hit && cell.contains(hit);
}

/*
 * Runs in the page: the suppliers list's name column, header and rows, in px; how many names it
 * shows and those it cuts (wider than their cell, which clips them).
 */
function nameColumn() {
  const th = document.querySelector('.sp-list-col .sp-table th:nth-child(3)');
  const all = [...document.querySelectorAll('.sp-list-col .sp-table tbody tr td:nth-child(3)')];
  const cells = all.slice(0, 20);
  const cut = all.filter((c) => c.scrollWidth > c.clientWidth).map((c) => c.textContent);
  return { header: Math.round(th.getBoundingClientRect().width), narrowest: Math.round(Math.min(...cells.map((c) => c.clientWidth))),
    names: all.length, cut: cut.slice(0, 5), cutCount: cut.length };
}

describe('the screens from 1024 × 700 to 1920 × 1080 on a busy day', { timeout: 300000 }, () => {
  let counter;
  let term;

  before(async () => {
    // the demo's 20 items: the entry column scrolls at every size here
    counter = await startDemoShift(1366, 850);
    term = counter.term;
    // amounts of four digits and more: their first digit is the one the scrollbar would cover
    for (let i = 0; i < RECEIPTS; i++) {
      await enterDelivery(term, 1 + (i % 5), 100 + i);
      await term.click('#btnSave');
      await waitDialog(term, 'تم الحفظ');
      await confirmDialog(term);
      await term.waitFor(() => !VoskReceiveApp.state.isSaving && document.getElementById('display-weight').textContent === '0', 5000);
    }
    await enterDelivery(term, 4, 25);
  });
  after(async () => {
    if (counter) await counter.stop();
  });

  for (const [width, height] of SIZES) {
    test(`${width} × ${height}: receiving screen, today's purchases and the suppliers page`, async () => {
      // an earlier size that failed may have left a dialog or the suppliers page open
      await term.exec(`if (window.Swal && Swal.isVisible()) Swal.close();
        if (document.getElementById('suppliersPage').classList.contains('open')) document.getElementById('spBackBtn').click();`);
      await term.waitFor(() => !document.querySelector('.swal2-container'), 5000);
      await resizeWindow(term, width, height);
      const at = `${width} × ${height}`;

      assertLayout(await faults(term, '#appShell', '.topbar, .ctx, .rcv-card'), `${at} receiving screen`);

      await term.click('#seeMoreBtn');
      await waitDialog(term, 'مشتريات اليوم');
      await term.waitFor(() => document.querySelector('.swal2-popup').getAnimations({ subtree: true })
        .every((a) => a.playState !== 'running' || a.effect.target.closest('.swal2-icon')), 5000);
      const dialog = await term.exec(`return (${dialogBoxes})()`);
      assert.equal(dialog.rows, RECEIPTS);
      assert.ok(dialog.popup.top >= 0 && dialog.popup.bottom <= height, `${at}: the dialog inside the window: ${JSON.stringify(dialog)}`);
      assert.ok(dialog.buttonHit && dialog.button.top >= 0 && dialog.button.bottom <= height, `${at}: its button in view: ${JSON.stringify(dialog)}`);
      assertLayout(await faults(term, '.swal2-popup', '.swal2-popup'), `${at} today's purchases`);
      assert.ok(await term.exec(`return (${scrollDialogToEnd})()`), `${at}: the last purchase is reached`);
      const scrolled = await term.exec(`return (${dialogBoxes})()`);
      assert.ok(scrolled.buttonHit, `${at}: the button in view at the list's end: ${JSON.stringify(scrolled)}`);
      assertLayout(await faults(term, '.swal2-popup', '.swal2-popup'), `${at} today's purchases at the end`);
      await confirmDialog(term);

      await openSuppliersPage(term);
      await term.click('#spList tr[data-idx="3"] td:nth-child(3)');
      await term.waitFor(() => document.querySelectorAll('#spStatement .sp-table tbody tr:not(:has(.sp-empty))').length > 0, 10000);
      const names = await term.exec(`return (${nameColumn})()`);
      assert.ok(names.header >= NAME_ROOM && names.narrowest >= NAME_ROOM, `${at}: room for the names: ${JSON.stringify(names)}`);
      assert.ok(names.names >= 100 && names.cutCount === 0, `${at}: every name whole: ${JSON.stringify(names)}`);
      assertLayout(await faults(term, '#suppliersPage', '.settings-bar, .sp-col'), `${at} suppliers page`);
      const tokens = await term.exec(`return (${brokenTokens})()`);
      assert.ok(tokens.seen >= 10, `${at}: the statement's dates, numbers and amounts found: ${JSON.stringify(tokens)}`);
      assert.deepEqual(tokens.broken, [], `${at}: broken inside themselves`);
      await term.click('#spBackBtn');
    });
  }

  // [window, whether the search, the item buttons, the weight and the cash field are in view too]
  const WINDOWS = [
    [1024, 700, false],
    [1024, 768, false],
    [1366, 768, true],
    [1366, 850, true],
    [1920, 1080, true],
  ];
  for (const [width, height, all] of WINDOWS) {
    test(`${width} × ${height}: three columns side by side, the save button in view with the entry column at its top`, async () => {
      await term.exec(`if (window.Swal && Swal.isVisible()) Swal.close();
        if (document.getElementById('suppliersPage').classList.contains('open')) document.getElementById('spBackBtn').click();`);
      await term.waitFor(() => !document.querySelector('.swal2-container'), 5000);
      await resizeWindow(term, width, height);
      const wanted = ['#btnSave', '#btnResetEntry'];
      if (all) wanted.push('#supplierSearch', '#itemButtons .item-btn', '#slot-weight', '#cashInput');
      const seen = await term.exec(`return (${inView})(arguments[0])`, wanted);
      for (const sel of wanted) {
        assert.ok(seen.controls[sel].inside && seen.controls[sel].shown, `${width} × ${height}: ${sel} in view: ${JSON.stringify(seen.controls[sel])}`);
      }
      // right to left: supplier, entry, settlement, on one row, none over another
      const [sup, entry, settle] = seen.columns;
      assert.ok(Math.abs(sup.top - entry.top) <= 1 && Math.abs(entry.top - settle.top) <= 1, `one row: ${JSON.stringify(seen.columns)}`);
      assert.ok(sup.left >= entry.right && entry.left >= settle.right, `side by side, right to left: ${JSON.stringify(seen.columns)}`);
    });
  }

  test("1024 × 700, the lab fields open: today's log reaches its last receipt inside its card", async () => {
    await resizeWindow(term, 1024, 700);
    if (!(await term.exec("return document.getElementById('labToggle').checked"))) await term.click('#labToggle');
    const log = await term.exec(`return (${logToEnd})()`);
    assert.ok(log.items >= 3 && log.overflows, `the log holds more than its card shows: ${JSON.stringify(log)}`);
    assert.ok(log.lastInside && log.lastShown, `its last receipt in view at the end: ${JSON.stringify(log)}`);
    await term.click('#labToggle');
  });
});

/*
 * Runs in the page, as it is (nothing scrolled here): for each selector, its elements (the first
 * `rows` rows of them when given) that lie beyond the window or that another element covers at
 * their centre, with what is there; and how many were looked at.
 */
function uncovered(selectors, rows) {
  const out = { faults: [], seen: 0 };
  for (const [sel, rowCount] of selectors.map((s) => [s, rows[s]])) {
    let list = [...document.querySelectorAll(sel)];
    if (rowCount) {
      const tops = [...new Set(list.map((e) => Math.round(e.getBoundingClientRect().top)))].sort((a, b) => a - b);
      list = list.filter((e) => tops.indexOf(Math.round(e.getBoundingClientRect().top)) < rowCount);
    }
    if (list.length === 0) out.faults.push([sel, 'none']);
    for (const e of list) {
      out.seen++;
      const b = e.getBoundingClientRect();
      const what = sel + (e.dataset.k ? `[${e.dataset.k}]` : e.dataset.idx ? `[${e.dataset.idx}]` : '');
      if (b.top < 0 || b.left < 0 || b.bottom > innerHeight || b.right > innerWidth) {
        out.faults.push([what, 'beyond the window', Math.round(b.top), Math.round(b.bottom)]);
        continue;
      }
      const hit = document.elementFromPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2);
      // the element itself, or its own content (the save button's icon)
      if (!hit || hit.closest(sel) !== e) out.faults.push([what, 'covered by', hit ? hit.id || hit.className.baseVal || hit.className : null]);
    }
  }
  return out;
}

describe('the whole entry in view from 1024 × 700 to 1920 × 1080, with a dozen items', { timeout: 180000 }, () => {
  let counter;
  let term;

  before(async () => {
    counter = await startDemoShift(1366, 850, { items: 12 });
    term = counter.term;
    await chooseSupplier(term, '1004', 4);
  });
  after(async () => {
    if (counter) await counter.stop();
  });

  // [window, whether the first two rows of item buttons and the cash field are in view too]
  const COUNTER = [
    [1024, 700, false],
    [1280, 720, false],
    [1366, 768, true],
    [1366, 850, true],
    [1920, 1080, true],
  ];
  // [the item chosen, which of the catalog's items it is]
  const KINDS = [
    ['priced by the kilogram', '!i.hasFactor && i.unitPrice > 0'],
    ['priced by factor', 'i.hasFactor'],
  ];
  for (const [kind, which] of KINDS) {
    for (const [width, height, more] of COUNTER) {
      test(`${width} × ${height}, an item ${kind}: the weight, the twelve keys, save and clear${more ? ', two rows of items and the cash field' : ''} uncovered`, async () => {
        const idx = await term.exec(`return VoskReceiveApp.state.items.findIndex((i) => ${which})`);
        if (!(await term.exec('return VoskReceiveApp.state.currentItem === VoskReceiveApp.state.items[arguments[0]]', idx))) {
          await resizeWindow(term, 1366, 850);
          await term.click(`#itemButtons button[data-idx="${idx}"]`);
        }
        await resizeWindow(term, width, height);
        const wanted = ['#display-weight', '#numpad button', '#btnSave', '#btnResetEntry'];
        if (more) wanted.push('#itemButtons .item-btn', '#cashInput');
        const seen = await term.exec(`return (${uncovered})(arguments[0], arguments[1])`, wanted, { '#itemButtons .item-btn': 2 });
        assert.equal(seen.seen, 15 + (more ? 7 : 0), `the elements looked at: ${JSON.stringify(seen)}`);
        assert.deepEqual(seen.faults, []);
      });
    }
  }
});
