'use strict';
// Shared set-up for the API client and history tests: a page window with the two modules,
// a scripted fetch that records what the page sent, and a settable clock for the window.
const { loadPage } = require('./page');

const SESSION_KEY = 'vosk-receive-session-v1';

/**
 * @param {object} [o]
 * @param {Function} [o.fetch] handed to the window as its fetch
 * @param {object} [o.indexedDB] handed to the window (jsdom has none of its own)
 * @param {object} [o.session] stored as the Session before the scripts run
 * @param {(w) => void} [o.before] more set-up before the scripts run
 * @param {string[]} [o.scripts]
 */
function apiWindow(o = {}) {
  return loadPage(o.scripts || ['js/api-store.js', 'js/api-catalog.js', 'js/answer-checks.js', 'js/api-client.js', 'js/local-history.js', 'js/receipt-numbers.js'], {
    beforeScripts(w) {
      if (o.fetch) w.fetch = o.fetch;
      if (o.indexedDB) w.indexedDB = o.indexedDB;
      if (o.session) w.localStorage.setItem(SESSION_KEY, JSON.stringify(o.session));
      if (o.before) o.before(w);
    },
  });
}

const NULL_BODY = new Set([101, 204, 205, 304]);

/**
 * A fetch that answers from `handler(call, n)`, where call = {url, path, query, method,
 * headers, body} and n counts calls from 1. The handler gives {status, body} (body: text or
 * a value sent as JSON), an Error to throw, or a promise of either.
 */
function scriptedFetch(handler) {
  const calls = [];
  async function fetch(url, init = {}) {
    const u = new URL(String(url));
    const call = {
      url: String(url),
      path: u.pathname,
      query: u.search.replace(/^\?/, ''),
      method: init.method || 'GET',
      headers: { ...(init.headers || {}) },
      body: init.body,
      signal: init.signal,
    };
    calls.push(call);
    const out = await handler(call, calls.length);
    if (out instanceof Error) throw out;
    const status = out.status || 200;
    let body = out.body === undefined ? '' : out.body;
    if (typeof body !== 'string') body = JSON.stringify(body);
    return new Response(NULL_BODY.has(status) ? null : body, { status });
  }
  fetch.calls = calls;
  return fetch;
}

/** Replaces the window's Date so that "now" is whatever the test sets. */
function installClock(w, startMs) {
  const Real = w.Date;
  let now = startMs;
  class FakeDate extends Real {
    constructor(...args) {
      if (args.length === 0) super(now);
      else super(...args);
    }
    static now() {
      return now;
    }
  }
  w.Date = FakeDate;
  return {
    set(ms) { now = ms; },
    advance(ms) { now += ms; },
    get now() { return now; },
  };
}

module.exports = { apiWindow, scriptedFetch, installClock, SESSION_KEY };
