'use strict';
// Loads page scripts from www/ into a jsdom window, in the order given, the way index.html would.
// Tests get the window back and reach the modules through their window globals.
const fs = require('node:fs');
const path = require('node:path');
const { JSDOM } = require('jsdom');

const WWW = path.resolve(__dirname, '../../../www');

function readScript(rel) {
  return fs.readFileSync(path.join(WWW, rel), 'utf8');
}

// The money and text helpers every page module formats, escapes and reads numbers with, and the
// host bridge's test: loaded ahead of the page's own scripts, as index.html loads them before every
// script that uses them, each unless the list places it itself.
const SHARED = ['js/format.js', 'js/host.js'];
// The controller's frame: its text fields load right after core.js, as index.html loads them,
// unless the list places them itself.
const CORE = 'js/app/core.js';
const TEXT_FIELDS = 'js/app/text-fields.js';

function withShared(scripts) {
  let out = scripts;
  if (out.includes(CORE) && !out.includes(TEXT_FIELDS)) {
    const at = out.indexOf(CORE) + 1;
    out = [...out.slice(0, at), TEXT_FIELDS, ...out.slice(at)];
  }
  if (!out.some((s) => s.startsWith('js/'))) return out;
  return [...SHARED.filter((s) => !out.includes(s)), ...out];
}

/**
 * @param {string[]} scripts paths relative to www/, e.g. ['js/api-store.js']
 * @param {object} [opts]
 * @param {string} [opts.html] body markup
 * @param {string} [opts.url] page URL (keys local storage)
 * @param {(window) => void} [opts.beforeScripts] runs after the window exists, before the scripts
 * @param {boolean} [opts.init] false: leave the page scripts' start functions uncalled
 */
function loadPage(scripts, opts = {}) {
  const dom = new JSDOM(`<!doctype html><html dir="rtl" lang="ar"><head><meta charset="utf-8"></head><body>${opts.html || ''}</body></html>`, {
    url: opts.url || 'http://localhost/index.html',
    runScripts: 'outside-only',
    pretendToBeVisual: true,
  });
  const { window } = dom;
  // The page never scrolls (html and body are the window's height, overflow hidden): the dialog
  // library's scroll back to where it was, as a dialog closes, moves nothing there. jsdom has no
  // scrolling at all and reports every call as not implemented.
  window.scrollTo = () => {};
  if (opts.beforeScripts) opts.beforeScripts(window);
  for (const rel of withShared(scripts)) window.eval(readScript(rel) + `\n//# sourceURL=${rel}`);
  // the page's controller scripts only register at load; their start functions run as start-up runs them
  if (opts.init !== false && window.VoskReceiveApp) window.VoskReceiveApp.runInits();
  return window;
}

// The page as index.html defines it: its markup without the scripts, and its scripts in order.
const INDEX = fs.readFileSync(path.join(WWW, 'index.html'), 'utf8');
const BODY = INDEX.match(/<body[^>]*>([\s\S]*)<\/body>/)[1].replace(/<script\b[\s\S]*?<\/script>/g, '');
const PAGE_SCRIPTS = [...INDEX.matchAll(/<script\s+src="([^"]+)"/g)].map((m) => m[1]);

/** A Storage stand-in whose setItem can be made to fail per key, to simulate a full storage. */
function installFailingStorage(window) {
  const real = window.localStorage;
  const failing = new Set();
  const proto = Object.getPrototypeOf(real);
  const origSet = proto.setItem;
  proto.setItem = function (k, v) {
    if (failing.has(String(k))) {
      const e = new window.DOMException('The quota has been exceeded.', 'QuotaExceededError');
      throw e;
    }
    return origSet.call(this, k, v);
  };
  return {
    fail(key) { failing.add(key); },
    heal(key) { if (key === undefined) failing.clear(); else failing.delete(key); },
  };
}

// The page's scripts without the scale's controller, for tests that stand in for the scale.
const withoutScaleControl = (scripts) => scripts.filter((s) => s !== 'js/app/scale-ui.js');

module.exports = { withoutScaleControl, loadPage, installFailingStorage, WWW, INDEX, BODY, PAGE_SCRIPTS };
