'use strict';
// The fake tenant server that the page and end-to-end tests talk to. If it drifts from the
// wire format the terminal expects, every test built on it proves the wrong thing, so these
// tests pin its answers, its paging, its push semantics and its fault kinds.
const { test, describe, before, after, beforeEach } = require('./helpers/bounded-test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { startServer } = require('../../tools/tenant-server/server.js');

const ORIGIN = 'http://receive.localhost';
const EMAIL = 'demo@mervolant.test';
const PASSWORD = 'demo1234';

let srv;

before(async () => {
  srv = await startServer({ port: 0, suppliers: 30, items: 8 });
});
after(() => srv.close());
beforeEach(() => srv.reset());

async function call(p, { method = 'GET', token, body, headers = {} } = {}) {
  const h = { Origin: ORIGIN, Accept: 'application/json', 'X-Requested-With': 'XMLHttpRequest', ...headers };
  if (body !== undefined) h['Content-Type'] = 'application/json';
  if (token) h.Authorization = `Bearer ${token}`;
  const res = await fetch(`${srv.url}/api/receive-app${p}`, {
    method,
    headers: h,
    body: body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body),
  });
  const text = await res.text();
  let json;
  try {
    json = text ? JSON.parse(text) : {};
  } catch {
    json = undefined;
  }
  return { status: res.status, headers: res.headers, text, json };
}

async function login() {
  const r = await call('/login', { method: 'POST', body: { email: EMAIL, password: PASSWORD, device_name: 'Mervolant-Desktop' } });
  assert.equal(r.status, 200, r.text);
  return r.json.token;
}

const push = (token, body) => call('/sync/push', { method: 'POST', token, body });

let seq = 0;
function intake(over = {}) {
  seq += 1;
  return {
    client_request_id: `rc-${seq}`,
    supplier_id: 7,
    supplier_client_id: null,
    shift_client_id: 'sh-1',
    store_id: 1,
    item_id: 1,
    weight: 100,
    has_factor: false,
    factor: 0,
    unit_price: 12.5,
    factor_price: 2.75,
    price_source: 'server',
    cash_paid: 0,
    lab: null,
    receipt_no: `RC-AB1-250301-${String(seq).padStart(4, '0')}`,
    received_at: new Date().toISOString(),
    ...over,
  };
}

function shiftRow(over = {}) {
  return {
    client_request_id: 'sh-1',
    cash_box_id: 1,
    opening_cash: 500,
    opened_at: new Date().toISOString(),
    closed_at: null,
    counted_cash: null,
    device_tag: 'AB1',
    notes: '',
    ...over,
  };
}

/** A small known catalog: one kg item, one factor item, two suppliers. */
function smallCatalog() {
  srv.fixture({
    items: [
      { id: 1, name: 'ذرة صفراء', has_factor: false, unit_price: 12.5 },
      { id: 2, name: 'لبن جاموسي', has_factor: true, unit_price: 0 },
    ],
    suppliers: [
      { id: 7, code: 'S7', name: 'مورد سبعة', phone: '01000000007', balance: 1000 },
      { id: 8, code: 'S8', name: 'مورد ثمانية', phone: '', balance: 0 },
    ],
    factor_price: 2.75,
  });
}

function supplierBalance(id) {
  return srv.snapshot().suppliers.find((s) => s.id === id).balance;
}

describe('CORS', () => {
  test('preflights are answered without auth and recorded as preflights', async () => {
    for (const p of ['/sync/push', '/bootstrap', '/suppliers/5/statement', '/no-such-path']) {
      const res = await fetch(`${srv.url}/api/receive-app${p}`, {
        method: 'OPTIONS',
        headers: { Origin: ORIGIN, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'authorization,content-type' },
      });
      assert.equal(res.status, 204, p);
      assert.equal(res.headers.get('access-control-allow-origin'), ORIGIN, p);
      const allowed = res.headers.get('access-control-allow-headers').toLowerCase();
      for (const h of ['authorization', 'content-type', 'accept', 'x-requested-with']) assert.ok(allowed.includes(h), `${p}: ${h}`);
      const methods = res.headers.get('access-control-allow-methods');
      assert.match(methods, /GET/);
      assert.match(methods, /POST/);
    }
    const recorded = srv.requests();
    assert.equal(recorded.length, 4);
    assert.ok(recorded.every((r) => r.preflight && r.method === 'OPTIONS' && r.origin === ORIGIN));
  });

  test('error answers carry the allow-origin header too', async () => {
    srv.fault({ path: '/ping', kind: 'status500' });
    const token = await login();
    const cases = [
      ['no token', () => call('/bootstrap'), 401],
      ['unknown path', () => call('/nope', { token }), 404],
      ['outside the prefix', () => fetch(`${srv.url}/receive-app/login`, { headers: { Origin: ORIGIN } }), 404],
      ['bad login', () => call('/login', { method: 'POST', body: { email: EMAIL, password: 'x', device_name: 'd' } }), 422],
      ['injected 500', () => call('/ping', { token }), 500],
    ];
    for (const [name, run, status] of cases) {
      const r = await run();
      assert.equal(r.status, status, name);
      assert.equal(r.headers.get('access-control-allow-origin'), ORIGIN, name);
    }
  });
});

