/*
 * VoskReceiveApi — the page's only client of the tenant server, keeper of the
 * login session, of the device's upload queues and of the cached catalog.
 *
 * Everything except the catalog is read from local storage afresh on every
 * call, so an upload that waits for the server always works on the latest
 * stored lists and never overwrites what the clerk saved meanwhile.
 *
 * The catalog is big (a 20,000-supplier catalog in Arabic is ~4 MB, close to
 * the whole 5 MiB local-storage quota), so it lives in IndexedDB. It is read
 * into memory once by `initCatalogStore()`, which start-up awaits before it
 * reads the catalog; after that `loadCatalog` stays synchronous and every
 * change is written behind to IndexedDB. Without IndexedDB the catalog stays
 * in local storage, as earlier versions kept it.
 */
(function (window) {
  'use strict';

  var STORE_KEY = 'vosk-receive-session-v1';
  var OUTBOX_KEY = 'vosk-receive-outbox';
  var REJECTED_KEY = 'vosk-receive-rejected-v1';
  var NEW_SUPPLIERS_KEY = 'vosk-receive-new-suppliers-v1';
  var SHIFT_OUTBOX_KEY = 'vosk-receive-shift-outbox-v1';
  var CATALOG_KEY = 'vosk-receive-catalog-v1';

  var API_PREFIX = '/api/receive-app';
  var DEFAULT_PAGE_SIZE = 200;
  var DEFAULT_CHUNK_SIZE = 50;
  var MAX_PULL_REQUESTS = 100;
  var MAX_PUSH_REQUESTS = 60;

  var STORAGE_QUOTA_BYTES = 5 * 1024 * 1024;
  var STORAGE_WARN_RATIO = 0.8;

  var TEXT_NO_COMPANY = 'رابط الشركة غير مسجّل';
  var TEXT_NO_CONNECTION = 'تعذّر الاتصال بالخادم — تحقق من الرابط والإنترنت';
  var TEXT_UNKNOWN = 'خطأ غير معروف';
  var TEXT_STORAGE_FULL = 'مساحة التخزين على الجهاز ممتلئة';

  // What the clerk is told a failed write was about.
  var STORE_LABELS = {};
  STORE_LABELS[STORE_KEY] = 'بيانات الدخول';
  STORE_LABELS[OUTBOX_KEY] = 'طابور الإيصالات';
  STORE_LABELS[REJECTED_KEY] = 'العمليات المرفوضة';
  STORE_LABELS[NEW_SUPPLIERS_KEY] = 'الموردين الجدد';
  STORE_LABELS[SHIFT_OUTBOX_KEY] = 'طابور الورديات';

  // ---------------------------------------------------------------- storage

  function storage() {
    try { return window.localStorage || null; } catch (e) { return null; }
  }

  function readText(key) {
    var ls = storage();
    if (!ls) return null;
    try { return ls.getItem(key); } catch (e) { return null; }
  }

  function readJson(key) {
    var text = readText(key);
    if (text == null) return null;
    try { return JSON.parse(text); } catch (e) { return null; }
  }

  function isQuotaError(e) {
    return !!e && (e.name === 'QuotaExceededError' || e.name === 'NS_ERROR_DOM_QUOTA_REACHED' ||
      e.code === 22 || e.code === 1014);
  }

  // A failed write of a queue or of the session must reach the caller in the
  // clerk's words, because the screen has to say that nothing was stored.
  // `label` names the store for the clerk; the queues and the session have theirs here, the
  // history and the shift modules pass their own.
  function storageWriteError(key, cause, label) {
    label = label || STORE_LABELS[key] || key;
    var quota = isQuotaError(cause);
    var reason = quota ? TEXT_STORAGE_FULL : ((cause && cause.message) || String(cause || '') || TEXT_UNKNOWN);
    var err = new Error('تعذّر الحفظ على الجهاز (' + label + ') — ' + reason);
    err.name = 'StorageWriteError';
    err.storageKey = key;
    err.quotaExceeded = quota;
    err.cause = cause;
    return err;
  }

  function writeText(key, text) {
    var ls = storage();
    if (!ls) throw storageWriteError(key, new Error('local storage is not available'));
    try { ls.setItem(key, text); } catch (e) { throw storageWriteError(key, e); }
  }

  function isPlainObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  // Bytes one text costs in the web view's local storage: all-Latin-1 texts
  // are kept at one byte a character, any other text at two for all of it.
  function storedBytes(text) {
    text = String(text);
    for (var i = 0; i < text.length; i++) {
      if (text.charCodeAt(i) > 0xFF) return text.length * 2;
    }
    return text.length;
  }

  /**
   * Estimate of local storage in use for this origin, so the shell can warn
   * the clerk before saves start failing.
   * @returns {{usedBytes:number, quotaBytes:number, ratio:number, nearlyFull:boolean}}
   */
  function storageUsage() {
    var used = 0;
    var ls = storage();
    if (ls) {
      try {
        for (var i = 0; i < ls.length; i++) {
          var key = ls.key(i);
          if (key == null) continue;
          var value = ls.getItem(key);
          used += storedBytes(key) + (value == null ? 0 : storedBytes(value));
        }
      } catch (e) { /* an unreadable storage counts what was read so far */ }
    }
    var ratio = used / STORAGE_QUOTA_BYTES;
    return { usedBytes: used, quotaBytes: STORAGE_QUOTA_BYTES, ratio: ratio, nearlyFull: ratio > STORAGE_WARN_RATIO };
  }

  // ---------------------------------------------------------------- ids

  // Ids made on the device. Without crypto.randomUUID the time alone would let
  // two terminals of one tenant make the same id in the same millisecond, and
  // the server would drop one receipt as a duplicate; so a random part follows.
  function randomPart() {
    var c = window.crypto;
    if (c && typeof c.getRandomValues === 'function') {
      try {
        var a = new Uint32Array(2);
        c.getRandomValues(a);
        return a[0].toString(36) + a[1].toString(36);
      } catch (e) { /* fall through */ }
    }
    return Math.random().toString(36).slice(2) + Math.random().toString(36).slice(2);
  }

  /**
   * A new client_request_id: a random UUID, or, where the web view has none,
   * prefix + milliseconds + "-" + random base-36 digits.
   * @param {string} prefix "local-" (receipts), "shift-" (shifts), "sup-" (new suppliers)
   */
  function makeClientId(prefix) {
    var c = window.crypto;
    if (c && typeof c.randomUUID === 'function') {
      try { return c.randomUUID(); } catch (e) { /* fall through */ }
    }
    return String(prefix == null ? '' : prefix) + Date.now() + '-' + randomPart();
  }

  // ---------------------------------------------------------------- session

  function loadSession() {
    var s = readJson(STORE_KEY);
    return isPlainObject(s) ? s : {};
  }

  function saveSession(partial) {
    var merged = loadSession();
    if (partial && typeof partial === 'object') {
      Object.keys(partial).forEach(function (k) { merged[k] = partial[k]; });
    }
    writeText(STORE_KEY, JSON.stringify(merged));
    return merged;
  }

  function clearSession() {
    var ls = storage();
    if (!ls) return;
    try { ls.removeItem(STORE_KEY); } catch (e) { throw storageWriteError(STORE_KEY, e); }
  }

  function baseUrl() {
    var b = loadSession().baseUrl;
    if (b == null) return '';
    return String(b).replace(/\/+$/, '');
  }

  function sessionUserId() {
    var user = loadSession().user;
    if (!isPlainObject(user) || user.id === undefined) return null;
    return user.id;
  }

  // ---------------------------------------------------------------- request

  function apiError(message, status, payload) {
    var err = new Error(message);
    err.name = 'ApiError';
    if (status !== undefined) {
      err.status = status;
      err.payload = payload;
    }
    return err;
  }

  function present(v) {
    return v !== undefined && v !== null && String(v) !== '';
  }

  function formatApiError(payload, status) {
    var p = isPlainObject(payload) ? payload : {};
    var lines = [];
    if (present(p.message)) lines.push(String(p.message));
    if (present(p.exception)) lines.push('الاستثناء: ' + p.exception);
    if (present(p.file)) lines.push('الموضع: ' + p.file);
    if (present(p.error_type)) lines.push('النوع: ' + p.error_type);
    if (present(p.detail) && lines.indexOf(String(p.detail)) < 0) lines.push(String(p.detail));
    lines.push('HTTP ' + status);
    return lines.join('\n');
  }

  function networkError(e) {
    var text = '';
    if (e && e.message) text = String(e.message);
    else if (e && typeof e !== 'object') text = String(e);
    if (/failed to fetch|networkerror|load failed|fetch/i.test(text)) return apiError(TEXT_NO_CONNECTION);
    return apiError(text || TEXT_UNKNOWN);
  }

  function requestTimeoutMs() {
    var ms = Number(api.REQUEST_TIMEOUT_MS);
    return ms > 0 ? ms : 30000;
  }

  // The one way to the server. A server that takes the connection and never
  // answers would otherwise hold the (single-flight) synchronisation for ever,
  // so every call ends after REQUEST_TIMEOUT_MS with the connection text.
  function request(path, opts) {
    opts = opts || {};
    var session = loadSession();
    var base = baseUrl();
    if (!base) return Promise.reject(apiError(TEXT_NO_COMPANY));

    var url = base + API_PREFIX + path;
    var headers = { 'Accept': 'application/json', 'X-Requested-With': 'XMLHttpRequest' };
    if (opts.headers) Object.keys(opts.headers).forEach(function (k) { headers[k] = opts.headers[k]; });
    var hasBody = opts.body !== undefined && opts.body !== null;
    if (hasBody) headers['Content-Type'] = 'application/json';
    if (session.token != null && String(session.token) !== '') headers['Authorization'] = 'Bearer ' + session.token;

    var init = { method: opts.method || 'GET', headers: headers };
    if (hasBody) init.body = opts.body;

    var controller = null;
    if (typeof window.AbortController === 'function') {
      try { controller = new window.AbortController(); init.signal = controller.signal; } catch (e) { controller = null; }
    }

    var timer = null;
    var timedOut = new Promise(function (resolve, reject) {
      timer = window.setTimeout(function () {
        if (controller) { try { controller.abort(); } catch (e) { /* ignore */ } }
        reject(apiError(TEXT_NO_CONNECTION));
      }, requestTimeoutMs());
    });

    var work = Promise.resolve().then(function () {
      return window.fetch(url, init);
    }).then(function (res) {
      return res.text().then(function (text) {
        return { res: res, text: text };
      }, function () {
        // The answer broke off while its body was read: the connection failed.
        throw apiError(TEXT_NO_CONNECTION);
      });
    }, function (e) {
      throw networkError(e);
    }).then(function (got) {
      var status = got.res.status;
      var text = got.text == null ? '' : String(got.text);
      var data;
      if (text === '') {
        data = {};
      } else {
        try { data = JSON.parse(text); } catch (e) { data = undefined; }
      }
      var ok = status >= 200 && status <= 299;
      // A 2xx answer that is not a JSON object cannot be read by any caller.
      if (data === undefined || (ok && !isPlainObject(data))) {
        throw apiError('استجابة غير صالحة من الخادم (HTTP ' + status + ')\n' + text.slice(0, 180));
      }
      if (!ok || (isPlainObject(data) && data.success === false)) {
        throw apiError(formatApiError(data, status), status, data);
      }
      return data;
    });

    return Promise.race([work, timedOut]).then(function (v) {
      window.clearTimeout(timer);
      return v;
    }, function (e) {
      window.clearTimeout(timer);
      throw e;
    });
  }

  function answerData(ans) {
    return ans && ans.data !== undefined && ans.data !== null ? ans.data : ans;
  }

  function cursorText(v, dflt) {
    var n = Number(v);
    return v && n ? String(n) : dflt;
  }

  function query(pairs) {
    var q = new window.URLSearchParams();
    pairs.forEach(function (p) { q.append(p[0], p[1]); });
    return q.toString();
  }

  function supplierPath(id) {
    // Ids come from the server; escaped so that no id can reach another path.
    return '/suppliers/' + encodeURIComponent(String(id));
  }

  // ---------------------------------------------------------------- endpoints

  function ping() {
    return request('/ping', { method: 'GET' });
  }

  function login(email, password, deviceName) {
    var body = JSON.stringify({
      email: email == null ? '' : String(email),
      password: password == null ? '' : String(password),
      device_name: deviceName ? String(deviceName) : 'Mervolant',
    });
    return request('/login', { method: 'POST', body: body }).then(function (ans) {
      saveSession({
        token: ans.token === undefined ? null : ans.token,
        user: ans.user === undefined ? null : ans.user,
        abilities: ans.abilities === undefined ? null : ans.abilities,
      });
      return ans;
    });
  }

  function logout() {
    try {
      return request('/logout', { method: 'POST', body: '{}' }).then(function () {}, function () {});
    } catch (e) {
      return Promise.resolve();
    }
  }

  function bootstrap() {
    return request('/bootstrap', { method: 'GET' });
  }

  function pull(afterItemId, afterSupplierId, limit) {
    var q = query([
      ['after_item_id', cursorText(afterItemId, '0')],
      ['after_supplier_id', cursorText(afterSupplierId, '0')],
      ['limit', cursorText(limit, String(DEFAULT_PAGE_SIZE))],
    ]);
    return request('/sync/pull?' + q, { method: 'GET' });
  }

  function summary10d(supplierId) {
    return request(supplierPath(supplierId) + '/summary-10d', { method: 'GET' });
  }

  function statement(supplierId, from, to) {
    var q = query([['from', from == null ? '' : String(from)], ['to', to == null ? '' : String(to)]]);
    return request(supplierPath(supplierId) + '/statement?' + q, { method: 'GET' });
  }

  // ---------------------------------------------------------------- queues

  function loadList(key) {
    var v = readJson(key);
    return Array.isArray(v) ? v : [];
  }

  function saveList(key, list) {
    writeText(key, JSON.stringify(Array.isArray(list) ? list : []));
  }

  function loadOutbox() { return loadList(OUTBOX_KEY); }
  function saveOutbox(list) { saveList(OUTBOX_KEY, list); }
  function loadRejected() { return loadList(REJECTED_KEY); }
  function saveRejected(list) { saveList(REJECTED_KEY, list); }
  function loadNewSuppliers() { return loadList(NEW_SUPPLIERS_KEY); }
  function saveNewSuppliers(list) { saveList(NEW_SUPPLIERS_KEY, list); }
  function loadShiftOutbox() { return loadList(SHIFT_OUTBOX_KEY); }
  function saveShiftOutbox(list) { saveList(SHIFT_OUTBOX_KEY, list); }

  function upsertShiftOutbox(row) {
    var id = row && row.client_request_id;
    var list = loadShiftOutbox().filter(function (r) { return !(r && r.client_request_id === id); });
    list.push(row);
    saveShiftOutbox(list);
  }

  function retryRejected() {
    var rejected = loadRejected();
    if (!rejected.length) return 0;
    var outbox = loadOutbox();
    rejected.forEach(function (r) {
      var copy = Object.assign({}, r);
      delete copy.reject_message;
      outbox.push(copy);
    });
    // The outbox first: if it cannot be stored the rows stay in the rejected list.
    saveOutbox(outbox);
    saveRejected([]);
    return rejected.length;
  }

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

  // ---------------------------------------------------------------- pull

  function pullAll(limit) {
    var size = Number(limit) > 0 ? Number(limit) : DEFAULT_PAGE_SIZE;
    var itemCursor = 0;
    var supplierCursor = 0;
    var items = [];
    var suppliers = [];
    var cashBoxes = null;
    var stores = null;
    var settings = null;
    var count = 0;

    function step() {
      count++;
      return pull(itemCursor, supplierCursor, size).then(function (ans) {
        var page = answerData(ans);
        if (!isPlainObject(page)) page = {};
        if (isPlainObject(page.settings)) settings = page.settings;
        if (cashBoxes === null && Array.isArray(page.cash_boxes)) cashBoxes = page.cash_boxes;
        if (stores === null && Array.isArray(page.stores)) stores = page.stores;
        if (Array.isArray(page.items)) items.push.apply(items, page.items);
        if (Array.isArray(page.suppliers)) suppliers.push.apply(suppliers, page.suppliers);
        var ni = Number(page.next_item_id);
        if (page.next_item_id != null && ni) itemCursor = ni;
        var ns = Number(page.next_supplier_id);
        if (page.next_supplier_id != null && ns) supplierCursor = ns;
        var more = page.has_more_items === true || page.has_more_suppliers === true;
        if (more && count < MAX_PULL_REQUESTS) return step();
        return {
          items: items,
          suppliers: suppliers,
          cash_boxes: cashBoxes || [],
          stores: stores || [],
          settings: settings || {},
          item_count: items.length,
          supplier_count: suppliers.length,
        };
      });
    }
    return step();
  }

  // ---------------------------------------------------------------- push

  function numOr0(v) {
    var n = Number(v);
    return isFinite(n) ? n : 0;
  }

  // Gives a row the server's id of a supplier the server has created.
  // Returns the same row when nothing applies, else a changed copy.
  function remapRow(row, map) {
    if (!row || row.supplier_client_id == null) return row;
    var key = String(row.supplier_client_id);
    if (!Object.prototype.hasOwnProperty.call(map, key)) return row;
    var copy = Object.assign({}, row);
    copy.supplier_id = map[key].id;
    copy.supplier_client_id = null;
    return copy;
  }

  function remapList(list, map) {
    var changed = false;
    var out = list.map(function (r) {
      var m = remapRow(r, map);
      if (m !== r) changed = true;
      return m;
    });
    return { list: out, changed: changed };
  }

  function remapStoredList(key, map) {
    var r = remapList(loadList(key), map);
    if (r.changed) saveList(key, r.list);
  }

  // The history is remapped here as well as by the caller's supplier map:
  // if a later request of this push fails the caller gets no result, and a
  // history row left on "local:" would never again be named by any map.
  function remapHistory(map) {
    var h = window.VoskReceiveHistory;
    if (!h || typeof h.remapSupplier !== 'function') return;
    Object.keys(map).forEach(function (cid) {
      var s = map[cid];
      h.remapSupplier('local:' + cid, s.id, s.code);
    });
  }

  function hasKeys(map) {
    for (var k in map) if (Object.prototype.hasOwnProperty.call(map, k)) return true;
    return false;
  }

  function pushOutbox(chunkSize) {
    var size = Number(chunkSize) > 0 ? Math.floor(Number(chunkSize)) : DEFAULT_CHUNK_SIZE;
    var queue = loadOutbox();
    var newSuppliers = loadNewSuppliers();
    var shiftRows = loadShiftOutbox();
    // Keys come from the server: no prototype, so no id can reach Object's members.
    var map = Object.create(null);
    var result = {
      accepted: 0,
      duplicates: 0,
      rejected: [],
      supplier_map: map,
      supplier_errors: [],
      shift_errors: [],
      remaining: queue.length,
    };
    var firstFlag = newSuppliers.length > 0 || shiftRows.length > 0;
    var requests = 0;

    function afterFirstAnswer(ans) {
      var created = Array.isArray(ans.suppliers) ? ans.suppliers : [];
      created.forEach(function (s) {
        // A supplier without the server's id is not taken as created: rows
        // would otherwise lose their supplier altogether.
        if (!isPlainObject(s) || s.client_request_id == null) return;
        if (s.id === undefined || s.id === null || s.id === '') return;
        map[String(s.client_request_id)] = s;
      });
      result.supplier_errors = Array.isArray(ans.supplier_errors) ? ans.supplier_errors : [];
      var errorOf = Object.create(null);
      result.supplier_errors.forEach(function (e) {
        if (isPlainObject(e) && e.client_request_id != null) {
          errorOf[String(e.client_request_id)] = e.message == null ? null : String(e.message);
        }
      });

      var storedSuppliers = loadNewSuppliers();
      var kept = storedSuppliers.filter(function (ns) {
        return !(ns && ns.client_request_id != null &&
          Object.prototype.hasOwnProperty.call(map, String(ns.client_request_id)));
      }).map(function (ns) {
        var copy = Object.assign({}, ns);
        var id = ns && ns.client_request_id != null ? String(ns.client_request_id) : '';
        copy.error = id in errorOf ? errorOf[id] : null;
        return copy;
      });
      if (storedSuppliers.length) saveNewSuppliers(kept);

      if (hasKeys(map)) {
        remapStoredList(OUTBOX_KEY, map);
        remapStoredList(REJECTED_KEY, map);
        queue = remapList(queue, map).list;
        remapHistory(map);
      }

      result.shift_errors = Array.isArray(ans.shift_errors) ? ans.shift_errors : [];
      if (Array.isArray(ans.shifts) && shiftRows.length) {
        var confirmed = Object.create(null);
        ans.shifts.forEach(function (s) {
          if (isPlainObject(s) && s.client_request_id != null) confirmed[String(s.client_request_id)] = true;
        });
        var sentTexts = Object.create(null);
        shiftRows.forEach(function (r) { sentTexts[JSON.stringify(r)] = true; });
        var before = loadShiftOutbox();
        var after = before.filter(function (r) {
          var id = r && r.client_request_id != null ? String(r.client_request_id) : null;
          return !(id !== null && confirmed[id] && sentTexts[JSON.stringify(r)]);
        });
        if (after.length !== before.length) saveShiftOutbox(after);
      }
    }

    function afterChunk(chunk, ans) {
      var done = Object.create(null);
      chunk.forEach(function (r) { done[String(r && r.client_request_id)] = true; });
      var reasons = Object.create(null);
      (Array.isArray(ans.rejected) ? ans.rejected : []).forEach(function (e) {
        if (isPlainObject(e) && e.client_request_id != null) {
          reasons[String(e.client_request_id)] = e.message == null ? '' : String(e.message);
        }
      });
      var moved = [];
      chunk.forEach(function (r) {
        var id = String(r && r.client_request_id);
        if (!(id in reasons)) return;
        // Rejected rows of the first chunk are kept with the server's supplier
        // id: a retry sends them without the new supplier beside them.
        var row = Object.assign({}, remapRow(r, map));
        row.reject_message = reasons[id];
        moved.push(row);
      });
      if (moved.length) {
        saveRejected(loadRejected().concat(moved));
        result.rejected = result.rejected.concat(moved);
      }
      queue = remapList(loadOutbox().filter(function (r) {
        return !done[String(r && r.client_request_id)];
      }), map).list;
      saveOutbox(queue);
    }

    function loop() {
      if (!((firstFlag || queue.length) && requests < MAX_PUSH_REQUESTS)) {
        result.remaining = queue.length;
        return Promise.resolve(result);
      }
      requests++;
      var chunk = queue.slice(0, size);
      var body = { intakes: chunk };
      var carriesFirst = firstFlag;
      if (carriesFirst) {
        body.suppliers = newSuppliers.map(function (ns) {
          return {
            client_request_id: ns.client_request_id,
            name: ns.name,
            phone: ns.phone || '',
            address: ns.address || '',
          };
        });
        body.shifts = shiftRows;
      }
      return request('/sync/push', { method: 'POST', body: JSON.stringify(body) }).then(function (ans) {
        if (carriesFirst) {
          firstFlag = false;
          afterFirstAnswer(ans);
        }
        result.accepted += numOr0(ans.accepted);
        result.duplicates += numOr0(ans.duplicates);
        if (chunk.length) afterChunk(chunk, ans);
        // Rows saved or rejected rows retried during this request's wait may
        // still name a supplier the server created: remap them now.
        if (!carriesFirst && hasKeys(map)) {
          remapStoredList(REJECTED_KEY, map);
          remapHistory(map);
        }
        return loop();
      });
    }

    return loop().catch(function (err) {
      // What the answered requests did is stored; the caller may still apply
      // their supplier map (the history is already remapped here).
      result.remaining = queue.length;
      if (err && typeof err === 'object') err.pushResult = result;
      throw err;
    });
  }

  // ---------------------------------------------------------------- export

  var api = {
    STORE_KEY: STORE_KEY,
    OUTBOX_KEY: OUTBOX_KEY,
    REJECTED_KEY: REJECTED_KEY,
    NEW_SUPPLIERS_KEY: NEW_SUPPLIERS_KEY,
    SHIFT_OUTBOX_KEY: SHIFT_OUTBOX_KEY,
    CATALOG_KEY: CATALOG_KEY,
    REQUEST_TIMEOUT_MS: 30000,
    STORAGE_QUOTA_BYTES: STORAGE_QUOTA_BYTES,

    loadSession: loadSession,
    saveSession: saveSession,
    clearSession: clearSession,

    loadOutbox: loadOutbox,
    saveOutbox: saveOutbox,
    loadNewSuppliers: loadNewSuppliers,
    saveNewSuppliers: saveNewSuppliers,
    loadShiftOutbox: loadShiftOutbox,
    upsertShiftOutbox: upsertShiftOutbox,
    loadRejected: loadRejected,
    retryRejected: retryRejected,

    initCatalogStore: initCatalogStore,
    flushCatalogStore: flushCatalogStore,
    loadCatalog: loadCatalog,
    saveCatalog: saveCatalog,
    saveCatalogBoot: saveCatalogBoot,

    ping: ping,
    login: login,
    logout: logout,
    bootstrap: bootstrap,
    pull: pull,
    pullAll: pullAll,
    pushOutbox: pushOutbox,
    summary10d: summary10d,
    statement: statement,

    storageUsage: storageUsage,
    makeClientId: makeClientId,
    // Local-storage reads that never fail and the clerk-worded write error, shared with the
    // history and shift modules (loaded after this one).
    localStore: { storage: storage, readText: readText, readJson: readJson, isQuotaError: isQuotaError, writeError: storageWriteError },
  };

  window.VoskReceiveApi = api;
})(window);
