'use strict';
// Every dialog, screen and page text readable in both themes, on the real program as the engine
// styles it: each text (buttons, fields and the dialog icons' glyphs included) against the colour
// under it meets 4.5:1, or 3:1 when large. The dialogs of a day's work (the save's message, today's
// purchases, the supplier's 10-day summary, closing and opening the shift, a new supplier), today's
// log under the supplier card, the receiving screen with an entry (an item of each kind, the
// supplier pad open) under the top bar (the shift open and closed), every tab of the settings page,
// and the suppliers page with a statement open, and with one whose last receipt the server
// refused to take (a row not yet uploaded).
//
// One session on one profile; each theme is a step of its own, in order.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { enterDelivery, saveDelivery, startDemoShift, openSuppliersPage, chipShift } = require('./steps');
const { waitDialog, confirmDialog, pressButton } = require('./dialogs');
const { lowContrast } = require('./contrast');

const POPUP = '.swal2-popup';

/* Presses the dialog's cancel button and waits until no dialog is left. */
async function cancelDialog(term) {
  await pressButton(term, '.swal2-cancel');
  await term.waitFor(() => !VoskReceiveApp.isDialogOpen() && !document.querySelector('.swal2-container'), 5000);
}

describe('every dialog and panel readable in both themes', { timeout: 300000 }, () => {
  let counter;
  let term;

  before(async () => {
    counter = await startDemoShift(1366, 850);
    term = counter.term;
  });
  after(async () => {
    if (counter) await counter.stop();
  });

  for (const theme of ['dark', 'classic']) {
    test(`the ${theme} theme`, async () => {
      // an earlier theme that failed may have left a dialog or the suppliers page open
      await term.exec(`if (window.Swal && Swal.isVisible()) Swal.close();
        if (document.getElementById('suppliersPage').classList.contains('open')) document.getElementById('spBackBtn').click();`);
      await term.waitFor(() => !document.querySelector('.swal2-container'), 5000);
      if (!(await term.exec('return document.body.classList.contains(arguments[0])', `theme-${theme}`))) await term.click('#themeToggle');

      // [what, how it opens, what is looked at, how it ends]
      const cases = [
        ['the save\'s message', async () => {
          await enterDelivery(term, 4, 25);
          await term.click('#btnSave');
          await waitDialog(term, 'تم الحفظ');
        }, POPUP, confirmDialog],
        ["today's log", async () => {}, '.log-card', async () => {}],
        ["today's purchases", async () => {
          await term.click('#seeMoreBtn');
          await waitDialog(term, 'مشتريات اليوم');
        }, POPUP, confirmDialog],
        ['the 10-day summary', async () => {
          await term.click('#openSummary');
          await waitDialog(term, 'ملخص آخر 10 أيام');
        }, POPUP, confirmDialog],
        ['closing the shift', async () => {
          await term.click('#hdrUserShift');
          await waitDialog(term, 'تقفيل الوردية');
        }, POPUP, async () => {
          await confirmDialog(term);
          await term.waitFor(`!(${chipShift})()`, 10000);
        }],
        ['the top bar, the shift closed', async () => {}, '.topbar', async () => {}],
        ['opening the shift', async () => {
          await term.waitFor(() => !VoskReceiveApp.isDialogOpen() && !document.querySelector('.swal2-container'), 10000);
          await term.click('#hdrUserShift');
          await waitDialog(term, 'فتح وردية');
        }, POPUP, async () => {
          await confirmDialog(term);
          await term.waitFor(chipShift, 10000);
        }],
        ['the suppliers page with a statement', async () => {
          await term.waitFor(() => !VoskReceiveApp.isDialogOpen() && !document.querySelector('.swal2-container'), 10000);
          await openSuppliersPage(term);
          await term.click('#spList tr[data-idx="3"] td:nth-child(3)');
          await term.waitFor(() => document.querySelectorAll('#spStatement .sp-table tbody tr:not(:has(.sp-empty))').length > 0 &&
            !document.getElementById('spLoadBtn').disabled, 10000);
        }, '#suppliersPage .sp-body', async () => {}],
        ['a new supplier', async () => {
          await term.click('#spNewBtn');
          await waitDialog(term, 'مورد جديد');
          await term.type('#nsName', 'مورد للتجربة');
        }, POPUP, async () => {
          await cancelDialog(term);
          await term.click('#spBackBtn');
        }],
        ['the receiving screen with an entry, under the top bar', async () => {
          await enterDelivery(term, 4, 12);
        }, '.topbar, #appMain', async () => {}],
        ['the supplier pad', async () => {
          await term.click('#supplierPadBtn');
          await term.waitFor(() => !document.getElementById('supplierPad').hidden, 5000);
        }, '#supplierPad', async () => {
          await term.click('#supplierPadClose');
        }],
        ['the receiving screen, an item priced by factor', async () => {
          await term.click(`#itemButtons button[data-idx="${await term.exec('return VoskReceiveApp.state.items.findIndex((i) => i.hasFactor)')}"]`);
          await term.click('#factorPresets button');
        }, '#appMain', async () => {}],
        ...['general', 'print', 'scale', 'prices'].map((tab) => [`the settings page, its tab ${tab}`, async () => {
          await term.click('#settingsBtn');
          await term.waitFor(() => document.getElementById('settingsPage').classList.contains('open'), 5000);
          await term.click(`.settings-tab[data-settings-tab="${tab}"]`);
          await term.waitFor((t) => document.querySelector(`.settings-tab[data-settings-tab="${t}"]`).classList.contains('active') &&
            document.querySelector('.settings-panel.active').children.length > 0, 5000, tab);
        }, '#settingsPage', async () => {
          await term.click('#settingsBackBtn');
          await term.waitFor(() => !document.getElementById('settingsPage').classList.contains('open'), 5000);
        }]),
        ['the suppliers page, a statement with receipts not yet uploaded', async () => {
          counter.srv.fault({ path: '/sync/push', kind: 'status500', times: 1000 });
          await saveDelivery(term, 4, 3);
          await openSuppliersPage(term);
          await term.clear('#spSearch');
          await term.type('#spSearch', '1004');
          const idx = await term.waitFor((code) => {
            const tr = [...document.querySelectorAll('#spList tr[data-idx]')].find((r) => r.cells[1].textContent.trim() === code);
            return tr && tr.dataset.idx;
          }, 5000, '1004');
          await term.click(`#spList tr[data-idx="${idx}"] td:nth-child(3)`);
          await term.waitFor(() => document.querySelectorAll('#spStatement .sp-table tbody tr.is-pending').length > 0 &&
            !document.getElementById('spLoadBtn').disabled, 10000);
        }, '#suppliersPage', async () => {
          // the list as the next theme's cases find it
          await term.clear('#spSearch');
          await term.click('#spBackBtn');
          counter.srv.clearFaults();
        }],
      ];
      const low = [];
      for (const [what, open, root, close] of cases) {
        await open();
        const seen = await lowContrast(term, root);
        assert.ok(seen.all >= 3, `${theme}, ${what}: texts found (${seen.all})`);
        for (const l of seen.low) low.push({ what, ...l });
        await close(term);
      }
      assert.deepEqual(low, [], `${theme}: texts below their contrast`);
    });
  }
});