describe('auth', () => {
  test('login answers token, user and abilities at the top level; bad credentials fail with a message', async () => {
    const bad = [
      { email: EMAIL, password: 'wrong', device_name: 'd' },
      { email: 'someone@else.test', password: PASSWORD, device_name: 'd' },
      { email: EMAIL, password: ` ${PASSWORD}`, device_name: 'd' }, // the password is not trimmed
      { email: '', password: PASSWORD, device_name: 'd' },
    ];
    for (const body of bad) {
      const r = await call('/login', { method: 'POST', body });
      assert.equal(r.status, 422, JSON.stringify(body));
      assert.equal(r.json.success, false);
      assert.ok(r.json.message);
    }

    // A stale bearer token on the login request does not matter.
    const r = await call('/login', {
      method: 'POST',
      token: 'stale',
      body: { email: ` ${EMAIL.toUpperCase()} `, password: PASSWORD, device_name: 'Mervolant-Desktop' },
    });
    assert.equal(r.status, 200);
    assert.equal(typeof r.json.token, 'string');
    assert.deepEqual(r.json.user, { id: 1, name: 'مستخدم تجريبي', email: EMAIL });
    assert.equal(r.json.abilities.statement, true);
    assert.equal(r.json.data, undefined);
  });

  test('every other endpoint refuses a missing or unknown token with a JSON 401', async () => {
    const endpoints = [
      ['POST', '/logout', '{}'],
      ['GET', '/bootstrap'],
      ['GET', '/sync/pull?after_item_id=0&after_supplier_id=0&limit=200'],
      ['POST', '/sync/push', '{"intakes":[]}'],
      ['GET', '/suppliers/1/summary-10d'],
      ['GET', '/suppliers/1/statement?from=2024-01-01&to=2024-01-31'],
      ['GET', '/ping'],
    ];
    for (const token of [undefined, 'not-a-token']) {
      for (const [method, p, body] of endpoints) {
        const r = await call(p, { method, token, body });
        assert.equal(r.status, 401, `${method} ${p} ${token}`);
        assert.equal(r.json.success, false);
        assert.ok(r.json.message);
      }
    }
    assert.equal(srv.snapshot().intakes.length, 0);
  });

  test('logout revokes only its own token', async () => {
    const a = await login();
    const b = await login();
    assert.equal(srv.snapshot().tokens, 2);
    assert.equal((await call('/bootstrap', { token: a })).status, 200);
    assert.equal((await call('/logout', { method: 'POST', token: a, body: '{}' })).status, 200);
    assert.equal((await call('/bootstrap', { token: a })).status, 401);
    assert.equal((await call('/bootstrap', { token: b })).status, 200);
    assert.equal(srv.snapshot().tokens, 1);
  });

  test('bootstrap gives company, abilities and factor price inside data', async () => {
    srv.fixture({ company: 'شركة الاختبار', abilities: { shift: false }, factor_price: 3.5 });
    const r = await call('/bootstrap', { token: await login() });
    assert.equal(r.json.success, true);
    assert.equal(r.json.data.company_name, 'شركة الاختبار');
    assert.deepEqual(r.json.data.abilities, { shift: false });
    assert.equal(r.json.data.settings.purchase_receiving_factor_price, 3.5);
  });
});

