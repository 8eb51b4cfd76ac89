'use strict';
// pullAll and pushOutbox against a scripted server: paging and its cap, chunks and their
// cap, rejected rows, the supplier map, shift rows, and the clerk working during a wait.
const test = require('./helpers/bounded-test');
const assert = require('node:assert/strict');
const { installFailingStorage } = require('./helpers/page');
const { apiWindow, scriptedFetch } = require('./helpers/api-env');

const BASE = 'http://127.0.0.1:9';
const OUTBOX = 'vosk-receive-outbox';
const REJECTED = 'vosk-receive-rejected-v1';
const NEW_SUPPLIERS = 'vosk-receive-new-suppliers-v1';
const SHIFTS = 'vosk-receive-shift-outbox-v1';
const HISTORY = 'vosk-receive-history-v1';

const plain = (v) => JSON.parse(JSON.stringify(v));

function intake(id, extra = {}) {
  return {
    client_request_id: id,
    supplier_id: 7,
    supplier_client_id: null,
    shift_client_id: 'SH1',
    store_id: 2,
    item_id: 1,
    weight: 10,
    has_factor: false,
    factor: 0,
    unit_price: 11.5,
    factor_price: 3.5,
    price_source: 'server',
    cash_paid: 0,
    lab: null,
    receipt_no: 'RC-ABC-250101-0001',
    received_at: '2025-01-01T08:00:00.000Z',
    ...extra,
  };
}

const rows = (n, from = 1, extra) => Array.from({ length: n }, (_, i) => intake(`r${from + i}`, extra));

function newSupplier(cid, extra = {}) {
  return { client_request_id: cid, base: BASE, name: 'مورد ' + cid, phone: '', address: '', created_at: '2025-01-01T07:00:00.000Z', ...extra };
}

/** Accepts every row, creates every supplier (ids from 900) and confirms every shift. */
function acceptAll(body) {
  return {
    success: true,
    accepted: body.intakes.length,
    duplicates: 0,
    rejected: [],
    suppliers: (body.suppliers || []).map((s, i) => ({ client_request_id: s.client_request_id, id: 900 + i, code: String(2900 + i), name: s.name, phone: s.phone })),
    supplier_errors: [],
    shifts: (body.shifts || []).map((s) => ({ client_request_id: s.client_request_id })),
    shift_errors: [],
  };
}

function pushWindow(answer, stored = {}) {
  const fetch = scriptedFetch(async (call, n) => {
    const body = JSON.parse(call.body);
    const out = await answer(body, n, call);
    if (out instanceof Error) return out;
    if (out && out.status) return out;
    return { status: 200, body: out };
  });
  const w = apiWindow({
    fetch,
    session: { baseUrl: BASE, token: 't', user: { id: 1 } },
    before(w) {
      for (const [key, value] of Object.entries(stored)) w.localStorage.setItem(key, JSON.stringify(value));
    },
  });
  const list = (key) => JSON.parse(w.localStorage.getItem(key) || '[]');
  return { w, api: w.VoskReceiveApi, fetch, list, bodies: () => fetch.calls.map((c) => JSON.parse(c.body)) };
}

async function until(cond) {
  for (let i = 0; i < 1000 && !cond(); i++) await new Promise((r) => setImmediate(r));
  assert.ok(cond(), 'condition not reached');
}

// ---------------------------------------------------------------------------- pull

function pullWindow(pages) {
  const fetch = scriptedFetch((call, n) => {
    const p = typeof pages === 'function' ? pages(n, call) : pages[n - 1];
    return p instanceof Error || p.status ? p : { status: 200, body: p };
  });
  const w = apiWindow({ fetch, session: { baseUrl: BASE, token: 't' } });
  return { api: w.VoskReceiveApi, fetch };
}

