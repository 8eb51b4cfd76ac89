/*
 * VoskReceiveJournal — the durable copy of what the clerk has been told is done: every saved
 * receipt, every shift opened or closed, every supplier created on this device.
 *
 * A receipt's life: each state, what moves it on to the next, and what is durable there.
 *
 *   state         moved on by                               durable there
 *   typed         the clerk's save: save.js commitReceipt   nothing: the entry is on the screen only
 *                 asks record()
 *   deciding      record()'s write completing (a refused    not known until it ends; no replay
 *                 one is taken back by forget())            touches it meanwhile
 *   journal       commitReceipt at once: appendOutbox       its record, on disk (strict durability)
 *   outbox        the same synchronous block: the counter   its record; the outbox is local storage,
 *                 takes its number, the history its row     on disk a second later (a kill can take
 *                                                           it back)
 *   history       the next synchronisation's upload         its record; the history row and the
 *                 (sync.js, pushOutbox)                     counter as the outbox
 *   upload        the server's answer: the history row      its record (an answer lost: sent again)
 *                 says synced, markUploaded
 *   acknowledged  a kept download's balances hold it:       its record and the mark "uploaded": it is
 *                 markInBalance                             never queued again
 *   in balance    the next markInBalance, SETTLE_MS later   the server's copy; the record goes
 *                 at the least
 *
 *   replay        at the start (App.replayJournal), when a  the records: what local storage lost of
 *                 lost connection is opened again, before   the outbox and the history goes back,
 *                 each upload                               the counter past every number held
 *   storage ended a save that waits SAVE_STALL_MS: the      the connection opened again tells: the
 *                 host ends the storage process             write made again or its record found
 *                 (storage.js) and storageEnded fails what  there; when it cannot be looked for, the
 *                 was under way on its connections          save ends `unknown`
 *
 * Invariant: a receipt the clerk has been told is saved has a record here whose write the
 * browser database reported complete (with strict durability, so it has reached the disk),
 * until a start finds local storage, as read from the disk, holding it uploaded (its history
 * row says synced and neither the outbox nor the rejected list holds it). Local storage, which
 * holds the outbox, the history and the receipt counter, reaches the disk on a timer of the
 * web engine's own; a kill or a power cut right after a save, or right after an upload, can
 * roll all three back. So at every start the journal puts each receipt that the outbox or the
 * history lacks back into them, with the number it was saved under, and raises the receipt
 * counter past every number it holds; an upload drops no record during the run, so a number
 * whose history row a kill took back is still held here.
 *
 * A receipt is never sent twice because of the journal: it is put back into the outbox only
 * when it is in neither the outbox nor the rejected list and its history row does not say it
 * was uploaded; and the server takes a receipt it already has once, by its client_request_id.
 * What the server holds the journal knows by itself, whatever the history later prunes: once an
 * answered upload has carried a receipt its record is marked uploaded, and once a kept download's
 * balances hold it, in the balance (both durable, in a store of their own). A marked receipt is
 * never put back into the outbox or the history (one a kill put back into the outbox leaves it),
 * and its record goes at the synchronisation after the one that marked it in the balance, so the
 * journal does not grow with the length of a run. A record of an earlier version, without marks,
 * whose history row is gone and whose day lies before the days the history keeps was pruned
 * after its upload (pruning drops nothing else by age): it is dropped, not put back.
 *
 * Shifts and new suppliers are kept the same way, each by its client_request_id: a shift's
 * latest state (open, or closed with its closing report and queued row), a supplier's row and,
 * once an upload has created it, the server's supplier. The start puts back, before any
 * receipt, what local storage lost of them (VoskReceiveShift.restore for shifts), so that a
 * receipt put back always finds its shift and its supplier. Their records go only at a start
 * that finds local storage, as read from the disk, holding them done (a closed shift the server
 * has confirmed, a supplier the server has created): local storage written during a run can
 * still roll back with a kill, and the device's own shift and list would then lose what the
 * server already has.
 *
 * The engine keeps local storage and the browser database in one helper process; when that
 * process dies during a run the terminal goes on, the journal's connection closes and local
 * storage, read again from the disk, may have lost its last second. The journal then opens its
 * database again (through VoskReceiveApi.localStore.openDb), reads every record anew and counts
 * each receipt as one to look for again, as at a start: the replay that follows puts back what
 * local storage lost, and a save whose write met the closing connection is written once more on
 * the connection opened again. Every loss is met so, the second and later ones of a run too: the
 * engine tells of a lost connection (its `close` event) only for one opened through the document's
 * own factory, so after a loss the open connection is looked at every WATCH_MS, and one that
 * refuses a transaction as closing is a lost one (what was under way on it then fails as lost). The receipt counter's floor of this run is held in memory by the
 * history module, so no number is handed out twice meanwhile.
 *
 * A receipt whose save is deciding (its write, or the take-back of a refused one, under way) is
 * its save's alone: no replay puts it anywhere meanwhile, though the database opened again after
 * a lost connection may already hold it. A write that fails after a lost connection is not taken
 * as not done: the process that lost it may have committed it before it ended. The record is
 * looked for on the connection opened again, and only one that is not there is a receipt not
 * saved; when it cannot be looked for, the write fails as `unknown` (saved or not cannot be told
 * in this run, and the start after a restart puts it back if it is there).
 *
 * The screens read local storage, never the journal.
 */
