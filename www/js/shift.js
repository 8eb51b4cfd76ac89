/*
 * VoskReceiveShift — the device's open shift, its totals and the closing ("Z") report.
 *
 * Opening and closing only write local storage and queue the shift's row for the next
 * synchronisation; the server learns of the shift then. Totals are never stored apart
 * from the last closed shift: they are recomputed from the local history every time.
 *
 * Every open and close is all-or-nothing. Each key is written only after its previous text
 * was noted, and if any later write is refused (storage full) the earlier ones are put
 * back before the error reaches the caller. Putting back only ever restores a text that was
 * stored a moment ago, so it never needs more room than the storage already gave.
 *
 * The screens open and close through openDurably and closeDurably: the step's outcome is in
 * the browser database's journal (VoskReceiveJournal), on disk, before local storage has it,
 * and local storage reaches the disk only a moment later. At the next start `restore` puts
 * back what a kill in that moment took from local storage, so a shift the clerk saw open or
 * closed is so after any restart.
 */
(function (window) {
  'use strict';

  var Fmt = window.VoskReceiveFormat;
  // The open shift's keys are the history's too: its pruning keeps the rows of open shifts.
  var SHIFT_KEY = window.VoskReceiveHistory.OPEN_SHIFT_KEY;
  var LAST_SHIFT_KEY = 'vosk-receive-last-shift-v1';
  // Open shifts of other users or company addresses, moved aside when this device opens a
  // shift over them: the one-record key would otherwise drop them, and with them the only
  // handle by which their clerk can still close them here.
  var PARKED_KEY = window.VoskReceiveHistory.PARKED_SHIFTS_KEY;
  // Written by the opening dialog, as plain text, after a successful opening.
  var LAST_CASH_BOX_KEY = 'vosk-receive-last-cash-box';
  var LAST_STORE_KEY = 'vosk-receive-last-store';

  var TEXT_NOT_OPENED = 'لم يتم فتح الوردية';
  var TEXT_NOT_CLOSED = 'لم يتم تقفيل الوردية';
  var TEXT_NOT_RESTORED = 'تعذّر استرجاع الوردية المحفوظة';
  var TEXT_NO_JOURNAL = 'النسخة الآمنة على الجهاز غير متاحة';
  var TEXT_UNKNOWN = window.VoskReceiveApi.localStore.TEXT_UNKNOWN;
  var TEXT_NO_QUEUE = 'طابور الورديات غير متاح';
  var DASH = '—';

  var STORE_LABELS = {};
  STORE_LABELS[SHIFT_KEY] = 'الوردية المفتوحة';
  STORE_LABELS[LAST_SHIFT_KEY] = 'تقرير آخر وردية';
  STORE_LABELS[PARKED_KEY] = 'ورديات مستخدمين آخرين';

  // ---------------------------------------------------------------- storage

  var io = window.VoskReceiveApi.localStore;
  var storage = io.storage;
  var readText = io.readText;
  var readJson = io.readJson;
  var isQuotaError = io.isQuotaError;
  var TEXT_STORAGE_FULL = io.TEXT_STORAGE_FULL;

  function storageError(key, cause) {
    return io.writeError(key, cause, STORE_LABELS[key]);
  }


  // The journal of one open or close: each key's text before the first change to it.
  function note(journal, key) {
    for (var i = 0; i < journal.length; i++) if (journal[i].key === key) return;
    journal.push({ key: key, text: readText(key) });
  }

  function put(journal, key, text) {
    note(journal, key);
    var ls = storage();
    if (!ls) throw storageError(key, new Error(io.TEXT_NO_STORAGE));
    try { ls.setItem(key, text); } catch (e) { throw storageError(key, e); }
  }

  function drop(journal, key) {
    note(journal, key);
    var ls = storage();
    if (!ls) throw storageError(key, new Error(io.TEXT_NO_STORAGE));
    try { ls.removeItem(key); } catch (e) { throw storageError(key, e); }
  }

  function rollback(journal) {
    var ls = storage();
    if (!ls) return;
    for (var i = journal.length - 1; i >= 0; i--) {
      var j = journal[i];
      try {
        if (j.text == null) ls.removeItem(j.key);
        else ls.setItem(j.key, j.text);
      } catch (e) { /* best effort: the caller is told that the whole step failed */ }
    }
  }

  // The shift outbox belongs to the local store; its upsert keeps every other shift's row.
  function queue(journal, row) {
    var api = window.VoskReceiveApi;
    if (!api.upsertShiftOutbox) throw new Error(TEXT_NO_QUEUE);
    note(journal, api.SHIFT_OUTBOX_KEY);
    api.upsertShiftOutbox(row);
  }

  function failure(prefix, cause) {
    var detail;
    if (cause && cause.name === 'StorageWriteError' && cause.message) detail = cause.message;
    else if (isQuotaError(cause)) detail = 'تعذّر الحفظ على الجهاز — ' + TEXT_STORAGE_FULL;
    else detail = (cause && cause.message) || (typeof cause === 'string' && cause) || TEXT_UNKNOWN;
    var err = new Error(prefix + ' — ' + detail);
    err.name = 'ShiftError';
    err.quotaExceeded = !!(cause && (cause.quotaExceeded || isQuotaError(cause)));
    err.cause = cause;
    return err;
  }

  // ---------------------------------------------------------------- values

  function isRecord(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  function text(v) {
    return v === undefined || v === null ? '' : String(v);
  }

  function numOr0(v) {
    var n = Number(v);
    return isFinite(n) ? n : 0;
  }

  // Money in whole cents, halves up (towards +infinity), never -0: the page's money arithmetic.
  var round2 = Fmt.round;
  var cents = Fmt.cents;

  // Cash may come as typed text: read as the cash fields read it (Arabic-Indic digits, and the
  // Arabic decimal separator or the comma as the decimal point), at the cents of its digits.
  var CASH_TEXT = { arabic: true, exponent: true };
  function cashValue(v) {
    if (typeof v === 'number') return numOr0(v);
    if (v !== undefined && v !== null && typeof v !== 'boolean') return numOr0(Fmt.readMoney(v, CASH_TEXT));
    return numOr0(v);
  }

  // company addresses compare as one company's (VoskReceiveApi.baseKey)
  function stripBase(b) {
    return window.VoskReceiveApi.baseKey(b);
  }

  function session() {
    var api = window.VoskReceiveApi;
    var s = null;
    try { s = api.loadSession(); } catch (e) { s = null; }
    return isRecord(s) ? s : {};
  }

  function givenUser(id) {
    return id !== undefined && id !== null && id !== '';
  }

  // The session user as the screen reads it: no user, or an id that is empty or 0, is
  // "no user given", so close() finds the very record that the screen shows as current.
  function sessionUserId() {
    var u = session().user;
    if (!isRecord(u)) return null;
    var id = u.id;
    if (!givenUser(id) || id === 0 || id === '0') return null;
    return id;
  }

  function belongs(rec, base, userId) {
    if (!isRecord(rec) || stripBase(rec.base) !== base) return false;
    if (!givenUser(userId)) return true;
    // A record without a user must not match user 0 through Number(null).
    if (!givenUser(rec.user_id)) return false;
    return Number(rec.user_id) === Number(userId);
  }

  function parkedList() {
    var v = readJson(PARKED_KEY);
    return Array.isArray(v) ? v.filter(isRecord) : [];
  }

  // Where the current record is stored: {rec, parkedIndex} (parkedIndex -1 for the main key).
  function locate(base, userId) {
    var main = readJson(SHIFT_KEY);
    if (belongs(main, base, userId)) return { rec: main, parkedIndex: -1 };
    var parked = parkedList();
    for (var i = 0; i < parked.length; i++) {
      if (belongs(parked[i], base, userId)) return { rec: parked[i], parkedIndex: i };
    }
    return null;
  }

  function newShiftId() {
    var c = window.crypto;
    if (c && typeof c.randomUUID === 'function') {
      try { return c.randomUUID(); } catch (e) { /* fall through */ }
    }
    var digits = Math.random().toString(36).slice(2);
    return 'shift-' + Date.now() + '-' + (digits || '0');
  }

  function deviceTag() {
    try { return text(window.VoskReceiveHistory.deviceTag()); } catch (e) { return ''; }
  }

  // The server compares the queued row's JSON text when it confirms it, so the keys keep
  // this order and every key is always present.
  function payload(rec) {
    return {
      client_request_id: rec.client_request_id,
      cash_box_id: numOr0(rec.cash_box_id),
      opening_cash: numOr0(rec.opening_cash),
      opened_at: rec.opened_at === undefined ? null : rec.opened_at,
      closed_at: rec.closed_at === undefined || rec.closed_at === null ? null : rec.closed_at,
      counted_cash: rec.counted_cash === undefined || rec.counted_cash === null ? null : numOr0(rec.counted_cash),
      device_tag: rec.device_tag ? String(rec.device_tag) : '',
      notes: rec.notes ? String(rec.notes) : '',
    };
  }

  // ---------------------------------------------------------------- operations

  function current(userId) {
    var found = locate(stripBase(session().baseUrl), userId);
    return found ? found.rec : null;
  }

  function newRecord(data) {
    var d = isRecord(data) ? data : {};
    return {
      client_request_id: newShiftId(),
      base: stripBase(session().baseUrl),
      user_id: givenUser(d.user_id) ? d.user_id : null,
      user_name: text(d.user_name),
      cash_box_id: numOr0(d.cash_box_id),
      cash_box_name: text(d.cash_box_name),
      store_id: numOr0(d.store_id),
      store_name: text(d.store_name),
      opening_cash: round2(cashValue(d.opening_cash)),
      opened_at: new Date().toISOString(),
      device_tag: deviceTag(),
    };
  }

  // The open record stored, the one it displaces kept aside, its open row (when given) queued:
  // with `journal`.
  function storeOpen(journal, rec, row) {
    if (row) queue(journal, row);
    var displaced = readJson(SHIFT_KEY);
    if (isRecord(displaced) && displaced.client_request_id !== rec.client_request_id) {
      var parked = parkedList().filter(function (p) { return p.client_request_id !== displaced.client_request_id; });
      parked.push(displaced);
      put(journal, PARKED_KEY, JSON.stringify(parked));
    }
    put(journal, SHIFT_KEY, JSON.stringify(rec));
  }

  // The closed row queued, the report kept as the last one, the open record gone: with `journal`.
  function storeClosed(journal, closed, row, last) {
    queue(journal, row);
    // The report is stored before the open record goes, so no refused write loses it.
    if (last) put(journal, LAST_SHIFT_KEY, JSON.stringify(last));
    var main = readJson(SHIFT_KEY);
    if (isRecord(main) && main.client_request_id === closed.client_request_id) drop(journal, SHIFT_KEY);
    var parked = parkedList();
    var rest = parked.filter(function (p) { return p.client_request_id !== closed.client_request_id; });
    if (rest.length !== parked.length) {
      if (rest.length) put(journal, PARKED_KEY, JSON.stringify(rest));
      else drop(journal, PARKED_KEY);
    }
  }

  // Runs `step` with a journal of the keys it changes; a refused write puts them all back.
  function allOrNothing(prefix, step) {
    var journal = [];
    try {
      step(journal);
    } catch (e) {
      rollback(journal);
      throw failure(prefix, e);
    }
  }

  function open(data) {
    var rec = newRecord(data);
    allOrNothing(TEXT_NOT_OPENED, function (j) { storeOpen(j, rec, payload(rec)); });
    return rec;
  }

  // {rec: the closed copy, last, row}, or null without a current shift.
  function closing(counted) {
    var found = locate(stripBase(session().baseUrl), sessionUserId());
    if (!found) return null;
    var closed = Object.assign({}, found.rec, {
      closed_at: new Date().toISOString(),
      counted_cash: round2(cashValue(counted)),
    });
    return { rec: closed, last: { shift: closed, totals: totals(closed) }, row: payload(closed) };
  }

  function close(counted) {
    var c = closing(counted);
    if (!c) return null;
    allOrNothing(TEXT_NOT_CLOSED, function (j) { storeClosed(j, c.rec, c.row, c.last); });
    return c.last;
  }

  // ---------------------------------------------------------------- durably

  function browserJournal() {
    var j = window.VoskReceiveJournal;
    if (!j || typeof j.recordShift !== 'function') throw new Error(TEXT_NO_JOURNAL);
    return j;
  }

  /*
   * The step is written to the browser database's journal first, and only once it is on disk
   * to local storage (which reaches the disk later): a kill after the clerk was told loses
   * nothing, since the next start puts back what local storage lost (restore). A refused write
   * of local storage takes the journal's record back to what it was.
   */
  function durably(prefix, entry, store) {
    var j;
    try { j = browserJournal(); } catch (e) { return Promise.reject(failure(prefix, e)); }
    return j.recordShift(entry).then(function (previous) {
      try {
        allOrNothing(prefix, store);
      } catch (err) {
        return j.unrecordShift(entry.client_request_id, previous).then(function () { throw err; }, function () { throw err; });
      }
      return undefined;
    }, function (e) {
      throw failure(prefix, e);
    });
  }

  /** As open, once the opening is on disk; a promise of the new record. */
  function openDurably(data) {
    var rec;
    var row;
    try {
      rec = newRecord(data);
      row = payload(rec);
    } catch (e) {
      return Promise.reject(failure(TEXT_NOT_OPENED, e));
    }
    var entry = { client_request_id: rec.client_request_id, state: 'open', record: rec, payload: row };
    return durably(TEXT_NOT_OPENED, entry, function (j) { storeOpen(j, rec, row); }).then(function () { return rec; });
  }

  /** As close, once the closing is on disk; a promise of the new LastShift, or of null. */
  function closeDurably(counted) {
    var c;
    try {
      c = closing(counted);
    } catch (e) {
      return Promise.reject(failure(TEXT_NOT_CLOSED, e));
    }
    if (!c) return Promise.resolve(null);
    var entry = { client_request_id: c.rec.client_request_id, state: 'closed', record: c.rec, payload: c.row, last: c.last };
    return durably(TEXT_NOT_CLOSED, entry, function (j) { storeClosed(j, c.rec, c.row, c.last); }).then(function () { return c.last; });
  }

  function timeOf(v) {
    var t = typeof v === 'string' ? Date.parse(v) : NaN;
    return isNaN(t) ? -Infinity : t;
  }

  /*
   * At start, before anything reads the shift keys: puts back what local storage lost of the
   * journal's shifts (their latest states, oldest first). An open shift that no key holds is
   * stored again, with its open row queued unless a row of it is queued; a closed one that
   * storage shows open, or not at all, is closed again: its closed row queued, its report the
   * last one, no open record of it left. A shift made under another company address than the
   * one in force gets its row queued for that address. All or nothing.
   * Gives {restored, settled, error}: `settled` names the closed shifts that storage, as read,
   * holds closed and whose row the server has confirmed (their journal records can go).
   */
  function restore(entries) {
    var out = { restored: 0, settled: [], error: null };
    var list = Array.isArray(entries) ? entries.filter(function (e) { return isRecord(e) && isRecord(e.record); }) : [];
    var api = window.VoskReceiveApi;
    var queued = Object.create(null);
    api.loadShiftOutbox().forEach(function (r) { if (r && r.client_request_id != null) queued[String(r.client_request_id)] = true; });
    var lastStored = readJson(LAST_SHIFT_KEY);
    var lastAt = isRecord(lastStored) && isRecord(lastStored.shift) ? timeOf(lastStored.shift.closed_at) : -Infinity;
    var heldOpen = function (id) {
      var main = readJson(SHIFT_KEY);
      if (isRecord(main) && main.client_request_id === id) return true;
      return parkedList().some(function (p) { return p.client_request_id === id; });
    };
    var here = stripBase(session().baseUrl);
    var rowFor = function (e) {
      var base = stripBase(e.record.base);
      return base === '' || base === here ? e.payload : Object.assign({}, e.payload, { base: base });
    };
    var steps = [];
    list.forEach(function (e) {
      var id = e.record.client_request_id;
      var open = heldOpen(id);
      if (e.state === 'closed') {
        var reflected = !open && timeOf(e.record.closed_at) <= lastAt;
        if (reflected) {
          if (!queued[String(id)]) out.settled.push(id);
          return;
        }
        steps.push(function (j) {
          var last = timeOf(e.record.closed_at) > lastAt ? e.last : null;
          storeClosed(j, e.record, rowFor(e), last);
          if (last) lastAt = timeOf(e.record.closed_at);
        });
      } else if (!open) {
        steps.push(function (j) {
          if (queued[String(id)]) storeOpen(j, e.record, null);
          else storeOpen(j, e.record, rowFor(e));
        });
      }
    });
    if (!steps.length) return out;
    try {
      allOrNothing(TEXT_NOT_RESTORED, function (j) { steps.forEach(function (step) { step(j); }); });
      out.restored = steps.length;
    } catch (e) {
      out.error = e;
      out.settled = [];
    }
    return out;
  }

  function historyRows(shiftId) {
    var rows = window.VoskReceiveHistory.forShift(shiftId);
    return Array.isArray(rows) ? rows : [];
  }

  function totals(rec) {
    var id = isRecord(rec) ? rec.client_request_id : null;
    var rows = id === undefined || id === null || id === '' ? [] : historyRows(id);
    var count = 0;
    var weight = 0;
    var amountCents = 0;
    var cashCents = 0;
    var pending = 0;
    rows.forEach(function (r) {
      if (!r) return;
      count += 1;
      weight += numOr0(r.weight);
      // Each receipt's amount and payout is its own 2-decimal value, and the shift adds exactly
      // those: whole cents add without float residue, so the totals are the sums of the receipts.
      amountCents += cents(r.amount);
      cashCents += cents(r.cash_paid);
      if (r.synced !== true) pending += 1;
    });
    var cash = Fmt.fromCents(cashCents);
    var opening = isRecord(rec) ? rec.opening_cash : 0;
    return {
      count: count,
      weight: weight,
      amount: Fmt.fromCents(amountCents),
      cash: cash,
      pending: pending,
      expected: Fmt.sub(opening, cash),
    };
  }

  function lastClosed() {
    var v = readJson(LAST_SHIFT_KEY);
    if (!isRecord(v) || !isRecord(v.shift)) return null;
    return stripBase(v.shift.base) === stripBase(session().baseUrl) ? v : null;
  }

  // ---------------------------------------------------------------- report

  // The page's one escaping and money format: a drawer that balances reads 0.00.
  var esc = Fmt.escHtml;
  var money = Fmt.money;
  // Each number and amount is its own left-to-right run on the paper, as on the screen: in the
  // right-to-left line a difference of -5.00 would otherwise print as "5.00-".
  var ltr = Fmt.ltr;
  function moneyHtml(v) {
    return ltr(esc(money(v)));
  }
  var weightFmt = new Intl.NumberFormat('en-US', { minimumFractionDigits: 0, maximumFractionDigits: 3 });

  function weightText(v) {
    var s = weightFmt.format(numOr0(v));
    return s === '-0' ? '0' : s;
  }

  // Local calendar and clock of the device, as the clerk reads them on the drawer's paper.
  function dateTime(v) {
    return Fmt.dateTimeText(v);
  }

  function row(label, valueHtml, cls) {
    return '<tr' + (cls ? ' class="' + cls + '"' : '') + '><td>' + esc(label) + '</td><td>' + valueHtml + '</td></tr>';
  }

  function table(rows) {
    return '<table class="rc-table">' + rows.join('') + '</table>';
  }

  var SEP = '<div class="rc-sep"></div>';

  function zReportHtml(shift, t, company) {
    var sh = isRecord(shift) ? shift : {};
    var tt = isRecord(t) ? t : totals(sh);
    var hasCounted = sh.counted_cash !== undefined && sh.counted_cash !== null;

    var head = '<div class="rc-head">' +
      (text(company).trim() !== '' ? '<div class="rc-company">' + esc(company) + '</div>' : '') +
      '<div class="rc-title">' + esc('تقفيل وردية الاستلام') + '</div></div>';

    var info = table([
      row('المستخدم', esc(sh.user_name)),
      row('المحطة', ltr(esc(sh.device_tag))),
      row('الصندوق', esc(text(sh.cash_box_name) || DASH)),
      row('المخزن', esc(text(sh.store_name) || DASH)),
      row('الفتح', esc(dateTime(sh.opened_at))),
      row('التقفيل', esc(dateTime(sh.closed_at))),
    ]);

    var work = table([
      row('عدد العمليات', ltr(esc(numOr0(tt.count)))),
      row('إجمالي الوزن', ltr(esc(weightText(tt.weight))) + ' كجم'),
      row('إجمالي القيمة', moneyHtml(tt.amount), 'rc-strong'),
    ]);

    var cashRows = [
      row('نقدية البداية', moneyHtml(sh.opening_cash)),
      row('صرف نقدي', moneyHtml(tt.cash)),
      row('النقدية المتوقعة', moneyHtml(tt.expected), 'rc-strong'),
    ];
    if (hasCounted) {
      var difference = Fmt.sub(sh.counted_cash, tt.expected);
      cashRows.push(row('النقدية المعدودة', moneyHtml(sh.counted_cash)));
      cashRows.push(row('الفرق', moneyHtml(difference), 'rc-total'));
    }

    var sign = '<div class="rc-sign"><span>' + esc('توقيع المستلم') + '</span><span>' +
      esc('توقيع المراجع') + '</span></div>';

    return head + SEP + info + SEP + work + SEP + table(cashRows) + sign;
  }

  window.VoskReceiveShift = {
    SHIFT_KEY: SHIFT_KEY,
    LAST_SHIFT_KEY: LAST_SHIFT_KEY,
    PARKED_KEY: PARKED_KEY,
    LAST_CASH_BOX_KEY: LAST_CASH_BOX_KEY,
    LAST_STORE_KEY: LAST_STORE_KEY,

    current: current,
    open: open,
    close: close,
    openDurably: openDurably,
    closeDurably: closeDurably,
    restore: restore,
    totals: totals,
    lastClosed: lastClosed,
    zReportHtml: zReportHtml,
  };
})(window);