test('pullAll: pages are joined, the first lists and the last settings are kept', async () => {
  const { api, fetch } = pullWindow([
    { success: true, data: { items: [{ id: 1 }, { id: 2 }], suppliers: [{ id: 10 }], cash_boxes: [{ id: 1, name: 'خزينة 1' }], stores: [{ id: 1, name: 'مخزن' }], settings: { v: 1 }, has_more_items: true, has_more_suppliers: true, next_item_id: 2, next_supplier_id: 10, extra: 'x' } },
    { items: [{ id: 3 }], suppliers: [{ id: 11 }], cash_boxes: [{ id: 9 }], stores: [], settings: { v: 2 }, has_more_items: false, has_more_suppliers: true, next_item_id: 3, next_supplier_id: 11 },
    { success: true, data: { items: [], suppliers: [{ id: 12 }], settings: { v: 3 }, has_more_items: false, has_more_suppliers: false, next_item_id: 0, next_supplier_id: 12 } },
  ]);
  const res = plain(await api.pullAll(2));
  assert.deepEqual(fetch.calls.map((c) => c.query), [
    'after_item_id=0&after_supplier_id=0&limit=2',
    'after_item_id=2&after_supplier_id=10&limit=2',
    'after_item_id=3&after_supplier_id=11&limit=2',
  ]);
  assert.deepEqual(res, {
    items: [{ id: 1 }, { id: 2 }, { id: 3 }],
    suppliers: [{ id: 10 }, { id: 11 }, { id: 12 }],
    cash_boxes: [{ id: 1, name: 'خزينة 1' }],
    stores: [{ id: 1, name: 'مخزن' }],
    settings: { v: 3 },
    item_count: 3,
    supplier_count: 3,
    dropped: { items: 0, suppliers: 0, cash_boxes: 0, stores: 0 },
    bad_settings: [],
  });
});

test('pullAll: defaults, empty pages; an answer without a page is refused', async () => {
  let { api, fetch } = pullWindow([{ success: true, data: null }]);
  await assert.rejects(api.pullAll(), (e) => e.badAnswer === true && /البيانات \(data\) ليست كائناً/.test(e.message));
  ({ api, fetch } = pullWindow([{ success: true, data: { items: [], suppliers: [] } }]));
  assert.deepEqual(plain(await api.pullAll()), {
    items: [], suppliers: [], cash_boxes: [], stores: [], settings: {}, item_count: 0, supplier_count: 0,
    dropped: { items: 0, suppliers: 0, cash_boxes: 0, stores: 0 }, bad_settings: [],
  });
  assert.equal(fetch.calls[0].query, 'after_item_id=0&after_supplier_id=0&limit=200');
});

test('pullAll: a page announcing more without a new cursor ends the download at once, as an error', async () => {
  for (const next of [0, null, 'x']) {
    const { api, fetch } = pullWindow(() => ({ items: [{ id: 1 }], has_more_items: true, next_item_id: next }));
    await assert.rejects(api.pullAll(200), (e) => e.name === 'ApiError' && e.badAnswer === true && /المؤشر لم يتقدم \(next_item_id\)/.test(e.message));
    assert.equal(fetch.calls.length, 1, String(next));
  }
});

// Keyset pages of a catalog of n suppliers (ids 1…n) and a few items, as the server pages them.
function catalogPages(n, items = 3) {
  return (_, call) => {
    const q = new URLSearchParams(call.query);
    const after = Number(q.get('after_supplier_id'));
    const limit = Number(q.get('limit'));
    const ids = [];
    for (let id = after + 1; id <= Math.min(n, after + limit); id++) ids.push(id);
    const itemAfter = Number(q.get('after_item_id'));
    const itemIds = itemAfter < items ? Array.from({ length: items }, (_, i) => i + 1) : [];
    return {
      success: true,
      data: {
        items: itemIds.map((id) => ({ id, name: 'صنف ' + id })),
        suppliers: ids.map((id) => ({ id, code: String(1000 + id), name: 'مورد ' + id, balance: 0 })),
        has_more_items: false,
        has_more_suppliers: after + limit < n,
        next_item_id: itemIds.length ? items : itemAfter,
        next_supplier_id: ids.length ? ids[ids.length - 1] : after,
      },
    };
  };
}

test('pullAll: a catalog of 100,000 suppliers comes down whole; one still announcing more at the cap is not complete', async () => {
  let { api, fetch } = pullWindow(catalogPages(100000));
  const res = await api.pullAll(200);
  assert.equal(res.supplier_count, 100000);
  assert.equal(res.suppliers[99999].id, 100000);
  assert.equal(res.item_count, 3, 'a kind that is complete is not taken again from later pages');
  assert.equal(fetch.calls.length, 500);

  ({ api, fetch } = pullWindow(catalogPages(1000)));
  api.MAX_PULL_REQUESTS = 4;
  await assert.rejects(api.pullAll(200), (e) => e.badAnswer === true && /^لم يكتمل سحب البيانات: الخادم ما زال يعلن عن المزيد بعد 4 طلب/.test(e.message));
  assert.equal(fetch.calls.length, 4);
  ({ api, fetch } = pullWindow(catalogPages(800)));
  api.MAX_PULL_REQUESTS = 4;
  assert.equal((await api.pullAll(200)).supplier_count, 800, 'a catalog that ends on the last allowed request is complete');
});

