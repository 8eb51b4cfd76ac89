'use strict';
// The device's own prices: when they count, which rate an item gets, the factor price text.
const test = require('./helpers/bounded-test');
const assert = require('node:assert/strict');
const { loadPage } = require('./helpers/page');

const KEY = 'vosk-receive-price-overrides-v1';
const BASE = 'https://acme.example';
const SCRIPTS = ['js/api-store.js', 'js/api-catalog.js', 'js/answer-checks.js', 'js/api-client.js', 'js/app/core.js', 'js/app/dialogs.js', 'js/app/storage.js', 'js/app/prices.js', 'js/app/sync.js', 'js/app/receiving.js'];

const windows = [];
test.after(() => windows.forEach((w) => w.close()));

/** A page with a session on `base`, the given abilities and, if given, a stored record. */
function page({ abilities = { price_override: true }, base = BASE, record } = {}) {
  const w = loadPage(SCRIPTS, {
    html: '<span id="factorPriceLabel">—</span>',
    beforeScripts(win) {
      win.localStorage.setItem('vosk-receive-session-v1', JSON.stringify({ baseUrl: base, token: 't' }));
      if (record !== undefined) win.localStorage.setItem(KEY, typeof record === 'string' ? record : JSON.stringify(record));
    },
  });
  windows.push(w);
  const A = w.VoskReceiveApp;
  A.state.abilities = abilities;
  return { w, A };
}

const KG = { id: 7, name: 'قمح', hasFactor: false, unitPrice: 13.75 };
const FACTOR = { id: 9, name: 'لبن', hasFactor: true, unitPrice: 0 };
const RECORD = { base: BASE, factor_price: 14.5, items: { 7: 16 } };

test('precedence: a device price wins only while it counts', () => {
  const cases = [
    // [what, abilities, record, server factor price, kg rate, factor rate, kg local?, factor local?]
    ['ability true', { price_override: true }, RECORD, 12, 16, 14.5, true, true],
    ['ability missing', {}, RECORD, 12, 13.75, 12, false, false],
    ['ability false', { price_override: false }, RECORD, 12, 13.75, 12, false, false],
    ['ability 1', { price_override: 1 }, RECORD, 12, 13.75, 12, false, false],
    ['ability "true"', { price_override: 'true' }, RECORD, 12, 13.75, 12, false, false],
    ['another company address', { price_override: true }, { ...RECORD, base: 'https://other.example' }, 12, 13.75, 12, false, false],
    ['no record', { price_override: true }, undefined, 12, 13.75, 12, false, false],
    ['unreadable record', { price_override: true }, '{not json', 12, 13.75, 12, false, false],
    ['only a kg price', { price_override: true }, { base: BASE, factor_price: null, items: { 7: 16 } }, 12, 16, 12, true, false],
    ['item value not a number', { price_override: true }, { base: BASE, factor_price: null, items: { 7: 'abc' } }, 12, 13.75, 12, false, false],
    ['items as a list', { price_override: true }, { base: BASE, factor_price: 'x', items: [16] }, 12, 13.75, 12, false, false],
  ];
  for (const [what, abilities, record, server, kg, factor, kgLocal, factorLocal] of cases) {
    const { A } = page({ abilities, record });
    A.state.FACTOR_PRICE = server;
    assert.equal(A.effectiveItemPrice(KG), kg, what + ': kg rate');
    assert.equal(A.effectiveItemPrice(FACTOR), factor, what + ': factor rate');
    assert.equal(A.effectiveFactorPrice(), factor, what + ': factor price of every receipt');
    assert.equal(A.isLocalPrice(KG), kgLocal, what + ': kg source');
    assert.equal(A.isLocalPrice(FACTOR), factorLocal, what + ': factor source');
  }
});

