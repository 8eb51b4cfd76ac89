'use strict';
// A delivery entered at the counter on the real program, the way a clerk's hands go: Enter
// confirms the opening cash; the keyboard path from the supplier to the save, counted in keys,
// with the focus never falling to the document; Escape closing the supplier pad from wherever the
// focus is in it; the formula of a weight with three decimals; and cash paid that is below zero,
// not a number or beyond its bound, refused at its field and at the save in the same words.
//
// One session on one profile; the steps run in order.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { startServer } = require('../../tools/tenant-server/server.js');
const { startTerminal, KEYS } = require('./harness');
const { logIn, chipShift, enterDelivery } = require('./steps');
const { waitDialog, confirmDialog } = require('./dialogs');

const ITEMS = [
  { id: 11, name: 'ذرة صفراء', has_factor: false, unit_price: 17.5 },
  { id: 12, name: 'لبن جاموسي', has_factor: true, unit_price: 0 },
  { id: 13, name: 'قمح بلدي', has_factor: false, unit_price: 13.75 },
];
const SUPPLIER = { id: 501, code: '7501', name: 'حسن عبد الفتاح الزيات', phone: '', balance: 100 };
const OUTBOX = 'vosk-receive-outbox';

/* Runs in the page: the element with the focus, by what the clerk sees of it; "document" when none has it. */
function focusedNow() {
  const a = document.activeElement;
  if (!a || a === document.body || a === document.documentElement) return 'document';
  if (a.dataset.idx !== undefined && a.closest('#itemButtons')) return 'item ' + a.querySelector('.item-name').textContent;
  if (a.dataset.k !== undefined) return 'pad ' + a.dataset.k;
  if (a.dataset.sk !== undefined) return 'supplier pad ' + a.dataset.sk;
  if (a.dataset.cash !== undefined) return 'cash ' + a.dataset.cash;
  if (a.dataset.addW !== undefined) return 'weight +' + a.dataset.addW;
  return a.id ? '#' + a.id : a.tagName.toLowerCase() + '.' + a.className;
}

const focused = (term) => term.exec(`return (${focusedNow})()`);

/* Sends one key as the keyboard does, to whatever has the focus. */
function press(term, key) {
  return term.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }] });
}

const outboxLength = async (term) => JSON.parse((await term.localStorage(OUTBOX)) || '[]').length;

/*
 * A shift open and no dialog left, whatever an earlier step left behind (an opening dialog Enter
 * did not confirm): each step stands on its own.
 */
async function readyForEntry(term) {
  if (!(await term.exec(`return (${chipShift})()`))) {
    if (!(await term.exec('return !!document.getElementById("shOpening")'))) {
      await term.click('#hdrUserShift');
      await waitDialog(term, 'فتح وردية');
    }
    await confirmDialog(term);
    await term.waitFor(chipShift, 10000);
  }
  await term.exec('if (window.Swal && Swal.isVisible()) Swal.close();');
  await term.waitFor(() => !VoskReceiveApp.isDialogOpen() && !document.querySelector('.swal2-container'), 10000);
  await term.execAsync('VoskReceiveApp.whenFocusReturned().then(() => arguments[arguments.length - 1](true));');
}

