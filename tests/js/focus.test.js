'use strict';
// Where the focus goes after a save, with the real dialog library and the page's clock in the
// test's hands: the library hands the focus back to the save button some time after its dialog
// closed, and the supplier search must still end up with it.
const test = require('./helpers/bounded-test');
const assert = require('node:assert/strict');
const { loadPage, BODY, PAGE_SCRIPTS } = require('./helpers/page');
const { IDBFactory } = require('fake-indexeddb');
const { installFakeTimers } = require('./helpers/timers');
const { waitFor } = require('./helpers/wait');
const { SESSION, USER, ITEMS, SUPPLIERS } = require('./helpers/receiving-page');

// Printing is left out: a save here ends with its success dialog, as without a printer.
const SCRIPTS = PAGE_SCRIPTS.filter((s) => s !== 'js/app/main.js' && s !== 'js/app/printing.js');
const windows = [];
test.after(() => windows.forEach((w) => w.close()));

/*
 * The print media query as the page sees it: `matches` while a print lays the page out for paper,
 * and its change listeners told when it is laid out for the screen again.
 */
function paperLayout() {
  const listeners = new Set();
  const q = {
    matches: false,
    addEventListener: (type, fn) => { if (type === 'change') listeners.add(fn); },
    removeEventListener: (type, fn) => { if (type === 'change') listeners.delete(fn); },
    set(on) {
      q.matches = on;
      for (const fn of [...listeners]) fn({ matches: on });
    },
  };
  return q;
}

function savingPage({ paper } = {}) {
  let clock;
  const w = loadPage(SCRIPTS, {
    html: BODY,
    beforeScripts(win) {
      if (paper) {
        const own = win.matchMedia;
        win.matchMedia = (query) => (query === 'print' ? paper : own && own.call(win, query));
      }
      clock = installFakeTimers(win);
      win.indexedDB = new IDBFactory();
      win.scrollTo = () => {};
      win.localStorage.setItem('vosk-receive-session-v1', JSON.stringify(SESSION));
    },
  });
  windows.push(w);
  const A = w.VoskReceiveApp;
  A.applyAbilities({});
  A.applyPull({ items: ITEMS, suppliers: SUPPLIERS, settings: { purchase_receiving_factor_price: 14 } });
  w.VoskReceiveShift.open({ user_id: USER.id, user_name: USER.name, cash_box_id: 1, cash_box_name: 'خزنة', store_id: 2, store_name: 'مخزن', opening_cash: 0 });
  const $ = (id) => w.document.getElementById(id);
  const focused = () => (w.document.activeElement ? w.document.activeElement.id || w.document.activeElement.className : null);
  return { w, A, $, clock, focused };
}

test('after a save the supplier search keeps the focus once the dialog has handed it back', async () => {
  const { w, A, $, clock, focused } = savingPage();
  A.showApp();
  await clock.advance(1000);
  assert.equal(focused(), 'supplierSearch', 'the shell opens with the cursor in the search');

  for (const round of [1, 2]) {
    A.selectSupplier(A.state.suppliers[0]);
    A.pad('5');
    $('btnSave').focus();
    $('btnSave').click();
    // the durable write completes on the browser database's own schedule, not the page's clock
    await waitFor(() => !!w.document.querySelector('.swal2-container') || w.Swal.isVisible(), 'the success dialog');
    await clock.advance(0);
    assert.ok(w.Swal.isVisible() || w.document.querySelector('.swal2-container'), 'the success dialog shows');
    assert.equal(w.Swal.getTitle().textContent, 'تم الحفظ');
    w.Swal.clickConfirm();
    await waitFor(() => !A.state.isSaving, 'the entry cleared');
    assert.equal(focused(), 'supplierSearch', 'round ' + round + ': the search has the cursor while the dialog fades');
    let toButton = 0;
    $('btnSave').addEventListener('focus', () => { toButton++; });
    // through the library's hand-back and well past it
    await clock.advance(5000);
    assert.equal(toButton, 0, 'round ' + round + ': the hand-back does not take the cursor out of the search');
    assert.equal(w.document.querySelector('.swal2-container'), null);
    assert.equal(focused(), 'supplierSearch', 'round ' + round);
  }
  assert.equal(JSON.parse(w.localStorage.getItem('vosk-receive-outbox')).length, 2);
});

test('a dialog that opens while the last one hands the focus back keeps it', async () => {
  const { A, $, w, clock, focused } = savingPage();
  A.showApp();
  await clock.advance(1000);
  $('btnSave').focus();
  const first = A.swalSuccess('تم الحفظ', 'أول');
  await clock.advance(0);
  w.Swal.clickConfirm();
  await first;
  A.focusSupplierSearch();
  await clock.advance(50);
  A.swalError('خطأ', 'ثاني');
  await clock.advance(5000);
  assert.ok(w.document.querySelector('.swal2-container'), 'the second dialog is still open');
  assert.notEqual(focused(), 'supplierSearch');
});

test('when a dialog closes the clerk types where the work is: the field it came from, else the search', async (t) => {
  const message = (open) => async ({ A, w, clock }) => {
    const shown = open(A);
    await clock.advance(0);
    w.Swal.clickConfirm();
    await shown;
  };
  const cases = [
    {
      name: 'closing the shift from its chip (a click focuses nothing)',
      from: null,
      async run({ A, w, $, clock }) {
        A.closeShiftDialog(A.currentShift());
        await clock.advance(0);
        $('shCounted').value = '0';
        w.Swal.clickConfirm();
        await waitFor(() => !A.currentShift(), 'the shift closed');
      },
      want: 'supplierSearch',
    },
    {
      name: 'a message after a button was pressed',
      from: 'btnSave',
      run: message((A) => A.swalInfo('معلومة', 'نص')),
      want: 'supplierSearch',
    },
    {
      name: 'a message while the cash is typed',
      from: 'cashInput',
      run: message((A) => A.swalError('خطأ', 'نص')),
      want: 'cashInput',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const p = savingPage();
      p.A.showApp();
      await p.clock.advance(1000);
      if (c.from) p.$(c.from).focus();
      else p.w.document.activeElement.blur();
      await c.run(p);
      await p.clock.advance(5000);
      assert.equal(p.w.document.querySelector('.swal2-container'), null, 'the dialog is gone');
      assert.equal(p.focused(), c.want);
    });
  }
});

test('a shift report laid out for paper as its dialog closes: the search takes the cursor once the screen is back', async () => {
  const paper = paperLayout();
  const p = savingPage({ paper });
  p.A.showApp();
  await p.clock.advance(1000);
  p.w.document.activeElement.blur();
  p.A.closeShiftDialog(p.A.currentShift());
  await p.clock.advance(0);
  p.$('shCounted').value = '0';
  // the report's print lays the page out for paper while the dialog goes
  paper.set(true);
  p.w.Swal.clickConfirm();
  await waitFor(() => !p.A.currentShift(), 'the shift closed');
  await p.clock.advance(5000);
  assert.equal(p.w.document.querySelector('.swal2-container'), null, 'the dialog is gone');
  assert.notEqual(p.focused(), 'supplierSearch', 'nothing is focused while the page is laid out for paper');
  paper.set(false);
  await p.clock.advance(0);
  assert.equal(p.focused(), 'supplierSearch', 'the search once the screen is laid out again');
});
