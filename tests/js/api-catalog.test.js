'use strict';
// The catalog cache: bound to the company address (and its boot part to the user), kept in
// IndexedDB behind an in-memory copy, moved once out of local storage, and in local storage
// where there is no IndexedDB.
const test = require('node:test');
const assert = require('node:assert/strict');
const { IDBFactory } = require('fake-indexeddb');
const { installFailingStorage } = require('./helpers/page');
const { apiWindow, SESSION_KEY } = require('./helpers/api-env');

const CATALOG_KEY = 'vosk-receive-catalog-v1';
const A = 'http://127.0.0.1:1';
const B = 'http://127.0.0.1:2';
const plain = (v) => JSON.parse(JSON.stringify(v));

const PULLED = {
  items: [{ id: 1, name: 'ذرة صفراء', has_factor: false, unit_price: 11.5 }],
  suppliers: [{ id: 7, code: '1007', name: 'محمد السيد', phone: '', balance: 120, price_list_id: null }],
  cash_boxes: [{ id: 1, name: 'الخزينة' }],
  stores: [{ id: 2, name: 'المخزن' }],
  settings: { purchase_receiving_factor_price: 3.5 },
  item_count: 1,
  supplier_count: 1,
};
const BOOT = { company_name: 'شركة', abilities: { shift: true }, settings: {} };

async function makeWindow(mode, opts = {}) {
  const w = apiWindow({
    indexedDB: mode === 'indexeddb' ? opts.factory || new IDBFactory() : undefined,
    session: opts.session || { baseUrl: A, user: { id: 5 } },
    before: opts.before,
  });
  assert.equal(await w.VoskReceiveApi.initCatalogStore(), mode);
  return w;
}

for (const mode of ['indexeddb', 'localStorage']) {
  test(`${mode}: the catalog belongs to its company address, its boot part to its user`, async () => {
    const w = await makeWindow(mode);
    const api = w.VoskReceiveApi;
    assert.equal(api.loadCatalog(), null);

    api.saveCatalog(PULLED);
    api.saveCatalogBoot(BOOT);
    let c = api.loadCatalog();
    assert.deepEqual(plain(c.items), PULLED.items);
    assert.deepEqual(plain(c.boot), BOOT);
    assert.equal(c.base, A);
    assert.equal(c.user_id, 5);
    assert.deepEqual(Object.keys(c).sort(), ['base', 'boot', 'cash_boxes', 'items', 'settings', 'stores', 'suppliers', 'synced_at', 'user_id']);
    assert.ok(!Number.isNaN(Date.parse(c.synced_at)));

    // A caller changing what it got changes nothing stored.
    c.boot = null;
    assert.deepEqual(plain(api.loadCatalog().boot), BOOT);

    api.saveSession({ baseUrl: B + '/' });
    assert.equal(api.loadCatalog(), null, 'another address');
    api.saveSession({ baseUrl: A });
    assert.ok(api.loadCatalog());

    api.saveSession({ user: { id: 6 } });
    c = api.loadCatalog();
    assert.deepEqual(plain(c.suppliers), PULLED.suppliers);
    assert.deepEqual(plain(c.settings), PULLED.settings);
    assert.equal(c.boot, null, 'another user');
    api.saveSession({ user: null });
    assert.equal(api.loadCatalog().boot, null, 'no user');
    api.saveSession({ user: { id: '5' } });
    assert.deepEqual(plain(api.loadCatalog().boot), BOOT, 'the stored copy kept its boot; ids compare as numbers');

    api.saveSession({ user: { id: 6 } });
    api.saveCatalogBoot({ company_name: 'شركة', abilities: { shift: false } });
    c = api.loadCatalog();
    assert.equal(c.user_id, 6);
    assert.deepEqual(plain(c.boot.abilities), { shift: false });
    assert.deepEqual(plain(c.items), PULLED.items, 'boot write keeps the lists');

    api.saveCatalog({ items: [{ id: 2 }] });
    c = api.loadCatalog();
    assert.deepEqual(plain(c.boot.abilities), { shift: false }, 'pull write keeps the boot');
    assert.deepEqual(plain({ s: c.suppliers, cb: c.cash_boxes, st: c.stores, se: c.settings }), { s: [], cb: [], st: [], se: {} });

    // A write under another address drops the old catalog whole.
    api.saveSession({ baseUrl: B });
    api.saveCatalogBoot(BOOT);
    c = api.loadCatalog();
    assert.equal(c.base, B);
    assert.equal(c.items, undefined);
  });
}

test('localStorage: a full storage leaves the stored catalog and saveCatalog says it was not kept', async () => {
  const w = await makeWindow('localStorage');
  const api = w.VoskReceiveApi;
  assert.equal(api.saveCatalog(PULLED), true);
  const before = w.localStorage.getItem(CATALOG_KEY);
  installFailingStorage(w).fail(CATALOG_KEY);
  assert.equal(api.saveCatalog({ items: [] }), false);
  api.saveCatalogBoot(BOOT);
  assert.equal(w.localStorage.getItem(CATALOG_KEY), before);
});

