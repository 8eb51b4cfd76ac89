/*
 * VoskReceiveApi, part 2 of 3 — the kept catalog (items, suppliers, cash boxes, stores and
 * the bootstrap answer of the last download).
 *
 * The catalog is big (a 20,000-supplier catalog in Arabic is ~4 MB, close to the whole 5 MiB
 * local-storage quota), so it lives in IndexedDB. It is read into memory once by
 * `initCatalogStore()`, which start-up awaits before it reads the catalog; after that
 * `loadCatalog` stays synchronous and every change is written behind to IndexedDB, on the one
 * connection this file owns; a connection lost with the engine's database process is opened
 * again and the change written on it. Without IndexedDB the catalog stays in local storage, as
 * earlier versions kept it.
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
  // The catalog is kept in two records written together: its two long lists packed by
  // column (a few strings and number arrays the engine copies whole, where 20,000 row
  // objects cost it one by one), and the rest beside them, so that keeping a bootstrap
  // answer does not rewrite the lists. An earlier version kept it whole in one record.
  var HEAD_RECORD = 'head';
  var LISTS_RECORD = 'lists';
  var WHOLE_RECORD = 'current';
  var LONG_LISTS = ['items', 'suppliers'];

  // mode "local": the catalog is in local storage (no IndexedDB, or before
  // initCatalogStore has finished). mode "idb": `mem` holds it, IndexedDB
  // receives each change behind it: the head record always, the lists record when
  // `listsDirty`. A write that failed is tried again with the next change.
  var cat = {
    mode: 'local', mem: null, db: null, init: null, read: null,
    dirty: false, listsDirty: false, dropWhole: false, unsavedLists: false,
    flushing: null, writeFailed: false, reopening: null, lost: false, reopens: 0,
  };

  function idbRequest(req) {
    return new Promise(function (resolve, reject) {
      req.onsuccess = function () { resolve(req.result); };
      req.onerror = function () { reject(req.error); };
    });
  }

  function openCatalogDb() {
    return io.openDb(CATALOG_KEY, 1, function (db) {
      if (!db.objectStoreNames.contains(IDB_STORE)) db.createObjectStore(IDB_STORE);
    });
  }

  /*
   * The connection in use, watched: when it closes without the page asking (the engine lost its
   * database process), the catalog, which stays in memory, is written again on a connection
   * opened anew. `reopening` while that open runs; the writes meanwhile wait for it.
   */
  function useDb(db) {
    cat.db = db;
    db.addEventListener('close', function () { catalogDbLost(db); });
  }

  function reopenCatalog() {
    if (cat.reopening) return cat.reopening;
    cat.reopening = openCatalogDb().then(function (again) {
      useDb(again);
      return true;
    }, function () {
      return false;
    }).then(function (ok) {
      cat.reopening = null;
      if (ok && cat.dirty) flushCatalog();
      return ok;
    });
    return cat.reopening;
  }

  function catalogDbLost(db) {
    if (!db || cat.db !== db) return cat.reopening || Promise.resolve(!!cat.db);
    cat.db = null;
    cat.lost = true;
    io.dbLost(db);
    return reopenCatalog();
  }

  // The three records in one read: {head, lists, whole}.
  function idbGetAll(db) {
    var os = db.transaction(IDB_STORE, 'readonly').objectStore(IDB_STORE);
    return Promise.all([HEAD_RECORD, LISTS_RECORD, WHOLE_RECORD].map(function (k) {
      return idbRequest(os.get(k));
    })).then(function (v) {
      return { head: v[0], lists: v[1], whole: v[2] };
    });
  }

  // One transaction: `puts` [[key, value]], `deletes` [key].
  function idbWrite(db, puts, deletes) {
    return new Promise(function (resolve, reject) {
      var tx;
      try {
        tx = db.transaction(IDB_STORE, 'readwrite');
        var os = tx.objectStore(IDB_STORE);
        puts.forEach(function (p) { os.put(p[1], p[0]); });
        deletes.forEach(function (k) { os.delete(k); });
      } catch (e) { reject(e); return; }
      tx.oncomplete = function () { resolve(); };
      tx.onerror = function () { reject(tx.error); };
      tx.onabort = function () { reject(tx.error || new Error('IndexedDB write aborted')); };
    });
  }

  // ---- the packed form of a list of rows
  //
  // {n, keys, kinds, cols}: one column per key, in `kinds` "s" (every row has a text: the
  // texts joined, with their lengths in the smallest unsigned array that holds them), "i"
  // (every row has a whole number that fits 32 bits: an Int32Array), "n" (every row has a
  // number: a Float64Array) or "a" (anything else: the values, undefined where a row lacks
  // the key). A list that is not all objects is kept as it is ({rows}).

  function packRows(rows) {
    var n = rows.length;
    var keys = [];
    var seen = Object.create(null);
    for (var i = 0; i < n; i++) {
      var r = rows[i];
      if (!isPlainObject(r)) return { rows: rows };
      for (var k in r) {
        if (Object.prototype.hasOwnProperty.call(r, k) && !seen[k]) { seen[k] = true; keys.push(k); }
      }
    }
    var kinds = '';
    var cols = [];
    keys.forEach(function (key) {
      var values = new Array(n);
      var texts = true;
      var numbers = true;
      var whole = true;
      var longest = 0;
      // a key that Object has itself is read as the row's own only
      var inherited = key in Object.prototype;
      for (var j = 0; j < n; j++) {
        var row = rows[j];
        var v = !inherited || Object.prototype.hasOwnProperty.call(row, key) ? row[key] : undefined;
        values[j] = v;
        if (typeof v === 'string') {
          numbers = false;
          if (v.length > longest) longest = v.length;
        } else if (typeof v === 'number') {
          texts = false;
          if ((v | 0) !== v || (v === 0 && 1 / v < 0)) whole = false;
        } else {
          texts = false;
          numbers = false;
        }
      }
      if (texts && n) {
        var lengths = longest < 256 ? new Uint8Array(n) : longest < 65536 ? new Uint16Array(n) : new Uint32Array(n);
        for (var t = 0; t < n; t++) lengths[t] = values[t].length;
        kinds += 's';
        cols.push({ text: values.join(''), lengths: lengths });
      } else if (numbers && n) {
        kinds += whole ? 'i' : 'n';
        cols.push(whole ? Int32Array.from(values) : Float64Array.from(values));
      } else {
        kinds += 'a';
        cols.push(values);
      }
    });
    return { n: n, keys: keys, kinds: kinds, cols: cols };
  }

  function badPack() {
    return new Error('the kept catalog cannot be read');
  }

  function setField(row, key, v) {
    if (key === '__proto__') Object.defineProperty(row, key, { value: v, enumerable: true, writable: true, configurable: true });
    else row[key] = v;
  }

  function unpackRows(p) {
    if (!isPlainObject(p)) throw badPack();
    if (p.rows !== undefined) {
      if (!Array.isArray(p.rows)) throw badPack();
      return p.rows;
    }
    var n = p.n;
    if (typeof n !== 'number' || !(n >= 0) || Math.floor(n) !== n || !Array.isArray(p.keys) ||
        !Array.isArray(p.cols) || typeof p.kinds !== 'string' ||
        p.keys.length !== p.cols.length || p.kinds.length !== p.keys.length) throw badPack();
    var rows = new Array(n);
    for (var i = 0; i < n; i++) rows[i] = {};
    for (var c = 0; c < p.keys.length; c++) {
      var key = p.keys[c];
      var kind = p.kinds.charAt(c);
      var col = p.cols[c];
      if (typeof key !== 'string' || !col || col.length === undefined && kind !== 's') throw badPack();
      if (kind === 's') {
        var text = col.text;
        var lengths = col.lengths;
        if (typeof text !== 'string' || !lengths || lengths.length !== n) throw badPack();
        var at = 0;
        for (var j = 0; j < n; j++) {
          var len = lengths[j];
          if (!(len >= 0) || at + len > text.length) throw badPack();
          setField(rows[j], key, text.slice(at, at + len));
          at += len;
        }
      } else if (kind === 'i' || kind === 'n' || kind === 'a') {
        if (col.length !== n) throw badPack();
        for (var k = 0; k < n; k++) {
          var v = col[k];
          if (v !== undefined) setField(rows[k], key, v);
        }
      } else {
        throw badPack();
      }
    }
    return rows;
  }

  // The catalog without its long lists, and the lists packed.
  function headOf(obj) {
    var head = {};
    Object.keys(obj).forEach(function (k) {
      if (LONG_LISTS.indexOf(k) < 0) head[k] = obj[k];
    });
    return head;
  }

  function listsOf(obj) {
    var out = {};
    LONG_LISTS.forEach(function (k) {
      if (Array.isArray(obj[k])) out[k] = packRows(obj[k]);
      else if (obj[k] !== undefined) out[k] = { rows: obj[k] };
    });
    return out;
  }

  // The stored records as one catalog, or null; throws when a record cannot be read.
  function joinRecords(head, lists) {
    if (!isPlainObject(head)) return null;
    var c = Object.assign({}, head);
    if (lists !== undefined && lists !== null) {
      if (!isPlainObject(lists)) throw badPack();
      LONG_LISTS.forEach(function (k) {
        if (lists[k] === undefined) return;
        var packed = lists[k];
        c[k] = isPlainObject(packed) && packed.rows !== undefined && !Array.isArray(packed.rows) ? packed.rows : unpackRows(packed);
      });
    }
    return c;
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
    if (cat.reopening) return cat.reopening.then(flushCatalog);
    if (cat.dirty && !cat.db && cat.lost && cat.reopens < 2) {
      // lost earlier and not opened again since: once more, for this change
      cat.reopens++;
      return reopenCatalog().then(flushCatalog);
    }
    if (!cat.dirty || !cat.db) return Promise.resolve(!cat.writeFailed && !cat.dirty);
    var withLists = cat.listsDirty;
    var dropWhole = cat.dropWhole;
    var db = cat.db;
    cat.dirty = false;
    cat.listsDirty = false;
    cat.dropWhole = false;
    var write;
    try {
      var puts = [[HEAD_RECORD, headOf(cat.mem)]];
      if (withLists) puts.push([LISTS_RECORD, listsOf(cat.mem)]);
      write = idbWrite(db, puts, dropWhole ? [WHOLE_RECORD] : []);
    } catch (e) {
      write = Promise.reject(e);
    }
    cat.flushing = write.then(function () {
      cat.writeFailed = false;
      cat.lost = false;
      cat.reopens = 0;
      // Once the catalog is safely in IndexedDB a copy left in local storage
      // by an earlier version only eats the queues' quota.
      dropLegacyCatalog();
    }, function (e) {
      // The screen keeps working with the catalog in memory; the stored one stays as it was.
      cat.writeFailed = true;
      if (withLists) cat.unsavedLists = true;
      if (dropWhole) cat.dropWhole = true;
      // a lost connection: the same write goes again on one opened anew, a few times at most
      if (!io.isDbLost(e) || cat.reopens >= 2) return undefined;
      cat.reopens++;
      cat.dirty = true;
      if (withLists) cat.listsDirty = true;
      return catalogDbLost(db);
    }).then(function () {
      cat.flushing = null;
      return flushCatalog();
    });
    return cat.flushing;
  }

  // Reads the stored records as soon as this file runs, so that the read overlaps the
  // loading of the rest of the page; initCatalogStore takes its result. Never rejects.
  function startCatalogRead() {
    if (!cat.read) {
      cat.read = openCatalogDb().then(function (db) {
        return idbGetAll(db).then(function (records) {
          records.db = db;
          return records;
        });
      }).catch(function (e) {
        return { error: e || new Error('IndexedDB read failed') };
      });
    }
    return cat.read;
  }

  /**
   * Reads the catalog cache from IndexedDB into memory; start-up awaits it
   * before it calls loadCatalog. A catalog that an earlier version kept in
   * local storage, or whole in one record, is moved over once. Never fails: without
   * IndexedDB the catalog stays in local storage.
   * @returns {Promise<"indexeddb"|"localStorage">}
   */
  function initCatalogStore() {
    if (cat.init) return cat.init;
    cat.init = startCatalogRead().then(function (stored) {
      if (stored.error) throw stored.error;
      var kept = null;
      var unreadable = false;
      try {
        kept = joinRecords(stored.head, stored.lists);
      } catch (e) {
        unreadable = true;
      }
      var whole = stored.head === undefined && isPlainObject(stored.whole) ? stored.whole : null;
      // A catalog in local storage is newer than the IndexedDB copy: either
      // an earlier version wrote it, or it was written while this opened.
      var legacy = readJson(CATALOG_KEY);
      useDb(stored.db);
      cat.mode = 'idb';
      cat.dropWhole = stored.whole !== undefined;
      // an unreadable lists record is written again with the next change, whatever it is
      cat.unsavedLists = unreadable;
      if (isPlainObject(legacy)) {
        cat.mem = legacy;
      } else if (whole) {
        cat.mem = whole;
      } else {
        cat.mem = unreadable ? null : kept;
        dropLegacyCatalog(); // unreadable: it reads as absent anyway
      }
      if (cat.mem !== kept || cat.dropWhole) {
        // moved into this version's records, or an unreadable one dropped
        cat.dirty = cat.mem !== null;
        cat.listsDirty = cat.dirty;
        if (cat.dirty) flushCatalog();
      }
      return 'indexeddb';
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

  function sameValue(a, b) {
    if (a === b) return a !== 0 || 1 / a === 1 / b;
    if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
    try { return JSON.stringify(a) === JSON.stringify(b); } catch (e) { return false; }
  }

  // Whether two lists hold the same rows, key for key: a download that brought the
  // catalog as it is kept leaves its lists record as it is.
  function sameRows(a, b) {
    if (a === b) return true;
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    for (var i = 0; i < a.length; i++) {
      var x = a[i];
      var y = b[i];
      if (!isPlainObject(x) || !isPlainObject(y)) {
        if (!sameValue(x, y)) return false;
        continue;
      }
      var kx = Object.keys(x);
      var ky = Object.keys(y);
      if (kx.length !== ky.length) return false;
      for (var j = 0; j < kx.length; j++) {
        if (kx[j] !== ky[j] || !sameValue(x[kx[j]], y[kx[j]])) return false;
      }
    }
    return true;
  }

  function storeCatalog(obj) {
    if (cat.mode === 'idb') {
      var prev = cat.mem || {};
      var listsChanged = cat.unsavedLists || LONG_LISTS.some(function (k) {
        return (k in obj) !== (k in prev) || !sameRows(obj[k], prev[k]);
      });
      cat.unsavedLists = false;
      cat.mem = obj;
      cat.dirty = true;
      if (listsChanged) cat.listsDirty = true;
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
    // kept under another spelling of the same address, it is still this company's
    if (io.baseKey(c.base) !== baseUrl()) return null;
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

  startCatalogRead();
})(window);