test('the view and its edges', async (t) => {
  await t.test('a kg price kept for an item now sent with a factor is ignored for it', () => {
    const { A } = page({ record: { base: BASE, factor_price: null, items: { 9: 99 } } });
    A.state.FACTOR_PRICE = 2.75;
    assert.equal(A.effectiveItemPrice(FACTOR), 2.75);
    assert.equal(A.isLocalPrice(FACTOR), false);
  });

  await t.test('no item has rate 0; a kg item without a server price has 0', () => {
    const { A } = page();
    assert.equal(A.effectiveItemPrice(null), 0);
    assert.equal(A.isLocalPrice(null), false);
    assert.equal(A.effectiveItemPrice({ id: 3, hasFactor: false }), 0);
  });

  await t.test('an unusable item value still counts as an override being kept', () => {
    const cases = [
      [{ base: BASE, factor_price: null, items: { 7: 'abc' } }, true],
      [{ base: BASE, factor_price: 0, items: {} }, true],
      [{ base: BASE, factor_price: null, items: {} }, false],
      [{ base: 'https://other.example', factor_price: 3, items: {} }, false],
    ];
    for (const [record, want] of cases) assert.equal(page({ record }).A.hasPriceOverrides(), want, JSON.stringify(record));
    assert.equal(page({ record: RECORD, abilities: {} }).A.hasPriceOverrides(), false);
  });

  await t.test('every reader gets a fresh object', () => {
    const { A } = page({ record: RECORD });
    A.loadPriceOverrides().items[7] = 1;
    assert.equal(A.itemPriceOverride(7), 16);
  });

  await t.test('saving binds to the current address and replaces a record of another address', () => {
    const { w, A } = page({ record: { ...RECORD, base: 'https://old.example' } });
    assert.equal(A.hasPriceOverrides(), false);
    A.savePriceOverrides({ factor_price: 13, items: undefined });
    assert.deepEqual(JSON.parse(w.localStorage.getItem(KEY)), { base: BASE, factor_price: 13, items: {} });
    assert.equal(A.effectiveFactorPrice(), 13);
  });

  await t.test('a session address with trailing slashes is the same address', () => {
    const { A } = page({ base: BASE + '//', record: RECORD });
    assert.equal(A.itemPriceOverride(7), 16);
  });

  await t.test('clearing removes the record whatever the abilities and the address', () => {
    const { w, A } = page({ abilities: {}, record: { ...RECORD, base: 'https://other.example' } });
    A.clearPriceOverrides();
    assert.equal(w.localStorage.getItem(KEY), null);
  });
});

test('the server factor price and its text', async (t) => {
  await t.test('setting values read as numbers, anything else as 0, and always known', () => {
    const cases = [[1250, 1250], ['12.5 ', 12.5], [' 7', 7], ['.5', 0.5], ['abc', 0], ['12abc', 0], ['1e3', 0], [true, 0], [{}, 0], ['', 0]];
    for (const [v, want] of cases) {
      const { A } = page({ abilities: {} });
      const redraws = [];
      A.syncRateFromItem = () => redraws.push('rate');
      A.recalc = () => redraws.push('recalc');
      A.setFactorPrice(v);
      assert.equal(A.state.FACTOR_PRICE, want, JSON.stringify(v));
      assert.equal(A.state.factorPriceKnown, true);
      assert.deepEqual(redraws, ['rate', 'recalc']);
    }
  });

  await t.test('the context bar text', () => {
    const label = (A) => { A.updateFactorPriceLabel(); return A.el('factorPriceLabel').textContent; };
    let { A } = page({ abilities: {} });
    assert.equal(label(A), '—');
    assert.equal(A.effectiveItemPrice(FACTOR), 0);
    A.setFactorPrice(1250);
    assert.equal(label(A), '1250.00 ج.م');
    A.setFactorPrice(1.005);
    assert.equal(label(A), '1.01 ج.م');

    ({ A } = page({ record: { base: BASE, factor_price: 13, items: {} } }));
    assert.equal(label(A), '13.00 ج.م (محلي)', 'a device price shows before the server\'s arrived');
    assert.equal(A.effectiveItemPrice(FACTOR), 13);
    ({ A } = page({ record: { base: BASE, factor_price: 13.75, items: {} } }));
    A.setFactorPrice(1250);
    assert.equal(label(A), '13.75 ج.م (محلي)');
  });

  await t.test('applying abilities redraws the text, since they decide whether device prices count', () => {
    const { A } = page({ abilities: {}, record: { base: BASE, factor_price: 13, items: {} } });
    A.setFactorPrice(10);
    assert.equal(A.el('factorPriceLabel').textContent, '10.00 ج.م');
    A.applyAbilities({ price_override: true });
    assert.equal(A.el('factorPriceLabel').textContent, '13.00 ج.م (محلي)');
    A.applyAbilities({});
    assert.equal(A.el('factorPriceLabel').textContent, '10.00 ج.م');
  });
});