describe('pull', () => {
  async function pullAll(token, limit) {
    let afterItem = 0;
    let afterSupplier = 0;
    const items = [];
    const suppliers = [];
    let pages = 0;
    for (;;) {
      const r = await call(`/sync/pull?after_item_id=${afterItem}&after_supplier_id=${afterSupplier}&limit=${limit}`, { token });
      assert.equal(r.status, 200, r.text);
      const d = r.json.data;
      pages += 1;
      items.push(...d.items);
      suppliers.push(...d.suppliers);
      afterItem = d.next_item_id;
      afterSupplier = d.next_supplier_id;
      if (!d.has_more_items && !d.has_more_suppliers) return { items, suppliers, pages, last: d };
      assert.ok(pages < 1000, 'paging does not end');
    }
  }

  test('pages both kinds independently to the end without repeats', async () => {
    const token = await login();
    const { items, suppliers, pages, last } = await pullAll(token, 7);
    assert.equal(pages, 5); // ceil(30 / 7); items ran out after two pages
    assert.deepEqual(items.map((i) => i.id), [1, 2, 3, 4, 5, 6, 7, 8]);
    assert.deepEqual(suppliers.map((s) => s.id), Array.from({ length: 30 }, (_, i) => i + 1));
    assert.deepEqual(Object.keys(suppliers[0]).sort(), ['balance', 'code', 'id', 'name', 'phone', 'price_list_id']);
    assert.deepEqual(Object.keys(items[0]).sort(), ['has_factor', 'id', 'name', 'unit_price']);
    assert.ok(items.some((i) => i.has_factor) && items.some((i) => !i.has_factor));
    // The exhausted kind answers an empty list and keeps its cursor.
    assert.deepEqual(last.items, []);
    assert.equal(last.next_item_id, 8);
    assert.ok(Array.isArray(last.cash_boxes) && last.cash_boxes.length > 0);
    assert.ok(Array.isArray(last.stores) && last.stores.length > 0);
    assert.equal(typeof last.settings.purchase_receiving_factor_price, 'number');
  });

  test('limit defaults to 200 and bad cursors are refused', async () => {
    srv.reset({ suppliers: 450, items: 3 });
    const t2 = await login();
    const r = await call('/sync/pull?after_item_id=0&after_supplier_id=0&limit=0', { token: t2 });
    assert.equal(r.json.data.suppliers.length, 200);
    assert.equal(r.json.data.has_more_suppliers, true);
    const none = await call('/sync/pull', { token: t2 });
    assert.equal(none.json.data.suppliers.length, 200);
    for (const q of ['after_item_id=-1', 'after_supplier_id=abc', 'limit=2.5']) {
      const bad = await call(`/sync/pull?${q}`, { token: t2 });
      assert.equal(bad.status, 422, q);
      assert.ok(bad.json.message);
    }
  });

  // How long seeding takes is the benchmarks' business (a wall-clock bound fails on a loaded machine).
  test('20,000 suppliers and 2,000 items seed and page through fully', async () => {
    const big = await startServer({ suppliers: 20000, items: 2000 });
    try {
      const token = (
        await (
          await fetch(`${big.url}/api/receive-app/login`, {
            method: 'POST',
            headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify({ email: EMAIL, password: PASSWORD, device_name: 'bench' }),
          })
        ).json()
      ).token;
      let after = 0;
      let afterItem = 0;
      let count = 0;
      let items = 0;
      let pages = 0;
      const seen = new Set();
      for (;;) {
        const res = await fetch(`${big.url}/api/receive-app/sync/pull?after_item_id=${afterItem}&after_supplier_id=${after}&limit=1000`, {
          headers: { Authorization: `Bearer ${token}` },
        });
        const d = (await res.json()).data;
        pages += 1;
        for (const s of d.suppliers) seen.add(s.id);
        count += d.suppliers.length;
        items += d.items.length;
        after = d.next_supplier_id;
        afterItem = d.next_item_id;
        if (!d.has_more_suppliers && !d.has_more_items) break;
      }
      assert.equal(pages, 20);
      assert.equal(count, 20000);
      assert.equal(seen.size, 20000);
      assert.equal(items, 2000);
    } finally {
      await big.close();
    }
  });

  test('seeding is deterministic', async () => {
    const other = await startServer({ suppliers: 30, items: 8 });
    try {
      assert.deepEqual(other.snapshot().suppliers, srv.snapshot().suppliers);
      assert.deepEqual(other.tenant.items, srv.tenant.items);
      const names = srv.snapshot().suppliers.map((s) => s.name);
      assert.equal(new Set(names).size, names.length);
      assert.ok(names.every((n) => /[\u0600-\u06FF]/.test(n)));
    } finally {
      await other.close();
    }
  });
});

