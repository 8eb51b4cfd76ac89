/*
 * VoskReceiveApi, part 1 of 3 — the device's local store: the login session, the upload
 * queues (receipts, rejected rows, new suppliers, shift rows), client ids and the estimate of
 * local storage in use. Creates the window global the catalog store (js/api-catalog.js) and
 * the server client (js/api-client.js) complete.
 *
 * Every call works on what local storage holds at that moment, so an upload that waits for
 * the server always works on the latest stored lists and never overwrites what the clerk
 * saved meanwhile. A stored list is parsed once and its parse reused only while local storage
 * still holds the very text it came from (a write by anyone, through this file or not, makes
 * the next read parse again); callers get copies, so nothing they change reaches the parse
 * without being stored. A refused write reaches the caller as a StorageWriteError in the
 * clerk's words, and leaves the stored text and its parse as they were.
 *
 * A queued row waits for the company address it was made under (rowBase): the upload takes only
 * the rows of the address in force, and a change of address first gives the waiting rows that
 * carry none the address being left.
 *
 * The browser database is opened here for the receipt journal and the kept catalog, each of
 * which owns its one connection (openDb): connections are always opened through a factory that
 * still reaches the engine's database (see "browser database" below).
 */
(function (window) {
  'use strict';

  var STORE_KEY = 'vosk-receive-session-v1';
  var OUTBOX_KEY = 'vosk-receive-outbox';
  var REJECTED_KEY = 'vosk-receive-rejected-v1';
  var NEW_SUPPLIERS_KEY = 'vosk-receive-new-suppliers-v1';
  // a supplier made on the device is named by this prefix and its client id until the server creates it
  var LOCAL_SUPPLIER_PREFIX = 'local:';
  var SHIFT_OUTBOX_KEY = 'vosk-receive-shift-outbox-v1';

  var STORAGE_QUOTA_BYTES = 5 * 1024 * 1024;
  var STORAGE_WARN_RATIO = 0.8;

  var TEXT_UNKNOWN = 'خطأ غير معروف';
  var TEXT_NO_STORAGE = 'local storage is not available';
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

  /* A write refused because local storage is full, as the engines name it (the page's one test of it). */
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

  // A refused write is passed on as a StorageWriteError naming the store (`label`, or the key's own).
  function writeText(key, text, label) {
    var ls = storage();
    if (!ls) throw storageWriteError(key, new Error(TEXT_NO_STORAGE), label);
    try { ls.setItem(key, text); } catch (e) { throw storageWriteError(key, e, label); }
  }

  function isPlainObject(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  // A copy of a parsed JSON value that shares nothing with it.
  function clone(v) {
    if (v === null || typeof v !== 'object') return v;
    if (Array.isArray(v)) return v.map(clone);
    var out;
    if (Object.prototype.hasOwnProperty.call(v, '__proto__')) {
      // a "__proto__" key of a parsed text is a plain key, not the copy's prototype
      out = {};
      Object.keys(v).forEach(function (k) {
        Object.defineProperty(out, k, { value: v[k], writable: true, enumerable: true, configurable: true });
      });
    } else {
      out = Object.assign({}, v);
    }
    for (var k in out) {
      var x = out[k];
      if (x !== null && typeof x === 'object') out[k] = clone(x);
    }
    return out;
  }

  /*
   * Fills in the texts of a kept list's rows a few hundred at a time while the page is idle, so
   * that the first write after a long list was read does not make them all at once. `current`
   * gives the kept list of the moment (it may have been replaced meanwhile).
   */
  var WARM_DELAY_MS = 1500;
  var WARM_ROWS = 300;

  function warmTexts(current, texts) {
    if (current().length <= WARM_ROWS) return;
    var at = 0;
    var step = function () {
      var list = current();
      var end = Math.min(list.length, at + WARM_ROWS);
      for (; at < end; at++) {
        var row = list[at];
        if (row !== null && typeof row === 'object' && !texts.has(row)) texts.set(row, JSON.stringify(row));
      }
      if (at < list.length) window.setTimeout(step, 0);
    };
    window.setTimeout(step, WARM_DELAY_MS);
  }

  // A row as a parse of its own stored text gives it back, its text kept for listText.
  function storedForm(row, texts) {
    var text = JSON.stringify(row);
    if (text === undefined) return null;
    var value = JSON.parse(text);
    if (value !== null && typeof value === 'object') texts.set(value, text);
    return value;
  }

  /*
   * The JSON text of a list, exactly as JSON.stringify gives it, from the texts of its rows.
   * `texts` (a WeakMap) keeps each row's text: only for rows that nobody changes after they
   * were written, the rows of a kept parse, so that a list of thousands of rows with one new
   * row costs one row's text and the joining.
   */
  function listText(list, texts) {
    var parts = new Array(list.length);
    for (var i = 0; i < list.length; i++) {
      var row = list[i];
      var t;
      if (row !== null && typeof row === 'object') {
        t = texts.get(row);
        if (t === undefined) {
          t = JSON.stringify(row);
          texts.set(row, t);
        }
      } else {
        t = JSON.stringify(row);
        if (t === undefined) t = 'null';
      }
      parts[i] = t;
    }
    if (!parts.length) return '[]';
    // the brackets go on the end rows, so that the long text is made once, by the join
    parts[0] = '[' + parts[0];
    parts[parts.length - 1] += ']';
    return parts.join(',');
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

  // key -> {text, bytes}: the count of a stored text, reused while the key holds that text
  var bytesMemo = Object.create(null);

  function valueBytes(key, value) {
    var m = bytesMemo[key];
    if (m && m.text === value) return m.bytes;
    var bytes = storedBytes(value);
    bytesMemo[key] = { text: value, bytes: bytes };
    return bytes;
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
          used += storedBytes(key) + (value == null ? 0 : valueBytes(key, value));
        }
      } catch (e) { /* an unreadable storage counts what was read so far */ }
    }
    var ratio = used / STORAGE_QUOTA_BYTES;
    return { usedBytes: used, quotaBytes: STORAGE_QUOTA_BYTES, ratio: ratio, nearlyFull: ratio > STORAGE_WARN_RATIO };
  }

  // ---------------------------------------------------------------- browser database

  /*
   * The engine keeps the browser database, like local storage, in a helper process of its own.
   * When that process dies, every connection of the page closes (its `close` event fires, and a
   * transaction asked of it throws "The database connection is closing."), and this document's
   * own factory never reaches the engine's next process again: each open fails with "Connection
   * to Indexed Database server lost". A document made after the loss reaches it. So, once a
   * connection opened through the factory in use has been lost, the next open goes through a
   * blank frame of this page's origin, made then, whose factory reaches the same databases; a
   * later loss makes another. The frames hold nothing of their own.
   */
  var TEXT_DB_LOST = 'تعذّر فتح قاعدة بيانات الجهاز من جديد — أغلق المحطة وشغّلها مرة أخرى';
  var DB_FRESH_TRIES = 4;
  var DB_RETRY_MS = 700;

  var dbWay = { factory: null, frame: null, stale: false };
  // connection -> the factory it was opened through
  var dbFactories = new WeakMap();

  function documentFactory() {
    try { return window.indexedDB || null; } catch (e) { return null; }
  }

  function frameFactory() {
    var doc = window.document;
    var parent = doc && (doc.body || doc.documentElement);
    if (!parent) return null;
    if (dbWay.frame && dbWay.frame.parentNode) dbWay.frame.parentNode.removeChild(dbWay.frame);
    var f = doc.createElement('iframe');
    f.setAttribute('aria-hidden', 'true');
    f.tabIndex = -1;
    f.style.display = 'none';
    parent.appendChild(f);
    dbWay.frame = f;
    try { return (f.contentWindow && f.contentWindow.indexedDB) || null; } catch (e) { return null; }
  }

  function currentFactory() {
    if (dbWay.stale) {
      dbWay.stale = false;
      dbWay.factory = frameFactory();
    } else if (!dbWay.factory) {
      dbWay.factory = documentFactory();
    }
    return dbWay.factory;
  }

  /** The error of a store that cannot be opened again in this run: the terminal must start again. */
  function dbLostError(cause) {
    var err = new Error(TEXT_DB_LOST);
    err.name = 'DatabaseLostError';
    err.restartNeeded = true;
    err.cause = cause;
    return err;
  }

  /*
   * Whether a failure of the browser database means its connection is gone: a transaction asked
   * of a closing connection (InvalidStateError), or the engine's lost database process
   * (UnknownError).
   */
  function isDbLost(e) {
    return !!e && (e.name === 'InvalidStateError' || e.name === 'UnknownError' || e.restartNeeded === true);
  }

  /** A connection of `db` was lost: the next open goes through a new frame, unless one already did. */
  function dbLost(db) {
    var f = db ? dbFactories.get(db) : null;
    if (!f || f === dbWay.factory) dbWay.stale = true;
  }

  function openWith(idb, name, version, upgrade) {
    return new Promise(function (resolve, reject) {
      if (!idb || typeof idb.open !== 'function') { reject(new Error('no IndexedDB')); return; }
      var r;
      try { r = idb.open(name, version); } catch (e) { reject(e); return; }
      r.onupgradeneeded = function () { upgrade(r.result); };
      r.onsuccess = function () {
        dbFactories.set(r.result, idb);
        resolve(r.result);
      };
      r.onerror = function () { reject(r.error || new Error('IndexedDB open failed')); };
      r.onblocked = function () { reject(new Error('IndexedDB open blocked')); };
    });
  }

  /**
   * Opens a database of this origin, creating what `upgrade(db)` creates. When the open fails
   * because the engine's database process was lost, it is tried again through a fresh frame a
   * few times, as the engine starts its next process; when that fails too, it rejects with a
   * DatabaseLostError (restartNeeded). Any other failure rejects with the engine's error.
   */
  function openDb(name, version, upgrade) {
    var tries = 0;
    var attempt = function () {
      return openWith(currentFactory(), name, version, upgrade).catch(function (e) {
        var lost = dbWay.frame !== null || (e && e.name === 'UnknownError');
        if (!lost) throw e;
        if (tries >= DB_FRESH_TRIES) throw dbLostError(e);
        tries++;
        dbWay.stale = true;
        return new Promise(function (resolve) { window.setTimeout(resolve, tries === 1 ? 0 : DB_RETRY_MS); }).then(attempt);
      });
    };
    return attempt();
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

  /*
   * The login's token is the secret of the session, and a logout must leave it readable nowhere
   * on the disk. Local storage cannot promise that: the engine writes it through a write-ahead
   * file that keeps a replaced value until the file is checkpointed, and a close soon after the
   * change leaves that file as it was. So the token is kept apart, alone in a browser database of
   * its own that a logout deletes whole (its files go with it), and in memory for the page's
   * reads; the session record in local storage keeps the rest.
   *
   * The two reach the disk at different moments, so each login's token carries a tag that the
   * record carries too: a token whose record does not name it (a kill took back the record
   * written with it) counts as no login, as it did when both were one record.
   *
   * `loadToken` reads it at start, before anything asks for the session; a token that an older
   * version kept in the session record moves into that database then. Until `loadToken` has
   * read it, and where the web view has no browser database, the record keeps the token as
   * before. Writes of the token run one after the other, in the order of the changes.
   */
  var TOKEN_DB = 'vosk-receive-token-v1';
  var TOKEN_STORE = 'token';
  var TAG_KEY = 'tokenTag';
  var tokenKept = { ready: false, value: null, tag: null, writes: Promise.resolve(), loading: null };

  function storedRecord() {
    var s = readJson(STORE_KEY);
    return isPlainObject(s) ? s : {};
  }

  function loadSession() {
    var s = storedRecord();
    delete s[TAG_KEY];
    if (tokenKept.ready) s.token = tokenKept.value;
    return s;
  }

  function tokenText(v) {
    return v == null || v === '' ? null : String(v);
  }

  // The record as stored: without the token once it is kept apart, with the tag of the token.
  function recordOf(session, tag) {
    var record = Object.assign({}, session);
    delete record.token;
    if (tag) record[TAG_KEY] = tag;
    return record;
  }

  function saveSession(partial) {
    var merged = loadSession();
    if (partial && typeof partial === 'object') {
      Object.keys(partial).forEach(function (k) { merged[k] = partial[k]; });
    }
    if (!tokenKept.ready) {
      writeText(STORE_KEY, JSON.stringify(merged));
      return merged;
    }
    var token = tokenText(merged.token);
    var changed = token !== tokenKept.value;
    var tag = changed ? (token === null ? null : makeClientId('token-')) : tokenKept.tag;
    // the record first: when it is refused, the token in force stays as it was too
    writeText(STORE_KEY, JSON.stringify(recordOf(merged, tag)));
    if (changed) {
      tokenKept.value = token;
      tokenKept.tag = tag;
      keepToken(token, tag);
    }
    return merged;
  }

  function clearSession() {
    var ls = storage();
    if (!ls) return;
    try { ls.removeItem(STORE_KEY); } catch (e) { throw storageWriteError(STORE_KEY, e); }
    if (tokenKept.ready && tokenKept.value !== null) {
      tokenKept.value = null;
      tokenKept.tag = null;
      keepToken(null, null);
    }
  }

  function tokenDbUpgrade(db) {
    if (!db.objectStoreNames.contains(TOKEN_STORE)) db.createObjectStore(TOKEN_STORE);
  }

  // One request on the token's store, in a transaction of its own; the connection is closed
  // at once, so that nothing holds the database when a logout deletes it.
  function onTokenStore(mode, work) {
    return openDb(TOKEN_DB, 1, tokenDbUpgrade).then(function (db) {
      return new Promise(function (resolve, reject) {
        var tx;
        try {
          tx = mode === 'readwrite' ? db.transaction(TOKEN_STORE, mode, { durability: 'strict' }) : db.transaction(TOKEN_STORE, mode);
        } catch (e) {
          db.close();
          reject(e);
          return;
        }
        var r = work(tx.objectStore(TOKEN_STORE));
        tx.oncomplete = function () { db.close(); resolve(r.result); };
        tx.onerror = tx.onabort = function () {
          db.close();
          reject(tx.error || r.error || new Error('the token could not be kept'));
        };
      });
    });
  }

  // Deletes the token's database whole: its files leave the disk.
  function wipeTokenDb() {
    return new Promise(function (resolve, reject) {
      var idb = currentFactory();
      if (!idb || typeof idb.deleteDatabase !== 'function') { resolve(); return; }
      var r;
      try { r = idb.deleteDatabase(TOKEN_DB); } catch (e) { reject(e); return; }
      r.onsuccess = function () { resolve(); };
      r.onerror = function () { reject(r.error || new Error('the token could not be wiped')); };
      r.onblocked = function () { /* it goes once the connection that holds it closes */ };
    });
  }

  function keepToken(token, tag) {
    var next = tokenKept.writes.then(function () {
      if (token === null) return wipeTokenDb();
      return onTokenStore('readwrite', function (store) { return store.put({ token: token, tag: tag }, TOKEN_STORE); });
    });
    tokenKept.writes = next.catch(function (e) {
      if (window.console) console.error('the login token could not be ' + (token === null ? 'wiped' : 'kept'), e);
    });
    return tokenKept.writes;
  }

  /**
   * Reads the token from its database, once, at start (a call while it reads waits for the same
   * read); moves a token kept by an older version in the session record there. Resolves with the token in force (null: none); never rejects:
   * when the database cannot be read, the session record keeps the token for this run.
   */
  function loadToken() {
    if (tokenKept.ready) return Promise.resolve(tokenKept.value);
    if (!tokenKept.loading) {
      tokenKept.loading = readToken().then(function (token) {
        tokenKept.loading = null;
        return token;
      });
    }
    return tokenKept.loading;
  }

  function readToken() {
    if (!currentFactory()) return Promise.resolve(tokenText(storedRecord().token));
    return onTokenStore('readonly', function (store) { return store.get(TOKEN_STORE); }).then(function (stored) {
      var record = storedRecord();
      var legacy = tokenText(record.token);
      tokenKept.ready = true;
      if (legacy !== null) {
        // kept in its database first, then taken out of the record
        tokenKept.value = legacy;
        tokenKept.tag = makeClientId('token-');
        return keepToken(legacy, tokenKept.tag).then(function () {
          if (tokenKept.value !== legacy) return tokenKept.value;
          try { writeText(STORE_KEY, JSON.stringify(recordOf(storedRecord(), tokenKept.tag))); } catch (e) { /* it moves at the next write */ }
          return tokenKept.value;
        });
      }
      var kept = isPlainObject(stored) ? stored : {};
      if (tokenText(kept.token) !== null && kept.tag && kept.tag === record[TAG_KEY]) {
        tokenKept.value = tokenText(kept.token);
        tokenKept.tag = kept.tag;
      } else if (stored !== undefined) {
        keepToken(null, null);  // its record was taken back: no login
      }
      return tokenKept.value;
    }, function () {
      return tokenText(storedRecord().token);
    });
  }

  /**
   * Forgets the token on the disk at once (its database is deleted), while the page may still
   * hold it for this run: a logout, whose token the server has just been told to end. Resolves
   * once it is gone, never rejects.
   */
  function wipeStoredToken() {
    if (!tokenKept.ready) return Promise.resolve();
    return tokenKept.writes.then(function () { return wipeTokenDb(); }).catch(function (e) {
      if (window.console) console.error('the login token could not be wiped', e);
    });
  }

  /** Resolves once every change of the token so far is on the disk (or has failed). */
  function tokenWritten() {
    return tokenKept.writes;
  }

  /*
   * The company address as one company is known by: its origin, the scheme and host in lower
   * case and the scheme's own port left out, then its path without trailing "/" (a server kept
   * under a path is another company's than one beside it). Every address that is stamped on
   * stored data, matched against another or used to look a record up goes through this, so that
   * "HTTP://Host:8080/" and "http://host:8080" are one company; a host name's trailing dot (the
   * root of the name, "erp.example.com.") is left out too. An address that does not parse is
   * kept as text without its trailing "/".
   */
  function baseKey(b) {
    var t = b == null ? '' : String(b).trim().replace(/\/+$/, '');
    if (t === '') return '';
    var u;
    try { u = new URL(t); } catch (e) { return t; }
    if ((u.protocol !== 'http:' && u.protocol !== 'https:') || !u.host) return t;
    var host = u.hostname.replace(/\.+$/, '');
    if (host === '') return t;
    return u.protocol + '//' + host + (u.port ? ':' + u.port : '') + u.pathname.replace(/\/+$/, '');
  }

  // Host names that are a scheme's name: what is left of an address whose scheme was typed twice
  // or without its "//" ("https://https://host", "https:/host").
  var SCHEME_HOSTS = ['http', 'https', 'ftp', 'ws', 'wss', 'file'];

  var TEXT_ADDRESS = {
    empty: 'أدخل رابط الشركة',
    bad: 'تحقق من صيغة الرابط ثم أعد المحاولة',
    scheme: 'الرابط يبدأ بـ http:// أو https:// فقط',
    host: 'الرابط بلا اسم خادم — اكتب عنوان الشركة مثل https://erp.example.com',
    credentials: 'الرابط لا يقبل اسم مستخدم أو كلمة مرور — اكتب عنوان الشركة وحده',
    query: 'الرابط لا يقبل «?» ولا ما بعدها — اكتب عنوان الشركة وحده',
    fragment: 'الرابط لا يقبل «#» ولا ما بعدها — اكتب عنوان الشركة وحده',
    twice: 'الرابط فيه «http://» أو «https://» مرتين — اكتبه مرة واحدة مثل https://erp.example.com',
    slashes: 'بعد «http:» أو «https:» تأتي شرطتان «//» — اكتب الرابط مثل https://erp.example.com',
    schemeHost: 'اسم الخادم في الرابط اسم بروتوكول وليس عنوان شركة — اكتب عنوان الشركة مثل https://erp.example.com',
  };

  /**
   * The company address the clerk typed, checked: {base} in the form baseKey gives, or {error}
   * in the clerk's words. "https://" goes before an address typed without a scheme; another
   * scheme than http(s), an address without a host, one with a user name or password, a query
   * or a fragment are refused (the server's paths would land inside them), and so are a scheme
   * typed twice, one without its "//" and a host that is empty or a scheme's name once parsed.
   */
  function companyAddress(typed) {
    var t = typed == null ? '' : String(typed).trim();
    if (t.replace(/\/+$/, '') === '') return { error: TEXT_ADDRESS.empty, empty: true };
    if (/^https?:\/\/+https?:/i.test(t)) return { error: TEXT_ADDRESS.twice };
    if (/^https?:(?!\/\/)/i.test(t)) return { error: TEXT_ADDRESS.slashes };
    var scheme = /^([a-z][a-z0-9+.-]*):\/\//i.exec(t);
    if (!scheme) t = 'https://' + t;
    else if (!/^https?$/i.test(scheme[1])) return { error: TEXT_ADDRESS.scheme };
    if (t.indexOf('#') >= 0) return { error: TEXT_ADDRESS.fragment };
    if (t.indexOf('?') >= 0) return { error: TEXT_ADDRESS.query };
    var u;
    try { u = new URL(t); } catch (e) { return { error: /^https?:\/\/\/*$/i.test(t) ? TEXT_ADDRESS.host : TEXT_ADDRESS.bad }; }
    if (u.protocol !== 'http:' && u.protocol !== 'https:') return { error: TEXT_ADDRESS.scheme };
    if (u.username !== '' || u.password !== '' || /^[a-z]+:\/\/[^/]*@/i.test(t)) return { error: TEXT_ADDRESS.credentials };
    var host = u.hostname.replace(/\.+$/, '');
    if (!host) return { error: TEXT_ADDRESS.host };
    if (SCHEME_HOSTS.indexOf(host.toLowerCase()) >= 0) return { error: TEXT_ADDRESS.schemeHost };
    return { base: baseKey(u.href) };
  }

  /** Whether two company addresses name one company (see baseKey). */
  function sameBase(a, b) {
    return baseKey(a) === baseKey(b);
  }

  /* The company address in force, in the form baseKey gives; '' without one. */
  function baseUrl() {
    return baseKey(loadSession().baseUrl);
  }

  function sessionUserId() {
    var user = loadSession().user;
    if (!isPlainObject(user) || user.id === undefined) return null;
    return user.id;
  }


  // ---------------------------------------------------------------- queues

  // key -> {text, list}: the parse of the text the key held when it was last read or written
  // here. Its rows are never changed: a new list is made and stored instead.
  var lists = Object.create(null);
  var rowTexts = new WeakMap();

  function storedList(key) {
    var text = readText(key);
    var kept = lists[key];
    if (kept && kept.text === text) return kept.list;
    var v = null;
    if (text != null) {
      try { v = JSON.parse(text); } catch (e) { v = null; }
    }
    var list = Array.isArray(v) ? v : [];
    lists[key] = { text: text, list: list };
    warmTexts(function () { return lists[key].list; }, rowTexts);
    return list;
  }

  function loadList(key) {
    return storedList(key).map(clone);
  }

  function saveList(key, list) {
    writeText(key, JSON.stringify(Array.isArray(list) ? list : []));
  }

  // Adds one row at the end of a stored list: the row's text is written after the others'.
  function appendToList(key, row) {
    var list = storedList(key).concat([storedForm(row, rowTexts)]);
    var text = listText(list, rowTexts);
    writeText(key, text);
    lists[key] = { text: text, list: list };
  }

  function loadOutbox() { return loadList(OUTBOX_KEY); }
  function saveOutbox(list) { saveList(OUTBOX_KEY, list); }
  /** Queues one receipt's Intake behind the others (the save flow's one write of the outbox). */
  function appendOutbox(row) { appendToList(OUTBOX_KEY, row); }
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

  // ---------------------------------------------------------------- company address of queued rows

  // The lists whose rows wait for one company's server.
  var QUEUE_KEYS = [OUTBOX_KEY, REJECTED_KEY, NEW_SUPPLIERS_KEY, SHIFT_OUTBOX_KEY];

  var stripBase = baseKey;

  /*
   * The company address a queued row waits for: its own `base`, or, for a row stored without
   * one, the address in force. Receipts and shift rows are given theirs only when the address
   * changes while they wait (stampQueues); new suppliers carry theirs from the start.
   */
  function rowBase(row) {
    var own = row !== null && typeof row === 'object' ? stripBase(row.base) : '';
    return own !== '' ? own : baseUrl();
  }

  /** The rows of a list that wait for the company address in force. */
  function forCurrentBase(list) {
    var here = baseUrl();
    return (Array.isArray(list) ? list : []).filter(function (r) { return rowBase(r) === here; });
  }

  // ---------------------------------------------------------------- the user who saved a receipt

  /*
   * The server takes an uploaded receipt as the logged-in user's (a receipt row carries no user
   * on the wire). So a queued receipt keeps, on the device only like `base`, the id of the user
   * who saved it (`saved_by`) and goes up only under that user's login; another user's login
   * holds it. A row stored before rows carried it belongs to the user its history row names;
   * one that names none goes with whoever is logged in, as before.
   */
  var HISTORY_KEY = 'vosk-receive-history-v1';

  function knownUser(v) {
    return v !== undefined && v !== null && v !== '' && Number(v) !== 0;
  }

  // client id -> user id of the history rows, read only when a row lacks `saved_by`
  function historyUsers(list) {
    var users = Object.create(null);
    if (!list.some(function (r) { return isPlainObject(r) && r.saved_by === undefined; })) return users;
    var h = window.VoskReceiveHistory;
    var rows = h && typeof h.load === 'function' ? h.load() : (readJson(HISTORY_KEY) || []);
    (Array.isArray(rows) ? rows : []).forEach(function (r) {
      if (isPlainObject(r) && r.client_request_id != null && knownUser(r.user_id)) users[String(r.client_request_id)] = r.user_id;
    });
    return users;
  }

  function rowUser(row, users) {
    if (!isPlainObject(row)) return null;
    if (row.saved_by !== undefined) return knownUser(row.saved_by) ? row.saved_by : null;
    var u = users[String(row.client_request_id)];
    return knownUser(u) ? u : null;
  }

  /**
   * The receipt rows of a list that an upload may take: this company's, saved by the user logged
   * in (or by none known). `base` and `user` stand for the address and the user in force.
   */
  function forUpload(list, base, user) {
    var me = arguments.length > 2 ? user : sessionUserId();
    var here = arguments.length > 1 ? baseKey(base) : baseUrl();
    var rows = (Array.isArray(list) ? list : []).filter(function (r) { return rowBase(r) === here; });
    var users = historyUsers(rows);
    return rows.filter(function (r) {
      var u = rowUser(r, users);
      return u === null || (knownUser(me) && Number(u) === Number(me));
    });
  }

  /** How many of this company's queued receipts wait for another user's login. */
  function heldForOthers() {
    var rows = forCurrentBase(storedList(OUTBOX_KEY));
    return rows.length - forUpload(rows).length;
  }

  // this company's queued receipts that wait for another user's login
  function heldRows(list) {
    var rows = forCurrentBase(list);
    var mine = new Set(forUpload(rows));
    return rows.filter(function (r) { return !mine.has(r); });
  }

  /**
   * Who the held receipts (heldForOthers) wait for: [{user, name, count}] in the order first
   * saved; `name` is the one the row was saved under ('' when it carries none).
   */
  function heldOwners() {
    var rows = heldRows(storedList(OUTBOX_KEY));
    var users = historyUsers(rows);
    var out = [];
    var at = Object.create(null);
    rows.forEach(function (r) {
      var u = rowUser(r, users);
      var key = String(u);
      if (!(key in at)) {
        at[key] = out.length;
        out.push({ user: u, name: '', count: 0 });
      }
      var o = out[at[key]];
      o.count += 1;
      if (!o.name && typeof r.saved_by_name === 'string') o.name = r.saved_by_name;
    });
    return out;
  }

  /**
   * The clerk chose to upload the held receipts under the login in force: each of them is the
   * logged-in user's to upload from now on. Gives how many; a refused write takes none.
   */
  function takeHeld() {
    var me = sessionUserId();
    if (!knownUser(me)) return 0;
    var list = loadOutbox();
    var held = new Set(heldRows(list));
    if (!held.size) return 0;
    saveOutbox(list.map(function (r) {
      return held.has(r) ? Object.assign({}, r, { saved_by: me }) : r;
    }));
    return held.size;
  }

  /*
   * Before the company address changes: every queued row stored without an address is given
   * the one it was made under, `base`, so that it waits for that company and never goes to the
   * next one. A refused write is passed on; the address must then stay as it is (rows stamped
   * already only name the address still in force).
   */
  function stampQueues(base) {
    var b = stripBase(base);
    if (b === '') return;
    QUEUE_KEYS.forEach(function (key) {
      var list = storedList(key);
      if (!list.some(function (r) { return r !== null && typeof r === 'object' && stripBase(r.base) === ''; })) return;
      saveList(key, list.map(function (r) {
        if (r === null || typeof r !== 'object' || stripBase(r.base) !== '') return r;
        return Object.assign({}, r, { base: b });
      }));
    });
  }

  /*
   * What waits on this device for company addresses other than the one in force, by address
   * in the order first met: [{base, receipts, suppliers, shifts}] (queued receipts, new
   * suppliers and shift rows; rejected rows are listed apart, with their reasons).
   */
  function waitingElsewhere() {
    var here = baseUrl();
    var by = Object.create(null);
    var order = [];
    var count = function (key, field) {
      storedList(key).forEach(function (r) {
        var b = rowBase(r);
        if (b === here) return;
        if (!by[b]) {
          by[b] = { base: b, receipts: 0, suppliers: 0, shifts: 0 };
          order.push(b);
        }
        by[b][field]++;
      });
    };
    count(OUTBOX_KEY, 'receipts');
    count(NEW_SUPPLIERS_KEY, 'suppliers');
    count(SHIFT_OUTBOX_KEY, 'shifts');
    return order.map(function (b) { return by[b]; });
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


  // ---------------------------------------------------------------- export

  window.VoskReceiveApi = {
    STORE_KEY: STORE_KEY,
    OUTBOX_KEY: OUTBOX_KEY,
    REJECTED_KEY: REJECTED_KEY,
    NEW_SUPPLIERS_KEY: NEW_SUPPLIERS_KEY,
    LOCAL_SUPPLIER_PREFIX: LOCAL_SUPPLIER_PREFIX,
    SHIFT_OUTBOX_KEY: SHIFT_OUTBOX_KEY,
    STORAGE_QUOTA_BYTES: STORAGE_QUOTA_BYTES,

    loadSession: loadSession,
    saveSession: saveSession,
    clearSession: clearSession,
    loadToken: loadToken,
    wipeStoredToken: wipeStoredToken,
    tokenWritten: tokenWritten,
    TOKEN_DB: TOKEN_DB,

    loadOutbox: loadOutbox,
    saveOutbox: saveOutbox,
    appendOutbox: appendOutbox,
    loadNewSuppliers: loadNewSuppliers,
    saveNewSuppliers: saveNewSuppliers,
    loadShiftOutbox: loadShiftOutbox,
    upsertShiftOutbox: upsertShiftOutbox,
    loadRejected: loadRejected,
    retryRejected: retryRejected,
    rowBase: rowBase,
    baseKey: baseKey,
    sameBase: sameBase,
    companyAddress: companyAddress,
    forCurrentBase: forCurrentBase,
    forUpload: forUpload,
    heldForOthers: heldForOthers,
    heldOwners: heldOwners,
    takeHeld: takeHeld,
    stampQueues: stampQueues,
    waitingElsewhere: waitingElsewhere,

    storageUsage: storageUsage,
    makeClientId: makeClientId,
    // The store's own reads that never fail, its writes and the clerk-worded write error,
    // shared with the catalog store, the server client and the history and shift modules.
    localStore: {
      storage: storage,
      readText: readText,
      readJson: readJson,
      writeText: writeText,
      isQuotaError: isQuotaError,
      isPlainObject: isPlainObject,
      clone: clone,
      listText: listText,
      storedForm: storedForm,
      warmTexts: warmTexts,
      writeError: storageWriteError,
      loadList: loadList,
      saveList: saveList,
      saveRejected: saveRejected,
      saveShiftOutbox: saveShiftOutbox,
      baseUrl: baseUrl,
      baseKey: baseKey,
      sessionUserId: sessionUserId,
      openDb: openDb,
      dbLost: dbLost,
      isDbLost: isDbLost,
      dbLostError: dbLostError,
      TEXT_STORAGE_FULL: TEXT_STORAGE_FULL,
      TEXT_UNKNOWN: TEXT_UNKNOWN,
      TEXT_NO_STORAGE: TEXT_NO_STORAGE,
    },
  };
})(window);
