'use strict';
// VoskReceiveApi against the tenant test server on loopback: login, paging, a push with a
// new supplier, and the server's injected faults as the clerk would see them. jsdom has no
// fetch of its own, so Node's is handed into the page (whose origin is http://localhost).
const test = require('./helpers/bounded-test');
const assert = require('node:assert/strict');
const { startServer } = require('../../tools/tenant-server/server');
const { apiWindow } = require('./helpers/api-env');

const NO_CONNECTION = 'تعذّر الاتصال بالخادم — تحقق من الرابط والإنترنت';
const OUTBOX = 'vosk-receive-outbox';
const NEW_SUPPLIERS = 'vosk-receive-new-suppliers-v1';
const SHIFTS = 'vosk-receive-shift-outbox-v1';
const HISTORY = 'vosk-receive-history-v1';

let srv;
test.before(async () => { srv = await startServer({ port: 0, suppliers: 450, items: 20 }); });
test.after(() => srv.close());
test.beforeEach(() => srv.reset());

const plain = (v) => JSON.parse(JSON.stringify(v));

function page(session = { baseUrl: srv.url + '/' }) {
  return apiWindow({ session, before: (w) => { w.fetch = fetch; } });
}

async function loggedIn() {
  const w = page();
  await w.VoskReceiveApi.login('demo@mervolant.test', 'demo1234', 'Mervolant-Desktop');
  return w;
}

function intake(id, extra = {}) {
  return {
    client_request_id: id, supplier_id: 3, supplier_client_id: null, shift_client_id: 'SH1', store_id: 1,
    item_id: 1, weight: 10, has_factor: false, factor: 0, unit_price: 11.5, factor_price: 2.75,
    price_source: 'server', cash_paid: 0, lab: null, receipt_no: 'RC-K7Q-250310-' + id,
    received_at: new Date().toISOString(), ...extra,
  };
}

const pushes = () => srv.requests().filter((r) => r.path === '/api/receive-app/sync/push');

async function until(cond) {
  for (let i = 0; i < 400 && !cond(); i++) await new Promise((r) => setTimeout(r, 5));
  assert.ok(cond(), 'condition not reached');
}

test('login, bootstrap and a paged download of the whole catalog', async () => {
  const w = await loggedIn();
  const api = w.VoskReceiveApi;
  const session = api.loadSession();
  assert.equal(session.user.email, 'demo@mervolant.test');
  assert.ok(session.token);
  assert.equal(JSON.parse(srv.requests()[0].body).device_name, 'Mervolant-Desktop');

  const boot = await api.bootstrap();
  assert.equal(boot.data.company_name, 'شركة وادي النخيل للألبان والحاصلات');

  const pulled = await api.pullAll(200);
  assert.equal(pulled.item_count, 20);
  assert.equal(pulled.supplier_count, 450);
  assert.deepEqual(plain(pulled.suppliers.map((s) => s.id)), Array.from({ length: 450 }, (_, i) => i + 1));
  assert.equal(pulled.cash_boxes.length, 3);
  assert.equal(pulled.settings.purchase_receiving_factor_price, 2.75);
  const pulls = srv.requests().filter((r) => r.path.endsWith('/sync/pull'));
  assert.deepEqual(pulls.map((r) => r.query), [
    'after_item_id=0&after_supplier_id=0&limit=200',
    'after_item_id=20&after_supplier_id=200&limit=200',
    'after_item_id=20&after_supplier_id=400&limit=200',
  ]);
  assert.ok(pulls.every((r) => r.headers.authorization === 'Bearer ' + session.token));
});

