'use strict';
// Stand-ins for the modules that plug into the page as capabilities (VoskReceiveApp.provide), with
// every function the page's list asks of them; a test passes the parts it watches.

const LAST_RECEIPT_KEY = 'vosk-receive-last-receipt-v1';

/** Provides a printer: prints nothing and keeps the last receipt as the print module does. */
function providePrinter(w, parts = {}) {
  return w.VoskReceiveApp.provide('printer', {
    printWithRetry: () => Promise.resolve(null),
    saveLast: (r) => w.localStorage.setItem(LAST_RECEIPT_KEY, JSON.stringify(r)),
    printShiftReport: () => Promise.resolve(),
    printHtml: () => Promise.resolve(),
    ...parts,
  });
}

/** Provides a scale whose connection follows `state.connected`. */
function provideScale(w, state, parts = {}) {
  return w.VoskReceiveApp.provide('scale', {
    isConnected: () => state.connected === true,
    refreshScaleButton: () => {},
    connectScale: () => Promise.resolve(),
    ...parts,
  });
}

/** Provides a suppliers page that is never open; the given object is the one provided, so a test may change its parts later. */
function provideSuppliersPage(w, parts = {}) {
  return w.VoskReceiveApp.provide('suppliersPage', Object.assign(parts, {
    open: parts.open || (() => {}),
    isOpen: parts.isOpen || (() => false),
    refresh: parts.refresh || (() => {}),
    appendLocalSuppliers: parts.appendLocalSuppliers || (() => {}),
    applySupplierMap: parts.applySupplierMap || (() => {}),
  }));
}

module.exports = { providePrinter, provideScale, provideSuppliersPage, LAST_RECEIPT_KEY };