describe('push', () => {
  test('intakes and new suppliers are idempotent by client_request_id; shifts are upserted', async () => {
    smallCatalog();
    const token = await login();
    const body = {
      intakes: [
        intake({ client_request_id: 'a' }),
        intake({ client_request_id: 'b', supplier_id: null, supplier_client_id: 'sup-1', weight: 10 }),
      ],
      suppliers: [{ client_request_id: 'sup-1', name: '  مورد جديد من الجهاز ', phone: '0123', address: '' }],
      shifts: [shiftRow()],
    };
    const first = await push(token, body);
    assert.equal(first.status, 200);
    assert.equal(first.json.accepted, 2);
    assert.equal(first.json.duplicates, 0);
    assert.deepEqual(first.json.rejected, []);
    assert.equal(first.json.suppliers.length, 1);
    const created = first.json.suppliers[0];
    assert.deepEqual(Object.keys(created).sort(), ['client_request_id', 'code', 'id', 'name', 'phone']);
    assert.equal(created.client_request_id, 'sup-1');
    assert.equal(created.name, 'مورد جديد من الجهاز');
    assert.ok(created.id > 8);
    assert.deepEqual(first.json.shifts, [{ client_request_id: 'sh-1' }]);

    const balancesAfterFirst = srv.snapshot().suppliers.map((s) => s.balance);

    // The same request again, as after an answer lost on the way back.
    const again = await push(token, body);
    assert.equal(again.json.accepted, 0);
    assert.equal(again.json.duplicates, 2);
    assert.deepEqual(again.json.suppliers, [created]);
    const snap = srv.snapshot();
    assert.equal(snap.intakes.length, 2);
    assert.equal(snap.new_suppliers.length, 1);
    assert.equal(snap.shifts.length, 1);
    assert.deepEqual(snap.suppliers.map((s) => s.balance), balancesAfterFirst);
    assert.equal(snap.intakes.find((r) => r.client_request_id === 'b').supplier_id, created.id);

    // A later request names the created supplier by its client id only: still found.
    const later = await push(token, { intakes: [intake({ supplier_id: null, supplier_client_id: 'sup-1' })] });
    assert.equal(later.json.accepted, 1);

    // One id twice in one chunk counts once.
    const twice = await push(token, { intakes: [intake({ client_request_id: 'c' }), intake({ client_request_id: 'c' })] });
    assert.equal(twice.json.accepted, 1);
    assert.equal(twice.json.duplicates, 1);

    // The created supplier is part of the next pull.
    const p = await call(`/sync/pull?after_supplier_id=8`, { token });
    assert.deepEqual(p.json.data.suppliers.map((s) => s.id), [created.id]);
  });

  test('shift rows: the closed state replaces the open one; a late open state does not reopen it', async () => {
    smallCatalog();
    const token = await login();
    await push(token, { intakes: [], shifts: [shiftRow()] });
    const closed = shiftRow({ closed_at: new Date().toISOString(), counted_cash: 480 });
    await push(token, { intakes: [], shifts: [closed] });
    const stale = await push(token, { intakes: [], shifts: [shiftRow()] });
    assert.deepEqual(stale.json.shifts, [{ client_request_id: 'sh-1' }]);
    const shifts = srv.snapshot().shifts;
    assert.equal(shifts.length, 1);
    assert.equal(shifts[0].closed_at, closed.closed_at);
    assert.equal(shifts[0].counted_cash, 480);

    const bad = await push(token, {
      intakes: [],
      shifts: [shiftRow({ client_request_id: 'sh-2', cash_box_id: 99 }), shiftRow({ client_request_id: 'sh-3', opened_at: 'yesterday' })],
    });
    assert.deepEqual(bad.json.shifts, []);
    assert.equal(bad.json.shift_errors.length, 2);
    assert.ok(bad.json.shift_errors.every((e) => e.message));
  });

  test('rejected rows are answered with a reason, not remembered, and a corrected retry is accepted', async () => {
    smallCatalog();
    const token = await login();
    const cases = [
      ['unknown supplier', { supplier_id: 9999 }, { supplier_id: 7 }],
      ['unknown new supplier', { supplier_id: null, supplier_client_id: 'never-sent' }, { supplier_id: 7, supplier_client_id: null }],
      ['unknown item', { item_id: 404 }, { item_id: 1 }],
      ['zero weight', { weight: 0 }, { weight: 5 }],
      ['weight as text', { weight: '100' }, { weight: 100 }],
      ['negative cash', { cash_paid: -5 }, { cash_paid: 5 }],
      ['cash as null', { cash_paid: null }, { cash_paid: 0 }],
      ['factor item without factor', { item_id: 2, has_factor: true, factor: 0, unit_price: 0 }, { factor: 6 }],
      ['factor item without factor price', { item_id: 2, has_factor: true, factor: 6, factor_price: 0 }, { factor_price: 2.75 }],
      ['kg item without price', { unit_price: 0 }, { unit_price: 12.5 }],
      ['unreadable time', { received_at: 'soon' }, { received_at: new Date().toISOString() }],
    ];
    const bad = cases.map(([, broken]) => intake(broken));
    const good = intake();
    const r = await push(token, { intakes: [...bad, good] });
    assert.equal(r.json.accepted, 1);
    assert.deepEqual(r.json.rejected.map((x) => x.client_request_id), bad.map((b) => b.client_request_id));
    r.json.rejected.forEach((x, i) => assert.ok(typeof x.message === 'string' && x.message.length > 0, cases[i][0]));
    assert.deepEqual(srv.snapshot().intakes.map((x) => x.client_request_id), [good.client_request_id]);

    const fixed = bad.map((b, i) => ({ ...b, ...cases[i][2] }));
    const retry = await push(token, { intakes: fixed });
    assert.deepEqual(retry.json.rejected, [], JSON.stringify(retry.json.rejected));
    assert.equal(retry.json.accepted, cases.length);
    assert.equal(retry.json.duplicates, 0);
  });

  test('refused new suppliers are reported and can be sent again', async () => {
    const token = await login();
    const r = await push(token, {
      intakes: [],
      suppliers: [
        { client_request_id: 'x1', name: 'م', phone: '', address: '' },
        { client_request_id: 'x2', name: 'مورد', phone: '0123456789012345', address: '' },
      ],
    });
    assert.deepEqual(r.json.suppliers, []);
    assert.deepEqual(r.json.supplier_errors.map((e) => e.client_request_id), ['x1', 'x2']);
    const ok = await push(token, { intakes: [], suppliers: [{ client_request_id: 'x1', name: 'مورد صحيح', phone: '', address: '' }] });
    assert.equal(ok.json.suppliers.length, 1);
    assert.equal(srv.snapshot().new_suppliers.length, 1);
  });

  test('a request of more than 50 intakes or a broken body is refused as a whole', async () => {
    smallCatalog();
    const token = await login();
    const many = await push(token, { intakes: Array.from({ length: 51 }, () => intake()) });
    assert.equal(many.status, 422);
    assert.equal(many.json.success, false);
    const broken = await push(token, '{"intakes": [');
    assert.equal(broken.status, 400);
    assert.equal(srv.snapshot().intakes.length, 0);
  });

  test('the server enforces abilities', async () => {
    smallCatalog();
    srv.fixture({ abilities: { cash_payout: false, price_override: false, create_supplier: false, shift: false, statement: false } });
    const token = await login();
    const r = await push(token, {
      intakes: [intake({ cash_paid: 100 }), intake({ price_source: 'local' }), intake()],
      suppliers: [{ client_request_id: 's1', name: 'مورد جديد', phone: '', address: '' }],
      shifts: [shiftRow()],
    });
    assert.equal(r.json.accepted, 1);
    assert.equal(r.json.rejected.length, 2);
    assert.equal(r.json.supplier_errors.length, 1);
    assert.equal(r.json.shift_errors.length, 1);
    const st = await call('/suppliers/7/statement?from=2024-01-01&to=2024-01-31', { token });
    assert.equal(st.status, 403);
    assert.ok(st.json.message);
  });
});

