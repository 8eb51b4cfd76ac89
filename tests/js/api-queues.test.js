'use strict';
// The device's upload queues: reading never fails, every change re-reads what is stored,
// refused writes reach the caller in the clerk's words, and the storage-usage estimate.
const test = require('node:test');
const assert = require('node:assert/strict');
const { installFailingStorage } = require('./helpers/page');
const { apiWindow, SESSION_KEY } = require('./helpers/api-env');

const KEYS = {
  outbox: 'vosk-receive-outbox',
  rejected: 'vosk-receive-rejected-v1',
  suppliers: 'vosk-receive-new-suppliers-v1',
  shifts: 'vosk-receive-shift-outbox-v1',
};

const plain = (v) => JSON.parse(JSON.stringify(v));

test('queues read as empty lists whatever the key holds, and a write replaces it', () => {
  const readers = [
    [KEYS.outbox, 'loadOutbox', 'saveOutbox'],
    [KEYS.rejected, 'loadRejected', null],
    [KEYS.suppliers, 'loadNewSuppliers', 'saveNewSuppliers'],
    [KEYS.shifts, 'loadShiftOutbox', null],
  ];
  for (const [key, load, save] of readers) {
    for (const raw of [null, '{}', '{"a":1}', '"x"', 'not json', 'null', '12']) {
      const w = apiWindow({ before: (w) => { if (raw !== null) w.localStorage.setItem(key, raw); } });
      assert.deepEqual(plain(w.VoskReceiveApi[load]()), [], `${key} ${raw}`);
      if (save) {
        w.VoskReceiveApi[save]([{ client_request_id: 'a' }]);
        assert.equal(w.localStorage.getItem(key), '[{"client_request_id":"a"}]');
        w.VoskReceiveApi[save]('not a list');
        assert.equal(w.localStorage.getItem(key), '[]');
      }
    }
  }
});

test('queues are not bound to the company address or the user', () => {
  const w = apiWindow({ session: { baseUrl: 'http://127.0.0.1:1', user: { id: 1 } } });
  const api = w.VoskReceiveApi;
  api.saveOutbox([{ client_request_id: 'r1' }]);
  api.saveNewSuppliers([{ client_request_id: 's1', base: 'http://127.0.0.1:1' }]);
  api.upsertShiftOutbox({ client_request_id: 'sh1' });
  api.saveSession({ baseUrl: 'http://127.0.0.1:2', token: null, user: null });
  assert.deepEqual(plain(api.loadOutbox()), [{ client_request_id: 'r1' }]);
  assert.deepEqual(plain(api.loadNewSuppliers()), [{ client_request_id: 's1', base: 'http://127.0.0.1:1' }]);
  assert.deepEqual(plain(api.loadShiftOutbox()), [{ client_request_id: 'sh1' }]);
});

test('an address change gives the waiting rows without one the address left; what waits elsewhere is counted by address', () => {
  const A = 'http://127.0.0.1:1';
  const B = 'http://127.0.0.1:2';
  const w = apiWindow({ session: { baseUrl: A, user: { id: 1 } } });
  const api = w.VoskReceiveApi;
  api.saveOutbox([{ client_request_id: 'r1' }, { client_request_id: 'r2', base: B }]);
  w.localStorage.setItem(KEYS.rejected, JSON.stringify([{ client_request_id: 'x1', reject_message: 'م' }]));
  api.saveNewSuppliers([{ client_request_id: 's1', base: A }, { client_request_id: 's2', base: '' }]);
  api.upsertShiftOutbox({ client_request_id: 'sh1' });
  assert.deepEqual(plain(api.waitingElsewhere()), [{ base: B, receipts: 1, suppliers: 0, shifts: 0 }]);
  const before = w.localStorage.getItem(KEYS.suppliers);

  api.stampQueues(A + '/');
  api.saveSession({ baseUrl: B });
  assert.deepEqual(plain(api.loadOutbox()), [{ client_request_id: 'r1', base: A }, { client_request_id: 'r2', base: B }]);
  assert.deepEqual(plain(api.loadRejected()), [{ client_request_id: 'x1', reject_message: 'م', base: A }]);
  assert.deepEqual(plain(api.loadNewSuppliers()), [{ client_request_id: 's1', base: A }, { client_request_id: 's2', base: A }]);
  assert.notEqual(w.localStorage.getItem(KEYS.suppliers), before);
  assert.deepEqual(plain(api.loadShiftOutbox()), [{ client_request_id: 'sh1', base: A }]);
  assert.deepEqual(plain(api.waitingElsewhere()), [{ base: A, receipts: 1, suppliers: 2, shifts: 1 }]);
  assert.deepEqual(plain(api.forCurrentBase(api.loadOutbox()).map((r) => r.client_request_id)), ['r2']);

  // a list without a row to mark is not written again; a refused write is passed on
  const texts = Object.values(KEYS).map((k) => w.localStorage.getItem(k));
  api.stampQueues(B);
  assert.deepEqual(Object.values(KEYS).map((k) => w.localStorage.getItem(k)), texts);
  api.saveOutbox([{ client_request_id: 'r3' }]);
  installFailingStorage(w).fail(KEYS.outbox);
  assert.throws(() => api.stampQueues(B), { name: 'StorageWriteError' });
});