test('pullAll: a failing page fails the whole download', async () => {
  const { api, fetch } = pullWindow([
    { items: [{ id: 1 }], has_more_items: true, next_item_id: 1 },
    { status: 500, body: { message: 'تعطل' } },
  ]);
  await assert.rejects(api.pullAll(1), { message: 'تعطل\nHTTP 500', status: 500 });
  assert.equal(fetch.calls.length, 2);
});

// ---------------------------------------------------------------------------- push: shape

test('push: nothing queued sends nothing', async () => {
  const { api, fetch } = pushWindow(acceptAll);
  assert.deepEqual(plain(await api.pushOutbox(50)), {
    accepted: 0, duplicates: 0, rejected: [], supplier_map: {}, supplier_errors: [], shift_errors: [], remaining: 0, dropped_entries: 0,
  });
  assert.equal(fetch.calls.length, 0);
});

test('push: a new supplier alone goes in one request with empty intakes', async () => {
  const { api, fetch, list } = pushWindow(acceptAll, {
    [NEW_SUPPLIERS]: [newSupplier('S1', { phone: undefined, address: 'القرية', error: 'قديم' })],
  });
  const res = await api.pushOutbox();
  assert.equal(fetch.calls.length, 1);
  assert.equal(fetch.calls[0].path, '/api/receive-app/sync/push');
  assert.equal(fetch.calls[0].body, '{"intakes":[],"suppliers":[{"client_request_id":"S1","name":"مورد S1","phone":"","address":"القرية"}],"shifts":[]}');
  assert.deepEqual(plain(res.supplier_map), { S1: { client_request_id: 'S1', id: 900, code: '2900', name: 'مورد S1', phone: '' } });
  assert.deepEqual(list(NEW_SUPPLIERS), []);
});

test('push: chunks of 50, only the first carries suppliers and shifts', async () => {
  const shift = { client_request_id: 'SH1', cash_box_id: 1, opened_at: '2025-01-01T06:00:00.000Z', closed_at: null };
  const { api, bodies, list } = pushWindow(acceptAll, { [OUTBOX]: rows(120), [SHIFTS]: [shift] });
  const res = await api.pushOutbox(50);
  const sent = bodies();
  assert.deepEqual(sent.map((b) => b.intakes.length), [50, 50, 20]);
  assert.deepEqual(sent.map((b) => Object.keys(b)), [['intakes', 'suppliers', 'shifts'], ['intakes'], ['intakes']]);
  assert.deepEqual(sent[0].shifts, [shift]);
  assert.deepEqual(sent[0].intakes[0], intake('r1'));
  assert.deepEqual(sent.flatMap((b) => b.intakes.map((r) => r.client_request_id)), rows(120).map((r) => r.client_request_id));
  assert.equal(res.accepted, 120);
  assert.equal(res.remaining, 0);
  assert.deepEqual(list(OUTBOX), []);
  assert.deepEqual(list(SHIFTS), []);
});

test('push: at most 60 requests per call', async () => {
  const { api, fetch, list } = pushWindow(acceptAll, { [OUTBOX]: rows(3100) });
  const res = await api.pushOutbox(50);
  assert.equal(fetch.calls.length, 60);
  assert.equal(res.remaining, 100);
  assert.equal(res.accepted, 3000);
  assert.deepEqual(list(OUTBOX).map((r) => r.client_request_id), rows(100, 3001).map((r) => r.client_request_id));
});

// ---------------------------------------------------------------------------- push: a lost answer