describe('balances, summary and statement', () => {
  test('balances follow accepted intakes by amount less cash paid', async () => {
    smallCatalog();
    const token = await login();
    const kg = intake({ weight: 100, unit_price: 12.5, cash_paid: 200 }); // 1250 − 200
    const milk = intake({ item_id: 2, has_factor: true, weight: 50, factor: 6.5, unit_price: 0, factor_price: 2.75 }); // 893.75
    // 0.49 × 17.5 is 8.574999… in binary: stored as 8.57, as the terminal rounds it.
    const odd = intake({ supplier_id: 8, weight: 0.49, unit_price: 17.5 });
    const rejected = intake({ item_id: 404, cash_paid: 50 });
    await push(token, { intakes: [kg, milk, odd, rejected] });
    await push(token, { intakes: [kg] }); // a duplicate moves nothing

    assert.equal(supplierBalance(7), 1000 + 1250 - 200 + 893.75);
    assert.equal(supplierBalance(8), 8.57);
    const amounts = srv.snapshot().intakes.map((r) => r.amount);
    assert.deepEqual(amounts, [1250, 893.75, 8.57]);

    const p = await call('/sync/pull?after_supplier_id=6&limit=1', { token });
    assert.equal(p.json.data.suppliers[0].balance, 2943.75);

    const s = await call('/suppliers/7/summary-10d', { token });
    assert.equal(s.status, 200);
    const d = s.json.data;
    assert.equal(d.rows.length, 2);
    assert.deepEqual(Object.keys(d.rows[0]).sort(), ['amount', 'item_id', 'received_at', 'weight']);
    assert.equal(d.total_weight, 150);
    assert.equal(d.total_amount, 2143.75);
    assert.equal(d.total_cash, 200);
    assert.equal(d.balance, 2943.75);
  });

  test('the statement runs from the opening balance of the period to its closing', async () => {
    smallCatalog();
    const token = await login();
    // Days are the server's local calendar: local noon of the given day.
    const at = (d) => {
      const [y, m, dd] = d.split('-').map(Number);
      return new Date(y, m - 1, dd, 12).toISOString();
    };
    await push(token, {
      intakes: [
        intake({ weight: 10, unit_price: 10, received_at: at('2024-01-05') }), // before the period: +100
        intake({ weight: 20, unit_price: 10, cash_paid: 50, received_at: at('2024-02-01'), receipt_no: 'RC-1' }), // +200 −50
        intake({ weight: 30, unit_price: 10, received_at: at('2024-02-10'), receipt_no: 'RC-2' }), // +300
        intake({ weight: 40, unit_price: 10, received_at: at('2024-03-01') }), // after: +400
      ],
    });
    const r = await call('/suppliers/7/statement?from=2024-02-01&to=2024-02-29', { token });
    assert.equal(r.status, 200, r.text);
    const st = r.json.data;
    assert.equal(st.opening, 1100);
    assert.equal(st.closing, 1550);
    assert.equal(st.truncated, false);
    assert.deepEqual(
      st.rows.map((x) => [x.date, x.ref, x.debit, x.credit, x.balance]),
      [
        ['2024-02-01', 'RC-1', 0, 200, 1300],
        ['2024-02-01', 'RC-1', 50, 0, 1250],
        ['2024-02-10', 'RC-2', 0, 300, 1550],
      ],
    );
    assert.deepEqual(Object.keys(st.rows[0]).sort(), ['balance', 'credit', 'date', 'debit', 'details', 'ref', 'type']);

    const empty = await call('/suppliers/8/statement?from=2024-02-01&to=2024-02-29', { token });
    assert.deepEqual([empty.json.data.opening, empty.json.data.closing, empty.json.data.rows], [0, 0, []]);

    const cases = [
      ['/suppliers/999/statement?from=2024-01-01&to=2024-01-31', 404],
      ['/suppliers/999/summary-10d', 404],
      ['/suppliers/7/statement?from=2024-02-30&to=2024-03-01', 422],
      ['/suppliers/7/statement?from=2024-03-01&to=2024-02-01', 422],
      ['/suppliers/7/statement?from=&to=', 422],
    ];
    for (const [p, status] of cases) {
      const e = await call(p, { token });
      assert.equal(e.status, status, p);
      assert.equal(e.json.success, false);
      assert.ok(e.json.message);
    }
  });
});