test('the server\'s failures reach the clerk as the API\'s error texts', async () => {
  const w = await loggedIn();
  const api = w.VoskReceiveApi;
  const cases = [
    ['status500', 'خطأ في الخادم أثناء تنفيذ الطلب\nالاستثناء: InjectedFault\nالموضع: tenant-server/faults.js:1\nالنوع: server_error\nfault injected by the test control interface\nHTTP 500', 500],
    ['success_false', 'تعذّر تنفيذ الطلب على الخادم\nHTTP 200', 200],
    ['drop', NO_CONNECTION, undefined],
  ];
  for (const [kind, message, status] of cases) {
    srv.fault({ path: '/bootstrap', kind });
    await assert.rejects(api.bootstrap(), (e) => {
      assert.equal(e.message, message, kind);
      assert.equal(e.status, status, kind);
      return true;
    });
  }
  srv.fault({ path: '/bootstrap', kind: 'html', status: 502 });
  await assert.rejects(api.bootstrap(), (e) => {
    assert.match(e.message, /^استجابة غير صالحة من الخادم \(HTTP 502\)\n<!DOCTYPE html>/);
    assert.equal(e.status, undefined);
    return true;
  });

  api.saveSession({ token: 'expired' });
  await assert.rejects(api.bootstrap(), { message: 'غير مصرح — سجّل الدخول من جديد\nHTTP 401', status: 401 });
});

test('a server that holds its answer is given up after the time limit', { timeout: 10000 }, async () => {
  const w = await loggedIn();
  const api = w.VoskReceiveApi;
  api.REQUEST_TIMEOUT_MS = 150;
  srv.fault({ path: '/sync/pull', kind: 'hold' });
  await assert.rejects(api.pullAll(200), { message: NO_CONNECTION });
  srv.release();
  // The next call works again, given the usual time: 150 ms is too short for three pages on a busy machine.
  api.REQUEST_TIMEOUT_MS = 30000;
  assert.equal((await api.pullAll(200)).supplier_count, 450);
});

test('a stopped server: calls fail with the connection text, logout still completes', async () => {
  const other = await startServer({ port: 0, suppliers: 1, items: 1 });
  const url = other.url;
  await other.close();
  const w = page({ baseUrl: url, token: 't' });
  await assert.rejects(w.VoskReceiveApi.ping(), { message: NO_CONNECTION });
  assert.equal(await w.VoskReceiveApi.logout(), undefined);
});

test('a push with a new supplier, a shift and 60 receipts for that supplier', async () => {
  const w = await loggedIn();
  const api = w.VoskReceiveApi;
  const local = { supplier_id: null, supplier_client_id: 'S-new' };
  w.localStorage.setItem(OUTBOX, JSON.stringify(Array.from({ length: 60 }, (_, i) => intake('r' + i, local))));
  w.localStorage.setItem(NEW_SUPPLIERS, JSON.stringify([{ client_request_id: 'S-new', base: srv.url, name: 'مورد جديد', phone: '0100', address: '', created_at: new Date().toISOString() }]));
  w.localStorage.setItem(SHIFTS, JSON.stringify([{ client_request_id: 'SH1', cash_box_id: 1, store_id: 1, opening_cash: 0, opened_at: new Date().toISOString(), closed_at: null, counted_cash: null }]));
  w.VoskReceiveHistory.add({ client_request_id: 'r0', supplier_id: 'local:S-new', supplier_code: 'جديد', amount: 115, cash_paid: 0 });

  const res = await api.pushOutbox(50);
  assert.equal(res.accepted, 60);
  assert.equal(res.remaining, 0);
  const created = res.supplier_map['S-new'];
  assert.equal(created.name, 'مورد جديد');
  assert.deepEqual(pushes().map((r) => JSON.parse(r.body).intakes.length), [50, 10]);
  assert.ok(JSON.parse(pushes()[1].body).intakes.every((r) => r.supplier_id === created.id));
  assert.equal(api.loadOutbox().length, 0);
  assert.equal(api.loadNewSuppliers().length, 0);
  assert.equal(api.loadShiftOutbox().length, 0);
  assert.equal(w.VoskReceiveHistory.load()[0].supplier_id, created.id);

  const state = srv.snapshot();
  assert.equal(state.intakes.length, 60);
  assert.equal(state.new_suppliers.length, 1);
  const pulled = await api.pullAll(200);
  assert.equal(pulled.suppliers.find((s) => s.id === created.id).balance, 60 * 115);
});

