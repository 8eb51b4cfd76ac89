'use strict';
// The catalog cache: bound to the company address (and its boot part to the user), kept in
// IndexedDB behind an in-memory copy, moved once out of local storage, and in local storage
// where there is no IndexedDB.
const test = require('./helpers/bounded-test');
const assert = require('node:assert/strict');
const { IDBFactory } = require('fake-indexeddb');
const { installFailingStorage } = require('./helpers/page');
const { apiWindow, SESSION_KEY } = require('./helpers/api-env');
const { dyingDatabase } = require('./helpers/dying-database');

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
  const refusing = watchedFactory(factory);
  refusing.refuse = Infinity;
  const w = await makeWindow('indexeddb', {
    factory: refusing.factory,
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

// ---- the stored form: two records, the long lists packed by column

const DB_NAME = CATALOG_KEY;

async function rawRecords(factory) {
  const db = await new Promise((resolve, reject) => {
    const r = factory.open(DB_NAME, 1);
    r.onupgradeneeded = () => r.result.createObjectStore('catalog');
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
  const get = (k) => new Promise((resolve, reject) => {
    const r = db.transaction('catalog').objectStore('catalog').get(k);
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
  const out = { head: await get('head'), lists: await get('lists'), current: await get('current') };
  db.close();
  return out;
}

async function putRaw(factory, records) {
  const db = await new Promise((resolve, reject) => {
    const r = factory.open(DB_NAME, 1);
    r.onupgradeneeded = () => r.result.createObjectStore('catalog');
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
  await new Promise((resolve, reject) => {
    const tx = db.transaction('catalog', 'readwrite');
    for (const [k, v] of Object.entries(records)) tx.objectStore('catalog').put(v, k);
    tx.oncomplete = resolve;
    tx.onerror = () => reject(tx.error);
  });
  db.close();
}

// An IndexedDB whose writes can be refused on demand, and that tells which records each write put.
function watchedFactory(factory) {
  const watch = { puts: [], refuse: 0 };
  watch.factory = {
    open(...args) {
      const req = factory.open(...args);
      req.addEventListener('success', () => {
        const db = req.result;
        const tx = db.transaction.bind(db);
        db.transaction = (store, mode) => {
          if (mode === 'readwrite' && watch.refuse > 0) {
            watch.refuse--;
            throw new DOMException('full', 'QuotaExceededError');
          }
          const t = tx(store, mode);
          if (mode === 'readwrite') {
            const keys = [];
            watch.puts.push(keys);
            const os = t.objectStore.bind(t);
            t.objectStore = (name) => {
              const s = os(name);
              const put = s.put.bind(s);
              s.put = (v, k) => { keys.push(k); return put(v, k); };
              return s;
            };
          }
          return t;
        };
      });
      return req;
    },
  };
  return watch;
}

test('indexeddb: rows of any shape come back from the packed lists as they were stored', async () => {
  const long = 'ن'.repeat(300);
  const longer = 'x'.repeat(70000);
  const cases = [
    ['the server\'s rows', PULLED.suppliers.concat([{ id: 8, code: '1008', name: 'علي', phone: '', balance: -35.25, price_list_id: 3 }])],
    ['keys missing in some rows, types mixed in a column', [{ id: 1, name: 'أ', extra: true }, { id: 2.5, name: null }, { id: '3', name: 7, more: [1, { a: 'b' }] }]],
    ['negative zero, big and fractional numbers', [{ id: 1, v: -0 }, { id: 2, v: 2 ** 40 }, { id: 3, v: -(2 ** 31) }, { id: 4, v: 0.1 }]],
    ['negative zero among whole numbers', [{ id: 1, v: -0 }, { id: 2, v: 2 ** 31 - 1 }]],
    ['empty, long and longer texts', [{ id: 1, t: '' }, { id: 2, t: long }, { id: 3, t: longer }, { id: 4, t: 'a\u0000b' }]],
    ['keys that plain objects have themselves', [JSON.parse('{"id":1,"__proto__":{"x":1},"constructor":"c"}'), { id: 2, toString: 's' }, { id: 3 }]],
    ['an empty list', []],
    ['a list that is not all rows', [{ id: 1 }, 'x', null, 5]],
  ];
  for (const [what, rows] of cases) {
    const factory = new IDBFactory();
    const w = await makeWindow('indexeddb', { factory });
    w.VoskReceiveApi.saveCatalog({ ...PULLED, items: rows, suppliers: rows });
    assert.equal(await w.VoskReceiveApi.flushCatalogStore(), true, what);
    const c = (await makeWindow('indexeddb', { factory })).VoskReceiveApi.loadCatalog();
    for (const list of [c.items, c.suppliers]) {
      assert.equal(JSON.stringify(list), JSON.stringify(rows), what);
      list.forEach((row, i) => {
        if (!rows[i] || typeof rows[i] !== 'object') return;
        assert.deepEqual(Object.getOwnPropertyNames(row).sort(), Object.getOwnPropertyNames(rows[i]).sort(), `${what}: row ${i}'s own keys`);
        for (const k of Object.keys(rows[i])) {
          if (typeof rows[i][k] === 'number') assert.ok(Object.is(row[k], rows[i][k]), `${what}: row ${i}.${k}`);
        }
      });
    }
    if (what === 'keys that plain objects have themselves') {
      assert.equal(Object.getPrototypeOf(c.items[0]), Object.getPrototypeOf(c.items[2]), 'a key "__proto__" is a field, not the prototype');
      assert.equal(typeof c.items[2].constructor, 'function', 'a row without the key has none of its own');
    }
  }
});

test('indexeddb: a catalog an earlier version kept whole in one record is read, then moved into the two records', async () => {
  const factory = new IDBFactory();
  const whole = { ...PULLED, synced_at: '2025-01-01T00:00:00.000Z', boot: BOOT, base: A, user_id: 5 };
  await putRaw(factory, { current: whole });
  const w = await makeWindow('indexeddb', { factory });
  assert.deepEqual(plain(w.VoskReceiveApi.loadCatalog()), whole);
  assert.equal(await w.VoskReceiveApi.flushCatalogStore(), true);
  const raw = await rawRecords(factory);
  assert.equal(raw.current, undefined, 'the old record is gone');
  assert.equal(raw.head.synced_at, whole.synced_at);
  assert.equal(raw.head.suppliers, undefined, 'the long lists are not in the head');
  assert.equal(raw.lists.suppliers.n, 1);
  assert.deepEqual(plain((await makeWindow('indexeddb', { factory })).VoskReceiveApi.loadCatalog()), whole);

  // A copy in local storage is newer still than the one record.
  const f2 = new IDBFactory();
  await putRaw(f2, { current: whole });
  const newer = { ...whole, synced_at: '2025-02-02T00:00:00.000Z' };
  const w2 = await makeWindow('indexeddb', { factory: f2, before: (win) => win.localStorage.setItem(CATALOG_KEY, JSON.stringify(newer)) });
  assert.equal(w2.VoskReceiveApi.loadCatalog().synced_at, newer.synced_at);
  await w2.VoskReceiveApi.flushCatalogStore();
  assert.equal((await rawRecords(f2)).current, undefined);
  assert.equal((await makeWindow('indexeddb', { factory: f2 })).VoskReceiveApi.loadCatalog().synced_at, newer.synced_at);
});

test('indexeddb: keeping a bootstrap answer writes the head only; a refused write leaves the stored catalog and goes again with the next change', async () => {
  const factory = new IDBFactory();
  const watch = watchedFactory(factory);
  const w = await makeWindow('indexeddb', { factory: watch.factory });
  const api = w.VoskReceiveApi;
  api.saveCatalog(PULLED);
  assert.equal(await api.flushCatalogStore(), true);
  api.saveCatalogBoot(BOOT);
  assert.equal(await api.flushCatalogStore(), true);
  assert.deepEqual(watch.puts, [['head', 'lists'], ['head']]);

  // the download's write is refused: what is stored stays the last good catalog
  const next = { ...PULLED, suppliers: [{ id: 9, name: 'جديد' }] };
  watch.refuse = 1;
  api.saveCatalog(next);
  assert.equal(await api.flushCatalogStore(), false);
  let again = (await makeWindow('indexeddb', { factory })).VoskReceiveApi.loadCatalog();
  assert.deepEqual(plain(again.suppliers), PULLED.suppliers);
  assert.deepEqual(plain(again.boot), BOOT);

  // a later boot write takes the lists that did not reach the store with it
  api.saveCatalogBoot({ ...BOOT, company_name: 'أخرى' });
  assert.equal(await api.flushCatalogStore(), true);
  assert.deepEqual(watch.puts.slice(2), [['head', 'lists']]);
  again = (await makeWindow('indexeddb', { factory })).VoskReceiveApi.loadCatalog();
  assert.deepEqual(plain(again.suppliers), next.suppliers);
  assert.equal(again.boot.company_name, 'أخرى');
});

test('indexeddb: a lists record that cannot be read makes no catalog, and the next write replaces it', async () => {
  const bad = [
    ['lengths beyond the text', { n: 1, keys: ['name'], kinds: 's', cols: [{ text: 'ab', lengths: [9] }] }],
    ['a column of the wrong length', { n: 2, keys: ['id'], kinds: 'i', cols: [[1]] }],
    ['an unknown kind', { n: 1, keys: ['id'], kinds: 'z', cols: [[1]] }],
    ['no packed form', 'text'],
  ];
  for (const [what, packed] of bad) {
    const factory = new IDBFactory();
    await putRaw(factory, { head: { base: A, user_id: 5, synced_at: 'x' }, lists: { items: [], suppliers: packed } });
    const w = await makeWindow('indexeddb', { factory });
    assert.equal(w.VoskReceiveApi.loadCatalog(), null, what);
    w.VoskReceiveApi.saveCatalogBoot(BOOT);
    assert.equal(await w.VoskReceiveApi.flushCatalogStore(), true);
    const c = (await makeWindow('indexeddb', { factory })).VoskReceiveApi.loadCatalog();
    assert.deepEqual(plain(c.boot), BOOT, what);
    assert.equal(c.suppliers, undefined, what);
  }
});

test('indexeddb: a download that brings the kept lists again rewrites the head only; any changed field writes the lists', async () => {
  const factory = new IDBFactory();
  const watch = watchedFactory(factory);
  const api = (await makeWindow('indexeddb', { factory: watch.factory })).VoskReceiveApi;
  const changes = [
    ['the same rows, fresh objects', (p) => p, ['head']],
    ['a balance', (p) => { p.suppliers[0].balance = 121; return p; }, ['head', 'lists']],
    ['zero for negative zero', (p) => { p.suppliers[0].balance = 0; return p; }, ['head', 'lists']],
    ['negative zero for zero', (p) => { p.suppliers[0].balance = -0; return p; }, ['head', 'lists']],
    ['a key more', (p) => { p.items[0].extra = null; return p; }, ['head', 'lists']],
    ['a row more', (p) => { p.items.push({ id: 2 }); return p; }, ['head', 'lists']],
    ['a nested value', (p) => { p.items[1] = { id: 2, tags: ['a'] }; return p; }, ['head', 'lists']],
    ['the same nested value', (p) => { p.items[1] = { id: 2, tags: ['a'] }; return p; }, ['head']],
  ];
  let current = plain(PULLED);
  api.saveCatalog(current);
  await api.flushCatalogStore();
  for (const [what, change, puts] of changes) {
    const next = change(JSON.parse(JSON.stringify(current)));
    if (what.startsWith('negative zero')) next.suppliers[0].balance = -0;
    watch.puts.length = 0;
    api.saveCatalog(next);
    assert.equal(await api.flushCatalogStore(), true);
    assert.deepEqual(watch.puts, [puts], what);
    current = next;
  }
  const c = (await makeWindow('indexeddb', { factory })).VoskReceiveApi.loadCatalog();
  assert.equal(JSON.stringify(c.items), JSON.stringify(current.items));
});

test('indexeddb: the database process dies under the page: the next download is kept on the database opened again', async () => {
  for (const [name, how] of [['the close event', {}], ['only the failing write', { quiet: true }]]) {
    const engine = dyingDatabase();
    const w = await makeWindow('indexeddb', { factory: engine.document, before: (win) => engine.installFrames(win) });
    w.VoskReceiveApi.saveCatalog(PULLED);
    assert.equal(await w.VoskReceiveApi.flushCatalogStore(), true, name);
    engine.kill(how);

    const items = [{ id: 2, name: 'قمح', has_factor: false, unit_price: 9 }];
    w.VoskReceiveApi.saveCatalog({ ...PULLED, items });
    assert.equal(await w.VoskReceiveApi.flushCatalogStore(), true, name);
    assert.ok(engine.opened.frames >= 1, name);

    const again = await makeWindow('indexeddb', { factory: engine.disk });
    assert.deepEqual(plain(again.VoskReceiveApi.loadCatalog().items), items, name);
  }
});