test('upsertShiftOutbox keeps one row per shift, the latest at the end', () => {
  const w = apiWindow();
  const api = w.VoskReceiveApi;
  api.upsertShiftOutbox({ client_request_id: 'A', closed_at: null });
  api.upsertShiftOutbox({ client_request_id: 'B', closed_at: null });
  // Another module wrote the list meanwhile: the upsert re-reads it.
  w.localStorage.setItem(KEYS.shifts, JSON.stringify([...plain(api.loadShiftOutbox()), { client_request_id: 'C' }]));
  api.upsertShiftOutbox({ client_request_id: 'A', closed_at: '2025-01-01T10:00:00.000Z' });
  assert.deepEqual(plain(api.loadShiftOutbox()), [
    { client_request_id: 'B', closed_at: null },
    { client_request_id: 'C' },
    { client_request_id: 'A', closed_at: '2025-01-01T10:00:00.000Z' },
  ]);
});

test('retryRejected moves rows behind the outbox without their reason', () => {
  const w = apiWindow();
  const api = w.VoskReceiveApi;
  assert.equal(api.retryRejected(), 0);
  assert.equal(w.localStorage.getItem(KEYS.outbox), null);
  assert.equal(w.localStorage.getItem(KEYS.rejected), null);

  api.saveOutbox([{ client_request_id: 'q1' }]);
  w.localStorage.setItem(KEYS.rejected, JSON.stringify([
    { client_request_id: 'r1', weight: 1, reject_message: 'الصنف غير موجود' },
    { client_request_id: 'r2', weight: 2, reject_message: '' },
  ]));
  assert.equal(api.retryRejected(), 2);
  assert.deepEqual(plain(api.loadOutbox()), [
    { client_request_id: 'q1' }, { client_request_id: 'r1', weight: 1 }, { client_request_id: 'r2', weight: 2 },
  ]);
  assert.deepEqual(plain(api.loadRejected()), []);
});

