/*
 * Page controller — the side panels of the receiving screen: the log of today's receipts
 * under the supplier card with the day's count and value in the context bar, the dialog of
 * today's purchases, and the selected supplier's summary of the last 10 days.
 *
 * All three read the device's history. Days are the device's local calendar days, bounded
 * on both sides: a receipt stamped before local midnight belongs to yesterday, one stamped
 * after the end of today (a clock that was set back since) to no shown day. The 10-day
 * window starts at the local midnight nine calendar days back, found with the calendar and
 * not by counting 24-hour steps, so a daylight-saving change inside the window moves no
 * receipt in or out of it. What shows today (the log, the day's figures, the purchases
 * dialog while open) is drawn again when the day changes, not only at a save or a sync.
 *
 * The summary joins the server's figures for all devices with this device's receipts that
 * have not reached the server yet; when the server cannot be asked it shows the device's
 * own receipts, marked as such.
 */
// owns: App.localDayStart App.todayRows App.supplierWindowRows App.renderShiftLog App.openShiftPurchases
// owns: App.openSupplierSummary
(function () {
  'use strict';

  const App = window.VoskReceiveApp;
  const el = App.el;
  const S = App.declareState('panels', {
    // the summary under way, from the press until its dialog closes
    summaryRunning: null,
    // the dialog of today's purchases while it is on screen
    purchasesShown: null,
  });

  const esc = function (v) { return App.escHtml(v); };
  const SUMMARY_DAYS = 10;
  const SUMMARY_LINES = 30;
  const LOG_ROWS = 3;

  const history = App.history;

  function num(v) {
    const n = Number(v);
    return Number.isFinite(n) ? n : 0;
  }

  // money adds in whole cents (format.js)
  const Fmt = window.VoskReceiveFormat;

  function isUploaded(r) {
    return !!r && r.synced === true;
  }

  // ---- local days ---------------------------------------------------------------------------

  /* The local midnight `offset` calendar days from today (0 today, 1 tomorrow, -9 nine days back). */
  App.localDayStart = function localDayStart(offset) {
    return Fmt.dayStart(offset);
  };

  function within(row, from, to) {
    const t = row && typeof row.received_at === 'string' ? Date.parse(row.received_at) : NaN;
    return !Number.isNaN(t) && t >= from && t < to;
  }

  /* Today's receipts of the logged-in user (and those saved without a user), newest first. */
  App.todayRows = function todayRows() {
    const from = App.localDayStart(0);
    const to = App.localDayStart(1);
    const rows = history().today(App.currentUserId());
    return (Array.isArray(rows) ? rows : []).filter(function (r) { return within(r, from, to); });
  };

  /* The supplier's receipts of today and the nine days before, newest first. */
  App.supplierWindowRows = function supplierWindowRows(supplierId) {
    const from = App.localDayStart(1 - SUMMARY_DAYS);
    const to = App.localDayStart(1);
    // one day more than the window: the history counts 24-hour steps back, which around a
    // daylight-saving change ends an hour short of the window's first midnight
    const rows = history().forSupplier(supplierId, SUMMARY_DAYS + 1);
    return (Array.isArray(rows) ? rows : []).filter(function (r) { return within(r, from, to); });
  };

  function pendingNet(supplierId, mode) {
    return num(history().pendingNetFor(supplierId, mode));
  }

  // ---- today's log ---------------------------------------------------------------------------

  function supplierLabel(r) {
    return '#' + (r.supplier_code === null || r.supplier_code === undefined ? '' : r.supplier_code) + ' ' +
      (r.supplier_name === null || r.supplier_name === undefined ? '' : r.supplier_name);
  }

  function logItemHtml(r) {
    let meta = esc(r.item_name) + ' · ' + esc(App.fmtQty(r.weight)) + ' كجم';
    if (r.has_factor === true) meta += ' · ' + esc(App.fmtQty(r.factor));
    if (!isUploaded(r)) meta += ' · <span class="pending">لم يُرفع</span>';
    return '<div class="log-item">' +
      '<div class="log-main"><div class="log-title">' + esc(supplierLabel(r)) + '</div>' +
      '<div class="log-meta">' + meta + '</div></div>' +
      '<div class="log-side"><div class="log-amount">' + esc(App.MONEY(r.amount)) + '</div>' +
      '<div class="log-meta">' + esc(App.fmtTime(r.received_at)) + '</div></div>' +
      '</div>';
  }

  App.renderShiftLog = function renderShiftLog() {
    const rows = App.todayRows();
    const totals = App.sumRows(rows);
    const ctx = el('ctxToday');
    if (ctx) ctx.textContent = totals.count + ' · ' + App.MONEY(totals.amount);
    const log = el('shiftLog');
    if (!log) return;
    log.innerHTML = rows.length
      ? rows.slice(0, LOG_ROWS).map(logItemHtml).join('')
      : '<div class="log-empty">لا توجد استلامات اليوم</div>';
  };

  // ---- today's purchases ------------------------------------------------------------------------

  function purchasesHtml() {
    const rows = App.todayRows();
    const t = App.sumRows(rows);
    const pairs = [
      ['عدد العمليات', esc(t.count)],
      ['إجمالي الكمية', esc(App.fmtQty(t.weight)) + ' كجم'],
      ['إجمالي القيمة', App.MONEY(t.amount) + ' ' + App.CURRENCY],
      ['إجمالي صرف نقدي', App.MONEY(t.cash) + ' ' + App.CURRENCY],
    ];
    if (t.pending > 0) pairs.push(['لم تُرفع للسيرفر', esc(t.pending)]);
    const lines = rows.map(function (r) {
      return {
        label: supplierLabel(r),
        meta: (r.item_name === null || r.item_name === undefined ? '' : r.item_name) + ' · ' +
          App.fmtQty(r.weight) + ' كجم · ' + App.fmtTime(r.received_at) + (isUploaded(r) ? '' : ' · لم يُرفع'),
        amount: r.amount,
      };
    });
    return App.rowsHtml(esc('استلامات اليوم للمستخدم الحالي على هذا الجهاز'), pairs) + App.opsTableHtml(lines);
  }

  App.openShiftPurchases = function openShiftPurchases() {
    const shown = App.swalInfo('مشتريات اليوم', '', purchasesHtml());
    S.purchasesShown = shown;
    Promise.resolve(shown).finally(function () {
      if (S.purchasesShown === shown) S.purchasesShown = null;
    }).catch(function () { /* its opener sees the failure */ });
    return shown;
  };

  /* The day's panels show the new day: the log, the day's figures and the purchases dialog when open. */
  function followDay() {
    App.renderShiftLog();
    const Swal = window.Swal;
    if (!S.purchasesShown || !Swal) return;
    try {
      Swal.update({ html: purchasesHtml() });
    } catch (e) {
      if (window.console) console.error(e);
    }
  }

  // ---- supplier summary -------------------------------------------------------------------------

  const SUMMARY_TITLE = 'ملخص آخر 10 أيام';

  function deviceLine(r) {
    return {
      label: (r.item_name === null || r.item_name === undefined ? '' : r.item_name) + ' · ' + App.fmtQty(r.weight) + ' كجم',
      meta: App.fmtDateTime(r.received_at) + (isUploaded(r) ? '' : ' · لم يُرفع'),
      amount: r.amount,
      at: r.received_at,
    };
  }

  function serverLine(r) {
    r = r && typeof r === 'object' ? r : {};
    return {
      label: App.itemNameById(r.item_id) + ' · ' + App.fmtQty(r.weight) + ' كجم',
      meta: App.fmtDateTime(r.received_at),
      amount: r.amount,
      at: r.received_at,
    };
  }

  function atText(line) {
    return line.at === null || line.at === undefined ? '' : String(line.at);
  }

  /* A balance the server gave: a number, or a numeric text; anything else counts as none. */
  function serverBalance(v) {
    if (typeof v === 'number') return Number.isFinite(v) ? v : null;
    if (typeof v === 'string' && v.trim() !== '') {
      const n = Number(v);
      return Number.isFinite(n) ? n : null;
    }
    return null;
  }

  function summaryHtml(sup, view) {
    const heading = esc(sup.name) + ' (#' + esc(sup.code) + ')';
    const pairs = [
      ['عدد العمليات', esc(view.count)],
      ['إجمالي الكمية', esc(App.fmtQty(view.weight)) + ' كجم'],
      ['إجمالي القيمة', App.MONEY(view.amount) + ' ' + App.CURRENCY],
      ['إجمالي صرف نقدي', App.MONEY(view.cash) + ' ' + App.CURRENCY],
      ['الرصيد الحالي (الحسابات)', App.MONEY(view.balance) + ' ' + App.CURRENCY],
    ];
    if (view.waiting > 0) pairs.push(['عمليات على الجهاز لم تُرفع', esc(view.waiting)]);
    return App.rowsHtml(heading, pairs) + App.opsTableHtml(view.lines) +
      '<div class="rc-note">' + esc(view.note) + '</div>';
  }

  /* What the device alone knows of the supplier: its rows and the balance of the last download plus them. */
  function deviceView(sup, local, waiting, note) {
    const t = App.sumRows(local);
    return {
      count: t.count,
      weight: t.weight,
      amount: t.amount,
      cash: t.cash,
      balance: Fmt.add(sup.bal, pendingNet(sup.id, 'pull')),
      waiting: waiting.length,
      lines: local.slice(0, SUMMARY_LINES).map(deviceLine),
      note: note,
    };
  }

  /*
   * The device's receipts not yet marked uploaded that the server's rows already hold (an upload
   * whose answer was lost): the same moment of saving, item and weight. Gives {waiting, held}.
   */
  function splitHeld(waiting, rows) {
    const seen = Object.create(null);
    rows.forEach(function (r) {
      const t = r && typeof r.received_at === 'string' ? Date.parse(r.received_at) : NaN;
      if (!Number.isNaN(t)) seen[t + '|' + String(r.item_id) + '|' + num(r.weight)] = true;
    });
    const out = { waiting: [], held: [] };
    waiting.forEach(function (r) {
      const t = typeof r.received_at === 'string' ? Date.parse(r.received_at) : NaN;
      const key = t + '|' + String(r.item_id) + '|' + num(r.weight);
      (!Number.isNaN(t) && seen[key] ? out.held : out.waiting).push(r);
    });
    return out;
  }

  function joinedView(sup, data, allWaiting) {
    const rows = Array.isArray(data.rows) ? data.rows : [];
    const split = splitHeld(allWaiting, rows);
    const waiting = split.waiting;
    // what the server's balance holds already is not added again
    const heldNet = split.held.reduce(function (sum, r) { return Fmt.add(sum, Fmt.sub(r.amount, r.cash_paid)); }, 0);
    const w = App.sumRows(waiting);
    const lines = waiting.map(deviceLine).concat(rows.map(serverLine));
    // latest first; equal times keep the device's lines ahead (the sort is stable)
    lines.sort(function (a, b) {
      const x = atText(a);
      const y = atText(b);
      return x < y ? 1 : x > y ? -1 : 0;
    });
    const given = serverBalance(data.balance);
    const balance = given !== null
      ? Fmt.sub(Fmt.add(given, pendingNet(sup.id, 'live')), heldNet)
      : Fmt.add(sup.bal, pendingNet(sup.id, 'pull'));
    return {
      count: rows.length + waiting.length,
      weight: num(data.total_weight) + w.weight,
      amount: Fmt.add(data.total_amount, w.amount),
      cash: Fmt.add(data.total_cash, w.cash),
      balance: balance,
      waiting: waiting.length,
      lines: lines.slice(0, SUMMARY_LINES),
      note: 'من السيرفر لكل الأجهزة + عمليات هذا الجهاز غير المرفوعة',
    };
  }

  function showSummary(sup, view) {
    return App.swalInfo(SUMMARY_TITLE, '', summaryHtml(sup, view));
  }

  function showBusy(title, text) {
    const Swal = window.Swal;
    if (!Swal) return;
    try {
      // nobody waits for it: the answer's dialog takes its place
      Swal.fire({
        title: title,
        text: text,
        allowOutsideClick: false,
        allowEscapeKey: false,
        showConfirmButton: false,
        onBeforeOpen: function () { Swal.showLoading(); },
      });
    } catch (e) { /* the answer is shown all the same */ }
  }

  async function summaryFor(sup) {
    const id = sup.id;
    const local = App.supplierWindowRows(id);
    const waiting = local.filter(function (r) { return !isUploaded(r); });

    if (sup.local === true) {
      return showSummary(sup, deviceView(sup, local, waiting, 'مورد جديد لم يُرفع بعد — بيانات هذا الجهاز فقط'));
    }

    showBusy(SUMMARY_TITLE, 'جاري التحميل…');
    let data = null;
    let note = 'غير متصل — بيانات هذا الجهاز فقط';
    try {
      const api = App.api();
      const ans = await api.summary10d(id);
      data = ans && ans.data !== undefined && ans.data !== null ? ans.data : ans;
      if (!data || typeof data !== 'object' || Array.isArray(data)) data = null;
    } catch (e) {
      data = null;
      // the server answered in a shape that was not taken: say so, not "offline"
      if (App.isBadAnswer(e)) note = App.errorText(e) + ' — بيانات هذا الجهاز فقط';
    }
    if (!data) {
      return showSummary(sup, deviceView(sup, local, waiting, note));
    }
    return showSummary(sup, joinedView(sup, data, waiting));
  }

  App.openSupplierSummary = function openSupplierSummary() {
    // a second press (or a second handler of the same press) while one is under way joins it
    if (S.summaryRunning) return S.summaryRunning;
    const sup = S.currentSupplier;
    if (!sup || sup.id === undefined || sup.id === null || sup.id === '') {
      return App.swalError('ملخص المورد', 'اختر مورداً بعد المزامنة أولاً');
    }
    const run = summaryFor(sup);
    S.summaryRunning = run.finally(function () { S.summaryRunning = null; });
    return S.summaryRunning;
  };

  // ---- wiring -------------------------------------------------------------------------------------

  /*
   * Presses on the log's link, the supplier card and the summary link, taken at the document so
   * that they work whenever the receiving screen draws its markup. The card's clear button only
   * clears the selection.
   */
  function onClick(ev) {
    const t = ev.target;
    if (!t || !t.closest) return;
    if (t.closest('#seeMoreBtn')) {
      ev.preventDefault();
      App.openShiftPurchases();
      return;
    }
    if (t.closest('#openSummary')) {
      ev.preventDefault();
      App.openSupplierSummary();
      return;
    }
    if (t.closest('#supplierCard') && !t.closest('#supClearBtn')) App.openSupplierSummary();
  }

  App.init('panels', function initPanels() {
    const redraw = function () { App.renderShiftLog(); };
    App.on('started', redraw);
    App.on('shell-shown', redraw);
    App.on('receipt-saved', redraw);
    App.on('synced', redraw);
    App.on('stores-restored', redraw);
    App.on('day-changed', followDay);
    document.addEventListener('click', onClick);
  });
})();
