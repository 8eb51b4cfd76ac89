'use strict';
// A night shift on the real program: with a receipt of the evening on the screen, the page's
// clock runs past local midnight (Cairo). Without a save or a synchronisation, the day's figures,
// today's log and the next receipt number then belong to the new day, and the next save takes
// the number that was shown.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { startServer } = require('../../tools/tenant-server/server.js');
const { startTerminal } = require('./harness');
const { waitDialog, confirmDialog } = require('./dialogs');
const { logIn, openShift, enterDelivery } = require('./steps');

const USER = { id: 21, name: 'سامي' };
const ITEM = { id: 31, name: 'قمح بلدي', has_factor: false, unit_price: 17.5 };
const SUPPLIER = { id: 601, code: '8601', name: 'حسن الدمياطي', phone: '', balance: 0 };
const CASH_BOX = { id: 2, name: 'صندوق الاستلام' };
const STORE = { id: 3, name: 'مخزن الحبوب' };

/* Saves the delivery on the screen and confirms; gives the history row. */
async function save(term) {
  await term.click('#btnSave');
  await waitDialog(term, 'تم الحفظ');
  await confirmDialog(term);
  await term.waitFor(() => !VoskReceiveApp.state.isSaving && document.getElementById('display-weight').textContent === '0', 5000);
  return term.exec('return VoskReceiveHistory.load()[0]');
}

const screen = (term) => term.exec(`return {
  header: document.getElementById('hdrDateTime').textContent,
  today: document.getElementById('ctxToday').textContent,
  log: document.getElementById('shiftLog').innerText.trim(),
  next: document.getElementById('receiptNo').textContent };`);

describe('a night shift across midnight', { timeout: 120000 }, () => {
  let srv;
  let term;

  before(async () => {
    srv = await startServer({ port: 0, suppliers: 0, items: 0 });
    srv.fixture({ user: USER, items: [ITEM], suppliers: [SUPPLIER], cash_boxes: [CASH_BOX], stores: [STORE] });
  });
  after(async () => {
    if (term) await term.dispose();
    if (srv) await srv.close();
  });

  test('the day\'s panels and the next receipt number follow midnight without a save or a sync', async () => {
    term = await startTerminal({ env: { TZ: 'Africa/Cairo' } });
    await logIn(term, srv.url);
    await openShift(term, { store: STORE.id, box: CASH_BOX.id, opening: 0 });
    // the page's clock: today at 23:59:35 (local, as the page reads the machine's zone), running on from there
    await term.exec(`const Real = Date;
      const at = VoskReceiveFormat.dayStart(1, Real.now()) - 25000;
      const shift = at - Real.now();
      window.Date = class extends Real {
        constructor(...a) { if (a.length) super(...a); else super(Real.now() + shift); }
        static now() { return Real.now() + shift; }
      };`);
    await enterDelivery(term, SUPPLIER.id, '10', SUPPLIER.code);
    const evening = await save(term); // 175.00
    const before = await screen(term);
    const [, tag, day, seq] = /^RC-(\w+)-(\d{6})-(\d{4})$/.exec(evening.receipt_no);
    const tomorrow = await term.exec('return VoskReceiveFormat.localDay(VoskReceiveFormat.dayStart(1)).slice(2).replace(/-/g, "")');

    // the header's clock shows the new date at its next tick, at most 15 s after midnight
    const dateOf = (header) => header.split(' · ')[0];
    await term.waitFor(`document.getElementById('hdrDateTime').textContent.split(' · ')[0] !== ${JSON.stringify(dateOf(before.header))}`, 60000);
    const after = await screen(term);
    await enterDelivery(term, SUPPLIER.id, '2', SUPPLIER.code);
    const night = await save(term); // 35.00
    const last = await screen(term);

    assert.equal(before.today, '1 · 175.00');
    assert.match(before.log, /175\.00/);
    assert.equal(before.next, `#RC-${tag}-${day}-${String(Number(seq) + 1).padStart(4, '0')}`);
    assert.deepEqual({ today: after.today, log: after.log, next: after.next },
      { today: '0 · 0.00', log: 'لا توجد استلامات اليوم', next: `#RC-${tag}-${tomorrow}-0001` });
    assert.equal(night.receipt_no, after.next.slice(1));
    assert.equal(last.today, '1 · 35.00');
    assert.equal(await term.close(), 0);
    term = null;
  });
});
