'use strict';
// Mutated real answers through the API client: the tenant server's own answers to a login, a
// bootstrap, a paged download, an upload, a summary and a statement, each spoilt at a random
// place (seeded, so a failure repeats), are fed to the client. Whatever comes back, no
// exception other than the client's own ApiError escapes, what it hands on has the shape
// the screens rely on, and an answer it refuses leaves everything stored as it was.
const test = require('./helpers/bounded-test');
const assert = require('node:assert/strict');
const { startServer } = require('../../tools/tenant-server/server.js');
const { DEMO_EMAIL, DEMO_PASSWORD } = require('../../tools/tenant-server/seed.js');
const { apiWindow, scriptedFetch } = require('./helpers/api-env');

const SEED = Number(process.env.FUZZ_SEED || 20261216);
const CASES_PER_ENDPOINT = Number(process.env.FUZZ_CASES || 150);
const BASE = 'http://127.0.0.1:9';
const PAGE_SIZE = 7;

// ---- the real answers ------------------------------------------------------------------------

async function realAnswers() {
  const srv = await startServer({ port: 0, suppliers: 30, items: 9 });
  try {
    const api = srv.url + '/api/receive-app';
    let token = null;
    const call = async (method, path, body) => {
      const headers = { Accept: 'application/json' };
      if (token) headers.Authorization = 'Bearer ' + token;
      if (body) headers['Content-Type'] = 'application/json';
      const res = await fetch(api + path, { method, headers, body: body ? JSON.stringify(body) : undefined });
      return res.json();
    };
    const login = await call('POST', '/login', { email: DEMO_EMAIL, password: DEMO_PASSWORD, device_name: 'fuzz' });
    token = login.token;
    const bootstrap = await call('GET', '/bootstrap');
    const pages = [];
    let cursors = [0, 0];
    for (let i = 0; i < 20; i++) {
      const p = await call('GET', `/sync/pull?after_item_id=${cursors[0]}&after_supplier_id=${cursors[1]}&limit=${PAGE_SIZE}`);
      pages.push(p);
      if (!p.data.has_more_items && !p.data.has_more_suppliers) break;
      cursors = [p.data.next_item_id || cursors[0], p.data.next_supplier_id || cursors[1]];
    }
    const at = new Date().toISOString();
    const push = await call('POST', '/sync/push', {
      intakes: [intake('fz-1', 1), intake('fz-2', 2), intake('fz-3', 3, { item_id: 99999 })],
      suppliers: [{ client_request_id: 'fz-sup', name: 'مورد تجريبي', phone: '', address: '' }],
      shifts: [{ client_request_id: 'fz-shift', cash_box_id: bootstrap.data && 1, opening_cash: 100, opened_at: at, closed_at: null, counted_cash: null, device_tag: 'FZZ', notes: '' }],
    });
    const summary = await call('GET', '/suppliers/1/summary-10d');
    const statement = await call('GET', `/suppliers/1/statement?from=2020-01-01&to=${at.slice(0, 10)}`);
    return { login, bootstrap, pages, push, summary, statement };
  } finally {
    await srv.close();
  }
}

function intake(id, n, extra = {}) {
  return {
    client_request_id: id, supplier_id: 1, supplier_client_id: null, shift_client_id: 'fz-shift', store_id: 1,
    item_id: 1, weight: 10 + n, has_factor: false, factor: 0, unit_price: 12.5, factor_price: 2.75,
    price_source: 'server', cash_paid: 0, lab: null, receipt_no: `RC-FZZ-251216-000${n}`, received_at: new Date().toISOString(),
    ...extra,
  };
}

// ---- mutation --------------------------------------------------------------------------------

function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const ODD_VALUES = [null, undefined, 0, -1, 1.5, 1e308, '', 'abc', '12', 'true', true, false, [], {}, [null], [5, 'x'], { id: {} }, { a: 1 }];

