/*
 * VoskReceiveHistory, part 1 of 2 — the device's own record of every receipt
 * saved on it (part 2, receipt-numbers.js: the device tag and the daily receipt numbers).
 *
 * The history outlives the upload queue: it feeds today's panel, the shift
 * totals, the 10-day supplier summary and the balances shown on screen.
 * Every call works on what local storage holds at that moment. The history is
 * parsed once and the parse reused while local storage holds the very texts it
 * came from, so a save or a redraw does not parse thousands of rows again; a
 * text written by anything else is parsed anew. The kept rows are never
 * changed: a change makes a new list, which is kept only once it is stored,
 * and callers get copies. So the parse never differs from the stored texts.
 *
 * The rows are stored in pieces, so that a save writes what it changed and not
 * every row of the last days: the history key holds the newest rows (a save
 * writes only that one), and once it holds more than 2 × PART_ROWS its oldest
 * PART_ROWS go, once, into a numbered part of their own, listed newest first
 * under PARTS_KEY. A step that marks rows uploaded, or pruning, rewrites only the
 * pieces holding rows it changed. A history stored whole under the history key
 * (as every device before the pieces has it) is read as it is and split, a
 * part at each change, from its oldest rows. A row found in two pieces (a stop
 * between two writes) counts once.
 */
