'use strict';
// The prices tab on the whole page: drawn from the stored device prices, saved and reset in
// place, the receiving screen following at once; never a write without the ability, and a
// refused write said instead of a success.
const test = require('node:test');
const assert = require('node:assert/strict');
const { receivingPage, closeAll, BASE } = require('./helpers/receiving-page');
const { installFailingStorage } = require('./helpers/page');

const KEY = 'vosk-receive-price-overrides-v1';
test.after(closeAll);

// 7 and 11 are priced by the kilogram, 9 by factor; one name carries markup
const ITEMS = [
  { id: 7, name: 'قمح <img src=x>', has_factor: false, unit_price: 17.5 },
  { id: 9, name: 'لبن', has_factor: true, unit_price: 0 },
  { id: 11, name: 'ذرة', has_factor: false, unit_price: 1250 },
];

function pricesPage(o = {}) {
  const p = receivingPage({
    abilities: { price_override: true },
    items: ITEMS,
    ...o,
    before(w) {
      if (o.record) w.localStorage.setItem(KEY, JSON.stringify({ base: BASE, ...o.record }));
    },
  });
  if (typeof p.A.runInits === 'function') p.A.runInits();
  p.A.openSettingsPage('prices');
  const rowInputs = () => [...p.$('prcTableWrap').querySelectorAll('input[data-item-id]')];
  const stored = () => p.json(KEY);
  const itemSub = (name) => [...p.$('itemButtons').querySelectorAll('button')]
    .find((b) => b.querySelector('.item-name').textContent === name).querySelector('.item-sub').textContent;
  return { ...p, rowInputs, stored, itemSub };
}

test('the tab is drawn from the stored prices, every name as text', () => {
  const p = pricesPage({ record: { factor_price: 13.75, items: { 11: 1300 } } });
  const rows = [...p.$('prcTableWrap').querySelectorAll('tbody tr')];
  assert.deepEqual(rows.map((tr) => [...tr.cells].slice(0, 3).map((c) => c.textContent)), [
    ['1', 'قمح <img src=x>', '17.50'],
    ['2', 'ذرة', '1,250.00'],
  ]);
  assert.equal(p.$('prcTableWrap').querySelectorAll('img').length, 0);
  assert.deepEqual(rows.map((tr) => tr.classList.contains('is-local')), [false, true]);
  assert.deepEqual(p.rowInputs().map((i) => [i.dataset.itemId, i.value, i.placeholder]), [['7', '', '17.5'], ['11', '1300', '1250']]);
  assert.deepEqual([p.$('prcFactor').value, p.$('prcFactor').placeholder, p.$('prcFactorServer').value], ['13.75', '14', '14.00']);
  assert.deepEqual([...p.$('prcTableWrap').querySelectorAll('th')].map((t) => t.textContent), ['#', 'الصنف', 'سعر السيرفر', 'السعر على الجهاز', '']);
  assert.equal(rows[0].querySelector('[data-prc-reset]').title, 'رجوع لسعر السيرفر');
});

test('save stores the typed prices, Arabic digits included, and the receiving screen follows', async () => {
  const p = pricesPage();
  p.$('prcFactor').value = '١٣٫٧٥';
  p.rowInputs()[1].value = '1,250';
  p.click('prcSaveBtn');
  assert.deepEqual(p.stored(), { base: BASE, factor_price: 13.75, items: { 11: 1.25 } });
  assert.deepEqual(p.dialogs.at(-1), { kind: 'success', title: 'تم الحفظ', text: 'الأسعار المحلية اتحفظت على الجهاز — هتتلغي مع أول مزامنة ناجحة', html: undefined });
  assert.equal(p.$('factorPriceLabel').textContent, '13.75 ج.م (محلي)');
  assert.match(p.itemSub('ذرة'), / · سعر محلي$/);
  assert.doesNotMatch(p.itemSub('قمح <img src=x>'), /سعر محلي/);
  assert.ok(p.$('prcTableWrap').querySelectorAll('tbody tr')[1].classList.contains('is-local'));

  // all blank: a record without device prices, and the success all the same
  p.$('prcFactor').value = '';
  p.rowInputs().forEach((i) => { i.value = ''; });
  p.click('prcSaveBtn');
  assert.deepEqual(p.stored(), { base: BASE, factor_price: null, items: {} });
  assert.equal(p.dialogs.at(-1).title, 'تم الحفظ');
  assert.equal(p.$('factorPriceLabel').textContent, '14.00 ج.م');
});

test('an invalid price stores nothing and points at the field', () => {
  const cases = [
    // [what, factor, rows, message, focused row]
    ['factor 0', '0', ['12', ''], 'سعر المعامل لازم يكون رقم أكبر من صفر', null],
    ['factor -3', '-3', ['', ''], 'سعر المعامل لازم يكون رقم أكبر من صفر', null],
    ['a word after a valid row', '', ['12', 'abc'], 'السعر لازم يكون رقم أكبر من صفر — أو سيب الخانة فاضية لسعر السيرفر', 1],
    ['letters after the digits', '', ['12kg', ''], 'السعر لازم يكون رقم أكبر من صفر — أو سيب الخانة فاضية لسعر السيرفر', 0],
    ['grouped thousands', '', ['', '1,250.00'], 'السعر لازم يكون رقم أكبر من صفر — أو سيب الخانة فاضية لسعر السيرفر', 1],
  ];
  for (const [what, factor, rows, message, focused] of cases) {
    const p = pricesPage({ record: { factor_price: 9, items: { 7: 16 } } });
    const before = p.stored();
    p.$('prcFactor').value = factor;
    p.rowInputs().forEach((i, n) => { i.value = rows[n]; });
    p.click('prcSaveBtn');
    assert.deepEqual(p.stored(), before, what + ': nothing stored');
    assert.deepEqual([p.dialogs.at(-1).kind, p.dialogs.at(-1).title, p.dialogs.at(-1).text], ['error', 'سعر غير صالح', message], what);
    assert.equal(p.$('prcFactor').value, factor, what + ': typed text kept');
    if (focused !== null) assert.equal(p.w.document.activeElement, p.rowInputs()[focused], what + ': focus');
  }
});