test('indexeddb: the catalog stays out of local storage and survives a restart', async () => {
  const factory = new IDBFactory();
  const w = await makeWindow('indexeddb', { factory });
  const suppliers = [];
  for (let i = 1; i <= 20000; i++) suppliers.push({ id: i, code: String(1000 + i), name: `مورد رقم ${i} من قرية كفر الشيخ`, phone: '01000000000', balance: i, price_list_id: null });
  w.VoskReceiveApi.saveCatalog({ ...PULLED, suppliers });
  w.VoskReceiveApi.saveCatalogBoot(BOOT);
  assert.equal(w.localStorage.getItem(CATALOG_KEY), null);
  assert.ok(w.VoskReceiveApi.storageUsage().usedBytes < 1000);
  assert.equal(await w.VoskReceiveApi.flushCatalogStore(), true);

  const again = await makeWindow('indexeddb', { factory });
  const c = again.VoskReceiveApi.loadCatalog();
  assert.equal(c.suppliers.length, 20000);
  assert.equal(c.suppliers[19999].name, 'مورد رقم 20000 من قرية كفر الشيخ');
  assert.deepEqual(plain(c.boot), BOOT);
});

test('indexeddb: a catalog left in local storage by an earlier version is moved over once', async () => {
  const factory = new IDBFactory();
  const legacy = { ...PULLED, synced_at: '2025-01-01T00:00:00.000Z', boot: BOOT, base: A, user_id: 5 };
  const w = await makeWindow('indexeddb', {
    factory,
    before: (w) => w.localStorage.setItem(CATALOG_KEY, JSON.stringify(legacy)),
  });
  assert.deepEqual(plain(w.VoskReceiveApi.loadCatalog()), legacy);
  await w.VoskReceiveApi.flushCatalogStore();
  assert.equal(w.localStorage.getItem(CATALOG_KEY), null);

  const again = await makeWindow('indexeddb', { factory });
  assert.deepEqual(plain(again.VoskReceiveApi.loadCatalog()), legacy);
});

test('indexeddb: the local copy stays until IndexedDB has taken the catalog', async () => {
  const factory = new IDBFactory();
  const legacy = { ...PULLED, synced_at: '2025-01-01T00:00:00.000Z', boot: null, base: A, user_id: 5 };
  // IndexedDB opens and reads but refuses every write, as when its quota is used up.
  const refusing = {
    open(...args) {
      const req = factory.open(...args);
      req.addEventListener('success', () => {
        const db = req.result;
        const tx = db.transaction.bind(db);
        db.transaction = (store, mode) => {
          if (mode === 'readwrite') throw new DOMException('full', 'QuotaExceededError');
          return tx(store, mode);
        };
      });
      return req;
    },
  };
  const w = await makeWindow('indexeddb', {
    factory: refusing,
    before: (w) => w.localStorage.setItem(CATALOG_KEY, JSON.stringify(legacy)),
  });
  assert.equal(await w.VoskReceiveApi.flushCatalogStore(), false, 'the refused write is reported');
  assert.deepEqual(JSON.parse(w.localStorage.getItem(CATALOG_KEY)), legacy);
  // The screen keeps working from memory, and saving does not throw.
  w.VoskReceiveApi.saveCatalogBoot(BOOT);
  assert.deepEqual(plain(w.VoskReceiveApi.loadCatalog().boot), BOOT);
  assert.equal(await w.VoskReceiveApi.flushCatalogStore(), false);
});

test('indexeddb: a catalog written while the store opens is the one kept', async () => {
  const factory = new IDBFactory();
  const first = await makeWindow('indexeddb', { factory });
  first.VoskReceiveApi.saveCatalog({ items: [{ id: 1, name: 'قديم' }] });
  await first.VoskReceiveApi.flushCatalogStore();

  const w = apiWindow({ indexedDB: factory, session: { baseUrl: A, user: { id: 5 } } });
  const opening = w.VoskReceiveApi.initCatalogStore();
  w.VoskReceiveApi.saveCatalog({ items: [{ id: 2, name: 'جديد' }] });
  assert.equal(await opening, 'indexeddb');
  assert.equal(w.VoskReceiveApi.loadCatalog().items[0].name, 'جديد');
  await w.VoskReceiveApi.flushCatalogStore();
  assert.equal(w.localStorage.getItem(CATALOG_KEY), null);
  const again = await makeWindow('indexeddb', { factory });
  assert.equal(again.VoskReceiveApi.loadCatalog().items[0].name, 'جديد');
});

test('indexeddb: quick successive writes all reach the store, the last one wins', async () => {
  const factory = new IDBFactory();
  const w = await makeWindow('indexeddb', { factory });
  for (let i = 1; i <= 5; i++) w.VoskReceiveApi.saveCatalog({ items: [{ id: i }] });
  await w.VoskReceiveApi.flushCatalogStore();
  await new Promise((r) => setTimeout(r, 20));
  w.VoskReceiveApi.saveCatalogBoot(BOOT);
  await w.VoskReceiveApi.flushCatalogStore();
  const again = await makeWindow('indexeddb', { factory });
  const c = again.VoskReceiveApi.loadCatalog();
  assert.deepEqual(plain(c.items), [{ id: 5 }]);
  assert.deepEqual(plain(c.boot), BOOT);
});

test('a web view whose IndexedDB cannot be opened keeps the catalog in local storage', async () => {
  const broken = { open() { throw new DOMException('denied', 'SecurityError'); } };
  const w = apiWindow({ indexedDB: broken, session: { baseUrl: A, user: { id: 5 } } });
  assert.equal(await w.VoskReceiveApi.initCatalogStore(), 'localStorage');
  assert.equal(await w.VoskReceiveApi.initCatalogStore(), 'localStorage', 'asking again is harmless');
  w.VoskReceiveApi.saveCatalog(PULLED);
  assert.deepEqual(plain(JSON.parse(w.localStorage.getItem(CATALOG_KEY)).items), PULLED.items);
  assert.equal(JSON.parse(w.localStorage.getItem(SESSION_KEY)).baseUrl, A);
});
