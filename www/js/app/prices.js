/*
 * Page controller — the device's own prices and which price an item gets.
 *
 * A clerk holding `price_override` may keep prices of the device's own (one factor price and
 * a price per kilogram per item) for days the server cannot be reached. They are bound to
 * the company address, count only while the ability is exactly true, and the first
 * synchronisation that uploads and downloads successfully removes them. Every reader goes
 * to storage again, so a change made on the prices tab is seen at once.
 */
// owns: App.loadPriceOverrides App.savePriceOverrides App.hasPriceOverrides App.clearPriceOverrides
// owns: App.itemPriceOverride App.effectiveFactorPrice App.isLocalPrice App.effectiveItemPrice
// owns: App.parseFactorSetting App.setFactorPrice App.factorPriceText App.updateFactorPriceLabel
(function () {
  'use strict';

  const App = window.VoskReceiveApp;
  const S = App.declareState('prices', {
    // the server's factor price, and whether a bootstrap or a download has given it yet
    FACTOR_PRICE: 0,
    factorPriceKnown: false,
  });
  const KEY = 'vosk-receive-price-overrides-v1';

  function finiteOrNull(v) {
    if (v === null || v === undefined) return null;
    const n = Number(v);
    return Number.isFinite(n) ? n : null;
  }

  function emptyView() {
    return { factor_price: null, items: {} };
  }

  App.loadPriceOverrides = function loadPriceOverrides() {
    if (!S.abilities || S.abilities.price_override !== true) return emptyView();
    const raw = App.readLocal(KEY);
    if (raw === null) return emptyView();
    let rec;
    try {
      rec = JSON.parse(raw);
    } catch (e) {
      return emptyView();
    }
    if (!rec || typeof rec !== 'object') return emptyView();
    if (!App.isCurrentBase(typeof rec.base === 'string' ? rec.base : '')) return emptyView();
    const items = rec.items && typeof rec.items === 'object' && !Array.isArray(rec.items)
      ? Object.assign({}, rec.items) : {};
    return { factor_price: finiteOrNull(rec.factor_price), items: items };
  };

  /* Replaces the whole record. A refused write is passed on: the prices tab reports it. */
  App.savePriceOverrides = function savePriceOverrides(ov) {
    const o = ov || {};
    const items = o.items && typeof o.items === 'object' && !Array.isArray(o.items) ? o.items : {};
    const rec = {
      base: App.currentBase(),
      factor_price: o.factor_price === undefined ? null : o.factor_price,
      items: items,
    };
    window.localStorage.setItem(KEY, JSON.stringify(rec));
  };

  App.hasPriceOverrides = function hasPriceOverrides() {
    const v = App.loadPriceOverrides();
    return v.factor_price !== null || Object.keys(v.items).length > 0;
  };

  App.clearPriceOverrides = function clearPriceOverrides() {
    try {
      window.localStorage.removeItem(KEY);
    } catch (e) {
      // a storage that refuses even a removal keeps the record until the next synchronisation
    }
  };

  App.itemPriceOverride = function itemPriceOverride(itemId) {
    const v = App.loadPriceOverrides();
    const key = String(itemId);
    if (!Object.prototype.hasOwnProperty.call(v.items, key)) return null;
    return finiteOrNull(v.items[key]);
  };

  App.effectiveFactorPrice = function effectiveFactorPrice() {
    const fp = App.loadPriceOverrides().factor_price;
    return fp !== null ? fp : S.FACTOR_PRICE;
  };

  App.isLocalPrice = function isLocalPrice(item) {
    if (!item) return false;
    if (item.hasFactor) return App.loadPriceOverrides().factor_price !== null;
    return App.itemPriceOverride(item.id) !== null;
  };

  /* Device price first (when it counts), then the server's. */
  App.effectiveItemPrice = function effectiveItemPrice(item) {
    if (!item) return 0;
    if (item.hasFactor) return App.effectiveFactorPrice();
    const own = App.itemPriceOverride(item.id);
    if (own !== null) return own;
    const unit = Number(item.unitPrice);
    return Number.isFinite(unit) ? unit : 0;
  };

  const DECIMAL_TEXT = /^\s*[+-]?(\d+(\.\d*)?|\.\d+)\s*$/;

  /* The server's factor price: a number as it is, a text only when all of it is a decimal number. */
  App.parseFactorSetting = function parseFactorSetting(v) {
    if (typeof v === 'number') return Number.isFinite(v) ? v : 0;
    if (typeof v === 'string' && DECIMAL_TEXT.test(v)) return Number(v.trim());
    return 0;
  };

  App.setFactorPrice = function setFactorPrice(v) {
    S.FACTOR_PRICE = App.parseFactorSetting(v);
    S.factorPriceKnown = true;
    App.updateFactorPriceLabel();
    App.emit('prices-changed');
  };

  const labelFmt = new Intl.NumberFormat('en-US', {
    minimumFractionDigits: 2, maximumFractionDigits: 2, useGrouping: false,
  });

  App.factorPriceText = function factorPriceText() {
    const local = App.loadPriceOverrides().factor_price !== null;
    if (!S.factorPriceKnown && !local) return '—';
    return labelFmt.format(App.effectiveFactorPrice()) + ' ' + App.CURRENCY + (local ? ' (محلي)' : '');
  };

  App.updateFactorPriceLabel = function updateFactorPriceLabel() {
    const out = App.el('factorPriceLabel');
    if (out) out.textContent = App.factorPriceText();
  };

  // the abilities decide whether device prices count
  App.init('prices', function initPrices() {
    App.on('abilities-applied', function () { App.updateFactorPriceLabel(); });
  });
})();
