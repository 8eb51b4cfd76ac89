'use strict';
// The real program against the tenant server: a weight or factor typed past its bound
// (VoskReceiveFormat.LIMITS) is refused at the key with the bound named and the text kept; a
// weight at the bound saves with its amount exact to the cent; a device price past the bound is
// refused on the prices tab and nothing is stored; a price from the server past the bound never
// becomes money: the save is refused and names it.

const { describe, test, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');

const { startServer } = require('../../tools/tenant-server/server.js');
const { startTerminal } = require('./harness');
const { waitDialog, confirmDialog } = require('./dialogs');
const { logIn, openShift } = require('./steps');

const CORN = { id: 31, name: 'ذرة صفراء', has_factor: false, unit_price: 17.5 };
const MILK = { id: 32, name: 'لبن جاموسي', has_factor: true, unit_price: 0 };
const SAFFRON = { id: 33, name: 'زعفران', has_factor: false, unit_price: 1000000 };
const SUPPLIER = { id: 701, code: '7701', name: 'سعيد عبد الرازق', phone: '', balance: 0 };
const STORE = { id: 3, name: 'مخزن الحبوب' };
const CASH_BOX = { id: 2, name: 'صندوق الاستلام' };
const PRICES_KEY = 'vosk-receive-price-overrides-v1';

const entry = (term) =>
  term.exec(`return { weight: document.getElementById('display-weight').textContent,
    factor: document.getElementById('display-factor').textContent }`);

const chooseItem = async (term, item) => {
  const idx = await term.exec('return VoskReceiveApp.state.items.findIndex((i) => i.name === arguments[0])', item.name);
  await term.click(`#itemButtons button[data-idx="${idx}"]`);
  await term.waitFor((name) => VoskReceiveApp.state.currentItem && VoskReceiveApp.state.currentItem.name === name, 5000, item.name);
};

const press = async (term, keys) => {
  for (const k of keys) await term.click(`#numpad button[data-k="${k}"]`);
};

describe('bounds on weights, factors and prices', { timeout: 240000 }, () => {
  let srv;
  let term;

  before(async () => {
    srv = await startServer({ port: 0, suppliers: 0, items: 0 });
    srv.fixture({
      items: [CORN, MILK, SAFFRON],
      suppliers: [SUPPLIER],
      cash_boxes: [CASH_BOX],
      stores: [STORE],
      factor_price: 3.15,
      abilities: { manual_weight: true, cash_payout: true, create_supplier: true, shift: true, price_override: true },
    });
    term = await startTerminal({});
    await logIn(term, srv.url);
    await openShift(term, { store: STORE.id, box: CASH_BOX.id, opening: 0 });
    await term.waitFor(() => !VoskReceiveApp.state.syncRunning, 15000).catch(() => null);
    await term.type('#supplierSearch', SUPPLIER.code);
    await term.waitFor(() => document.querySelector('#supplierSuggest.open button'), 5000);
    await term.click(`#supplierSuggest button[data-id="${SUPPLIER.id}"]`);
  });
  after(async () => {
    if (term) await term.dispose();
    if (srv) await srv.close();
  });
  // Each step from the receiving screen, whatever the step before left open.
  beforeEach(async () => {
    await term.exec(`if (window.Swal && Swal.isVisible()) Swal.close();
      if (document.getElementById('settingsPage').classList.contains('open')) document.getElementById('settingsBackBtn').click();`);
    await term.waitFor(() => !document.querySelector('.swal2-container') && !VoskReceiveApp.state.isSaving &&
      !document.getElementById('settingsPage').classList.contains('open'), 10000);
  });

  test('a weight or factor typed past its bound is refused at the key, the bound named, the text kept; a weight at the bound saves', async () => {
    const GRAMS = 'الوزن يُكتب بالكيلوجرام حتى الجرام: ثلاثة أرقام بعد العلامة العشرية على الأكثر (مثال 12.345)';
    const cases = [
      // item, field, keys from a cleared field, what the field shows, the refusal or null
      [CORN, 'weight', '99999.999', '99999.999', null],
      [CORN, 'weight', '99999.9999', '99999.999', GRAMS],
      // a weight is kept to the gram; a point typed first stands after a zero
      [CORN, 'weight', '12.3456', '12.345', GRAMS],
      [CORN, 'weight', '0.0004', '0.000', GRAMS],
      [CORN, 'weight', '.5', '0.5', null],
      [CORN, 'weight', '999999', '99999', 'أقصى وزن 99,999.999 كجم'],
      [CORN, 'weight', '100000', '10000', 'أقصى وزن 99,999.999 كجم'],
      [CORN, 'weight', '99990+10', '99990', 'أقصى وزن 99,999.999 كجم'],
      [CORN, 'weight', '99949.999+50', '99949.999', 'أقصى وزن 99,999.999 كجم'],
      [CORN, 'weight', '99900+50+50', '99950.00', 'أقصى وزن 99,999.999 كجم'],
      [MILK, 'factor', '99.9', '99.9', null],
      [MILK, 'factor', '100', '10', 'أقصى معامل 99.9'],
      [MILK, 'factor', '99.99', '99.9', 'أقصى معامل 99.9'],
    ];
    for (const [item, field, keys, shown, refusal] of cases) {
      const what = `${item.name} ${field} ${keys}`;
      await chooseItem(term, item);
      await term.click(`#slot-${field} .big`);
      await press(term, 'C');
      const [typed, ...steps] = keys.split('+');
      let refused = null;
      for (const k of typed) {
        await press(term, k);
        if (await term.exec('return VoskReceiveApp.isDialogOpen()')) {
          const title = await term.waitFor(() => window.Swal.isVisible() && window.Swal.getTitle().textContent, 5000);
          assert.ok(['الوزن أكبر من المسموح', 'المعامل أكبر من المسموح', 'الوزن حتى ثلاثة أرقام عشرية'].includes(title), title);
          refused = await waitDialog(term, title);
          await confirmDialog(term);
        }
      }
      for (const s of steps) {
        await term.click(`#slot-weight button[data-add-w="${s}"]`);
        if (await term.exec('return VoskReceiveApp.isDialogOpen()')) {
          refused = await waitDialog(term, 'الوزن أكبر من المسموح');
          await confirmDialog(term);
        }
      }
      assert.equal(refused ? refused.text : null, refusal, what);
      assert.equal((await entry(term))[field], shown, what);
    }

    // the bound itself is a weight: it saves, its amount exact to the cent
    await chooseItem(term, CORN);
    await term.click('#slot-weight .big');
    await press(term, 'C99999.999');
    await term.click('#btnSave');
    await waitDialog(term, 'تم الحفظ', 20000);
    await confirmDialog(term);
    const r = JSON.parse(await term.localStorage('vosk-receive-last-receipt-v1'));
    // 99,999.999 × 17.50 = 1,749,999.9825
    assert.deepEqual([r.weight, r.rate, r.amount], [99999.999, 17.5, 1749999.98]);
  });

  test('the pad\'s 1 2 . 3 4 5 6 gives 12.345: the fourth decimal refused, a formula that multiplies to the amount, 12.345 saved', async () => {
    await chooseItem(term, CORN);
    await term.click('#slot-weight .big');
    await press(term, 'C12.3456');
    await waitDialog(term, 'الوزن حتى ثلاثة أرقام عشرية');
    await confirmDialog(term);
    const shown = await term.exec(`return { weight: document.getElementById('display-weight').textContent,
      formula: document.getElementById('formulaText').textContent, amount: document.getElementById('grandTotal').textContent }`);
    assert.deepEqual(shown, { weight: '12.345', formula: '12.345 × 17.50 ج.م/كجم', amount: '216.04' });
    // the formula's factors, multiplied and rounded to the cent, are the amount
    const [w, r] = shown.formula.split(' × ').map((t) => Number(t.split(' ')[0]));
    assert.equal((Math.round(w * r * 100) / 100).toFixed(2), shown.amount);
    await term.click('#btnSave');
    await waitDialog(term, 'تم الحفظ', 20000);
    await confirmDialog(term);
    const saved = JSON.parse(await term.localStorage('vosk-receive-last-receipt-v1'));
    assert.deepEqual([saved.weight, saved.amount], [12.345, 216.04]);
  });

  test('a device price past the bound is refused on the prices tab, nothing stored; one at the bound is kept', async () => {
    await term.click('#settingsBtn');
    await term.waitFor(() => document.getElementById('settingsPage').classList.contains('open'));
    await term.click('[data-settings-tab="prices"]');
    const row = `#prcTableWrap input[data-item-id="${CORN.id}"]`;
    await term.waitFor(`document.querySelector(${JSON.stringify(row)})`);
    const before = await term.localStorage(PRICES_KEY);
    const cases = [
      // field, typed, refusal or null (kept)
      ['#prcFactor', '1000000', 'سعر المعامل: أقصى سعر 999,999.99'],
      ['#prcFactor', '999999.991', 'سعر المعامل: أقصى سعر 999,999.99'],
      [row, '1000000', 'أقصى سعر 999,999.99'],
      [row, '١٠٠٠٠٠٠', 'أقصى سعر 999,999.99'],
      [row, '999999.99', null],
    ];
    for (const [field, typed, refusal] of cases) {
      await term.clear('#prcFactor');
      await term.clear(row);
      await term.type(field, typed);
      await term.click('#prcSaveBtn');
      if (refusal) {
        const d = await waitDialog(term, 'السعر أكبر من المسموح');
        assert.equal(d.text, refusal, `${field} ${typed}`);
        await confirmDialog(term);
        assert.equal(await term.localStorage(PRICES_KEY), before, `${field} ${typed}: nothing stored`);
      } else {
        await waitDialog(term, 'تم الحفظ');
        await confirmDialog(term);
        assert.equal(JSON.parse(await term.localStorage(PRICES_KEY)).items[CORN.id], 999999.99);
      }
    }
    await term.click('#settingsBackBtn');
    await term.waitFor(() => !document.getElementById('settingsPage').classList.contains('open'));
  });

  test("a server price past the bound never becomes money: the save is refused and names it", async () => {
    const saved = JSON.parse((await term.localStorage('vosk-receive-history-v1')) || '[]').length;
    await chooseItem(term, SAFFRON);
    await term.click('#slot-weight .big');
    await press(term, 'C1');
    await term.click('#btnSave');
    const d = await waitDialog(term, 'السعر أكبر من المسموح');
    assert.equal(d.text, 'سعر الصنف 1,000,000.00 أكبر من أقصى سعر 999,999.99 — راجع السعر في النظام أو في أسعار الجهاز');
    await confirmDialog(term);
    assert.equal(JSON.parse((await term.localStorage('vosk-receive-history-v1')) || '[]').length, saved, 'nothing saved');
  });
});