(function (window) {
  'use strict';

  var HISTORY_KEY = 'vosk-receive-history-v1';

  var KEEP_DAYS = 15;
  var MAX_ROWS = 3000;

  var STORE_LABELS = {};
  STORE_LABELS[HISTORY_KEY] = 'السجل المحلي';

  // ---------------------------------------------------------------- storage

  var io = window.VoskReceiveApi.localStore;
  var storage = io.storage;
  var readText = io.readText;
  var readJson = io.readJson;
  var clone = io.clone;

  // A refused write is passed on in the clerk's words: the save flow must
  // know that the history was not stored.
  function writeText(key, text) {
    io.writeText(key, text, labelOf(key));
  }

  var PARTS_KEY = 'vosk-receive-history-parts-v1';
  var PART_ROWS = 50;
  STORE_LABELS[PARTS_KEY] = STORE_LABELS[HISTORY_KEY];

  function partKey(no) {
    return HISTORY_KEY + '.' + no;
  }

  function labelOf(key) {
    return STORE_LABELS[key] || STORE_LABELS[HISTORY_KEY];
  }

  function partNumbers(text) {
    var v = null;
    if (text != null) {
      try { v = JSON.parse(text); } catch (e) { v = null; }
    }
    return Array.isArray(v) ? v.filter(function (n) { return typeof n === 'number' && n > 0 && Math.floor(n) === n; }) : [];
  }

  function parseList(text) {
    if (text === null) return [];
    var v = null;
    try { v = JSON.parse(text); } catch (e) { v = null; }
    return Array.isArray(v) ? v : [];
  }

  function idOf(row) {
    return row !== null && typeof row === 'object' && row.client_request_id != null ? String(row.client_request_id) : null;
  }

  // What local storage held when the history was last read or written here: the parts list's
  // text and each piece's key, text and rows (the head first, then the parts newest first), the
  // rows of them all, and the piece each kept row came from. The JSON text of each row is kept
  // too (written again as it is at every save).
  var kept = { partsText: null, pieces: [], rows: [] };
  var pieceOf = new WeakMap();
  var rowTexts = new WeakMap();

  function rows() {
    var partsText = readText(PARTS_KEY);
    var keys = [HISTORY_KEY].concat(partNumbers(partsText).map(partKey));
    var texts = keys.map(readText);
    var same = partsText === kept.partsText && keys.length === kept.pieces.length &&
      keys.every(function (k, i) { return kept.pieces[i].key === k && kept.pieces[i].text === texts[i]; });
    if (same) return kept.rows;
    var before = Object.create(null);
    kept.pieces.forEach(function (p) { before[p.key] = p; });
    var pieces = keys.map(function (k, i) {
      var old = before[k];
      if (old && old.text === texts[i]) return old;
      var list = parseList(texts[i]);
      list.forEach(function (row) { if (row !== null && typeof row === 'object') pieceOf.set(row, k); });
      return { key: k, text: texts[i], rows: list };
    });
    var seen = Object.create(null);
    var all = [];
    pieces.forEach(function (p) {
      var here = [];
      p.rows.forEach(function (row) {
        var id = idOf(row);
        if (id !== null && seen[id]) return;
        here.push(id);
        all.push(row);
      });
      here.forEach(function (id) { if (id !== null) seen[id] = true; });
    });
    kept = { partsText: partsText, pieces: pieces, rows: all };
    io.warmTexts(function () { return kept.rows; }, rowTexts);
    return kept.rows;
  }

  function load() {
    return rows().map(clone);
  }

  /*
   * Stores `list` (kept rows and rows in their stored form only, see io.storedForm; made from
   * what rows() gave just before). Each row goes to the piece it was read from, a changed row
   * to the piece of the row it replaces, a new one to the head. Only the pieces whose rows
   * changed are written. A head grown past 2 × PART_ROWS gives its PART_ROWS oldest rows to a
   * new part: the part and the parts list are written before the head that no longer holds
   * them (a stop in between leaves those rows in both, read once), and when the part cannot be
   * stored the head keeps them: the split never costs a save. An emptied part is removed once
   * the list no longer names it.
   */
  function store(list) {
    var byId = Object.create(null);
    kept.rows.forEach(function (row) {
      var id = idOf(row);
      if (id !== null && byId[id] === undefined) byId[id] = pieceOf.get(row);
    });
    var next = Object.create(null);
    kept.pieces.forEach(function (p) { next[p.key] = []; });
    if (!next[HISTORY_KEY]) next[HISTORY_KEY] = [];
    list.forEach(function (row) {
      var key = row !== null && typeof row === 'object' ? pieceOf.get(row) : undefined;
      if (key === undefined) {
        var id = idOf(row);
        if (id !== null) key = byId[id];
      }
      if (key === undefined || !next[key]) key = HISTORY_KEY;
      next[key].push(row);
    });
    var oldPiece = Object.create(null);
    kept.pieces.forEach(function (p) { oldPiece[p.key] = p; });
    var changedPiece = function (key) {
      var old = oldPiece[key];
      var now = next[key];
      if (!old || old.text === null || old.rows.length !== now.length) return true;
      for (var i = 0; i < now.length; i++) if (old.rows[i] !== now[i]) return true;
      return false;
    };
    var texts = Object.create(null);
    var put = function (key) {
      var text = io.listText(next[key], rowTexts);
      writeText(key, text);
      texts[key] = text;
    };
    var numbers = kept.pieces.slice(1).map(function (p) { return Number(p.key.slice(HISTORY_KEY.length + 1)); });
    var listed = kept.partsText;

    var head = next[HISTORY_KEY];
    if (head.length > 2 * PART_ROWS) {
      var no = numbers.reduce(function (m, n) { return Math.max(m, n); }, 0) + 1;
      var key = partKey(no);
      var withIt = JSON.stringify([no].concat(numbers.filter(function (n) { return next[partKey(n)].length > 0; })));
      next[key] = head.slice(head.length - PART_ROWS);
      try {
        put(key);
        writeText(PARTS_KEY, withIt);
        listed = withIt;
        next[HISTORY_KEY] = head.slice(0, head.length - PART_ROWS);
        numbers.unshift(no);
      } catch (e) {
        // no room for the part now: the head keeps its rows
        try { storage().removeItem(key); } catch (e2) { /* an unlisted part is never read */ }
        delete next[key];
        delete texts[key];
      }
    }
    numbers.forEach(function (n) {
      var k = partKey(n);
      if (texts[k] === undefined && next[k].length && changedPiece(k)) put(k);
    });
    var keptNumbers = numbers.filter(function (n) { return next[partKey(n)].length > 0; });
    var partsText = keptNumbers.length ? JSON.stringify(keptNumbers) : null;
    if (partsText !== listed) {
      if (partsText === null) removeKey(PARTS_KEY); else writeText(PARTS_KEY, partsText);
    }
    if (changedPiece(HISTORY_KEY)) put(HISTORY_KEY);
    numbers.filter(function (n) { return next[partKey(n)].length === 0; }).forEach(function (n) { removeKey(partKey(n)); });

    var pieces = [HISTORY_KEY].concat(keptNumbers.map(partKey)).map(function (k) {
      next[k].forEach(function (row) { if (row !== null && typeof row === 'object') pieceOf.set(row, k); });
      return { key: k, text: texts[k] !== undefined ? texts[k] : oldPiece[k].text, rows: next[k] };
    });
    var all = [];
    pieces.forEach(function (p) { for (var i = 0; i < p.rows.length; i++) all.push(p.rows[i]); });
    kept = { partsText: partsText, pieces: pieces, rows: all };
  }

  function removeKey(key) {
    var ls = storage();
    if (!ls) throw io.writeError(key, new Error(io.TEXT_NO_STORAGE), labelOf(key));
    try { ls.removeItem(key); } catch (e) { throw io.writeError(key, e, labelOf(key)); }
  }

  // A kept row with some fields changed, as a new row.
  function changed(row, fields) {
    var copy = clone(row);
    Object.keys(fields).forEach(function (k) { copy[k] = fields[k]; });
    return io.storedForm(copy, rowTexts);
  }

  // ---------------------------------------------------------------- helpers

  function timeOf(v) {
    if (typeof v !== 'string' || v === '') return NaN;
    return Date.parse(v);
  }

  // The time of a kept row (they never change), read once per row.
  var rowTimes = new WeakMap();

  function receivedAt(row) {
    var t = rowTimes.get(row);
    if (t === undefined) {
      t = timeOf(row.received_at);
      rowTimes.set(row, t);
    }
    return t;
  }

  function isSynced(row) {
    return !!row && row.synced === true;
  }

  // Rows stored before `balance_included` existed are in the balance exactly
  // when they are synced.
  function inBalance(row) {
    if (!row) return false;
    if (row.balance_included === undefined) return row.synced === true;
    return row.balance_included === true;
  }

  function sameText(a, b) {
    return String(a) === String(b);
  }

  function localMidnight(now) {
    return window.VoskReceiveFormat.dayStart(0, now);
  }

  // Shifts still open on this device (the current one and any kept aside for another user): their
  // receipts make the closing report, so pruning must never drop them.
  var OPEN_SHIFT_KEY = 'vosk-receive-shift-v1';
  var PARKED_SHIFTS_KEY = 'vosk-receive-parked-shifts-v1';

  function openShiftIds() {
    var ids = Object.create(null);
    var add = function (rec) {
      if (rec && typeof rec === 'object' && rec.client_request_id) ids[rec.client_request_id] = true;
    };
    add(readJson(OPEN_SHIFT_KEY));
    var parked = readJson(PARKED_SHIFTS_KEY);
    if (Array.isArray(parked)) parked.forEach(add);
    return ids;
  }

  // The local day (YYYY-MM-DD) of a kept row, read once per row ('' when its time is unreadable).
  var rowDays = new WeakMap();

  function dayOf(row) {
    var d = rowDays.get(row);
    if (d === undefined) {
      var t = receivedAt(row);
      d = isNaN(t) ? '' : window.VoskReceiveFormat.localDay(t);
      rowDays.set(row, d);
    }
    return d;
  }

  /*
   * The first local day an uploaded row in the balance is kept for: the earliest of the
   * KEEP_DAYS newest days the list holds rows of ('' keeps every day). Days are counted by the
   * rows themselves, not by the device clock: a clock set weeks ahead for a while and then set
   * right must not drop the rows of the day it comes back to (today's panels and the day's
   * receipt numbers read them).
   */
  function firstKeptDay(list, extraDay) {
    var days = Object.create(null);
    list.forEach(function (row) {
      if (!row) return;
      var d = dayOf(row);
      if (d !== '') days[d] = true;
    });
    if (extraDay) days[extraDay] = true;
    var sorted = Object.keys(days).sort();
    return sorted.length > KEEP_DAYS ? sorted[sorted.length - KEEP_DAYS] : '';
  }

  function prune(list) {
    var from = firstKeptDay(list);
    var open = openShiftIds();
    var isOpenShiftRow = function (row) { return !!row && !!row.shift_client_id && open[row.shift_client_id] === true; };
    var kept = from === '' ? list.slice() : list.filter(function (row) {
      if (isOpenShiftRow(row)) return true;
      if (!isSynced(row) || !inBalance(row)) return true;
      var d = dayOf(row);
      return d === '' || d >= from;
    });
    if (kept.length <= MAX_ROWS) return kept;
    // Over the cap the oldest rows go first, but never those of an open shift.
    var protectedCount = kept.filter(isOpenShiftRow).length;
    var room = Math.max(0, MAX_ROWS - protectedCount);
    return kept.filter(function (row) {
      if (isOpenShiftRow(row)) return true;
      if (room > 0) { room--; return true; }
      return false;
    });
  }

  // ---------------------------------------------------------------- history

  function newRow(entry) {
    var row = Object.assign({}, entry || {});
    if (row.synced === undefined) row.synced = false;
    if (row.balance_included === undefined) row.balance_included = false;
    return io.storedForm(row, rowTexts);
  }

  function add(entry) {
    store(prune([newRow(entry)].concat(rows())));
  }

  /*
   * Puts rows back that local storage lost (the receipt journal's), in one write: each goes to
   * the front in the order given, as `add` would put it, and pruning then runs once. Gives the
   * client ids of those the history keeps.
   */
  function restore(entries) {
    var list = (Array.isArray(entries) ? entries : []).map(newRow).filter(Boolean);
    if (!list.length) return [];
    var next = prune(list.slice().reverse().concat(rows()));
    store(next);
    var ids = Object.create(null);
    list.forEach(function (r) { ids[String(r.client_request_id)] = true; });
    return next.filter(function (r) { return r && ids[String(r.client_request_id)]; }).map(function (r) { return r.client_request_id; });
  }

  /*
   * Whether a row saved at `receivedAt`, uploaded and in the balance, would be kept by pruning
   * now: whether its day is among the KEEP_DAYS newest days of the history with it.
   */
  function keepsUploaded(receivedAtText) {
    var t = timeOf(receivedAtText);
    if (isNaN(t)) return true;
    var day = window.VoskReceiveFormat.localDay(t);
    var from = firstKeptDay(rows(), day);
    return from === '' || day >= from;
  }

  // The kept rows with `fields` set on those `pick` chooses, or null when it chooses none.
  function withFields(pick, fields) {
    var any = false;
    var list = rows().map(function (row) {
      if (!pick(row)) return row;
      any = true;
      return changed(row, fields);
    });
    return any ? list : null;
  }

  // every row not among `waiting` (the receipts the upload still holds: VoskReceiveApi.awaitingUpload) is uploaded
  function markSyncedFromOutbox(waiting) {
    var ids = Object.create(null);
    (Array.isArray(waiting) ? waiting : []).forEach(function (r) {
      if (r && r.client_request_id != null) ids[String(r.client_request_id)] = true;
    });
    var list = withFields(function (row) {
      return !!row && !isSynced(row) && !ids[String(row.client_request_id)];
    }, { synced: true });
    if (list) store(prune(list));
  }

  function syncedIds() {
    return rows().filter(isSynced).map(function (row) { return row.client_request_id; });
  }

  function markBalanceIncluded(ids) {
    var set = Object.create(null);
    (Array.isArray(ids) ? ids : []).forEach(function (id) { if (id != null) set[String(id)] = true; });
    var list = withFields(function (row) {
      return !!row && row.balance_included !== true && !!set[String(row.client_request_id)];
    }, { balance_included: true });
    if (list) store(prune(list));
  }

  // Rows held in the balances of a download that this run shows but could not keep: they are
  // in the balance on screen now, and (their stored mark unchanged) not after a restart, which
  // shows the older kept catalog. Pruning goes by the stored mark alone.
  var inShownBalance = Object.create(null);
  // the sums of pendingNets, reused while the kept rows and the shown balance are unchanged
  var netsMemo = { rows: null, mode: null, nets: null };

  function includeInShownBalance(ids) {
    (Array.isArray(ids) ? ids : []).forEach(function (id) { if (id != null) inShownBalance[String(id)] = true; });
    netsMemo.rows = null;
  }

  // A row's part of its supplier's balance, in whole cents: what it delivered less what it paid.
  function netCents(row) {
    var F = window.VoskReceiveFormat;
    return F.cents(row.amount) - F.cents(row.cash_paid);
  }

  function pendingNetFor(supplierId, mode) {
    var live = mode === 'live';
    var sum = 0;
    rows().forEach(function (row) {
      if (!row || !sameText(row.supplier_id, supplierId)) return;
      var pending = live ? !isSynced(row) : !(inBalance(row) || inShownBalance[String(row.client_request_id)] === true);
      if (pending) sum += netCents(row);
    });
    return window.VoskReceiveFormat.fromCents(sum);
  }

  // Every supplier's pending net in one read of the history (supplier id as
  // text → net), summed as pendingNetFor sums it: a list of hundreds of
  // suppliers is drawn with one read, not one per row, and a list redrawn at
  // every keystroke sums a long history again only when it has changed.
  function pendingNets(mode) {
    var live = mode === 'live';
    var list = rows();
    if (list !== netsMemo.rows || live !== netsMemo.mode) {
      var nets = Object.create(null);
      list.forEach(function (row) {
        if (!row || row.supplier_id === undefined || row.supplier_id === null) return;
        var pending = live ? !isSynced(row) : !(inBalance(row) || inShownBalance[String(row.client_request_id)] === true);
        if (!pending) return;
        var k = String(row.supplier_id);
        nets[k] = (nets[k] || 0) + netCents(row);
      });
      for (var c in nets) nets[c] = window.VoskReceiveFormat.fromCents(nets[c]);
      netsMemo = { rows: list, mode: live, nets: nets };
    }
    var out = Object.create(null);
    for (var k in netsMemo.nets) out[k] = netsMemo.nets[k];
    return out;
  }

  function today(userId) {
    var from = localMidnight(Date.now());
    var anyUser = userId == null || userId === '' || Number(userId) === 0;
    return rows().filter(function (row) {
      if (!row) return false;
      var t = receivedAt(row);
      if (isNaN(t) || t < from) return false;
      if (anyUser || row.user_id == null) return true;
      return Number(row.user_id) === Number(userId);
    }).map(clone);
  }

  function forSupplier(supplierId, days) {
    var n = Number(days);
    if (!isFinite(n)) n = 1;
    n = Math.max(1, Math.floor(n));
    // Calendar days, not 24-hour blocks: a daylight-saving change must not move the window's start.
    var from = window.VoskReceiveFormat.dayStart(1 - n);
    return rows().filter(function (row) {
      if (!row || !sameText(row.supplier_id, supplierId)) return false;
      var t = receivedAt(row);
      return !isNaN(t) && t >= from;
    }).map(clone);
  }

  function unsyncedForSupplier(supplierId) {
    return rows().filter(function (row) {
      return !!row && sameText(row.supplier_id, supplierId) && !isSynced(row);
    }).map(clone);
  }

  function forShift(shiftId) {
    if (shiftId == null || shiftId === '') return [];
    return rows().filter(function (row) { return !!row && row.shift_client_id === shiftId; }).map(clone);
  }

  function remapSupplier(localId, serverId, serverCode) {
    if (serverId === undefined || serverId === null || serverId === '') return;
    var code = serverCode == null ? '' : String(serverCode);
    var fields = { supplier_id: serverId };
    if (code !== '') fields.supplier_code = code;
    var list = withFields(function (row) { return !!row && sameText(row.supplier_id, localId); }, fields);
    if (list) store(list);
  }

  // ---------------------------------------------------------------- receipt numbers in the rows

  // The highest number with this prefix in the history, reused while the kept rows are unchanged.
  var highest = { rows: null, prefix: null, seq: 0 };

  function highestReceiptSeq(prefix) {
    var list = rows();
    if (highest.rows === list && highest.prefix === prefix) return highest.seq;
    var seq = 0;
    list.forEach(function (row) {
      var no = row && row.receipt_no;
      if (typeof no !== 'string' || no.indexOf(prefix) !== 0) return;
      var rest = no.slice(prefix.length);
      if (!/^\d+$/.test(rest)) return;
      var n = parseInt(rest, 10);
      if (n > seq) seq = n;
    });
    highest = { rows: list, prefix: prefix, seq: seq };
    return seq;
  }

  window.VoskReceiveHistory = {
    HISTORY_KEY: HISTORY_KEY,
    PARTS_KEY: PARTS_KEY,
    PART_ROWS: PART_ROWS,
    KEEP_DAYS: KEEP_DAYS,
    MAX_ROWS: MAX_ROWS,
    OPEN_SHIFT_KEY: OPEN_SHIFT_KEY,
    PARKED_SHIFTS_KEY: PARKED_SHIFTS_KEY,

    load: load,
    add: add,
    restore: restore,
    keepsUploaded: keepsUploaded,
    markSyncedFromOutbox: markSyncedFromOutbox,
    syncedIds: syncedIds,
    markBalanceIncluded: markBalanceIncluded,
    includeInShownBalance: includeInShownBalance,
    pendingNetFor: pendingNetFor,
    pendingNets: pendingNets,
    today: today,
    forSupplier: forSupplier,
    unsyncedForSupplier: unsyncedForSupplier,
    forShift: forShift,
    remapSupplier: remapSupplier,
    highestReceiptSeq: highestReceiptSeq,
  };
})(window);