function paths(v, at = [], out = []) {
  out.push(at);
  if (v && typeof v === 'object') {
    for (const k of Object.keys(v)) paths(v[k], at.concat([k]), out);
  }
  return out;
}

function setAt(root, path, value) {
  if (!path.length) return value;
  let o = root;
  for (let i = 0; i < path.length - 1; i++) o = o[path[i]];
  const k = path[path.length - 1];
  if (value === undefined && !Array.isArray(o)) delete o[k];
  else o[k] = value;
  return root;
}

/** The answer spoilt at one to three random places. */
function mutate(answer, rand) {
  let out = JSON.parse(JSON.stringify(answer));
  const times = 1 + Math.floor(rand() * 3);
  for (let i = 0; i < times; i++) {
    const all = paths(out);
    const p = all[Math.floor(rand() * all.length)];
    const pick = rand();
    let value;
    if (pick < 0.8) {
      value = ODD_VALUES[Math.floor(rand() * ODD_VALUES.length)];
      if (value && typeof value === 'object') value = JSON.parse(JSON.stringify(value));
    }
    else if (pick < 0.9) value = JSON.parse(JSON.stringify(answer)); // an answer where a part was expected
    else value = 'x'.repeat(1 + Math.floor(rand() * 300));
    out = setAt(out, p, value);
  }
  return out;
}

// ---- the client ------------------------------------------------------------------------------

function snapshot(w) {
  const out = {};
  for (let i = 0; i < w.localStorage.length; i++) {
    const k = w.localStorage.key(i);
    out[k] = w.localStorage.getItem(k);
  }
  return out;
}

function restore(w, snap) {
  w.localStorage.clear();
  for (const [k, v] of Object.entries(snap)) w.localStorage.setItem(k, v);
}

