/*
 * Page controller — the shared state and the small pure helpers.
 *
 * The controller is split into a few ordered classic scripts. They all hang their functions
 * and their one state object on a single window global, VoskReceiveApp, so that later
 * screens (receiving, supplier picker, shifts, side panels, settings, ...) can add their own
 * functions to it and the scripts here call them by name once they exist (see `later`).
 * Nothing here touches the markup or storage when it loads.
 */
(function () {
  'use strict';

  const App = window.VoskReceiveApp || {};
  window.VoskReceiveApp = App;

  // Screen state, alive as long as the page. `items` and `suppliers` stay the same arrays for
  // the whole life of the page: holders of them (the suppliers page) see every new catalog.
  App.state = {
    factorPriceKnown: false,
    FACTOR_PRICE: 0,
    items: [],
    suppliers: [],
    currentItem: null,
    activeField: 'weight',
    values: { weight: '0', factor: '0', rate: '0' },
    prevBalance: 0,
    currentSupplier: null,
    cashBoxes: [],
    stores: [],
    abilities: {},
    canCashPayout: true,
    weightSource: 'manual',
    // the pending result of the synchronisation under way, or null
    syncRunning: null,
    // bumped whenever the login or the company address changes, so answers to requests sent
    // before the change can tell they no longer apply
    authEpoch: 0,
    loginBusy: false,
    logoutBusy: false,
    storageWarned: false,
  };

  App.DEVICE_NAME = 'Mervolant-Desktop';
  App.CURRENCY = 'ج.م';
  App.THEME_KEY = 'vosk-receive-theme';

  App.el = function el(id) {
    return document.getElementById(id);
  };

  /*
   * Calls a function of a screen that is built later, when it exists. The calls the shared
   * frame makes into those screens (renderItems, recalc, selectSupplier, renderShiftLog, ...)
   * all go through here, so the frame runs on its own until they land.
   */
  App.later = function later(name) {
    const fn = App[name];
    if (typeof fn !== 'function') return undefined;
    return fn.apply(App, Array.prototype.slice.call(arguments, 1));
  };

  /* The page's own test for the host bridge; it never replaces what the host injected. */
  App.hasNativeBridge = function hasNativeBridge() {
    try {
      return typeof window.invokeNative === 'function';
    } catch (e) {
      return false;
    }
  };

  App.api = function api() {
    return window.VoskReceiveApi;
  };

  // ---- errors ---------------------------------------------------------------------------

  App.STORAGE_FULL_TEXT = 'تعذّر الحفظ على الجهاز — مساحة التخزين المحلية ممتلئة';

  App.isStorageFullError = function isStorageFullError(e) {
    if (!e || typeof e !== 'object') return false;
    return e.name === 'QuotaExceededError' || e.name === 'NS_ERROR_DOM_QUOTA_REACHED' ||
      e.code === 22 || e.code === 1014;
  };

  /* A write to the device's storage that was refused, as the storage or the page modules report it. */
  App.isStorageWriteError = function isStorageWriteError(e) {
    return App.isStorageFullError(e) || !!(e && typeof e === 'object' && e.name === 'StorageWriteError');
  };

  /*
   * The text to show for a failure: host commands reject with plain strings, the API with
   * errors carrying a ready message; a full storage is said in the clerk's words instead of
   * the engine's English. The empty text when there is nothing to say, so callers can add
   * their own fallback.
   */
  App.errorText = function errorText(e) {
    if (e === null || e === undefined) return '';
    if (App.isStorageFullError(e)) return App.STORAGE_FULL_TEXT;
    if (typeof e === 'string') return e;
    if (typeof e.message === 'string') return e.message;
    return '';
  };

  // ---- storage of the frame's own convenience values ---------------------------------------

  App.readLocal = function readLocal(key) {
    try {
      return window.localStorage.getItem(key);
    } catch (e) {
      return null;
    }
  };

  // ---- session-derived values ---------------------------------------------------------------

  App.loadSession = function loadSession() {
    const api = App.api();
    let s = null;
    try {
      s = api && api.loadSession ? api.loadSession() : null;
    } catch (e) {
      s = null;
    }
    return s && typeof s === 'object' ? s : {};
  };

  /* The company address in force, as the API scopes stored data by it: no trailing "/". */
  App.currentBase = function currentBase() {
    const b = App.loadSession().baseUrl;
    return typeof b === 'string' ? b.replace(/\/+$/, '') : '';
  };

  App.currentUserId = function currentUserId() {
    const u = App.loadSession().user;
    if (!u || typeof u !== 'object') return null;
    const id = u.id;
    if (id === undefined || id === null || id === '' || id === 0 || id === '0') return null;
    return id;
  };

  App.itemNameById = function itemNameById(id) {
    const n = Number(id);
    const it = App.state.items.find(function (x) { return Number(x.id) === n; });
    return it ? it.name : '#' + id;
  };

  // ---- formats ----------------------------------------------------------------------------

  const moneyFmt = new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  const qtyFmt = new Intl.NumberFormat('en-US', { minimumFractionDigits: 0, maximumFractionDigits: 3 });

  function finiteOr0(n) {
    const v = Number(n);
    return Number.isFinite(v) ? v : 0;
  }

  /* Money: grouping and exactly two decimals. A value that rounds to zero never shows as "-0.00". */
  App.MONEY = function MONEY(n) {
    const s = moneyFmt.format(finiteOr0(n));
    return s === '-0.00' ? '0.00' : s;
  };

  App.fmtQty = function fmtQty(n) {
    const s = qtyFmt.format(finiteOr0(n));
    return s === '-0' ? '0' : s;
  };

  function toDate(t) {
    if (t === null || t === undefined || t === '') return null;
    const d = new Date(t);
    return isNaN(d.getTime()) ? null : d;
  }

  App.fmtTime = function fmtTime(t) {
    const d = toDate(t);
    if (!d) return '—';
    return d.toLocaleTimeString('ar-EG', { hour: '2-digit', minute: '2-digit' });
  };

  App.fmtDateTime = function fmtDateTime(t) {
    const d = toDate(t);
    if (!d) return '—';
    return d.toLocaleDateString('ar-EG', { month: '2-digit', day: '2-digit' }) + ' ' + App.fmtTime(t);
  };

  /*
   * Escapes text for HTML content and double-quoted attributes. The apostrophe stays as it
   * is: every attribute the page writes is double-quoted.
   */
  App.escHtml = function escHtml(v) {
    if (v === null || v === undefined) return '';
    return String(v)
      .replace(/&/g, '&amp;')
      .replace(/</g, '&lt;')
      .replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;');
  };

  // ---- table builders for dialogs -----------------------------------------------------------

  App.sumRows = function sumRows(rows) {
    const out = { count: 0, weight: 0, amount: 0, cash: 0, pending: 0 };
    (Array.isArray(rows) ? rows : []).forEach(function (r) {
      r = r || {};
      out.count += 1;
      out.weight += finiteOr0(r.weight);
      out.amount += finiteOr0(r.amount);
      out.cash += finiteOr0(r.cash_paid);
      if (!r.synced) out.pending += 1;
    });
    return out;
  };

  App.opsTableHtml = function opsTableHtml(rows) {
    if (!Array.isArray(rows) || rows.length === 0) return '';
    const body = rows.map(function (r) {
      r = r || {};
      return '<tr><td><div>' + App.escHtml(r.label) + '</div><div class="rc-meta">' +
        App.escHtml(r.meta) + '</div></td><td>' + App.MONEY(r.amount) + '</td></tr>';
    }).join('');
    return '<div class="rc-list"><table>' + body + '</table></div>';
  };

  /* Body and cells are HTML as given: callers escape whatever comes from data or the clerk. */
  App.rowsHtml = function rowsHtml(body, pairs) {
    const lead = body ? '<p class="rc-lead">' + body + '</p>' : '';
    const rows = (Array.isArray(pairs) ? pairs : []).map(function (p) {
      p = p || [];
      return '<tr><td>' + (p[0] === undefined ? '' : p[0]) + '</td><td>' + (p[1] === undefined ? '' : p[1]) + '</td></tr>';
    }).join('');
    return lead + '<table>' + rows + '</table>';
  };

  // ---- abilities ----------------------------------------------------------------------------

  /* Most abilities are allowed unless the map holds exactly false for them. */
  App.can = function can(key) {
    const a = App.state.abilities;
    return !(a && typeof a === 'object' && a[key] === false);
  };

  App.applyAbilities = function applyAbilities(map) {
    const S = App.state;
    const given = map && typeof map === 'object' && !Array.isArray(map);
    S.abilities = given ? map : {};
    S.canCashPayout = !given || map.cash_payout !== false;

    const cashSection = App.el('cashSection');
    if (cashSection) cashSection.hidden = !S.canCashPayout;
    if (!S.canCashPayout) {
      const cashInput = App.el('cashInput');
      if (cashInput) cashInput.value = '0';
    }
    const pricesBtn = App.el('settingsTabPricesBtn');
    if (pricesBtn) pricesBtn.hidden = S.abilities.price_override !== true;
    const newSupBtn = App.el('spNewBtn');
    if (newSupBtn) newSupBtn.hidden = !App.can('create_supplier');

    // the receiving screen follows: device prices may have started or stopped counting
    if (typeof App.updateFactorPriceLabel === 'function') App.updateFactorPriceLabel();
    App.later('renderItems');
    App.later('syncRateFromItem');
    App.later('recalc');
  };
})();
