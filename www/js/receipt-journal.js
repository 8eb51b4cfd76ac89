/*
 * VoskReceiveJournal — the durable copy of every saved receipt, kept until the server has it.
 *
 * Invariant: a receipt the clerk has been told is saved has a record here whose write the
 * browser database reported complete (with strict durability, so it has reached the disk),
 * until the receipt has left both the outbox and the rejected list, which only an answered
 * upload does. Local storage, which holds the outbox, the history and the receipt counter,
 * reaches the disk on a timer of the web engine's own; a kill or a power cut right after a
 * save can roll all three back. So at every start the journal puts each receipt that the
 * outbox or the history lacks back into them, with the number it was saved under, and raises
 * the receipt counter past every number it holds.
 *
 * A receipt is never sent twice because of the journal: it is put back into the outbox only
 * when it is in neither the outbox nor the rejected list and its history row does not say it
 * was uploaded; and the server takes a receipt it already has once, by its client_request_id.
 *
 * The screens read the outbox and the history, never the journal.
 */
(function (window) {
  'use strict';

  var DB_NAME = 'vosk-receive-journal-v1';
  var STORE = 'receipts';
  var TEXT_NO_DB = 'قاعدة بيانات الجهاز غير متاحة';
  var TEXT_WRITE_FAILED = 'تعذّر الحفظ الآمن على الجهاز';

  // id -> {receipt_no, placed, earlier}. `earlier`: found at open, written by an earlier run;
  // only those are replayed (a receipt of this run is placed by its own save). `placed` once
  // this run has seen the receipt in the outbox or the rejected list; only placed receipts
  // are trimmed.
  var index = Object.create(null);
  var state = { db: null, opening: null, broken: null };

  function journalError(cause) {
    var why = cause && cause.message ? String(cause.message) : String(cause || TEXT_NO_DB);
    var err = new Error(TEXT_WRITE_FAILED + ' — ' + why);
    err.name = 'JournalError';
    err.cause = cause;
    return err;
  }

  function req(r) {
    return new Promise(function (resolve, reject) {
      r.onsuccess = function () { resolve(r.result); };
      r.onerror = function () { reject(r.error); };
    });
  }

  function openDb() {
    return new Promise(function (resolve, reject) {
      var idb;
      try { idb = window.indexedDB; } catch (e) { idb = null; }
      if (!idb || typeof idb.open !== 'function') { reject(new Error(TEXT_NO_DB)); return; }
      var r;
      try { r = idb.open(DB_NAME, 1); } catch (e) { reject(e); return; }
      r.onupgradeneeded = function () {
        var db = r.result;
        if (!db.objectStoreNames.contains(STORE)) db.createObjectStore(STORE, { keyPath: 'client_request_id' });
      };
      r.onsuccess = function () { resolve(r.result); };
      r.onerror = function () { reject(r.error || new Error(TEXT_NO_DB)); };
      r.onblocked = function () { reject(new Error(TEXT_NO_DB)); };
    });
  }

  // A readwrite transaction that settles at its `complete` event. A receipt's write asks for
  // the journal's durability, strict: this engine syncs its log to disk at every commit, and
  // strict also folds the log into the database file before it reports complete.
  // `fn` makes all its requests at once, so the transaction is committed right after them:
  // left to commit by itself, the engine would first hand each request's answer to this page
  // and only then commit, and a page busy drawing the frame after the click would hold the
  // commit back until the frame is done.
  function write(fn, strict) {
    return new Promise(function (resolve, reject) {
      var tx;
      try {
        try {
          tx = strict ? state.db.transaction(STORE, 'readwrite', { durability: api.DURABILITY }) : state.db.transaction(STORE, 'readwrite');
        } catch (e) {
          tx = state.db.transaction(STORE, 'readwrite');
        }
        fn(tx.objectStore(STORE));
        if (typeof tx.commit === 'function') {
          try { tx.commit(); } catch (e) { /* it commits by itself once the requests are answered */ }
        }
      } catch (e) {
        reject(e);
        return;
      }
      tx.oncomplete = function () { resolve(); };
      tx.onerror = function () { reject(tx.error || new Error(TEXT_WRITE_FAILED)); };
      tx.onabort = function () { reject(tx.error || new Error(TEXT_WRITE_FAILED)); };
    });
  }

  function allRecords() {
    var tx = state.db.transaction(STORE, 'readonly');
    return req(tx.objectStore(STORE).getAll());
  }

  /**
   * Opens the journal and reads what it holds. Never fails: resolves true when the journal
   * can take records, false when the browser database is not there or cannot be opened.
   */
  function open() {
    if (state.opening) return state.opening;
    state.opening = openDb().then(function (db) {
      state.db = db;
      return allRecords().then(function (list) {
        (list || []).forEach(function (r) {
          if (r && r.client_request_id != null) {
            index[String(r.client_request_id)] = { receipt_no: r.receipt_no, placed: false, earlier: true };
          }
        });
        return true;
      });
    }).catch(function (e) {
      state.db = null;
      state.broken = e;
      return false;
    });
    return state.opening;
  }

  function available() {
    return !!state.db;
  }

  /**
   * Writes one saved receipt and resolves once the write is on disk; rejects with a
   * JournalError (in the clerk's words) when it is not. The record is
   * {client_request_id, receipt_no, saved_at, intake, history}.
   */
  function record(rec) {
    if (!rec || rec.client_request_id == null) return Promise.reject(journalError(new Error('client_request_id')));
    var ready = state.db ? Promise.resolve(true) : open();
    return ready.then(function (ok) {
      if (!ok || !state.db) throw journalError(state.broken || new Error(TEXT_NO_DB));
      var row = {
        client_request_id: String(rec.client_request_id),
        receipt_no: rec.receipt_no,
        saved_at: rec.saved_at || new Date().toISOString(),
        intake: rec.intake,
        history: rec.history,
      };
      return write(function (store) { store.put(row); }, true).then(function () {
        index[row.client_request_id] = { receipt_no: row.receipt_no, placed: false, earlier: false };
      }, function (e) {
        throw journalError(e);
      });
    });
  }

  /** Takes back a record whose receipt was refused after all; resolves once it is gone from disk. */
  function forget(id) {
    if (!state.db) return Promise.resolve();
    var key = String(id);
    return write(function (store) { store.delete(key); }, true).then(function () {
      delete index[key];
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

  /** What the last replay did ({queued, added, trimmed, error}), or null before the first. */
  function lastReplay() {
    return last && { queued: last.queued, added: last.added, trimmed: last.trimmed, error: last.error ? String(last.error.message || last.error) : null };
  }

  function idsOf(list) {
    var set = Object.create(null);
    (Array.isArray(list) ? list : []).forEach(function (r) {
      if (r && r.client_request_id != null) set[String(r.client_request_id)] = true;
    });
    return set;
  }

  function hasUnplaced() {
    for (var id in index) if (index[id].earlier && !index[id].placed) return true;
    return false;
  }

  /**
   * Puts every journalled receipt that the stores lack back into them, oldest first:
   * the outbox row when it is in neither the outbox nor the rejected list and its history
   * row does not say it was uploaded, the history row when the history has none; and raises
   * the receipt counter past every number held. A receipt the history says was uploaded and
   * that neither list holds is trimmed. Never fails; gives {queued, added, trimmed, error}.
   *
   * @param {{loadOutbox, saveOutbox, loadRejected}} queues
   * @param {{load, add, noteReceiptNo}} history
   */
  function replay(queues, history) {
    var out = { queued: 0, added: 0, trimmed: 0, error: null };
    last = out;
    if (!state.db || !hasUnplaced()) return Promise.resolve(out);
    return allRecords().then(function (list) {
      list = (list || []).filter(function (r) { return r && r.client_request_id != null && r.intake; });
      list.sort(function (a, b) {
        var x = String(a.saved_at || '');
        var y = String(b.saved_at || '');
        return x < y ? -1 : x > y ? 1 : 0;
      });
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
      list.forEach(function (r) {
        var id = String(r.client_request_id);
        if (!index[id] || !index[id].earlier || index[id].placed) return;
        if (typeof history.noteReceiptNo === 'function') {
          try { history.noteReceiptNo(r.receipt_no); } catch (e) { /* the number is still held here */ }
        }
        var row = rows[id];
        var queued = inOutbox[id] || inRejected[id];
        if (!queued && row && row.synced === true) {
          toTrim.push(id);
          return;
        }
        if (!queued) toQueue.push(r.intake);
        if (!row && r.history) toAdd.push(r.history);
      });
      try {
        if (toQueue.length) {
          queues.saveOutbox(outbox.concat(toQueue));
          out.queued = toQueue.length;
        }
        // oldest first: each goes to the front, so the newest ends first
        toAdd.forEach(function (h) {
          history.add(h);
          out.added++;
        });
      } catch (e) {
        out.error = e;
      }
      // what is now in the outbox (or was already in a list) counts as placed
      var nowQueued = idsOf(queues.loadOutbox());
      list.forEach(function (r) {
        var id = String(r.client_request_id);
        if (index[id] && index[id].earlier && (nowQueued[id] || inRejected[id])) index[id].placed = true;
      });
      if (!toTrim.length) return out;
      return write(function (store) { toTrim.forEach(function (id) { store.delete(id); }); }, false).then(function () {
        toTrim.forEach(function (id) { delete index[id]; });
        out.trimmed = toTrim.length;
        return out;
      });
    }).catch(function (e) {
      out.error = out.error || e;
      return out;
    });
  }

  /**
   * After an upload: drops the records of placed receipts that are in neither of the lists
   * given (the outbox and the rejected list as stored now): the server has them. Resolves
   * the number dropped; never fails.
   */
  function trim(waiting) {
    if (!state.db) return Promise.resolve(0);
    var keep = idsOf(waiting);
    var gone = Object.keys(index).filter(function (id) { return index[id].placed && !keep[id]; });
    if (!gone.length) return Promise.resolve(0);
    return write(function (store) { gone.forEach(function (id) { store.delete(id); }); }, false).then(function () {
      gone.forEach(function (id) { delete index[id]; });
      return gone.length;
    }, function () { return 0; });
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
    available: available,
    record: record,
    forget: forget,
    markPlaced: markPlaced,
    markForReplay: markForReplay,
    lastReplay: lastReplay,
    replay: replay,
    trim: trim,
    size: size,
    ids: ids,
  };
  window.VoskReceiveJournal = api;
})(window);