function isObj(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// The callers' reading of an answer: its `data` when present and not null, else the answer.
const pickData = (ans) => (isObj(ans) && ans.data !== undefined && ans.data !== null ? ans.data : ans);

function goodId(v) {
  return (typeof v === 'number' && Number.isFinite(v) && v > 0) || (typeof v === 'string' && /^\d+$/.test(v) && Number(v) > 0);
}

// What a resolved call must look like for the screens.
const SHAPES = {
  pull(r) {
    for (const k of ['items', 'suppliers', 'cash_boxes', 'stores']) {
      assert.ok(Array.isArray(r[k]), k);
      for (const row of r[k]) assert.ok(isObj(row) && goodId(row.id), `${k} row ${JSON.stringify(row)}`);
    }
    assert.ok(isObj(r.settings));
    const fp = r.settings.purchase_receiving_factor_price;
    assert.ok(fp === undefined || fp === null || Number.isFinite(fp), `factor price ${fp}`);
    assert.equal(r.item_count, r.items.length);
    assert.equal(r.supplier_count, r.suppliers.length);
  },
  bootstrap(ans) {
    const d = pickData(ans);
    assert.ok(isObj(d));
    assert.ok(d.abilities === undefined || d.abilities === null || isObj(d.abilities));
    assert.ok(d.settings === undefined || d.settings === null || isObj(d.settings));
  },
  push(r) {
    for (const k of ['accepted', 'duplicates', 'remaining']) assert.ok(Number.isFinite(r[k]), k);
    for (const k of ['rejected', 'supplier_errors', 'shift_errors']) assert.ok(Array.isArray(r[k]), k);
  },
  summary(ans) {
    const d = pickData(ans);
    assert.ok(isObj(d) && Array.isArray(d.rows));
    for (const row of d.rows) assert.ok(isObj(row));
    for (const k of ['total_weight', 'total_amount', 'total_cash']) assert.ok(d[k] == null || Number.isFinite(d[k]), k);
  },
  statement(ans) {
    const d = pickData(ans);
    assert.ok(isObj(d) && Array.isArray(d.rows));
    for (const row of d.rows) assert.ok(isObj(row));
    for (const k of ['opening', 'closing']) assert.ok(d[k] == null || Number.isFinite(d[k]), k);
  },
  login() {},
};

test('mutated real answers: only ApiErrors escape, good answers keep their shape, refused ones change nothing stored', async () => {
  const real = await realAnswers();
  const rand = rng(SEED);
  let answer = null; // what the scripted server sends next, per call
  const fetch = scriptedFetch((call, n) => ({ status: 200, body: answer(call, n) }));
  const w = apiWindow({ fetch, session: { baseUrl: BASE, token: 'tok', user: { id: 1 } } });
  const api = w.VoskReceiveApi;
  // what an upload finds queued: its answer is the real one for these rows
  const queued = {
    'vosk-receive-outbox': JSON.stringify([intake('fz-1', 1), intake('fz-2', 2), intake('fz-3', 3, { item_id: 99999 })]),
    'vosk-receive-new-suppliers-v1': JSON.stringify([{ client_request_id: 'fz-sup', name: 'مورد تجريبي', phone: '', address: '' }]),
    'vosk-receive-shift-outbox-v1': JSON.stringify([{ client_request_id: 'fz-shift', cash_box_id: 1, opening_cash: 100 }]),
    'vosk-receive-history-v1': JSON.stringify([]),
  };
  const base = snapshot(w);

  const endpoints = {
    login: { run: () => api.login(DEMO_EMAIL, DEMO_PASSWORD, 'fuzz'), answers: () => [real.login] },
    bootstrap: { run: () => api.bootstrap(), answers: () => [real.bootstrap] },
    pull: { run: () => api.pullAll(PAGE_SIZE), answers: () => real.pages, byPage: true },
    push: { run: () => api.pushOutbox(50), answers: () => [real.push], stored: queued },
    summary: { run: () => api.summary10d(1), answers: () => [real.summary] },
    statement: { run: () => api.statement(1, '2020-01-01', '2030-01-01'), answers: () => [real.statement] },
  };

  const tally = {};
  for (const [name, ep] of Object.entries(endpoints)) {
    tally[name] = { resolved: 0, refused: 0 };
    // case -1: the answers as the server gave them, which must be taken
    for (let c = -1; c < CASES_PER_ENDPOINT; c++) {
      const list = ep.answers();
      const spoilt = c < 0 ? -1 : Math.floor(rand() * list.length);
      const sent = list.map((a, i) => (i === spoilt ? mutate(a, rand) : a));
      // pages are served in the order asked for; a request past the last gets the last again
      const callsBefore = fetch.calls.length;
      answer = () => sent[Math.min(fetch.calls.length - callsBefore - 1, sent.length - 1)];
      restore(w, { ...base, ...(ep.stored || {}) });
      const before = snapshot(w);
      const label = `${name} case ${c} (seed ${SEED}): ${String(JSON.stringify(sent[Math.max(spoilt, 0)])).slice(0, 400)}`;
      let result;
      let error = null;
      try {
        result = await ep.run();
      } catch (e) {
        error = e;
      }
      if (error) {
        assert.equal(error.name, 'ApiError', `${label}\n${error.stack}`);
        assert.equal(typeof error.message, 'string', label);
        assert.notEqual(error.message, '', label);
        if (c < 0) assert.fail(`the real answer was refused: ${error.message}`);
        assert.deepEqual(snapshot(w), before, `${label}: a refused answer changed what is stored`);
        tally[name].refused++;
      } else {
        try {
          SHAPES[name](result);
        } catch (e) {
          e.message = `${label}\n${e.message}`;
          throw e;
        }
        tally[name].resolved++;
      }
    }
  }
  // every endpoint saw both outcomes: the mutations reach the checks and also leave good answers
  for (const [name, t] of Object.entries(tally)) {
    assert.ok(t.refused > 0, `${name}: no answer was refused ${JSON.stringify(t)}`);
    assert.ok(t.resolved > 1, `${name}: only the real answer was taken ${JSON.stringify(t)}`);
  }
});
