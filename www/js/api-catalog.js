/*
 * VoskReceiveApi, part 2 of 3 — the kept catalog (items, suppliers, cash boxes, stores and
 * the bootstrap answer of the last download).
 *
 * The catalog is big (a 20,000-supplier catalog in Arabic is ~4 MB, close to the whole 5 MiB
 * local-storage quota), so it lives in IndexedDB. It is read into memory once by
 * `initCatalogStore()`, which start-up awaits before it reads the catalog; after that
 * `loadCatalog` stays synchronous and every change is written behind to IndexedDB. Without
 * IndexedDB the catalog stays in local storage, as earlier versions kept it.
 */
(function (window) {
  'use strict';

  var api = window.VoskReceiveApi;
  var io = api.localStore;
  var storage = io.storage;
  var readJson = io.readJson;
  var isPlainObject = io.isPlainObject;
  var baseUrl = io.baseUrl;
  var sessionUserId = io.sessionUserId;
  var loadSession = api.loadSession;

  var CATALOG_KEY = 'vosk-receive-catalog-v1';

  // ---------------------------------------------------------------- catalog

  var IDB_STORE = 'catalog';
  var IDB_RECORD = 'current';

  // mode "local": the catalog is in local storage (no IndexedDB, or before
  // initCatalogStore has finished). mode "idb": `mem` holds it, IndexedDB
  // receives each change behind it.
  var cat = { mode: 'local', mem: null, db: null, init: null, dirty: false, flushing: null, writeFailed: false };

  function idbRequest(req) {
    return new Promise(function (resolve, reject) {
      req.onsuccess = function () { resolve(req.result); };
      req.onerror = function () { reject(req.error); };
    });
  }

  function openCatalogDb() {
    return new Promise(function (resolve, reject) {
      var idb;
      try { idb = window.indexedDB; } catch (e) { idb = null; }
      if (!idb || typeof idb.open !== 'function') { reject(new Error('no IndexedDB')); return; }
      var req;
      try { req = idb.open(CATALOG_KEY, 1); } catch (e) { reject(e); return; }
      req.onupgradeneeded = function () {
        var db = req.result;
        if (!db.objectStoreNames.contains(IDB_STORE)) db.createObjectStore(IDB_STORE);
      };
      req.onsuccess = function () { resolve(req.result); };
      req.onerror = function () { reject(req.error || new Error('IndexedDB open failed')); };
      req.onblocked = function () { reject(new Error('IndexedDB open blocked')); };
    });
  }

  function idbGet(db) {
    var tx = db.transaction(IDB_STORE, 'readonly');
    return idbRequest(tx.objectStore(IDB_STORE).get(IDB_RECORD));
  }

  function idbPut(db, value) {
    return new Promise(function (resolve, reject) {
      var tx;
      try {
        tx = db.transaction(IDB_STORE, 'readwrite');
        tx.objectStore(IDB_STORE).put(value, IDB_RECORD);
      } catch (e) { reject(e); return; }
      tx.oncomplete = function () { resolve(); };
      tx.onerror = function () { reject(tx.error); };
      tx.onabort = function () { reject(tx.error || new Error('IndexedDB write aborted')); };
    });
  }

  function dropLegacyCatalog() {
    var ls = storage();
    if (!ls) return;
    try { if (ls.getItem(CATALOG_KEY) != null) ls.removeItem(CATALOG_KEY); } catch (e) { /* ignore */ }
  }

  // Resolves true when the newest catalog is stored, false when its last write failed: the sync
  // must not mark rows as held in the server balance against a catalog that a restart would lose.
  function flushCatalog() {
    if (cat.flushing) return cat.flushing;
    if (!cat.dirty || !cat.db) return Promise.resolve(!cat.writeFailed);
    cat.dirty = false;
    cat.flushing = idbPut(cat.db, cat.mem).then(function () {
      cat.writeFailed = false;
      // Once the catalog is safely in IndexedDB a copy left in local storage
      // by an earlier version only eats the queues' quota.
      dropLegacyCatalog();
    }, function () {
      // The screen keeps working with the catalog in memory; the stored one stays as it was.
      cat.writeFailed = true;
    }).then(function () {
      cat.flushing = null;
      return flushCatalog();
    });
    return cat.flushing;
  }

  /**
   * Reads the catalog cache from IndexedDB into memory; start-up awaits it
   * before it calls loadCatalog. A catalog that an earlier version kept in
   * local storage is moved over once. Never fails: without IndexedDB the
   * catalog stays in local storage.
   * @returns {Promise<"indexeddb"|"localStorage">}
   */
  function initCatalogStore() {
    if (cat.init) return cat.init;
    cat.init = openCatalogDb().then(function (db) {
      return idbGet(db).then(function (stored) {
        // A catalog in local storage is newer than the IndexedDB copy: either
        // an earlier version wrote it, or it was written while this opened.
        var legacy = readJson(CATALOG_KEY);
        cat.db = db;
        cat.mode = 'idb';
        if (isPlainObject(legacy)) {
          cat.mem = legacy;
          cat.dirty = true;
          flushCatalog();
        } else {
          cat.mem = isPlainObject(stored) ? stored : null;
          dropLegacyCatalog(); // unreadable: it reads as absent anyway
        }
        return 'indexeddb';
      });
    }).catch(function () {
      cat.mode = 'local';
      cat.db = null;
      return 'localStorage';
    });
    return cat.init;
  }

  /** Resolves when every catalog change has reached IndexedDB: true when stored, false when the write failed. */
  function flushCatalogStore() {
    return flushCatalog();
  }

  function loadCatalogRaw() {
    if (cat.mode === 'idb') return cat.mem ? Object.assign({}, cat.mem) : null;
    var v = readJson(CATALOG_KEY);
    return isPlainObject(v) ? v : null;
  }

  function storeCatalog(obj) {
    if (cat.mode === 'idb') {
      cat.mem = obj;
      cat.dirty = true;
      flushCatalog();
      return true;
    }
    var ls = storage();
    if (!ls) return false;
    try { ls.setItem(CATALOG_KEY, JSON.stringify(obj)); } catch (e) { return false; /* best effort; the caller may care */ }
    return true;
  }

  function loadCatalog() {
    var c = loadCatalogRaw();
    if (!c) return null;
    if (c.base !== baseUrl()) return null;
    if (c.boot) {
      var user = loadSession().user;
      if (!isPlainObject(user) || Number(c.user_id) !== Number(user.id)) {
        c = Object.assign({}, c, { boot: null });
      }
    }
    return c;
  }

  function writeCatalog(partial) {
    var next = Object.assign({}, loadCatalog() || {});
    Object.keys(partial || {}).forEach(function (k) { next[k] = partial[k]; });
    next.base = baseUrl();
    next.user_id = sessionUserId();
    return storeCatalog(next);
  }

  // Returns false when the catalog could not be kept (local storage refused it).
  function saveCatalog(pulled) {
    var p = pulled || {};
    return writeCatalog({
      items: Array.isArray(p.items) ? p.items : [],
      suppliers: Array.isArray(p.suppliers) ? p.suppliers : [],
      cash_boxes: Array.isArray(p.cash_boxes) ? p.cash_boxes : [],
      stores: Array.isArray(p.stores) ? p.stores : [],
      settings: isPlainObject(p.settings) ? p.settings : {},
      synced_at: new Date().toISOString(),
    });
  }

  function saveCatalogBoot(boot) {
    writeCatalog({ boot: boot === undefined ? null : boot });
  }


  // ---------------------------------------------------------------- export

  api.CATALOG_KEY = CATALOG_KEY;
  api.initCatalogStore = initCatalogStore;
  api.flushCatalogStore = flushCatalogStore;
  api.loadCatalog = loadCatalog;
  api.saveCatalog = saveCatalog;
  api.saveCatalogBoot = saveCatalogBoot;
})(window);