(function (window) {
  'use strict';

  var DB_NAME = 'vosk-receive-journal-v1';
  var DB_VERSION = 3;
  var STORE = 'receipts';
  var SHIFTS = 'shifts';
  var SUPPLIERS = 'suppliers';
  // what the server is known to hold of each receipt, by client_request_id: {uploaded, in_balance}
  var MARKS = 'marks';
  var STORES = [STORE, SHIFTS, SUPPLIERS, MARKS];
  // a receipt whose marks are both set is dropped from the journal at the synchronisation after
  // the one that set them, and no sooner than this: local storage, which holds the same marks,
  // reaches the disk about a second after it is written
  var SETTLE_MS = 5000;
  // how often the open connection is looked at for a loss the engine did not tell of
  var WATCH_MS = 1000;
  // a connection lost while its records were read is opened again on the engine's next process,
  // this many times at most
  var READ_TRIES = 3;
  var TEXT_NO_DB = 'قاعدة بيانات الجهاز غير متاحة';
  var TEXT_WRITE_FAILED = 'تعذّر الحفظ الآمن على الجهاز';
  var TEXT_DISK = 'تعذّرت الكتابة على قرص الجهاز (غالباً لأنه ممتلئ)';

  // id -> {receipt_no, placed, earlier}. `earlier`: found at open, written by an earlier run;
  // only those are replayed (a receipt of this run is placed by its own save). `placed` once
  // this run has seen the receipt in the outbox or the rejected list.
  var index = Object.create(null);
  // id -> the record as stored, for the shifts and the suppliers (a handful each)
  var kept = { shifts: Object.create(null), suppliers: Object.create(null) };
  // id -> {uploaded, in_balance} of the receipts the journal holds, and when this run set both
  var marks = Object.create(null);
  var settledAt = Object.create(null);
  // `replayed` after the start's replay, `restored` once a replay has put back the shifts and the
  // new suppliers without a refusal
  // `lost` from a lost connection until one is open again; `reconnecting` while it is being opened
  var state = { db: null, opening: null, broken: null, replayed: false, restored: false, lost: false, reconnecting: null };
  // while a lost connection is opened again: the connection whose records are read, and the open
  // not yet answered (see openAnswered)
  state.reading = null;
  state.stuckOpen = null;
  // id -> true while a save decides about its receipt (see record and forget)
  var deciding = Object.create(null);

  /*
   * A transaction the engine ended without giving any reason: its database could not write its
   * file. That is what a full disk gives (measured: a save on a full file system), and what helps
   * is room on the disk, not a synchronisation.
   */
  function diskRefused() {
    var err = new Error(TEXT_DISK);
    err.name = 'DiskWriteError';
    return err;
  }

  function isFull(cause) {
    return !!cause && (cause.name === 'DiskWriteError' || io().isQuotaError(cause));
  }

  /*
   * The failure in the clerk's words: the fixed sentence, then the reason when there is one that
   * says more. `diskFull` when the database had no room on the disk; `restartNeeded` when it
   * cannot be opened again in this run (the terminal must start again).
   */
  function journalError(cause) {
    if (cause && cause.name === 'JournalError') return cause;
    var full = isFull(cause);
    var why = full ? TEXT_DISK : cause && typeof cause === 'object' ? String(cause.message || '') : String(cause || TEXT_NO_DB);
    why = why.trim();
    var err = new Error(why && why !== TEXT_WRITE_FAILED ? TEXT_WRITE_FAILED + ' — ' + why : TEXT_WRITE_FAILED);
    err.name = 'JournalError';
    err.cause = cause;
    if (full) err.diskFull = true;
    if (cause && cause.restartNeeded === true) err.restartNeeded = true;
    return err;
  }

  function io() {
    return window.VoskReceiveApi.localStore;
  }

  function openDb() {
    return io().openDb(DB_NAME, DB_VERSION, function (db) {
      STORES.forEach(function (name) {
        if (!db.objectStoreNames.contains(name)) db.createObjectStore(name, { keyPath: 'client_request_id' });
      });
    });
  }

  // A readwrite transaction that settles at its `complete` event. A receipt's write asks for
  // the journal's durability, strict: this engine syncs its log to disk at every commit, and
  // strict also folds the log into the database file before it reports complete.
  // `fn` makes all its requests at once, so the transaction is committed right after them:
  // left to commit by itself, the engine would first hand each request's answer to this page
  // and only then commit, and a page busy drawing the frame after the click would hold the
  // commit back until the frame is done.
  function writeOn(db, name, fn, strict) {
    return underWayOn(db, function (resolve, reject) {
      var tx;
      try {
        try {
          tx = strict ? db.transaction(name, 'readwrite', { durability: api.DURABILITY }) : db.transaction(name, 'readwrite');
        } catch (e) {
          if (io().isDbLost(e)) throw e;
          tx = db.transaction(name, 'readwrite');
        }
        fn(tx.objectStore(name));
        if (typeof tx.commit === 'function') {
          try { tx.commit(); } catch (e) { /* it commits by itself once the requests are answered */ }
        }
      } catch (e) {
        reject(e);
        return;
      }
      tx.oncomplete = function () { resolve(); };
      tx.onerror = function () { reject(tx.error || diskRefused()); };
      tx.onabort = function () { reject(tx.error || diskRefused()); };
    });
  }

  function readOn(db, name, key) {
    return underWayOn(db, function (resolve, reject) {
      var store = db.transaction(name, 'readonly').objectStore(name);
      var r = key === undefined ? store.getAll() : store.get(key);
      r.onsuccess = function () { resolve(r.result); };
      r.onerror = function () { reject(r.error); };
    });
  }

  /*
   * What is under way on each connection, so that a storage process ended on purpose can fail it
   * (see storageEnded). `executor` as a promise's; what it throws rejects.
   */
  var underWay = [];
  function underWayOn(db, executor) {
    var entry = null;
    var p = new Promise(function (resolve, reject) {
      entry = { db: db, fail: reject };
      underWay.push(entry);
      try {
        executor(resolve, reject);
      } catch (e) {
        reject(e);
      }
    });
    var off = function () {
      var i = underWay.indexOf(entry);
      if (i >= 0) underWay.splice(i, 1);
    };
    p.then(off, off);
    return p;
  }

  // when each connection was opened (performance.now())
  var openedAt = new WeakMap();

  function now() {
    return window.performance && typeof window.performance.now === 'function' ? window.performance.now() : Date.now();
  }

  /**
   * The engine's storage process has been ended on purpose (the host's "app_end_storage_process",
   * asked at `since`, a performance.now() time): every connection opened before then is gone,
   * though the engine does not always say so (measured: after one process had been replaced, a
   * write under way on the connection opened again neither failed nor closed when the next one
   * was ended). The connection is taken as lost and opened again, and what was under way on it
   * fails as lost: a write is then made again, or its record looked for, on the new connection.
   */
  function storageEnded(since) {
    var ended = function (db) {
      var t = openedAt.get(db);
      return t === undefined || t <= since;
    };
    if (state.db && ended(state.db)) connectionLost(state.db);
    underWay.slice().forEach(function (u) {
      if (!ended(u.db)) return;
      var e = new Error('the storage process was ended');
      e.name = 'UnknownError';
      u.fail(e);
    });
  }

  /*
   * Runs `op` on the open connection; when it fails because the connection was lost, once more
   * on the connection opened again. Every write here puts or deletes whole records by key, so a
   * write tried twice leaves what one leaves.
   */
  function onDb(op) {
    var tried = function (db) {
      return Promise.resolve().then(function () { return op(db); });
    };
    return ready().then(function () {
      var db = state.db;
      return tried(db).catch(function (e) {
        if (!io().isDbLost(e)) throw e;
        connectionLost(db);
        return ready().then(function () { return tried(state.db); });
      });
    });
  }

  function write(fn, strict, storeName) {
    var name = storeName || STORE;
    return onDb(function (db) { return writeOn(db, name, fn, strict); });
  }

  function allRecords(storeName) {
    var name = storeName || STORE;
    return onDb(function (db) { return readOn(db, name); });
  }

  function keepAll(into, list) {
    (list || []).forEach(function (r) {
      if (r && r.client_request_id != null) into[String(r.client_request_id)] = r;
    });
  }

  // What the journal holds, read into the index and the kept records. `earlier` marks the receipts
  // the next replay looks at: at the start those of earlier runs; after a lost connection every
  // one, as local storage may have lost the last of them with it.
  function readAll(db, every) {
    return Promise.all([readOn(db, STORE), readOn(db, SHIFTS), readOn(db, SUPPLIERS), readOn(db, MARKS)]).then(function (got) {
      index = Object.create(null);
      (got[0] || []).forEach(function (r) {
        if (r && r.client_request_id != null) {
          index[String(r.client_request_id)] = { receipt_no: r.receipt_no, placed: false, earlier: true };
        }
      });
      marks = Object.create(null);
      (got[3] || []).forEach(function (m) {
        if (m && m.client_request_id != null && index[String(m.client_request_id)]) {
          marks[String(m.client_request_id)] = { uploaded: m.uploaded === true, in_balance: m.in_balance === true };
        }
      });
      kept = { shifts: Object.create(null), suppliers: Object.create(null) };
      keepAll(kept.shifts, got[1]);
      keepAll(kept.suppliers, got[2]);
      if (every) state.restored = false;
    });
  }

  function connect(again, tries) {
    var tried = tries || 0;
    return (again ? openAnswered() : openDb()).then(function (db) {
      openedAt.set(db, now());
      state.reading = db;
      return readAll(db, again).then(function () {
        state.reading = null;
        db.addEventListener('close', function () { connectionLost(db); });
        state.db = db;
        state.broken = null;
        return true;
      }, function (e) {
        state.reading = null;
        // the process that holds the database ended while it was read: the next one is asked
        if (!io().isDbLost(e) || tried >= READ_TRIES) throw e;
        io().dbLost(db);
        return connect(again, tried + 1);
      });
    });
  }

  /*
   * An open asked as the engine's storage process ends may never be answered. After a loss, an
   * open that the watch finds still unanswered at two looks in a row is asked once more through a
   * frame made then (OPEN_ASKS times at most); the first answer is taken, a later one closed.
   */
  var OPEN_ASKS = 5;
  function openAnswered() {
    return new Promise(function (resolve, reject) {
      var settled = false;
      var asked = 0;
      var failed = 0;
      var entry = { seen: false, again: null };
      var end = function () { if (state.stuckOpen === entry) state.stuckOpen = null; };
      var ask = function () {
        asked++;
        openDb().then(function (db) {
          if (settled) {
            try { db.close(); } catch (e) { /* it goes with its frame */ }
            return;
          }
          settled = true;
          end();
          resolve(db);
        }, function (e) {
          failed++;
          if (settled || failed < asked) return;
          settled = true;
          end();
          reject(e);
        });
      };
      entry.again = function () {
        if (settled || asked > OPEN_ASKS) return;
        io().dbLost(null);
        ask();
      };
      state.stuckOpen = entry;
      ask();
    });
  }

  /*
   * Looks at the open connection every WATCH_MS once one has been lost: a loss that the engine did
   * not tell of (no `close` event: a connection opened through a frame after an earlier loss) shows as a
   * transaction refused as closing. The look is a read-only transaction with no request, one at
   * a time. What was under way on the lost connection never settles by itself: it fails as lost,
   * and is made again, or its record looked for, on the connection opened again.
   */
  var watching = null;
  var looking = null; // the connection whose look is under way
  function watch() {
    if (watching !== null || typeof window.setInterval !== 'function') return;
    watching = window.setInterval(lookAtConnection, WATCH_MS);
  }

  function lookAtConnection() {
    var db = state.db;
    if (!db) {
      // being opened again: a connection whose records are being read is looked at as an open
      // one; an open not answered since the last look is asked again
      var open = state.stuckOpen;
      if (state.reading) db = state.reading;
      else if (open && open.seen) open.again();
      else if (open) open.seen = true;
    }
    if (!db || looking === db) return;
    var tx;
    try {
      tx = db.transaction(SHIFTS, 'readonly');
    } catch (e) {
      if (io().isDbLost(e)) lostUntold(db);
      return;
    }
    looking = db;
    var done = function () { if (looking === db) looking = null; };
    tx.oncomplete = done;
    tx.onerror = done;
    tx.onabort = done;
  }

  function lostUntold(db) {
    underWay.slice().forEach(function (u) {
      if (u.db !== db) return;
      var e = new Error('the storage process was lost');
      e.name = 'UnknownError';
      u.fail(e);
    });
    connectionLost(db);
  }

  /**
   * Opens the journal and reads what it holds. Never fails: resolves true when the journal
   * can take records, false when the browser database is not there or cannot be opened.
   */
  function open() {
    if (state.opening) return state.opening;
    state.opening = connect(false).catch(function (e) {
      state.db = null;
      state.broken = e;
      return false;
    });
    return state.opening;
  }

  var reopenListeners = [];

  /** `fn(ok, error)` is called each time the journal has been opened again after a lost connection. */
  function onReopen(fn) {
    if (typeof fn !== 'function') throw new TypeError('VoskReceiveJournal.onReopen: not a function');
    reopenListeners.push(fn);
  }

  function reconnect() {
    var reopening = connect(true).then(function () {
      state.lost = false;
      return true;
    }, function (e) {
      state.broken = e && e.restartNeeded === true ? e : io().dbLostError(e);
      return false;
    });
    state.reconnecting = reopening;
    state.opening = reopening;
    reopening.then(function (ok) {
      state.reconnecting = null;
      reopenListeners.forEach(function (fn) {
        try { fn(ok, ok ? null : state.broken); } catch (e) { if (window.console) console.error(e); }
      });
    });
    return reopening;
  }

  /*
   * The connection closed without the page asking (the engine lost its database process): it is
   * opened again at once and the records read anew; the listeners then put back, from them, what
   * local storage lost. While it cannot be opened, every write tries to open it once more first
   * and fails with the DatabaseLostError (the terminal must start again).
   */
  function connectionLost(db) {
    if (!db || state.db !== db) return;
    state.db = null;
    state.lost = true;
    // the engine tells of the first loss only: from then on the connection is looked at
    watch();
    io().dbLost(db);
    reconnect();
  }

  function available() {
    return !!state.db;
  }

  // Resolves once the journal can take records; rejects with a JournalError when it cannot.
  function ready() {
    var opened = state.db ? Promise.resolve(true) : state.lost ? state.reconnecting || reconnect() : open();
    return opened.then(function (ok) {
      if (!ok || !state.db) throw journalError(state.broken || new Error(TEXT_NO_DB));
    });
  }

  /**
   * Writes one saved receipt and resolves once the write is on disk; rejects with a
   * JournalError (in the clerk's words) when it is not. The record is
   * {client_request_id, receipt_no, saved_at, intake, history, base}: `base` is the company
   * address the receipt was saved under.
   */
  function record(rec) {
    if (!rec || rec.client_request_id == null) return Promise.reject(journalError(new Error('client_request_id')));
    var key = String(rec.client_request_id);
    return decides(key, ready().then(function () {
      var row = {
        client_request_id: key,
        receipt_no: rec.receipt_no,
        saved_at: rec.saved_at || new Date().toISOString(),
        intake: rec.intake,
        history: rec.history,
        base: rec.base === undefined ? null : rec.base,
      };
      return write(function (store) { store.put(row); }, true).catch(function (e) {
        return lookFor(key, e);
      }).then(function () {
        index[key] = { receipt_no: row.receipt_no, placed: false, earlier: false };
      }, function (e) {
        throw journalError(e);
      });
    }));
  }

  // The save decides about receipt `key` until `p` settles; gives `p`.
  function decides(key, p) {
    deciding[key] = true;
    var done = function () { delete deciding[key]; };
    p.then(done, done);
    return p;
  }

  /*
   * After a failed write of a receipt: resolves when its record is on disk all the same, rejects
   * with the failure when it is not there, and with an `unknown` one when the connection was lost
   * and the record cannot be looked for.
   */
  function lookFor(key, failure) {
    var lost = io().isDbLost(failure) || (!!failure && failure.restartNeeded === true);
    return onDb(function (db) {
      return readOn(db, STORE, key);
    }).then(function (found) {
      if (!found) throw failure;
    }, function () {
      var err = journalError(failure);
      if (lost) err.unknown = true;
      throw err;
    });
  }

  /** Takes back a record whose receipt was refused after all; resolves once it is gone from disk. */
  function forget(id) {
    if (!state.db && !state.lost) return Promise.resolve();
    var key = String(id);
    return decides(key, write(function (store) { store.delete(key); }, true).then(function () {
      delete index[key];
    }));
  }

  // ---- shifts and new suppliers: one record each, by client_request_id, replaced as it changes

  // Puts `row` (or, when null, removes the record of `id`) durably; the kept copy follows.
  function putKept(kind, id, row) {
    var key = String(id);
    return write(function (store) {
      if (row) store.put(row);
      else store.delete(key);
    }, true, kind).then(function () {
      if (row) kept[kind][key] = row;
      else delete kept[kind][key];
    });
  }

  /**
   * Writes a shift's latest state, {client_request_id, state: "open"|"closed", record,
   * payload, last (closed only)}, in place of its earlier one; resolves, once it is on disk,
   * with the record it replaced (null when none), for unrecordShift. Rejects with a
   * JournalError.
   */
  function recordShift(entry) {
    if (!entry || entry.client_request_id == null) return Promise.reject(journalError(new Error('client_request_id')));
    return ready().then(function () {
      var key = String(entry.client_request_id);
      var previous = kept.shifts[key] || null;
      var row = Object.assign({}, entry, { client_request_id: key, saved_at: new Date().toISOString() });
      return putKept(SHIFTS, key, row).then(function () { return previous; }, function (e) { throw journalError(e); });
    });
  }

  /** Puts back the record recordShift replaced (none: removes it): the step it wrote failed after all. */
  function unrecordShift(id, previous) {
    if (!state.db && !state.lost) return Promise.resolve();
    return putKept(SHIFTS, id, previous || null);
  }

  /** Writes a new supplier's stored row; resolves once it is on disk, rejects with a JournalError. */
  function recordSupplier(row) {
    if (!row || row.client_request_id == null) return Promise.reject(journalError(new Error('client_request_id')));
    return ready().then(function () {
      var key = String(row.client_request_id);
      var rec = { client_request_id: key, saved_at: new Date().toISOString(), row: row, server: null };
      return putKept(SUPPLIERS, key, rec).catch(function (e) { throw journalError(e); });
    });
  }

  /** Takes back a supplier's record: its row could not be stored after all. */
  function forgetSupplier(id) {
    if (!state.db && !state.lost) return Promise.resolve();
    return putKept(SUPPLIERS, id, null);
  }

  /*
   * An upload has created these suppliers (client id → the server's supplier): their records
   * keep the server's id and code, so that a start after a kill still names them by it. Never
   * fails: a record left without them is uploaded again, and the server creates it once.
   */
  function markSuppliersCreated(map) {
    if ((!state.db && !state.lost) || !map || typeof map !== 'object') return Promise.resolve();
    var rows = Object.keys(map).map(function (id) {
      var rec = kept.suppliers[id];
      var s = map[id];
      if (!rec || rec.server || !s || typeof s !== 'object') return null;
      return Object.assign({}, rec, { server: { id: s.id, code: s.code === undefined ? null : s.code } });
    }).filter(Boolean);
    if (!rows.length) return Promise.resolve();
    return write(function (store) { rows.forEach(function (r) { store.put(r); }); }, false, SUPPLIERS).then(function () {
      rows.forEach(function (r) { kept.suppliers[r.client_request_id] = r; });
    }, function () {});
  }

  function bySavedAt(a, b) {
    var x = String(a.saved_at || '');
    var y = String(b.saved_at || '');
    return x < y ? -1 : x > y ? 1 : 0;
  }

  function keptList(kind) {
    return Object.keys(kept[kind]).map(function (id) { return kept[kind][id]; }).sort(bySavedAt);
  }

  /*
   * The start's part for new suppliers, before the receipts: a supplier not yet created by
   * the server goes back into the stored list when it is not there. Gives the records of
   * suppliers the server has created and the list, as read, no longer holds (see finishSuppliers).
   */
  function restoreSuppliers(queues, out) {
    var list = queues.loadNewSuppliers();
    var held = idsOf(list);
    var add = [];
    var done = [];
    keptList(SUPPLIERS).forEach(function (rec) {
      var id = String(rec.client_request_id);
      if (held[id]) return;
      if (rec.server) done.push(rec);
      else if (rec.row) add.push(rec.row);
    });
    if (add.length) {
      queues.saveNewSuppliers(list.concat(add));
      out.suppliers = add.length;
    }
    return done;
  }

  /*
   * After the receipts: the suppliers the server has created are named by its id in the queues
   * and the history (a kill may have cut that renaming short), and, at the start, their records go.
   */
  function finishSuppliers(queues, done, atStart) {
    if (!done.length) return Promise.resolve();
    var map = Object.create(null);
    done.forEach(function (rec) { map[rec.client_request_id] = rec.server; });
    queues.remapCreatedSuppliers(map);
    if (!atStart) return Promise.resolve();
    return write(function (store) { done.forEach(function (r) { store.delete(r.client_request_id); }); }, false, SUPPLIERS).then(function () {
      done.forEach(function (r) { delete kept.suppliers[r.client_request_id]; });
    });
  }

  /* The part for shifts: VoskReceiveShift puts back what storage lost; at the start, settled records go. */
  function restoreShifts(shifts, out, atStart) {
    var r = shifts.restore(keptList(SHIFTS));
    out.shifts = r.restored;
    if (r.error) throw r.error;
    if (!atStart) return Promise.resolve();
    var settled = (r.settled || []).map(String).filter(function (id) { return !!kept.shifts[id]; });
    if (!settled.length) return Promise.resolve();
    return write(function (store) { settled.forEach(function (id) { store.delete(id); }); }, false, SHIFTS).then(function () {
      settled.forEach(function (id) { delete kept.shifts[id]; });
    });
  }

  // ---- what the server holds of each receipt

  function putMarks(ids, fields) {
    var rows = ids.map(function (id) {
      return Object.assign({ client_request_id: id, uploaded: false, in_balance: false }, marks[id] || {}, fields);
    });
    return write(function (store) { rows.forEach(function (r) { store.put(r); }); }, false, MARKS).then(function () {
      rows.forEach(function (r) { marks[r.client_request_id] = { uploaded: r.uploaded, in_balance: r.in_balance }; });
    });
  }

  /*
   * The server has taken these receipts (an answered upload carried them): from now on the
   * journal never puts them back into the outbox, whatever local storage or the history holds
   * of them later. Never fails: a mark that could not be written is written at the next call,
   * and the server takes a receipt it already has once.
   */
  function markUploaded(ids) {
    if (!state.db && !state.lost) return Promise.resolve();
    var todo = (Array.isArray(ids) ? ids : []).map(String).filter(function (id) {
      return index[id] && !(marks[id] && marks[id].uploaded);
    });
    if (!todo.length) return Promise.resolve();
    return putMarks(todo, { uploaded: true }).catch(function () {});
  }

  /*
   * A kept download's balances hold these uploaded receipts. Their records go at the next such
   * call (SETTLE_MS later at the least); those that got both marks at an earlier one go now.
   * Never fails.
   */
  function markInBalance(ids) {
    if (!state.db && !state.lost) return Promise.resolve();
    var nowRun = perfNow();
    var settled = Object.keys(settledAt).filter(function (id) { return nowRun - settledAt[id] >= SETTLE_MS; });
    var todo = (Array.isArray(ids) ? ids : []).map(String).filter(function (id) {
      return index[id] && marks[id] && marks[id].uploaded && !marks[id].in_balance;
    });
    var step = todo.length ? putMarks(todo, { in_balance: true }).then(function () {
      todo.forEach(function (id) { settledAt[id] = nowRun; });
    }) : Promise.resolve();
    return step.then(function () { return dropReceipts(settled); }).catch(function () {});
  }

  function perfNow() {
    var p = window.performance;
    return p && typeof p.now === 'function' ? p.now() : Date.now();
  }

  // Removes the records and marks of receipts the server holds in a kept balance.
  function dropReceipts(ids) {
    if (!ids.length) return Promise.resolve();
    return write(function (store) { ids.forEach(function (id) { store.delete(id); }); }, false, STORE).then(function () {
      return write(function (store) { ids.forEach(function (id) { store.delete(id); }); }, false, MARKS);
    }).then(function () {
      ids.forEach(function (id) {
        delete index[id];
        delete marks[id];
        delete settledAt[id];
      });
    });
  }

  /** The outbox (or the rejected list) has the receipt now. */
  function markPlaced(id) {
    var e = index[String(id)];
    if (e) e.placed = true;
  }

  /** A receipt of this run that the outbox could not take: the next replay puts it there. */
  function markForReplay(id) {
    var e = index[String(id)];
    if (e) {
      e.earlier = true;
      e.placed = false;
    }
  }

  var last = null;
  // what the start's replay put back of the shifts and the new suppliers
  var restored = { shifts: 0, suppliers: 0 };
  // the receipts the start's replay put back into the outbox or the history
  var putBackAtStart = [];

  function putBackEntry(r) {
    var h = r.history || {};
    return {
      client_request_id: String(r.client_request_id),
      receipt_no: r.receipt_no,
      supplier_name: h.supplier_name == null ? '' : String(h.supplier_name),
      amount: Number(h.amount) || 0,
      received_at: h.received_at || (r.intake && r.intake.received_at) || r.saved_at || null,
    };
  }

  /**
   * The receipts the start's replay put back (the outbox or the history had lost them), oldest
   * first, as {client_request_id, receipt_no, supplier_name, amount, received_at}: saved before the
   * page or the terminal ended, and perhaps never shown to the clerk as saved.
   */
  function putBack() {
    return putBackAtStart.map(function (e) { return Object.assign({}, e); });
  }

  /** What the last replay did ({queued, added, trimmed, error, shifts, suppliers}), or null before the first. */
  function lastReplay() {
    return last && {
      queued: last.queued, added: last.added, trimmed: last.trimmed, error: last.error ? String(last.error.message || last.error) : null,
      shifts: restored.shifts, suppliers: restored.suppliers,
    };
  }

  function idsOf(list) {
    var set = Object.create(null);
    (Array.isArray(list) ? list : []).forEach(function (r) {
      if (r && r.client_request_id != null) set[String(r.client_request_id)] = true;
    });
    return set;
  }

  function hasUnplaced() {
    for (var id in index) if (index[id].earlier && !index[id].placed && !deciding[id]) return true;
    return false;
  }

  /**
   * Puts every journalled receipt that the stores lack back into them, oldest first:
   * the outbox row when it is in neither the outbox nor the rejected list and its history
   * row does not say it was uploaded, the history row when the history has none; and raises
   * the receipt counter past every number held. At the start, a receipt the history says was
   * uploaded and that neither list holds is trimmed: what the start reads of local storage is
   * what the disk holds. A later replay leaves it: local storage written in this run can still
   * roll back. Counts into `out`; a refused write of local storage is its `error`.
   */
  function replayReceipts(queues, history, out, atStart) {
    if (!hasUnplaced()) return Promise.resolve(out);
    return allRecords().then(function (list) {
      list = (list || []).filter(function (r) { return r && r.client_request_id != null && r.intake; });
      list.sort(bySavedAt);
      var outbox = queues.loadOutbox();
      var inOutbox = idsOf(outbox);
      var inRejected = idsOf(queues.loadRejected());
      var rows = Object.create(null);
      history.load().forEach(function (h) {
        if (h && h.client_request_id != null) rows[String(h.client_request_id)] = h;
      });
      var toQueue = [];
      var toAdd = [];
      var toTrim = [];
      // of the receipts the server holds: those still in the outbox, and those whose history
      // row is to say so
      var toUnqueue = Object.create(null);
      var toIncluded = [];
      var back = [];
      var added = Object.create(null);
      list.forEach(function (r) {
        var id = String(r.client_request_id);
        if (!index[id] || !index[id].earlier || index[id].placed || deciding[id]) return;
        if (typeof history.noteReceiptNo === 'function') {
          try { history.noteReceiptNo(r.receipt_no); } catch (e) { /* the number is still held here */ }
        }
        var row = rows[id];
        var queued = inOutbox[id] || inRejected[id];
        var mark = marks[id];
        if (mark && mark.uploaded) {
          // the server holds it: never queued again, and a history row that pruning dropped
          // stays dropped; one that a kill took back comes back saying it is uploaded
          if (inOutbox[id]) toUnqueue[id] = true;
          var pruned = !row && (!r.history || (typeof history.keepsUploaded === 'function' && !history.keepsUploaded(r.history.received_at)));
          if (!row && !pruned) toAdd.push(Object.assign({}, r.history, { synced: true, balance_included: mark.in_balance }));
          if (row && mark.in_balance && row.balance_included !== true) toIncluded.push(id);
          if (atStart && (pruned || (row && mark.in_balance && row.synced === true))) toTrim.push(id);
          else index[id].placed = true;
          return;
        }
        if (!queued && row && row.synced === true) {
          if (atStart) toTrim.push(id);
          else index[id].placed = true;
          return;
        }
        // a record kept from before the journal marked uploads, whose history row pruning has
        // dropped: only an uploaded row in the balance is pruned, and only once it is older than
        // the days the history keeps
        if (!queued && !row && r.history && typeof history.keepsUploaded === 'function' && !history.keepsUploaded(r.history.received_at)) {
          if (atStart) toTrim.push(id);
          else index[id].placed = true;
          return;
        }
        if (!queued) toQueue.push(queuedForm(queues, r));
        if (!row && r.history) toAdd.push(r.history);
        if (atStart && (!queued || (!row && r.history))) back.push(r);
      });
      try {
        var unqueue = Object.keys(toUnqueue).length > 0;
        if (toQueue.length || unqueue) {
          queues.saveOutbox(outbox.filter(function (q) { return !(q && toUnqueue[String(q.client_request_id)]); }).concat(toQueue));
          out.queued = toQueue.length;
        }
        // oldest first: each goes to the front, so the newest ends first
        var addedRow = function (h) { added[String(h.client_request_id)] = true; };
        if (toAdd.length && typeof history.restore === 'function') {
          history.restore(toAdd);
          out.added += toAdd.length;
          toAdd.forEach(addedRow);
        } else {
          toAdd.forEach(function (h) {
            history.add(h);
            addedRow(h);
            out.added++;
          });
        }
        if (unqueue && typeof history.markSyncedFromOutbox === 'function') {
          history.markSyncedFromOutbox(queues.awaitingUpload());
        }
        if (toIncluded.length && typeof history.markBalanceIncluded === 'function') history.markBalanceIncluded(toIncluded);
      } catch (e) {
        out.error = e;
      }
      // what is now in the outbox (or was already in a list) counts as placed
      var nowQueued = idsOf(queues.loadOutbox());
      if (atStart) {
        putBackAtStart = back.filter(function (r) {
          var id = String(r.client_request_id);
          return (nowQueued[id] && !inOutbox[id]) || added[id];
        }).map(putBackEntry);
      }
      list.forEach(function (r) {
        var id = String(r.client_request_id);
        if (index[id] && index[id].earlier && (nowQueued[id] || inRejected[id])) index[id].placed = true;
      });
      if (!toTrim.length) return out;
      return dropReceipts(toTrim).then(function () {
        out.trimmed = toTrim.length;
        return out;
      });
    });
  }

  // A receipt saved under another company address than the one in force waits for that one; a
  // receipt saved before queued rows named their user waits for the user its history row names.
  function queuedForm(queues, r) {
    var row = r.intake;
    if (row && row.saved_by === undefined && r.history && r.history.user_id !== undefined) {
      row = Object.assign({}, row, { saved_by: r.history.user_id });
    }
    var base = r.base == null ? '' : queues.baseKey(r.base);
    if (base === '' || queues.rowBase(row) === base) return row;
    return Object.assign({}, row, { base: base });
  }

  /**
   * Puts back what local storage lost of what the journal holds. The first replay of a run (the
   * start's) does the new suppliers, then the shifts (through `shifts`, VoskReceiveShift), then
   * the receipts, and last names created suppliers by the server's id; later ones (before each
   * upload) do the receipts only, unless the start's could not store all it had to put back.
   * Never fails; gives {queued, added, trimmed, error}.
   *
   * @param {{loadOutbox, saveOutbox, loadRejected, awaitingUpload, loadNewSuppliers, saveNewSuppliers, remapCreatedSuppliers, baseKey,
   *   rowBase}} queues the stored lists (VoskReceiveApi's functions of them)
   * @param {{load, add, restore, noteReceiptNo, keepsUploaded, markSyncedFromOutbox, markBalanceIncluded}} history
   *   VoskReceiveHistory
   * @param {{restore}} [shifts] VoskReceiveShift's
   */
  function replay(queues, history, shifts) {
    var out = { queued: 0, added: 0, trimmed: 0, error: null };
    last = out;
    if (!state.db) return Promise.resolve(out);
    // each part runs whatever the one before did; the first refusal is the one reported
    var part = function (fn) {
      return function () {
        return Promise.resolve().then(fn).catch(function (e) { out.error = out.error || e; });
      };
    };
    if (state.restored) return part(function () { return replayReceipts(queues, history, out, false); })().then(function () { return out; });
    // records are dropped only by the start's replay: what it reads of local storage is what the
    // disk holds, which no later kill can roll back
    var atStart = !state.replayed;
    state.replayed = true;
    restored = { shifts: 0, suppliers: 0 };
    var created = [];
    return Promise.resolve()
      .then(part(function () { created = restoreSuppliers(queues, restored); }))
      .then(part(function () { return shifts ? restoreShifts(shifts, restored, atStart) : undefined; }))
      .then(part(function () { return replayReceipts(queues, history, out, atStart); }))
      .then(part(function () { return finishSuppliers(queues, created, atStart); }))
      .then(function () {
        // a start that could not put everything back tries again before the next upload
        state.restored = !out.error;
        return out;
      });
  }

  /** How many receipts the journal holds. */
  function size() {
    return Object.keys(index).length;
  }

  /** The ids the journal holds (for the settings page and tests). */
  function ids() {
    return Object.keys(index);
  }

  var api = {
    // what a receipt's write asks of the browser database ("strict"; "default" is kept only for
    // the benchmark that sets the two beside each other)
    DURABILITY: 'strict',
    DB_NAME: DB_NAME,
    STORE: STORE,
    open: open,
    onReopen: onReopen,
    storageEnded: storageEnded,
    available: available,
    record: record,
    forget: forget,
    recordShift: recordShift,
    unrecordShift: unrecordShift,
    recordSupplier: recordSupplier,
    forgetSupplier: forgetSupplier,
    markSuppliersCreated: markSuppliersCreated,
    markPlaced: markPlaced,
    markForReplay: markForReplay,
    markUploaded: markUploaded,
    markInBalance: markInBalance,
    lastReplay: lastReplay,
    putBack: putBack,
    replay: replay,
    size: size,
    ids: ids,
  };
  window.VoskReceiveJournal = api;
})(window);
