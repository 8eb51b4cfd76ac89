/*
 * Page controller — the shared frame: the page's extension points (events, capabilities,
 * start functions, state ownership) and the small pure helpers every screen uses.
 *
 * The controller is a few ordered classic scripts on one window global, VoskReceiveApp.
 * Every name a screen can emit, subscribe to, provide, ask for or start under is listed
 * below, in this file only; any other name throws at once. Nothing here touches the
 * markup or storage when it loads.
 */
// owns: App.EVENTS App.CAPABILITIES App.INITS App.on App.emit App.provide App.capability App.init
// owns: App.registeredInits App.runInits App.state App.declareState App.stateOwner App.DEVICE_NAME
// owns: App.CURRENCY App.THEME_KEY App.el App.listen App.hasNativeBridge App.api App.history
// owns: App.isStorageFullError App.isStorageWriteError App.errorText App.readLocal App.loadSession
// owns: App.currentBase App.isCurrentBase App.currentUserId App.itemNameById App.MONEY App.fmtQty App.fmtTime
// owns: App.fmtDateTime App.escHtml App.isolateLtr App.sumRows App.opsTableHtml App.rowsHtml App.can
// owns: App.STORAGE_FULL_TEXT App.applyAbilities
(function () {
  'use strict';

  const App = window.VoskReceiveApp || {};
  window.VoskReceiveApp = App;
  const Fmt = window.VoskReceiveFormat;

  // ---- the listed names --------------------------------------------------------------------

  /* The moments other screens react to. Listeners run at once, in the order they subscribed. */
  App.EVENTS = Object.freeze([
    'started', // the start-up decision is taken and its tail runs (payload: none)
    'shell-shown', // the main screen is shown after a login or a start with a stored login
    'catalog-applied', // a downloaded or kept catalog is in state.items / state.suppliers ({pull})
    'abilities-applied', // state.abilities holds the login's ability map
    'prices-changed', // the server's factor price or the device's own prices changed
    'balances-changed', // uploaded receipts are now in the downloaded balances
    'receipt-saved', // a receipt is queued and in the history ({receiptNo, receipt})
    'synced', // a synchronisation ended ({ok})
    'stores-restored', // the device's stores opened again after the engine lost them, and what they lost is back (payload: none)
    'day-changed', // the device's local date is another than the one shown ({day})
    'shift-opened', // a shift was opened and stored (the shift record)
    'shift-closed', // the shift was closed (its last record, as the closing report takes it)
    'logged-out', // the login is gone from the device; the login gate shows
    'settings-opened', // the settings page opened ({tab})
    'settings-tab-shown', // a tab of the settings page is shown ({tab})
    'dialog-closed', // the last dialog closed and gave the focus back to what had it (payload: none)
    'screen-uncovered', // the last dialog or page over the receiving screen is gone (payload: none)
  ]);

  /*
   * What the modules that plug into the page provide, each with the functions it must have.
   * A listed capability that no module provided is asked for as null.
   */
  App.CAPABILITIES = Object.freeze({
    printer: Object.freeze(['printWithRetry', 'saveLast', 'printShiftReport', 'printHtml']),
    scale: Object.freeze(['isConnected', 'refreshScaleButton', 'connectScale']),
    updater: Object.freeze(['checkForUpdate']),
    suppliersPage: Object.freeze(['open', 'isOpen', 'refresh', 'appendLocalSuppliers', 'applySupplierMap']),
    settingsPage: Object.freeze(['openSettingsPage', 'closeSettingsPage']),
  });

  /* The start functions of the page's scripts, in the order App.runInits calls them. */
  App.INITS = Object.freeze(['dialogs', 'shell', 'prices', 'scale-ui', 'startup', 'receiving', 'picker', 'save', 'shift-ui', 'panels', 'suppliers', 'settings', 'settings-print', 'settings-prices', 'settings-scale', 'update-ui']);

  function unknown(kind, name) {
    throw new Error('VoskReceiveApp: unknown ' + kind + ' "' + String(name) + '"');
  }

  function checkEvent(name) {
    if (App.EVENTS.indexOf(name) < 0) unknown('event', name);
  }

  function checkCapability(name) {
    if (!Object.prototype.hasOwnProperty.call(App.CAPABILITIES, name)) unknown('capability', name);
  }

  // ---- events ----------------------------------------------------------------------------------

  const listeners = Object.create(null);

  /* Subscribes fn to a listed event; gives the function that unsubscribes it. */
  App.on = function on(name, fn) {
    checkEvent(name);
    if (typeof fn !== 'function') throw new TypeError('VoskReceiveApp.on("' + name + '"): not a function');
    const list = listeners[name] || (listeners[name] = []);
    list.push(fn);
    return function off() {
      const i = list.indexOf(fn);
      if (i >= 0) list.splice(i, 1);
    };
  };

  /*
   * Tells every listener of a listed event, in subscription order. When listeners throw, the
   * others still run and the first error is thrown on to the emitter once all have run.
   */
  App.emit = function emit(name, payload) {
    checkEvent(name);
    let first = null;
    (listeners[name] || []).slice().forEach(function (fn) {
      try {
        fn(payload);
      } catch (e) {
        if (!first) first = { error: e };
      }
    });
    if (first) throw first.error;
  };

  // ---- capabilities ------------------------------------------------------------------------------

  const provided = Object.create(null);

  /* Registers the implementation of a listed capability; it must have every listed function. */
  App.provide = function provide(name, impl) {
    checkCapability(name);
    if (provided[name]) throw new Error('VoskReceiveApp: capability "' + name + '" is provided twice');
    const missing = App.CAPABILITIES[name].filter(function (f) { return !impl || typeof impl[f] !== 'function'; });
    if (missing.length) {
      throw new Error('VoskReceiveApp: capability "' + name + '" lacks ' + missing.join(', '));
    }
    provided[name] = impl;
    return impl;
  };

  /* The implementation of a listed capability, or null while its module is not on the page. */
  App.capability = function capability(name) {
    checkCapability(name);
    return provided[name] || null;
  };

  // ---- start functions ---------------------------------------------------------------------------

  const inits = Object.create(null);
  let initsRun = false;

  /* Registers the start function of a script under its listed name; the only thing a script does at load. */
  App.init = function init(name, fn) {
    if (App.INITS.indexOf(name) < 0) unknown('init', name);
    if (inits[name]) throw new Error('VoskReceiveApp: init "' + name + '" is registered twice');
    if (typeof fn !== 'function') throw new TypeError('VoskReceiveApp.init("' + name + '"): not a function');
    inits[name] = fn;
  };

  App.registeredInits = function registeredInits() {
    return App.INITS.filter(function (n) { return !!inits[n]; });
  };

  /*
   * Calls the registered start functions once, in the listed order; the scripts of the page
   * that are not loaded (a test's partial page) are left out. One that throws is reported and
   * the others still start.
   */
  App.runInits = function runInits() {
    if (initsRun) return;
    initsRun = true;
    App.INITS.forEach(function (n) {
      if (!inits[n]) return;
      try {
        inits[n]();
      } catch (e) {
        if (window.console) console.error(e);
      }
    });
  };

  // ---- state -----------------------------------------------------------------------------------

  /*
   * Screen state, alive as long as the page. Each field is declared by the script that owns
   * it, and only that script's functions change it; the others read it.
   */
  App.state = {};
  const owners = Object.create(null);

  /* Declares `fields` (name → first value) as owned by `owner`; a field has one owner. */
  App.declareState = function declareState(owner, fields) {
    Object.keys(fields).forEach(function (k) {
      if (owners[k]) throw new Error('VoskReceiveApp: state "' + k + '" is already owned by ' + owners[k]);
      owners[k] = owner;
      App.state[k] = fields[k];
    });
    return App.state;
  };

  App.stateOwner = function stateOwner(field) {
    return owners[field] || null;
  };

  App.declareState('core', {
    abilities: {},
    canCashPayout: true,
  });

  App.DEVICE_NAME = 'Mervolant-Desktop';
  App.CURRENCY = Fmt.CURRENCY;
  App.THEME_KEY = 'vosk-receive-theme';

  App.el = function el(id) {
    return document.getElementById(id);
  };

  /* Listens to the page's element of that id, when the page has it; gives the element or null. */
  App.listen = function listen(id, type, fn) {
    const e = App.el(id);
    if (e) e.addEventListener(type, fn);
    return e;
  };

  /* Whether the page runs inside the terminal, with the host bridge (host.js). */
  App.hasNativeBridge = window.VoskReceiveHost.present;

  /* The stores: the page's files reach them through these two, and through nothing else. */
  App.api = function api() {
    return window.VoskReceiveApi;
  };

  App.history = function history() {
    return window.VoskReceiveHistory;
  };

  // ---- errors ---------------------------------------------------------------------------

  App.STORAGE_FULL_TEXT = 'تعذّر الحفظ على الجهاز — مساحة التخزين المحلية ممتلئة';

  /* A write refused because local storage is full (the local store's test, api-store.js). */
  App.isStorageFullError = window.VoskReceiveApi.localStore.isQuotaError;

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

  /*
   * The company address in force, as the API scopes stored data by it: its origin in lower case
   * and its path without trailing "/" (VoskReceiveApi.baseKey).
   */
  App.currentBase = function currentBase() {
    const b = App.loadSession().baseUrl;
    return typeof b === 'string' ? App.api().baseKey(b) : '';
  };

  /* Whether a stored company address names the company in force (another spelling of it too). */
  App.isCurrentBase = function isCurrentBase(b) {
    return App.api().baseKey(b) === App.currentBase();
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

  const qtyFmt = new Intl.NumberFormat('en-US', { minimumFractionDigits: 0, maximumFractionDigits: 3 });

  function finiteOr0(n) {
    const v = Number(n);
    return Number.isFinite(v) ? v : 0;
  }

  /* Money text, as the receipt, the shift report and the statement write it (format.js). */
  App.MONEY = Fmt.money;

  App.fmtQty = function fmtQty(n) {
    const s = qtyFmt.format(finiteOr0(n));
    return s === '-0' ? '0' : s;
  };

  // the local day's date and time texts are the format module's, as the paper writes them
  App.fmtTime = function fmtTime(t) {
    return Fmt.timeText(t);
  };

  App.fmtDateTime = function fmtDateTime(t) {
    return Fmt.dateTimeText(t, true);
  };

  /* Text for HTML content and double-quoted attributes (format.js): the apostrophe stays. */
  App.escHtml = Fmt.escHtml;

  /*
   * Text for a right-to-left line with left-to-right parts in it (device paths, addresses, the
   * system's own English error words): each such part is wrapped in Unicode isolates, so the
   * line's direction cannot reorder it (unisolated, the leading "/" of /dev/ttyUSB0 shows at its
   * end). A part is a stretch without Arabic letters that holds a Latin letter or a slash; the
   * spaces and separators at its ends stay outside. For text set as text; markup uses <bdi>.
   */
  const LTR_PART = /[^\u0600-\u06FF\u0750-\u077F\u08A0-\u08FF\uFB50-\uFDFF\uFE70-\uFEFF]+/g;
  const PART_ENDS = /^([\s:;,.…—–•·«»-]*)([\s\S]*?)([\s:;,.…—–•·«»-]*)$/;
  App.isolateLtr = function isolateLtr(v) {
    if (v === null || v === undefined) return '';
    return String(v).replace(LTR_PART, function (part) {
      if (!/[A-Za-z/\\]/.test(part)) return part;
      const m = PART_ENDS.exec(part);
      return m[1] + '\u2066' + m[2] + '\u2069' + m[3];
    });
  };

  // ---- table builders for dialogs -----------------------------------------------------------

  App.sumRows = function sumRows(rows) {
    // money adds in whole cents: each receipt counts at its own two-decimal value
    const out = { count: 0, weight: 0, amount: 0, cash: 0, pending: 0 };
    let amountCents = 0;
    let cashCents = 0;
    (Array.isArray(rows) ? rows : []).forEach(function (r) {
      r = r || {};
      out.count += 1;
      out.weight += finiteOr0(r.weight);
      amountCents += Fmt.cents(r.amount);
      cashCents += Fmt.cents(r.cash_paid);
      if (!r.synced) out.pending += 1;
    });
    out.amount = Fmt.fromCents(amountCents);
    out.cash = Fmt.fromCents(cashCents);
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
      if (cashInput) App.setFieldText(cashInput, '0');
    }
    const pricesBtn = App.el('settingsTabPricesBtn');
    if (pricesBtn) pricesBtn.hidden = S.abilities.price_override !== true;
    const newSupBtn = App.el('spNewBtn');
    if (newSupBtn) newSupBtn.hidden = !App.can('create_supplier');

    // the receiving screen follows: device prices may have started or stopped counting
    App.emit('abilities-applied');
  };
})();