test('a full storage: queue and session writes fail with an Arabic text and lose nothing', () => {
  const cases = [
    { key: KEYS.outbox, label: 'طابور الإيصالات', write: (a) => a.saveOutbox([{ client_request_id: 'new' }]) },
    { key: KEYS.suppliers, label: 'الموردين الجدد', write: (a) => a.saveNewSuppliers([{ client_request_id: 'new' }]) },
    { key: KEYS.shifts, label: 'طابور الورديات', write: (a) => a.upsertShiftOutbox({ client_request_id: 'new' }) },
    { key: KEYS.outbox, label: 'طابور الإيصالات', write: (a) => a.retryRejected() },
    { key: SESSION_KEY, label: 'بيانات الدخول', write: (a) => a.saveSession({ token: 'x' }) },
  ];
  for (const c of cases) {
    const w = apiWindow({ session: { baseUrl: 'http://127.0.0.1:1' } });
    w.localStorage.setItem(KEYS.outbox, '[{"client_request_id":"old"}]');
    w.localStorage.setItem(KEYS.rejected, '[{"client_request_id":"rej","reject_message":"m"}]');
    w.localStorage.setItem(KEYS.suppliers, '[{"client_request_id":"old"}]');
    w.localStorage.setItem(KEYS.shifts, '[{"client_request_id":"old"}]');
    const before = { ...w.localStorage };
    const full = installFailingStorage(w);
    full.fail(c.key);
    assert.throws(() => c.write(w.VoskReceiveApi), (e) => {
      assert.equal(e.message, `تعذّر الحفظ على الجهاز (${c.label}) — مساحة التخزين على الجهاز ممتلئة`);
      assert.equal(e.quotaExceeded, true);
      assert.equal(e.storageKey, c.key);
      return true;
    });
    assert.deepEqual({ ...w.localStorage }, before, c.label);
  }
});

test('a full storage does not stop the other keys', () => {
  const w = apiWindow();
  const full = installFailingStorage(w);
  full.fail(KEYS.outbox);
  w.VoskReceiveApi.upsertShiftOutbox({ client_request_id: 'S' });
  assert.equal(w.VoskReceiveApi.loadShiftOutbox().length, 1);
  full.heal();
  w.VoskReceiveApi.saveOutbox([{ client_request_id: 'x' }]);
  assert.equal(w.VoskReceiveApi.loadOutbox().length, 1);
});

test('storage usage: Latin-1 values cost a byte a character, others two for the whole value', () => {
  const w = apiWindow();
  const api = w.VoskReceiveApi;
  const MiB5 = 5 * 1024 * 1024;
  let u = api.storageUsage();
  assert.deepEqual({ ...u }, { usedBytes: 0, quotaBytes: MiB5, ratio: 0, nearlyFull: false });

  w.localStorage.setItem('ab', 'cdé'); // é is Latin-1: 2 + 3
  w.localStorage.setItem('k', 'xمx'); // 1 + 3 × 2
  w.localStorage.setItem('مفتاح', 'v'); // 5 × 2 + 1
  u = api.storageUsage();
  assert.equal(u.usedBytes, 5 + 7 + 11);

  // Just at 80 % is not yet a warning; one byte more is.
  w.localStorage.clear();
  const limit = Math.floor(MiB5 * 0.8);
  w.localStorage.setItem('f', 'a'.repeat(limit - 1));
  u = api.storageUsage();
  assert.equal(u.usedBytes, limit);
  assert.equal(u.nearlyFull, false);
  w.localStorage.setItem('f', 'a'.repeat(limit));
  assert.equal(api.storageUsage().nearlyFull, true);

  // Arabic text reaches the mark with half the characters.
  w.localStorage.clear();
  w.localStorage.setItem('f', 'م'.repeat(Math.ceil(limit / 2) + 1));
  assert.equal(api.storageUsage().nearlyFull, true);
});

test('client ids: random UUIDs, or prefix, time and a random part without them', () => {
  let w = apiWindow({ before: (w) => { Object.defineProperty(w, 'crypto', { value: { randomUUID: () => '11111111-2222-4333-8444-555555555555' }, configurable: true }); } });
  assert.equal(w.VoskReceiveApi.makeClientId('local-'), '11111111-2222-4333-8444-555555555555');

  for (const crypto of [undefined, { getRandomValues: (a) => globalThis.crypto.getRandomValues(a) }]) {
    w = apiWindow({ before: (w) => { Object.defineProperty(w, 'crypto', { value: crypto, configurable: true }); } });
    const seen = new Set();
    for (const prefix of ['local-', 'sup-', 'shift-']) {
      for (let i = 0; i < 50; i++) {
        const id = w.VoskReceiveApi.makeClientId(prefix);
        assert.match(id, new RegExp(`^${prefix}\\d{13}-[0-9a-z]{6,}$`));
        seen.add(id);
      }
    }
    // Same millisecond, still different ids.
    assert.equal(seen.size, 150);
  }
});