test('push: a request whose answer is lost goes once more at once; only an answer settles what it carried', async (t) => {
  const lost = () => new TypeError('Failed to fetch');
  const cases = [
    // [what the server does with the requests in turn, requests made, outbox after, in doubt]
    ['the answer of the first is lost, the second is answered', [lost, acceptAll], 2, [], false],
    ['both answers are lost', [lost, lost], 2, ['r1', 'r2'], true],
    ['the server refuses (an answer: nothing sent again)', [() => ({ status: 500, body: { success: false, message: 'x' } })], 1, ['r1', 'r2'], false],
  ];
  for (const [name, answers, requests, left, doubt] of cases) {
    await t.test(name, async () => {
      const { api, fetch, list, bodies } = pushWindow((body, n) => answers[n - 1](body), { [OUTBOX]: rows(2) });
      let err = null;
      try {
        await api.pushOutbox(50);
      } catch (e) {
        err = e;
      }
      assert.equal(fetch.calls.length, requests);
      assert.deepEqual(list(OUTBOX).map((r) => r.client_request_id), left);
      assert.equal(!!(err && err.inDoubt), doubt);
      if (requests === 2) assert.deepEqual(bodies()[1], bodies()[0], 'the same request again');
    });
  }
});

// ---------------------------------------------------------------------------- push: company addresses

const OTHER = 'http://127.0.0.1:8';

test('push: only what waits for the company address in force goes up, sent without its address', async () => {
  const { api, list, bodies } = pushWindow(acceptAll, {
    [OUTBOX]: [intake('here'), intake('there', { base: OTHER }), intake('here-marked', { base: BASE + '/' })],
    [NEW_SUPPLIERS]: [newSupplier('S-here'), newSupplier('S-there', { base: OTHER, error: 'قديم' }), newSupplier('S-none', { base: '' })],
    [SHIFTS]: [{ client_request_id: 'SH-here', closed_at: null }, { client_request_id: 'SH-there', closed_at: null, base: OTHER }],
  });
  const res = await api.pushOutbox(50);
  const [sent, ...more] = bodies();
  assert.equal(more.length, 0);
  // rows stored without an address belong to the one in force
  assert.deepEqual(sent.intakes, [intake('here'), intake('here-marked')]);
  assert.deepEqual(sent.suppliers.map((x) => x.client_request_id), ['S-here', 'S-none']);
  assert.deepEqual(sent.shifts, [{ client_request_id: 'SH-here', closed_at: null }]);
  assert.equal(res.remaining, 0);
  // the other company's rows stay as they were, its supplier's error too
  assert.deepEqual(list(OUTBOX), [intake('there', { base: OTHER })]);
  assert.deepEqual(list(NEW_SUPPLIERS), [newSupplier('S-there', { base: OTHER, error: 'قديم' })]);
  assert.deepEqual(list(SHIFTS), [{ client_request_id: 'SH-there', closed_at: null, base: OTHER }]);
  // nothing waits for this company any more: the next upload sends nothing
  assert.equal((await api.pushOutbox(50)).remaining, 0);
  assert.equal(bodies().length, 1);
});

test('push: a receipt goes up only under the login of the user who saved it, and without that mark', async () => {
  // the session's user is 1; rows stored before rows named their user take the history row's
  const { api, list, bodies } = pushWindow(acceptAll, {
    [OUTBOX]: [intake('mine', { saved_by: 1, saved_by_name: 'منى' }), intake('theirs', { saved_by: 12 }), intake('old-theirs'), intake('old-mine'),
      intake('nobody', { saved_by: null }), intake('spelled', { saved_by: 1, base: 'HTTP://127.0.0.1:9/' })],
    [HISTORY]: [{ client_request_id: 'old-theirs', user_id: 12 }, { client_request_id: 'old-mine', user_id: 1 }],
  });
  assert.equal(api.heldForOthers(), 2);
  const res = await api.pushOutbox(50);
  const [sent, ...more] = bodies();
  assert.equal(more.length, 0);
  assert.deepEqual(sent.intakes, [intake('mine'), intake('old-mine'), intake('nobody'), intake('spelled')]);
  assert.equal(res.remaining, 0);
  assert.deepEqual(list(OUTBOX), [intake('theirs', { saved_by: 12 }), intake('old-theirs')]);
  assert.equal(api.heldForOthers(), 2);
  // user 12's login takes them
  api.saveSession({ user: { id: 12 } });
  assert.equal(api.heldForOthers(), 0);
  await api.pushOutbox(50);
  assert.deepEqual(bodies()[1].intakes, [intake('theirs'), intake('old-theirs')]);
  assert.deepEqual(list(OUTBOX), []);
});