describe('a delivery at the counter', { timeout: 240000 }, () => {
  let srv;
  let term;

  before(async () => {
    srv = await startServer({ port: 0, suppliers: 0, items: 0 });
    srv.fixture({ items: ITEMS, suppliers: [SUPPLIER], factor_price: 3.15 });
    term = await startTerminal({});
    await logIn(term, srv.url);
  });
  after(async () => {
    if (term) await term.dispose();
    if (srv) await srv.close();
  });

  test('Enter in the opening cash opens the shift, as the confirm button does', async () => {
    await term.click('#hdrUserShift');
    await waitDialog(term, 'فتح وردية');
    await term.clear('#shOpening');
    await term.type('#shOpening', `250${KEYS.ENTER}`);
    const shift = await term.waitFor(chipShift, 10000);
    assert.equal(shift.opening_cash, 250);
    await term.waitFor(() => !VoskReceiveApp.isDialogOpen() && !document.querySelector('.swal2-container'), 10000);
    await term.execAsync('VoskReceiveApp.whenFocusReturned().then(() => arguments[arguments.length - 1](true));');
  });

  test('the keyboard path supplier → item → weight → cash → save, never leaving the focus on the document', async () => {
    await readyForEntry(term);
    await term.click('#supplierSearch');
    const before = await outboxLength(term);
    const T = KEYS.TAB;
    const E = KEYS.ENTER;
    // [the keys of a step, where the focus is after its last key]
    const steps = [
      [[...SUPPLIER.code], '#supplierSearch'],
      [[E], `item ${ITEMS[0].name}`], // the supplier picked: on to its item
      [[E], `item ${ITEMS[0].name}`], // the item chosen: its button keeps the focus
      // the other items, the weight's steps, then the pad's keys 7 8 9 4 5 6 to 1
      [Array(11).fill(T), 'pad 1'],
      [[E, T, E], 'pad 2'],
      [Array(5).fill(T), '#cashInput'], // 3, C, 0, the point, the cash field
      [[...'100'], '#cashInput'],
      [Array(4).fill(T), '#btnSave'], // its two shortcuts, the summary link, the save
      [[E], null],
    ];
    let keys = 0;
    for (const [list, want] of steps) {
      for (const k of list) {
        await press(term, k);
        keys++;
        if (want !== null) assert.notEqual(await focused(term), 'document', `key ${keys}: the focus fell to the document`);
      }
      if (want !== null) assert.equal(await focused(term), want, `after key ${keys}`);
    }
    await waitDialog(term, 'تم الحفظ');
    await confirmDialog(term);
    assert.equal(keys, 33, 'keys from the supplier code to the save');
    const outbox = JSON.parse(await term.localStorage(OUTBOX));
    assert.equal(outbox.length, before + 1);
    const saved = outbox[outbox.length - 1];
    assert.deepEqual([saved.supplier_id, saved.item_id, saved.weight, saved.cash_paid], [SUPPLIER.id, ITEMS[0].id, 12, 100]);
  });

  test('Escape closes the supplier pad from any control in it', async () => {
    await readyForEntry(term);
    // [Tabs from the pad's toggle once the pad is open, where the focus is then, where it goes on Escape]
    const cases = [
      [0, '#supplierPadBtn', '#supplierPadBtn'],
      [1, 'supplier pad 1', '#supplierSearch'],
      [11, 'supplier pad 0', '#supplierSearch'],
      [13, '#supplierPadPick', '#supplierSearch'],
      [14, '#supplierPadClose', '#supplierSearch'],
    ];
    for (const [tabs, on, then] of cases) {
      await term.click('#supplierSearch');
      await press(term, KEYS.TAB);
      assert.equal(await focused(term), '#supplierPadBtn');
      await press(term, KEYS.ENTER);
      await term.waitFor(() => VoskReceiveApp.supPadOpen(), 5000);
      for (let i = 0; i < tabs; i++) await press(term, KEYS.TAB);
      assert.equal(await focused(term), on, `${tabs} Tabs`);
      await press(term, KEYS.ESCAPE);
      assert.equal(await term.exec('return VoskReceiveApp.supPadOpen()'), false, `Escape on ${on} closes the pad`);
      assert.equal(await focused(term), then, `Escape on ${on}: the focus`);
    }
  });

  test('a weight of 12.345 kg: the formula writes it as the amount uses it, with and without a factor', async () => {
    await readyForEntry(term);
    // [item, factor preset or null, formula, amount]
    const cases = [
      [0, null, '12.345 × 17.50 ج.م/كجم', '216.04'],
      [1, '6.8', '12.345 × 6.8 × 3.15', '264.43'],
      [2, null, '12.345 × 13.75 ج.م/كجم', '169.74'],
    ];
    for (const [item, preset, formula, amount] of cases) {
      await term.click('#btnResetEntry');
      await term.click(`#itemButtons button[data-idx="${item}"]`);
      for (const k of '12.345') await term.click(`#numpad button[data-k="${k}"]`);
      if (preset) await term.click(`#factorPresets button[data-preset="${preset}"]`);
      assert.equal(await term.text('#formulaText'), formula, ITEMS[item].name);
      assert.equal(await term.text('#grandTotal'), amount, ITEMS[item].name);
    }
    await term.click('#btnResetEntry');
  });

  test('cash paid below zero, not a number or beyond its bound: refused at the field and at the save', async () => {
    await readyForEntry(term);
    const NOT_A_NUMBER = (t) => `الصرف النقدي «${t}» ليس رقماً صالحاً — اكتب الرقم بالأرقام الإنجليزية وبدون فواصل أو حروف (مثال 1500 أو 12.5)`;
    const NEGATIVE = 'الصرف النقدي لا يكون بالسالب — اكتب المبلغ المصروف للمورد (صفر أو أكثر)';
    const BOUND = 'الصرف النقدي أكبر من الحد المسموح 99,999,999.99 ج.م';
    // [typed, the new balance shown, the field's message, the save's dialog title] on a delivery of 10 kg × 17.50
    const cases = [
      ['-50', '—', NEGATIVE, 'الصرف النقدي'],
      ['12abc', '—', NOT_A_NUMBER('12abc'), 'رقم غير صالح'],
      ['1,234.50', '—', NOT_A_NUMBER('1,234.50'), 'رقم غير صالح'],
      ['100000000', '—', BOUND, 'الصرف النقدي'],
      ['1234.50', null, null, null],
    ];
    for (const [typed, balance, message, title] of cases) {
      const before = await outboxLength(term);
      await enterDelivery(term, SUPPLIER.id, '10', SUPPLIER.code);
      const prev = await term.exec('return VoskReceiveApp.state.prevBalance');
      await term.clear('#cashInput');
      await term.type('#cashInput', typed);
      const field = await term.exec(`const m = document.getElementById('cashError');
        return { balance: document.getElementById('newBal').textContent, shown: !!m && !m.hidden, message: m ? m.textContent : '',
          invalid: document.getElementById('cashInput').getAttribute('aria-invalid') };`);
      await term.click('#btnSave');
      if (message) {
        assert.deepEqual(field, { balance, shown: true, message, invalid: 'true' }, `«${typed}» at the field`);
        const shown = await waitDialog(term, title);
        assert.equal(shown.text, message, `«${typed}» at the save`);
        await confirmDialog(term);
        assert.equal(await outboxLength(term), before, `«${typed}»: nothing saved`);
        await term.click('#btnResetEntry');
      } else {
        // the balance shown is the balance saved
        const want = await term.exec('return VoskReceiveFormat.money(arguments[0] + 175 - 1234.5)', prev);
        assert.deepEqual(field, { balance: want, shown: false, message: '', invalid: null }, `«${typed}» at the field`);
        await waitDialog(term, 'تم الحفظ');
        await confirmDialog(term);
        const outbox = JSON.parse(await term.localStorage(OUTBOX));
        assert.equal(outbox.length, before + 1);
        assert.equal(outbox[outbox.length - 1].cash_paid, 1234.5);
        const receipt = JSON.parse(await term.localStorage('vosk-receive-last-receipt-v1'));
        assert.equal(await term.exec('return VoskReceiveFormat.money(arguments[0])', receipt.new_balance), want);
      }
    }
  });
});