describe('faults', () => {
  test('answering faults: 500 with details, success false, an HTML page; none of them commits', async () => {
    smallCatalog();
    const token = await login();
    const cases = [
      ['status500', {}, (r) => {
        assert.equal(r.status, 500);
        assert.equal(r.json.success, false);
        for (const k of ['message', 'exception', 'file', 'error_type', 'detail']) assert.ok(r.json[k], k);
      }],
      ['status500', { status: 403, body: { message: 'ممنوع', detail: 'ممنوع' } }, (r) => {
        assert.equal(r.status, 403);
        assert.deepEqual(r.json, { message: 'ممنوع', detail: 'ممنوع' });
      }],
      ['success_false', {}, (r) => {
        assert.equal(r.status, 200);
        assert.equal(r.json.success, false);
        assert.ok(r.json.message);
      }],
      ['html', {}, (r) => {
        assert.equal(r.status, 200);
        assert.match(r.headers.get('content-type'), /^text\/html/);
        assert.equal(r.json, undefined);
      }],
      ['html', { status: 502 }, (r) => assert.equal(r.status, 502)],
    ];
    for (const [kind, extra, check] of cases) {
      srv.fault({ path: '/sync/push', kind, ...extra });
      const r = await push(token, { intakes: [intake()] });
      check(r);
      assert.equal(r.headers.get('access-control-allow-origin'), ORIGIN, kind);
    }
    assert.equal(srv.snapshot().intakes.length, 0);
    assert.equal((await push(token, { intakes: [intake()] })).json.accepted, 1);
  });

  test('drop loses the request; commit_then_drop keeps its effect and a resend is a duplicate', async () => {
    smallCatalog();
    const token = await login();
    const row = intake();

    srv.fault({ path: '/sync/push', kind: 'drop' });
    await assert.rejects(push(token, { intakes: [row] }));
    assert.equal(srv.snapshot().intakes.length, 0);

    srv.fault({ path: '/sync/push', kind: 'commit_then_drop' });
    await assert.rejects(push(token, { intakes: [row] }));
    assert.equal(srv.snapshot().intakes.length, 1);
    assert.equal(supplierBalance(7), 2250);

    const resend = await push(token, { intakes: [row] });
    assert.equal(resend.json.duplicates, 1);
    assert.equal(supplierBalance(7), 2250);
    assert.deepEqual(srv.requests().filter((r) => r.path.endsWith('/sync/push')).map((r) => r.fault), ['drop', 'commit_then_drop', null]);
  });

  test('hold takes effect at once and withholds the answer until released', async () => {
    smallCatalog();
    const token = await login();
    srv.fault({ path: '/sync/push', kind: 'hold' });
    let settled = false;
    const pending = push(token, { intakes: [intake()] }).then((r) => {
      settled = true;
      return r;
    });
    while (srv.snapshot().held === 0) await new Promise((res) => setTimeout(res, 5));
    assert.equal(srv.snapshot().intakes.length, 1);
    // Other requests go on meanwhile.
    assert.equal((await call('/bootstrap', { token })).status, 200);
    assert.equal(settled, false);
    assert.equal(srv.release(), 1);
    const r = await pending;
    assert.equal(r.json.accepted, 1);
  });

  test('faults apply in order, times counts, a method narrows and preflights are left alone', async () => {
    const token = await login();
    srv.fault({ path: '/bootstrap', kind: 'status500', times: 2 });
    srv.fault({ path: '/bootstrap', kind: 'success_false' });
    srv.fault({ path: '/logout', method: 'GET', kind: 'status500' });

    const pre = await fetch(`${srv.url}/api/receive-app/bootstrap`, { method: 'OPTIONS', headers: { Origin: ORIGIN } });
    assert.equal(pre.status, 204);
    const statuses = [];
    for (let i = 0; i < 4; i += 1) {
      const r = await call('/bootstrap', { token });
      statuses.push(`${r.status}:${r.json.success}`);
    }
    assert.deepEqual(statuses, ['500:false', '500:false', '200:false', '200:true']);
    // The GET-only fault does not touch the POST.
    assert.equal((await call('/logout', { method: 'POST', token, body: '{}' })).status, 200);
    assert.equal(srv.faults().length, 1);
    // faults not used up can be forgotten: the requests are answered again
    srv.fault({ path: '/login', kind: 'status500', times: 100 });
    srv.clearFaults();
    assert.deepEqual(srv.faults(), []);
    assert.ok(await login());
  });
});