test('push: the company address changed during a wait — the next request does not go; the answered one counts', async () => {
  const waits = [];
  const { w, api, list, fetch } = pushWindow((body) => new Promise((resolve) => waits.push(() => resolve(acceptAll(body)))), {
    [OUTBOX]: rows(60),
  });
  const pushing = api.pushOutbox(50);
  await until(() => waits.length === 1);
  // the settings page's change: the queue keeps its address, the session gets the new one
  api.stampQueues(BASE);
  api.saveSession({ baseUrl: OTHER, token: null, user: null });
  waits[0]();
  await assert.rejects(pushing, { message: /^تغيّر رابط الشركة أثناء الرفع/ });
  assert.equal(fetch.calls.length, 1);
  assert.ok(fetch.calls[0].url.startsWith(BASE + '/'));
  assert.deepEqual(list(OUTBOX), rows(10, 51, { base: BASE }));
  assert.deepEqual(plain(api.waitingElsewhere()), [{ base: BASE, receipts: 10, suppliers: 0, shifts: 0 }]);
  assert.equal(w.VoskReceiveApi.forCurrentBase(api.loadOutbox()).length, 0);
});

test('push: every request carries the login the upload started under, and none goes once that login has ended', async (t) => {
  const lost = () => new TypeError('Failed to fetch');
  const cases = [
    // [what happens while the first request waits, how it ends, requests made, outbox after, in doubt]
    ['another user logs in; the answered chunk counts', (api) => api.saveSession({ token: 'B', user: { id: 1 } }), 'answer', 1, 10, false],
    ['the login is ended (a logout): the request under way is given up at once', (api) => api.endLogin(), 'never', 1, 60, true],
    ['another user logs in and the answer is lost: not sent again under that login', (api) => api.saveSession({ token: 'B', user: { id: 1 } }), 'lost', 1, 60, true],
  ];
  for (const [name, during, end, requests, left, doubt] of cases) {
    await t.test(name, async () => {
      const waits = [];
      const { api, list, fetch } = pushWindow((body) => new Promise((resolve) => {
        waits.push(() => resolve(end === 'lost' ? lost() : acceptAll(body)));
      }), { [OUTBOX]: rows(60) });
      const pushing = api.pushOutbox(50);
      const outcome = pushing.then(() => null, (e) => e);
      await until(() => waits.length === 1);
      during(api);
      if (end !== 'never') waits[0]();
      const err = await outcome;
      assert.ok(err, 'the upload stops');
      assert.equal(err.loginEnded, true);
      assert.equal(!!err.inDoubt, doubt);
      assert.equal(fetch.calls.length, requests);
      assert.deepEqual(fetch.calls.map((c) => c.headers.Authorization), ['Bearer t']);
      assert.equal(list(OUTBOX).length, left);
      // the next upload goes under the login in force, and none under the ended one
      if (end === 'never') {
        await assert.rejects(api.pushOutbox(50), { loginEnded: true });
        assert.equal(fetch.calls.length, requests);
        return;
      }
      waits.length = 0;
      const next = api.pushOutbox(50);
      await until(() => waits.length === 1);
      waits[0]();
      await next.catch(() => {});
      assert.equal(fetch.calls[requests].headers.Authorization, 'Bearer B');
    });
  }
});

// ---------------------------------------------------------------------------- push: answers

test('push: every row of an answered chunk leaves; the rejected ones go to the rejected list', async () => {
  const { api, list } = pushWindow((body) => ({
    accepted: 1,
    duplicates: 1,
    rejected: [
      { client_request_id: 'r2', message: 'الصنف غير موجود' },
      { client_request_id: 'r4' },
      { client_request_id: 'not-sent', message: 'x' },
    ],
  }), { [OUTBOX]: rows(5), [REJECTED]: [{ ...intake('old'), reject_message: 'قديم' }] });
  const res = plain(await api.pushOutbox(50));
  assert.deepEqual(list(OUTBOX), []);
  const expected = [{ ...intake('r2'), reject_message: 'الصنف غير موجود' }, { ...intake('r4'), reject_message: '' }];
  assert.deepEqual(list(REJECTED), [{ ...intake('old'), reject_message: 'قديم' }, ...expected]);
  assert.deepEqual(res.rejected, expected);
  assert.equal(res.accepted, 1);
  assert.equal(res.duplicates, 1);
});

