'use strict';
// The whole page as index.html loads it (without starting it), with a catalog applied the way a
// synchronisation applies it, dialogs recorded instead of shown, and an optional scale stand-in.
const { IDBFactory } = require('fake-indexeddb');
const { loadPage, BODY, PAGE_SCRIPTS, withoutScaleControl } = require('./page');
const { provideScale } = require('./capabilities');

// The print module's controller parts (printing and its settings tab) are left out: tests provide a printer
// stand-in of their own.
const SCRIPTS = PAGE_SCRIPTS.filter((s) => s !== 'js/app/main.js' && s !== 'js/app/printing.js' && s !== 'js/app/settings-print.js');

const BASE = 'https://acme.example';
const USER = { id: 5, name: 'منى', email: 'mona@acme.example' };
const SESSION = { baseUrl: BASE, token: 'tok', user: USER };

// server rows, as a pull brings them
const ITEMS = [
  { id: 7, name: 'قمح', has_factor: false, unit_price: 17.5 },
  { id: 9, name: 'لبن', has_factor: true, unit_price: 0 },
  { id: 11, name: 'ذرة', has_factor: false, unit_price: 13.75 },
];
const SUPPLIERS = [
  { id: 3, code: 'S3', name: 'سيد علي', phone: '01001234567', balance: 500 },
  { id: 4, code: 'K44', name: 'كريم حسن', phone: '', balance: 0 },
];

const windows = [];
function closeAll() {
  windows.splice(0).forEach((w) => w.close());
}

/**
 * @param {object} [o]
 * @param {object} [o.abilities] the bootstrap's ability map
 * @param {Array} [o.items] item rows
 * @param {Array} [o.suppliers] supplier rows
 * @param {number} [o.factorPrice] the server's factor price
 * @param {boolean} [o.shift] open a shift for the user (default true)
 * @param {object} [o.scale] {connected} — the scale client as the page will have it
 * @param {(w) => void} [o.before] more set-up before the scripts run
 * @param {object|null} [o.indexedDB] the browser database (default: a new fake one; null: none)
 */
function receivingPage(o = {}) {
  const errors = [];
  const w = loadPage(o.scale ? withoutScaleControl(SCRIPTS) : SCRIPTS, {
    html: BODY,
    beforeScripts(win) {
      win.addEventListener('error', (e) => errors.push(e.error || e.message));
      // the browser database the receipt journal writes to; null: a web view without one
      if (o.indexedDB !== null) win.indexedDB = o.indexedDB || new IDBFactory();
      win.localStorage.setItem('vosk-receive-session-v1', JSON.stringify(o.session || SESSION));
      if (o.before) o.before(win);
    },
  });
  windows.push(w);
  const A = w.VoskReceiveApp;
  const $ = (id) => w.document.getElementById(id);

  // dialogs: recorded; each resolves at once unless the test holds it
  const dialogs = [];
  let hold = null;
  const record = (d) => {
    dialogs.push(d);
    if (hold) return hold.promise;
    return Promise.resolve({ value: true });
  };
  A.swalError = (title, text) => record({ kind: 'error', title, text });
  A.swalSuccess = (title, text, html) => record({ kind: 'success', title, text, html });
  A.swalMsg = (opts) => record({ kind: opts.icon || 'info', title: opts.title, text: opts.text, html: opts.html });
  const holdDialogs = () => {
    let resolve;
    const promise = new Promise((r) => { resolve = r; });
    hold = { promise };
    return () => { hold = null; resolve({ value: true }); };
  };

  const scale = o.scale || null;
  if (scale) provideScale(w, scale);

  A.applyAbilities(o.abilities || {});
  A.applyPull({
    items: o.items || ITEMS,
    suppliers: o.suppliers || SUPPLIERS,
    settings: { purchase_receiving_factor_price: o.factorPrice === undefined ? 14 : o.factorPrice },
  });
  if (o.shift !== false) {
    w.VoskReceiveShift.open({ user_id: USER.id, user_name: USER.name, cash_box_id: 1, cash_box_name: 'خزنة', store_id: 2, store_name: 'مخزن', opening_cash: 0 });
  }
  A.showNextReceiptNo();

  const click = (target) => {
    const e = typeof target === 'string' ? $(target) : target;
    e.dispatchEvent(new w.MouseEvent('click', { bubbles: true, cancelable: true }));
  };
  const pad = (keys) => {
    for (const k of keys) click($('numpad').querySelector(`button[data-k="${k}"]`));
  };
  const chooseItem = (name) => {
    const b = [...$('itemButtons').querySelectorAll('button')].find((x) => x.querySelector('.item-name').textContent === name);
    click(b);
  };
  const type = (id, value) => {
    const e = $(id);
    e.value = value;
    e.dispatchEvent(new w.Event('input', { bubbles: true }));
  };
  const key = (id, k, extra = {}) => {
    const ev = new w.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...extra });
    $(id).dispatchEvent(ev);
    return ev;
  };
  const supplier = (id) => A.state.suppliers.find((s) => String(s.id) === String(id));
  const json = (k) => JSON.parse(w.localStorage.getItem(k) || 'null');
  const outbox = () => json('vosk-receive-outbox') || [];
  const historyRows = () => json('vosk-receive-history-v1') || [];
  const suggestions = () => [...$('supplierSuggest').querySelectorAll('button')].map((b) => b.textContent);

  return { w, A, S: A.state, $, dialogs, holdDialogs, errors, scale, click, pad, chooseItem, type, key, supplier, json, outbox, historyRows, suggestions };
}

module.exports = { receivingPage, closeAll, BODY, PAGE_SCRIPTS, SCRIPTS, BASE, USER, SESSION, ITEMS, SUPPLIERS };