describe('down and back', () => {
  test('a server taken down cuts every connection but keeps its port; brought back it starts afresh', async () => {
    const own = await startServer({ port: 0, suppliers: 3, items: 2 });
    try {
      const at = (p, init) => fetch(`${own.url}/api/receive-app${p}`, { headers: { Origin: ORIGIN }, ...init });
      const login = await (await at('/login', { method: 'POST', body: JSON.stringify({ email: EMAIL, password: PASSWORD }) })).json();
      assert.ok(login.token, 'logged in');
      own.fault({ path: '/bootstrap', kind: 'hold' });
      const held = at('/bootstrap', { headers: { Origin: ORIGIN, Authorization: `Bearer ${login.token}` } });
      while (own.snapshot().held === 0) await new Promise((res) => setTimeout(res, 5));

      await own.takeDown();
      await assert.rejects(held, 'a held answer is cut');
      await assert.rejects(at('/bootstrap'), 'a new request fails at once');
      const taken = await new Promise((resolve) => {
        const other = require('node:net').createServer();
        other.once('error', (e) => resolve(e.code));
        other.listen(own.port, '127.0.0.1', () => other.close(() => resolve('bound')));
      });
      assert.equal(taken, 'EADDRINUSE', 'the port stays the server\'s while it is down');

      const back = await own.bringBack();
      assert.equal(back.url, own.url);
      const r = await at('/bootstrap', { headers: { Origin: ORIGIN, Authorization: `Bearer ${login.token}` } });
      assert.equal(r.status, 401, 'the server that came back knows no token of the one before');
      assert.deepEqual(back.requests().map((q) => q.path), ['/api/receive-app/bootstrap']);
    } finally {
      await own.close();
    }
  });
});