test('push: refused and unconfirmed suppliers and shifts stay stored', async () => {
  const open = { client_request_id: 'SH1', closed_at: null };
  const other = { client_request_id: 'SH2', closed_at: null };
  const { api, list } = pushWindow(() => ({
    accepted: 0,
    suppliers: [
      { client_request_id: 'S1', id: 901, code: '', name: 'أ', phone: '' },
      { client_request_id: 'S3', name: 'بلا رقم' }, // no server id: not taken as created
      { client_request_id: '__proto__', id: 5 },
    ],
    supplier_errors: [{ client_request_id: 'S2', message: 'الاسم مكرر' }],
    shifts: [{ client_request_id: 'SH1' }],
    shift_errors: [{ message: 'الصندوق غير موجود' }],
  }), {
    [NEW_SUPPLIERS]: [newSupplier('S1'), newSupplier('S2'), newSupplier('S3', { error: 'قديم' })],
    [SHIFTS]: [open, other],
  });
  const res = await api.pushOutbox();
  assert.deepEqual(Object.keys(res.supplier_map).sort(), ['S1', '__proto__']);
  assert.equal(res.supplier_map.S1.id, 901);
  assert.deepEqual(list(NEW_SUPPLIERS), [{ ...newSupplier('S2'), error: 'الاسم مكرر' }, { ...newSupplier('S3'), error: null }]);
  assert.deepEqual(plain(res.supplier_errors), [{ client_request_id: 'S2', message: 'الاسم مكرر' }]);
  assert.deepEqual(plain(res.shift_errors), [{ message: 'الصندوق غير موجود' }]);
  assert.deepEqual(list(SHIFTS), [other]);
});

test('push: a first answer without suppliers or shifts leaves both queued', async () => {
  const { api, list } = pushWindow(() => ({ accepted: 1 }), {
    [OUTBOX]: rows(1), [NEW_SUPPLIERS]: [newSupplier('S1')], [SHIFTS]: [{ client_request_id: 'SH1' }],
  });
  const res = await api.pushOutbox();
  assert.deepEqual(list(OUTBOX), []);
  assert.equal(list(NEW_SUPPLIERS).length, 1);
  assert.deepEqual(list(SHIFTS), [{ client_request_id: 'SH1' }]);
  assert.deepEqual(plain(res.supplier_errors), []);
});

test('push: rows naming a created supplier carry its server id everywhere, rejected ones too', async () => {
  const local = { supplier_id: null, supplier_client_id: 'S1' };
  const { api, list, bodies } = pushWindow((body, n) => ({
    ...acceptAll(body),
    rejected: n === 1 ? [{ client_request_id: 'r2', message: 'الصنف غير موجود' }] : [],
  }), {
    [OUTBOX]: rows(60, 1, local),
    [REJECTED]: [{ ...intake('old', local), reject_message: 'قديم' }],
    [NEW_SUPPLIERS]: [newSupplier('S1')],
  });
  const res = await api.pushOutbox(50);
  const [first, second] = bodies();
  assert.equal(first.intakes[0].supplier_client_id, 'S1', 'the first chunk goes beside its supplier');
  assert.ok(second.intakes.every((r) => r.supplier_id === 900 && r.supplier_client_id === null));
  const remapped = { supplier_id: 900, supplier_client_id: null };
  assert.deepEqual(list(REJECTED), [
    { ...intake('old', remapped), reject_message: 'قديم' },
    { ...intake('r2', remapped), reject_message: 'الصنف غير موجود' },
  ]);
  assert.deepEqual(plain(res.rejected), [{ ...intake('r2', remapped), reject_message: 'الصنف غير موجود' }]);
});