test('a push whose second request fails: created suppliers stay mapped on the device', async () => {
  const w = await loggedIn();
  const api = w.VoskReceiveApi;
  const local = { supplier_id: null, supplier_client_id: 'S-new' };
  w.localStorage.setItem(OUTBOX, JSON.stringify(Array.from({ length: 70 }, (_, i) => intake('r' + i, local))));
  w.localStorage.setItem(NEW_SUPPLIERS, JSON.stringify([{ client_request_id: 'S-new', base: srv.url, name: 'مورد جديد', phone: '', address: '', created_at: new Date().toISOString() }]));
  w.localStorage.setItem(HISTORY, JSON.stringify([{ client_request_id: 'r69', supplier_id: 'local:S-new', supplier_code: 'جديد', synced: false, balance_included: false }]));

  // Hold the first answer, so the failure can be set for the second request only.
  srv.fault({ path: '/sync/push', kind: 'hold' });
  const pushing = api.pushOutbox(50);
  await until(() => srv.snapshot().held === 1);
  srv.fault({ path: '/sync/push', kind: 'status500' });
  srv.release();
  const err = await pushing.then(() => null, (e) => e);
  assert.ok(err, 'the push fails');
  assert.equal(err.status, 500);
  const created = err.pushResult.supplier_map['S-new'];
  assert.ok(created && created.id);

  assert.equal(api.loadNewSuppliers().length, 0);
  const left = api.loadOutbox();
  assert.equal(left.length, 20);
  assert.ok(left.every((r) => r.supplier_id === created.id && r.supplier_client_id === null));
  assert.deepEqual(plain(w.VoskReceiveHistory.load().map((r) => [r.supplier_id, r.supplier_code])), [[created.id, created.code]]);

  // The next synchronisation sends the rest under the server's id.
  const again = await api.pushOutbox(50);
  assert.equal(again.accepted, 20);
  assert.equal(srv.snapshot().intakes.length, 70);
});

test('an answer lost after the server stored the push: the resend counts duplicates and creates nothing twice', async (t) => {
  // the lost answer's request goes once more at once; only when that answer is lost too does the
  // call fail, and the next call's answer settles it
  for (const [lost, failedCalls] of [[1, 0], [2, 1]]) {
    await t.test(`${lost} answer(s) lost`, async () => {
      const w = await loggedIn();
      const api = w.VoskReceiveApi;
      const local = { supplier_id: null, supplier_client_id: 'S-new' };
      w.localStorage.setItem(OUTBOX, JSON.stringify([intake('a', local), intake('b')]));
      w.localStorage.setItem(NEW_SUPPLIERS, JSON.stringify([{ client_request_id: 'S-new', base: srv.url, name: 'مورد جديد', phone: '', address: '', created_at: new Date().toISOString() }]));

      srv.fault({ path: '/sync/push', kind: 'commit_then_drop', times: lost });
      if (failedCalls) {
        await assert.rejects(api.pushOutbox(50), (e) => e.inDoubt === true && e.message.startsWith(NO_CONNECTION));
        assert.equal(api.loadOutbox().length, 2);
        assert.equal(api.loadNewSuppliers().length, 1);
      }
      const res = await api.pushOutbox(50);
      assert.equal(res.accepted, 0);
      assert.equal(res.duplicates, 2);
      assert.ok(res.supplier_map['S-new']);
      assert.equal(api.loadOutbox().length, 0);
      const state = srv.snapshot();
      assert.equal(state.new_suppliers.length, 1);
      assert.equal(state.intakes.length, 2);
    });
  }
});

test('rows the server refuses move to the rejected list and come back on retry', async () => {
  const w = await loggedIn();
  const api = w.VoskReceiveApi;
  w.localStorage.setItem(OUTBOX, JSON.stringify([intake('good'), intake('bad', { item_id: 999 })]));
  const res = await api.pushOutbox(50);
  assert.equal(res.accepted, 1);
  assert.deepEqual(plain(res.rejected.map((r) => [r.client_request_id, r.reject_message])), [['bad', 'الصنف غير موجود']]);
  assert.equal(api.loadOutbox().length, 0);
  assert.equal(api.loadRejected().length, 1);

  assert.equal(api.retryRejected(), 1);
  assert.equal(api.loadOutbox()[0].reject_message, undefined);
  const again = await api.pushOutbox(50);
  assert.equal(again.rejected.length, 1);
  assert.equal(api.loadRejected().length, 1);
});