describe('control over HTTP', () => {
  const ctl = async (method, p, body) => {
    const res = await fetch(`${srv.url}/__control${p}`, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return { status: res.status, json: await res.json() };
  };

  test('fixture, faults, recorded requests, state and reset', async () => {
    assert.equal((await ctl('POST', '/fixture', { items: [{ id: 5, name: 'صنف', has_factor: false, unit_price: 3 }], company: 'ش' })).status, 200);
    const token = await login();
    const p = await call('/sync/pull', { token });
    assert.deepEqual(p.json.data.items.map((i) => i.id), [5]);

    const added = await ctl('POST', '/faults', { path: '/ping', kind: 'success_false' });
    assert.equal(added.status, 200);
    assert.equal((await call('/ping', { token })).json.success, false);
    const refused = await ctl('POST', '/faults', { path: '/ping', kind: 'explode' });
    assert.equal(refused.status, 400);

    const reqs = (await ctl('GET', '/requests')).json;
    const loginReq = reqs.find((r) => r.path === '/api/receive-app/login');
    assert.equal(loginReq.body, JSON.stringify({ email: EMAIL, password: PASSWORD, device_name: 'Mervolant-Desktop' }));
    assert.equal(loginReq.origin, ORIGIN);
    assert.equal(loginReq.headers['content-type'], 'application/json');
    const pullReq = reqs.find((r) => r.path === '/api/receive-app/sync/pull');
    assert.equal(pullReq.query, '');
    assert.equal(pullReq.headers.authorization, `Bearer ${token}`);
    assert.ok(reqs.every((r) => !r.path.startsWith('/__control')));

    await ctl('POST', '/requests/clear', {});
    assert.deepEqual((await ctl('GET', '/requests')).json, []);

    const state = (await ctl('GET', '/state')).json;
    assert.equal(state.tokens, 1);
    for (const k of ['intakes', 'suppliers', 'new_suppliers', 'shifts']) assert.ok(Array.isArray(state[k]), k);

    const reset = await ctl('POST', '/reset', { suppliers: 4, items: 2 });
    assert.deepEqual(reset.json, { ok: true, suppliers: 4, items: 2 });
    assert.equal((await ctl('GET', '/state')).json.tokens, 0);
    assert.equal((await call('/ping', { token })).status, 401);
    assert.equal((await ctl('POST', '/nope', {})).status, 404);
  });
});

test('runs as a command: prints its address and stops on SIGTERM', async () => {
  const child = spawn(process.execPath, [path.join(__dirname, '../../tools/tenant-server/server.js'), '--port', '0', '--suppliers', '5', '--items', '2'], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const line = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (c) => {
      out += c;
      if (out.includes('\n')) resolve(out);
    });
    child.once('exit', (code) => reject(new Error(`exited early with ${code}`)));
  });
  const m = /^tenant server listening on (http:\/\/127\.0\.0\.1:(\d+))\n$/.exec(line);
  assert.ok(m, line);
  const res = await fetch(`${m[1]}/__control/state`);
  assert.equal((await res.json()).suppliers.length, 5);
  const code = await new Promise((resolve) => {
    child.once('exit', (c) => resolve(c));
    child.kill('SIGTERM');
  });
  assert.equal(code, 0);
});