test('push: a single request renames the stored rejected rows and the newly rejected one', async () => {
  const local = { supplier_id: null, supplier_client_id: 'S1' };
  const { api, list, bodies } = pushWindow((body) => ({
    ...acceptAll(body),
    accepted: 0,
    rejected: [{ client_request_id: 'r1', message: 'الصنف غير موجود' }],
  }), {
    [OUTBOX]: rows(1, 1, local),
    [REJECTED]: [{ ...intake('old', local), reject_message: 'قديم' }],
    [NEW_SUPPLIERS]: [newSupplier('S1')],
  });
  const res = await api.pushOutbox(50);
  assert.equal(bodies().length, 1, 'one request: no later one to rename them on the way');
  const remapped = { supplier_id: 900, supplier_client_id: null };
  assert.deepEqual(list(REJECTED), [
    { ...intake('old', remapped), reject_message: 'قديم' },
    { ...intake('r1', remapped), reject_message: 'الصنف غير موجود' },
  ]);
  assert.deepEqual(plain(res.rejected), [{ ...intake('r1', remapped), reject_message: 'الصنف غير موجود' }]);
  assert.deepEqual(list(OUTBOX), []);
});

// ---------------------------------------------------------------------------- push: failures

test('push: a later request failing keeps what the earlier answers did, supplier map included', async () => {
  const local = { supplier_id: null, supplier_client_id: 'S1' };
  const { w, api, list } = pushWindow((body, n) => (n === 1 ? acceptAll(body) : { status: 500, body: { message: 'تعطل الخادم' } }), {
    [OUTBOX]: rows(60, 1, local),
    [NEW_SUPPLIERS]: [newSupplier('S1'), newSupplier('S2')],
    [HISTORY]: [
      { client_request_id: 'r1', supplier_id: 'local:S1', supplier_code: 'جديد', synced: false, balance_included: false },
      { client_request_id: 'h2', supplier_id: 'local:S2', supplier_code: 'جديد', synced: false, balance_included: false },
    ],
  });
  await assert.rejects(api.pushOutbox(50), (e) => {
    assert.equal(e.message, 'تعطل الخادم\nHTTP 500');
    assert.equal(e.status, 500);
    assert.deepEqual(plain(e.pushResult.supplier_map), {
      S1: { client_request_id: 'S1', id: 900, code: '2900', name: 'مورد S1', phone: '' },
      S2: { client_request_id: 'S2', id: 901, code: '2901', name: 'مورد S2', phone: '' },
    });
    assert.equal(e.pushResult.accepted, 50);
    assert.equal(e.pushResult.remaining, 10);
    return true;
  });
  assert.deepEqual(list(OUTBOX).map((r) => r.client_request_id), rows(10, 51).map((r) => r.client_request_id));
  assert.ok(list(OUTBOX).every((r) => r.supplier_id === 900 && r.supplier_client_id === null));
  assert.deepEqual(list(NEW_SUPPLIERS), []);
  // No history row keeps a local id of a supplier the server created.
  assert.deepEqual(plain(w.VoskReceiveHistory.load().map((r) => [r.supplier_id, r.supplier_code])), [[900, '2900'], [901, '2901']]);
});

test('push: the first request failing changes nothing', async () => {
  const stored = { [OUTBOX]: rows(3), [NEW_SUPPLIERS]: [newSupplier('S1')], [SHIFTS]: [{ client_request_id: 'SH1' }] };
  const { w, api } = pushWindow(() => new TypeError('fetch failed'), stored);
  const before = { ...w.localStorage };
  // sent twice without an answer: what it carried may be on the server
  await assert.rejects(api.pushOutbox(), (e) => e.inDoubt === true && e.message === 'تعذّر الاتصال بالخادم — تحقق من الرابط والإنترنت');
  assert.deepEqual({ ...w.localStorage }, before);
});

test('push: the rejected list cannot be stored — the chunk stays queued and the push fails', async () => {
  const { w, api, list } = pushWindow(() => ({ accepted: 1, rejected: [{ client_request_id: 'r2', message: 'م' }] }), { [OUTBOX]: rows(2) });
  installFailingStorage(w).fail(REJECTED);
  await assert.rejects(api.pushOutbox(), (e) => e.quotaExceeded === true && /العمليات المرفوضة/.test(e.message));
  assert.deepEqual(list(OUTBOX).map((r) => r.client_request_id), ['r1', 'r2']);
});

// ---------------------------------------------------------------------------- push: the clerk meanwhile

