/*
 * VoskReceiveStatement — a supplier's statement of account without a document: its period in the
 * device's local calendar days, the server's statement read from its answer, this device's
 * receipts not yet uploaded as statement rows, and the view that joins them on one running
 * balance with its opening balance and totals. The suppliers page (suppliers-page.js) draws
 * what this gives.
 *
 * Invariants: the running balance, the totals and the closing are whole cents (format.js's
 * arithmetic), so no float residue goes from row to row; the device rows follow the server's
 * closing, oldest first, each receipt the server's statement already carries left out; nothing
 * here changes what it is given. It touches nothing when it loads.
 */
(function (window) {
  'use strict';

  var Fmt = window.VoskReceiveFormat;
  var DEFAULT_DAYS = 30;

  // the device rows' own words
  var TEXT = Object.freeze({
    receiptType: 'استلام (على الجهاز)',
    cashType: 'صرف نقدي (على الجهاز)',
    kg: ' كجم',
  });

  // a value as text ('' for none) and as an amount (0 for none or not a number), as the statement
  // and the page that draws it read them
  function text(v) {
    return v === null || v === undefined ? '' : String(v);
  }

  function num(v) {
    if (v === null || v === undefined || v === '' || typeof v === 'boolean') return 0;
    var n = Number(v);
    return isFinite(n) ? n : 0;
  }

  function isRecord(v) {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  }

  function copyOf(r) {
    var copy = {};
    Object.keys(r).forEach(function (k) { copy[k] = r[k]; });
    return copy;
  }

  // ---------------------------------------------------------------- periods

  /*
   * To = today; from = 29 calendar days before it, so the period holds 30 local days with
   * today, whatever daylight-saving change falls inside it.
   */
  function defaultPeriod(nowMs) {
    var now = nowMs === undefined ? Date.now() : nowMs;
    return {
      from: Fmt.localDay(Fmt.dayStart(1 - DEFAULT_DAYS, now)),
      to: Fmt.localDay(now),
    };
  }

  /* A period is two real days with from ≤ to. */
  function periodOk(from, to) {
    return Fmt.parseDay(from) !== null && Fmt.parseDay(to) !== null && text(from) <= text(to);
  }

  /*
   * Local midnight at the start of `from` and the last whole second of `to` (23:59:59.000 local
   * time; its second showing where the clocks go back at midnight and repeat the day's last
   * hour), in ms.
   */
  function periodBounds(from, to) {
    var f = Fmt.parseDay(from);
    var t = Fmt.parseDay(to);
    return {
      start: Fmt.localMoment(f.y, f.m, f.d),
      end: Fmt.localMoment(t.y, t.m, t.d + 1) - 1000,
    };
  }

  // ---------------------------------------------------------------- the server's statement

  /*
   * The server statement inside an answer (its `data` when present, else the answer), or null
   * when it is not one: a statement is an object whose `rows` is a list of objects.
   */
  function statementOf(answer) {
    var s = isRecord(answer) && answer.data !== undefined && answer.data !== null ? answer.data : answer;
    if (!isRecord(s) || !Array.isArray(s.rows)) return null;
    for (var i = 0; i < s.rows.length; i++) if (!isRecord(s.rows[i])) return null;
    return s;
  }

  /* The receipt numbers the server's statement carries, as {number: true}. */
  function serverRefs(stmt) {
    var refs = Object.create(null);
    (stmt && Array.isArray(stmt.rows) ? stmt.rows : []).forEach(function (r) {
      var ref = r && r.ref !== undefined && r.ref !== null ? text(r.ref) : '';
      if (ref !== '') refs[ref] = true;
    });
    return refs;
  }

  // ---------------------------------------------------------------- the device's rows

  function timeOf(v) {
    if (typeof v !== 'string' || v === '') return NaN;
    return Date.parse(v);
  }

  /*
   * The device rows of the period from the supplier's history entries not yet uploaded
   * (newest first, as the history keeps them): oldest first, a receipt row for each entry and
   * a cash row right after it when cash was paid. `held` (number → true, see serverRefs) leaves
   * out the receipts the server's statement already carries: an upload whose answer was lost
   * leaves receipts the server holds unmarked on the device, and each is listed once.
   */
  function deviceRows(entries, from, to, held) {
    var b = periodBounds(from, to);
    var list = (Array.isArray(entries) ? entries : []).filter(function (e) {
      if (!e || (held && held[text(e.receipt_no)] === true)) return false;
      var t = timeOf(e.received_at);
      return !isNaN(t) && t >= b.start && t <= b.end;
    }).reverse();
    // oldest first by the time of receipt; the kept order decides between equal times
    list = list.map(function (e, i) { return { e: e, i: i, t: timeOf(e.received_at) }; })
      .sort(function (x, y) { return x.t - y.t || x.i - y.i; })
      .map(function (x) { return x.e; });
    var rows = [];
    list.forEach(function (e) {
      var date = Fmt.localDay(new Date(timeOf(e.received_at)));
      var ref = text(e.receipt_no);
      rows.push({
        date: date,
        type: TEXT.receiptType,
        ref: ref,
        details: text(e.item_name) + ' · ' + text(e.weight) + TEXT.kg,
        debit: 0,
        credit: num(e.amount),
        balance: 0,
        local: true,
      });
      var cash = num(e.cash_paid);
      if (cash > 0) {
        rows.push({ date: date, type: TEXT.cashType, ref: ref, details: '', debit: cash, credit: 0, balance: 0, local: true });
      }
    });
    return rows;
  }

  // ---------------------------------------------------------------- the view

  /*
   * The statement view from the server statement (or null), the period, the note and the device
   * rows: the server's rows as they are, then the device rows on a running balance from the
   * server's closing (0 without one), the totals of every row and the closing of the last.
   */
  function buildView(stmt, from, to, note, devRows) {
    var rows = [];
    if (stmt) {
      stmt.rows.forEach(function (r) {
        var copy = copyOf(r);
        copy.local = false;
        rows.push(copy);
      });
    }
    // balances and totals in whole cents: a running balance carries no float residue from row to row
    var bal = stmt ? Fmt.round(stmt.closing) : 0;
    (devRows || []).forEach(function (r) {
      bal = Fmt.sub(Fmt.add(bal, r.credit), r.debit);
      var copy = copyOf(r);
      copy.balance = bal;
      rows.push(copy);
    });
    var totalDebit = 0;
    var totalCredit = 0;
    rows.forEach(function (r) {
      totalDebit = Fmt.add(totalDebit, r.debit);
      totalCredit = Fmt.add(totalCredit, r.credit);
    });
    var closing = rows.length ? rows[rows.length - 1].balance : bal;
    return {
      from: from,
      to: to,
      opening: stmt ? num(stmt.opening) : 0,
      rows: rows,
      totalDebit: totalDebit,
      totalCredit: totalCredit,
      closing: closing,
      note: note,
      serverless: !stmt,
    };
  }

  window.VoskReceiveStatement = Object.freeze({
    DEFAULT_DAYS: DEFAULT_DAYS,
    TEXT: TEXT,
    text: text,
    num: num,
    defaultPeriod: defaultPeriod,
    periodOk: periodOk,
    periodBounds: periodBounds,
    statementOf: statementOf,
    serverRefs: serverRefs,
    deviceRows: deviceRows,
    buildView: buildView,
  });
})(window);