test('a row reset keeps the other stored prices and drops unsaved typing; reset all asks nothing', () => {
  const p = pricesPage({ record: { factor_price: 9, items: { 7: 16, 11: 1300 } } });
  p.$('prcFactor').value = '99';
  p.rowInputs()[1].value = '5';
  const n = p.dialogs.length;
  p.click(p.$('prcTableWrap').querySelector('[data-prc-reset="7"]'));
  assert.deepEqual(p.stored(), { base: BASE, factor_price: 9, items: { 11: 1300 } });
  assert.equal(p.dialogs.length, n, 'no dialog');
  assert.deepEqual([p.$('prcFactor').value, p.rowInputs()[1].value], ['9', '1300']);

  p.click('prcResetAllBtn');
  assert.equal(p.w.localStorage.getItem(KEY), null);
  assert.deepEqual([p.dialogs.at(-1).title, p.dialogs.at(-1).text], ['تم', 'رجعت كل الأسعار لأسعار السيرفر']);
  assert.equal(p.$('prcFactor').value, '');
});

test('the ability taken away while the tab is open: no action erases the stored prices', () => {
  const record = { base: BASE, factor_price: 9, items: { 7: 16 } };
  for (const act of ['save', 'row reset', 'reset all']) {
    const p = pricesPage({ record });
    p.A.applyAbilities({ price_override: false });
    if (act === 'save') p.click('prcSaveBtn');
    if (act === 'row reset') p.click(p.$('prcTableWrap').querySelector('[data-prc-reset="7"]'));
    if (act === 'reset all') p.click('prcResetAllBtn');
    assert.deepEqual(p.stored(), record, act);
    assert.deepEqual([p.dialogs.at(-1).kind, p.dialogs.at(-1).title], ['error', 'لا تملك صلاحية الأسعار'], act);
    // the prices count again once the ability is back
    p.A.applyAbilities({ price_override: true });
    assert.equal(p.A.effectiveItemPrice(p.S.items[0]), 16, act);
  }
});

test('a storage that refuses the record says so and shows no success', () => {
  const p = pricesPage({ record: { factor_price: 9, items: {} } });
  installFailingStorage(p.w).fail(KEY);
  p.$('prcFactor').value = '12';
  p.click('prcSaveBtn');
  assert.deepEqual(p.stored(), { base: BASE, factor_price: 9, items: {} });
  assert.equal(p.dialogs.at(-1).kind, 'error');
  assert.equal(p.dialogs.at(-1).title, 'لم تُحفظ الأسعار');
  assert.match(p.dialogs.at(-1).text, /ممتلئة/);
  assert.ok(!p.dialogs.some((d) => d.kind === 'success'));
  assert.equal(p.$('prcFactor').value, '12', 'the typed price stays to try again');
});

test('Enter and the arrows move between price fields; other keys are left alone', () => {
  const p = pricesPage({ items: [...ITEMS, { id: 13, name: 'أرز', has_factor: false, unit_price: 20 }] });
  const fields = [p.$('prcFactor'), ...p.rowInputs()];
  const press = (el, key) => {
    const ev = new p.w.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    el.dispatchEvent(ev);
    return ev.defaultPrevented;
  };
  fields[0].focus();
  assert.equal(press(fields[0], 'Enter'), true);
  assert.equal(p.w.document.activeElement, fields[1]);
  press(fields[1], 'ArrowDown');
  assert.equal(p.w.document.activeElement, fields[2]);
  press(fields[2], 'ArrowDown');
  assert.equal(p.w.document.activeElement, fields[3]);
  assert.equal(press(fields[3], 'Enter'), true);
  assert.equal(p.w.document.activeElement, fields[3], 'the last field keeps the focus');
  press(fields[3], 'ArrowUp');
  assert.equal(p.w.document.activeElement, fields[2]);
  fields[0].focus();
  press(fields[0], 'ArrowUp');
  assert.equal(p.w.document.activeElement, fields[0]);
  // Tab is not the price fields' move: it goes on in the page's order, as the page over the
  // receiving screen keeps it (to the read-only server field next to the first)
  press(fields[0], 'Tab');
  assert.equal(p.w.document.activeElement, p.$('prcFactorServer'));
  p.$('prcFactorServer').focus();
  assert.equal(press(p.$('prcFactorServer'), 'Enter'), false, 'the read-only server field is not one of them');
});

test('empty tables say why', () => {
  const factorOnly = pricesPage({ items: [ITEMS[1]] });
  assert.equal(factorOnly.$('prcTableWrap').textContent, 'كل الأصناف بمعامل — سعرها من سعر المعامل فوق');
  const none = pricesPage({ items: [] });
  assert.equal(none.$('prcTableWrap').textContent, 'لا توجد أصناف — اعمل مزامنة أولاً');
});