test('push: what the clerk does during a wait is kept', async () => {
  const waits = [];
  const shiftOpen = { client_request_id: 'SH1', closed_at: null };
  const { w, api, list, bodies } = pushWindow((body) => new Promise((resolve) => waits.push(() => resolve(acceptAll(body)))), {
    [OUTBOX]: rows(50, 1, { supplier_id: null, supplier_client_id: 'S1' }),
    [NEW_SUPPLIERS]: [newSupplier('S1')],
    [SHIFTS]: [shiftOpen],
    [REJECTED]: [{ ...intake('rej1'), reject_message: 'م' }],
  });
  const pushing = api.pushOutbox(50);
  await until(() => waits.length === 1);

  // During the first wait: a receipt for the new supplier, another new supplier, the
  // shift closed, and the rejected row retried.
  api.saveOutbox([...api.loadOutbox(), intake('during1', { supplier_id: null, supplier_client_id: 'S1' })]);
  w.VoskReceiveHistory.add({ client_request_id: 'during1', supplier_id: 'local:S1', supplier_code: 'جديد' });
  api.saveNewSuppliers([...api.loadNewSuppliers(), newSupplier('S2')]);
  api.upsertShiftOutbox({ ...shiftOpen, closed_at: '2025-01-01T12:00:00.000Z' });
  assert.equal(api.retryRejected(), 1);
  waits[0]();

  await until(() => waits.length === 2);
  // During the second wait: one more receipt for the (now created) supplier.
  api.saveOutbox([...api.loadOutbox(), intake('during2', { supplier_id: null, supplier_client_id: 'S1' })]);
  w.VoskReceiveHistory.add({ client_request_id: 'during2', supplier_id: 'local:S1', supplier_code: 'جديد' });
  waits[1]();
  await until(() => waits.length === 3);
  waits[2]();
  const res = await pushing;

  const sent = bodies();
  assert.deepEqual(sent[1].intakes.map((r) => [r.client_request_id, r.supplier_id, r.supplier_client_id]), [
    ['during1', 900, null], ['rej1', 7, null],
  ]);
  assert.deepEqual(sent[2].intakes.map((r) => [r.client_request_id, r.supplier_id]), [['during2', 900]]);
  assert.equal(res.remaining, 0);
  assert.deepEqual(list(OUTBOX), []);
  assert.deepEqual(list(REJECTED), []);
  assert.deepEqual(list(NEW_SUPPLIERS), [{ ...newSupplier('S2'), error: null }]);
  assert.deepEqual(list(SHIFTS), [{ ...shiftOpen, closed_at: '2025-01-01T12:00:00.000Z' }]);
  assert.deepEqual(plain(w.VoskReceiveHistory.load().map((r) => r.supplier_id)), [900, 900]);
});

test('a save after an upload, a rejected row, a retry or a refused write queues onto what is stored', async () => {
  const { w, api, list } = pushWindow((body) => ({
    ...acceptAll(body),
    accepted: body.intakes.length - 1,
    rejected: [{ client_request_id: 'r2', message: 'مرفوض' }],
  }), { [OUTBOX]: rows(3) });
  const full = installFailingStorage(w);
  const ids = (l) => l.map((r) => r.client_request_id);
  const steps = [
    ['a save', () => api.appendOutbox(intake('s1'))],
    ['an upload that rejects one row', () => api.pushOutbox(50)],
    ['a save after it', () => api.appendOutbox(intake('s2'))],
    ['the rejected row retried', () => api.retryRejected()],
    ['a write from outside', () => w.localStorage.setItem(OUTBOX, JSON.stringify([...list(OUTBOX), intake('x')]))],
    ['a save the full storage refuses', () => {
      full.fail(OUTBOX);
      assert.throws(() => api.appendOutbox(intake('refused')), { name: 'StorageWriteError' });
      full.heal();
    }],
    ['the rows read are copies', () => { api.loadOutbox()[0].weight = 999; api.loadRejected().push(intake('y')); }],
    ['a save at the end', () => api.appendOutbox(intake('s3', { lab: { acid: '1' } }))],
  ];
  for (const [name, step] of steps) {
    await step();
    assert.deepEqual(plain(api.loadOutbox()), list(OUTBOX), name);
    assert.deepEqual(plain(api.loadRejected()), list(REJECTED), name);
    assert.equal(w.localStorage.getItem(OUTBOX), JSON.stringify(list(OUTBOX)), name);
  }
  assert.deepEqual(ids(list(OUTBOX)), ['s2', 'r2', 'x', 's3']);
  assert.deepEqual(list(REJECTED), []);
});
