/*
 * Page controller — saving a receipt, and the next receipt number in the context bar.
 *
 * A save is local and never waits for the network. Nothing is said saved (no dialog, no print)
 * before the receipt is durable: its record in the receipt journal has reached the disk. Then,
 * in one synchronous block, the outbox takes the `Intake`, the counter the number and the
 * history its row: no other page code (a synchronisation marking rows as uploaded, for one)
 * can run between them, and the outbox always goes first, so a history row never exists for
 * a receipt that is not queued. Local storage itself reaches the disk later; after a kill the
 * journal puts back at the next start whatever it lost (see receipt-journal.js).
 *
 * The number shown is the one taken: it is consumed only by a durable save that the outbox
 * took. A save refused on the way (the journal or the outbox cannot write) takes it back and
 * the same number goes to the next receipt; one that was durable is never handed out again.
 *
 * What the clerk is told follows one rule: until the outbox has taken the receipt, a
 * failure means the receipt was NOT saved (the entry stays on the screen, the button works
 * again); from then on every message names the receipt's number and says it is saved, so
 * nobody enters the same delivery twice. The one exception is a write that the engine lost
 * with its storage process and that cannot be looked for afterwards: the clerk is told that it
 * is not known whether the receipt was saved, and its number is not handed out again.
 *
 * A durable write that does not come (the engine's storage process has stopped answering) is
 * bounded: the button shows the save waiting at once, and after SAVE_STALL_MS the clerk is told
 * that the receipt is not saved yet while the host ends that process. The engine starts another,
 * the journal opens its database again and writes the receipt there or finds it there, and the
 * save ends as any other, once (see receipt-journal.js). A click meanwhile does nothing.
 */
// owns: App.clearLastSavedWeight App.UNCONFIRMED_SAVE_KEY App.LOCAL_SUPPLIER_CODE App.setSaving
// owns: App.showNextReceiptNo App.readEntryForSave App.checkEntry App.buildIntake App.buildHistoryEntry
// owns: App.buildReceipt App.keepLastReceipt App.takeUnconfirmedSave App.commitReceipt App.NOT_SAVED_TITLE
// owns: App.SAVE_UNKNOWN_TITLE App.SAVE_WAITING_MS App.SAVE_STALL_MS App.STORAGE_RECOVERY_MS
// owns: App.SAVE_STALLED_TITLE App.SAVE_STALLED_TEXT App.SAVE_STUCK_TEXT App.saveReceipt App.initSave
(function () {
  'use strict';

  const App = window.VoskReceiveApp;
  const el = App.el;
  const Fmt = window.VoskReceiveFormat;
  const S = App.declareState('save', {
    isSaving: false,
    // the weight of the last save when it came from the scale: the scale client skips the
    // reading of the load that still lies on the scale
    lastSavedWeight: null,
  });

  /* The scale's reading rule lets go of the mark once another load lies on the scale. */
  App.clearLastSavedWeight = function clearLastSavedWeight() {
    S.lastSavedWeight = null;
  };

  // the receipt saved whose saved dialog the clerk has not closed yet (its client_request_id)
  App.UNCONFIRMED_SAVE_KEY = 'vosk-receive-unconfirmed-save-v1';
  App.LOCAL_SUPPLIER_CODE = 'جديد';

  function api() {
    return App.api();
  }

  function history() {
    return window.VoskReceiveHistory;
  }

  function text(v) {
    return v === null || v === undefined ? '' : String(v);
  }

  function safely(fn) {
    try {
      fn();
    } catch (e) {
      if (window.console) console.error(e);
    }
  }

  App.setSaving = function setSaving(on) {
    S.isSaving = !!on;
    showSaving();
  };

  /* The button as S.isSaving says. */
  function showSaving() {
    const b = el('btnSave');
    if (b) b.disabled = S.isSaving;
  }

  /* The button while the durable write is awaited: disabled and saying that it saves. */
  function showWaiting(on) {
    const b = el('btnSave');
    if (!b) return;
    b.classList.toggle('is-waiting', !!on);
    if (on) b.setAttribute('aria-busy', 'true');
    else b.removeAttribute('aria-busy');
    if (on) b.disabled = true;
  }

  App.showNextReceiptNo = function showNextReceiptNo() {
    const out = el('receiptNo');
    if (!out) return;
    try {
      out.textContent = '#' + history().peekReceiptNo();
    } catch (e) {
      out.textContent = '—';
    }
  };

  /* The open shift of this company address and user, or null. */
  function openShift() {
    return App.currentShift();
  }

  // ---- reading and checking the entry -------------------------------------------------------------

  function labSample() {
    const on = el('labToggle');
    if (!on || !on.checked) return null;
    const v = function (id) {
      const e = el(id);
      return e ? e.value : '';
    };
    return { acid: v('labAcid'), density: v('labDens'), impurities: v('labImp') };
  }

  /* Everything the save takes from the screen, read once at the press. */
  App.readEntryForSave = function readEntryForSave() {
    const p = App.priceEntry();
    const cashInput = el('cashInput');
    const cashText = S.canCashPayout && cashInput ? cashInput.value : '0';
    return {
      item: S.currentItem,
      supplier: S.currentSupplier,
      hasFactor: p.hasFactor,
      weight: p.weight,
      factor: p.factor,
      rate: p.rate,
      amount: p.amount,
      // money paid is stored as it is printed and counted: at the whole cents typed
      cash: S.canCashPayout ? App.readCash(cashText) : 0,
      texts: { weight: S.values.weight, factor: S.values.factor, cash: cashText },
      weightSource: S.weightSource,
      prevBalance: Number(S.prevBalance) || 0,
      formula: p.formula,
      lab: labSample(),
    };
  };

  function hasId(x) {
    return !!x && x.id !== undefined && x.id !== null && x.id !== '';
  }

  /*
   * A weight, factor or cash text that the reading takes only in part would be saved as a
   * different value than the clerk typed ("1,500" is read as 1), and one too large to hold
   * would be stored as nothing at all. Gives the refusal, or null.
   */
  function unreadText(e) {
    const fields = [['weight', 'الوزن']];
    if (e.hasFactor) fields.push(['factor', 'المعامل']);
    for (let i = 0; i < fields.length; i++) {
      const t = e.texts[fields[i][0]];
      if (!App.readsWhole(t)) {
        return {
          title: 'رقم غير صالح',
          text: fields[i][1] + ' «' + t.trim() + '» ليس رقماً صالحاً — اكتب الرقم بالأرقام الإنجليزية وبدون فواصل أو حروف ' +
            '(مثال 1500 أو 12.5)',
        };
      }
    }
    // cash paid: what its field says of it (never below zero, at most its bound)
    return S.canCashPayout ? App.cashRefusal(e.texts.cash) : null;
  }

  /*
   * A weight, factor or price above the terminal's bounds: a price the server sent, or one kept
   * on the device from before the bounds, is never taken as money. Gives the refusal, or null.
   */
  function beyondBound(e) {
    const L = Fmt.LIMITS;
    if (e.weight > L.weight) {
      const b = App.entryBound('weight');
      return { title: b.title, text: 'الوزن ' + App.fmtQty(e.weight) + ' كجم — ' + b.text };
    }
    if (App.beyondWeightDecimals(e.weight)) {
      const d = App.WEIGHT_DECIMALS_REFUSAL;
      return { title: d.title, text: 'الوزن ' + String(e.weight) + ' كجم — ' + d.text };
    }
    if (e.hasFactor && e.factor > L.factor) {
      const b = App.entryBound('factor');
      return { title: b.title, text: 'المعامل ' + App.fmtQty(e.factor) + ' — ' + b.text };
    }
    if (e.rate > L.price) {
      return {
        title: 'السعر أكبر من المسموح',
        text: (e.hasFactor ? 'سعر المعامل ' : 'سعر الصنف ') + Fmt.money(e.rate) + ' أكبر من أقصى سعر ' +
          Fmt.money(L.price) + ' — راجع السعر في النظام أو في أسعار الجهاز',
      };
    }
    return null;
  }

  /*
   * The first refused check: {title, text}, {shift: true} for a missing shift, {busy: true}
   * while a shift is being opened or closed, or null.
   */
  App.checkEntry = function checkEntry(e) {
    if (!hasId(e.supplier)) return { title: 'بيانات ناقصة', text: 'اختر المورد (بعد المزامنة) قبل الحفظ' };
    if (!hasId(e.item)) return { title: 'بيانات ناقصة', text: 'اختر صنف الاستلام قبل الحفظ' };
    if (!(e.weight > 0)) return { title: 'بيانات ناقصة', text: 'أدخل الوزن الصافي' };
    if (e.hasFactor && !(e.factor > 0)) return { title: 'بيانات ناقصة', text: 'أدخل المعامل' };
    if (!(e.rate > 0)) {
      return {
        title: 'السعر غير مضبوط',
        text: e.hasFactor
          ? 'سعر المعامل = صفر — اضبطه من إعدادات النظام (سعر معامل التسعير) ثم اعمل مزامنة'
          : 'سعر الصنف = صفر — راجع تكلفة الصنف في النظام ثم اعمل مزامنة',
      };
    }
    const unread = unreadText(e);
    if (unread) return unread;
    const beyond = beyondBound(e);
    if (beyond) return beyond;
    // the shift is being opened or closed this moment: a press now does nothing
    if (App.shiftChanging()) return { busy: true };
    if (!openShift()) return { shift: true };
    if (e.weightSource === 'manual' && App.weightLocked()) {
      return { title: 'الوزن من الميزان فقط', text: 'لا تملك صلاحية إدخال الوزن يدوياً — اقرأ الوزن من الميزان' };
    }
    return null;
  };

  // ---- the three records ----------------------------------------------------------------------------

  function localClientId(s) {
    if (s.client_request_id) return String(s.client_request_id);
    const id = text(s.id);
    return id.indexOf('local:') === 0 ? id.slice(6) : id;
  }

  function numberOr0(v) {
    const n = Number(v);
    return Number.isFinite(n) ? n : 0;
  }

  App.buildIntake = function buildIntake(e, ctx) {
    const s = e.supplier;
    const local = s.local === true;
    return {
      client_request_id: ctx.id,
      supplier_id: local ? null : s.id,
      supplier_client_id: local ? localClientId(s) : null,
      shift_client_id: ctx.shift.client_request_id,
      store_id: numberOr0(ctx.shift.store_id),
      item_id: e.item.id,
      weight: e.weight,
      has_factor: e.hasFactor,
      factor: e.hasFactor ? e.factor : 0,
      unit_price: e.hasFactor ? 0 : e.rate,
      factor_price: App.effectiveFactorPrice(),
      price_source: App.isLocalPrice(e.item) ? 'local' : 'server',
      cash_paid: e.cash,
      lab: e.lab,
      receipt_no: ctx.receiptNo,
      received_at: ctx.at,
      // kept on the device: the receipt goes up only under the login of the user who saved it
      saved_by: App.currentUserId(),
    };
  };

  App.buildHistoryEntry = function buildHistoryEntry(e, ctx) {
    const s = e.supplier;
    return {
      client_request_id: ctx.id,
      receipt_no: ctx.receiptNo,
      received_at: ctx.at,
      user_id: App.currentUserId(),
      shift_client_id: ctx.shift.client_request_id,
      supplier_id: s.id,
      supplier_code: s.local === true ? App.LOCAL_SUPPLIER_CODE : text(s.code),
      supplier_name: text(s.name),
      item_id: e.item.id,
      item_name: text(e.item.name),
      has_factor: e.hasFactor,
      weight: e.weight,
      factor: e.hasFactor ? e.factor : null,
      rate: e.rate,
      amount: e.amount,
      cash_paid: e.cash,
    };
  };

  function companyName() {
    return S.companyLabel;
  }

  function userName() {
    const u = App.loadSession().user;
    if (!u || typeof u !== 'object') return '';
    return text(u.name || u.email || '');
  }

  App.buildReceipt = function buildReceipt(e, ctx) {
    const s = e.supplier;
    return {
      company: companyName(),
      user_name: userName(),
      receipt_no: ctx.receiptNo,
      received_at: ctx.at,
      supplier_name: text(s.name),
      supplier_code: s.local === true ? App.LOCAL_SUPPLIER_CODE : text(s.code),
      item_name: text(e.item.name),
      has_factor: e.hasFactor,
      weight: e.weight,
      factor: e.factor,
      rate: e.rate,
      formula: e.formula,
      amount: e.amount,
      cash_paid: e.cash,
      // balances in whole cents, as every stored sum: a settled account is exactly 0
      prev_balance: Fmt.round(e.prevBalance),
      new_balance: Fmt.sub(Fmt.add(e.prevBalance, e.amount), e.cash),
      lab: e.lab,
    };
  };

  /*
   * Keeps the receipt as the device's last one, for reprinting. The printer keeps it when one
   * is provided; without one the print module's own store of it does (receipt-print.js, which
   * owns its key and form), as the printer would. A refused write is no failure of the save.
   */
  App.keepLastReceipt = function keepLastReceipt(receipt) {
    const printer = App.capability('printer');
    if (printer) {
      printer.saveLast(receipt);
      return;
    }
    window.VoskReceivePrint.saveLast(receipt);
  };

  function journal() {
    return window.VoskReceiveJournal;
  }

  /*
   * Marks the receipt saved but not yet confirmed to the clerk (null: none). The mark is small
   * and a refused write of it is no failure: at worst a restart names one receipt less or more.
   */
  function markUnconfirmed(id) {
    try {
      if (id) window.localStorage.setItem(App.UNCONFIRMED_SAVE_KEY, String(id));
      else window.localStorage.removeItem(App.UNCONFIRMED_SAVE_KEY);
    } catch (e) { /* see above */ }
  }

  /* The receipt a page that ended had saved without the clerk closing its dialog (its id), or null; the mark goes. */
  App.takeUnconfirmedSave = function takeUnconfirmedSave() {
    let id = null;
    try {
      id = window.localStorage.getItem(App.UNCONFIRMED_SAVE_KEY);
    } catch (e) { /* none */ }
    if (id) markUnconfirmed(null);
    return id || null;
  };

  /*
   * The committing half of a save: number, durable record, outbox, history, last receipt. Waits only
   * for the durable record; from the outbox on, nothing waits. Gives {saved: false, error}
   * when nothing was queued, else {saved: true, receiptNo, receipt, historyError}. The screens
   * are not told here: the caller emits 'receipt-saved' once (see announcer).
   */
  App.commitReceipt = async function commitReceipt(typed, shift) {
    const apiStore = api(); // the client ids and the outbox (api-store.js)
    const localHistory = history();
    const receiptJournal = journal();
    // the receipt's own facts, as the builders take them: its shift, number, time and client id
    const ctx = { shift: shift };
    let intake;
    let historyRow;
    try {
      // the number shown is taken once the save is durable, not before
      ctx.receiptNo = localHistory.peekReceiptNo();
      ctx.at = new Date().toISOString();
      ctx.id = apiStore.makeClientId('local-');
      intake = App.buildIntake(typed, ctx);
      historyRow = App.buildHistoryEntry(typed, ctx);
      await receiptJournal.record({
        client_request_id: ctx.id, receipt_no: ctx.receiptNo, saved_at: ctx.at, intake: intake, history: historyRow, base: App.currentBase(),
      });
    } catch (err) {
      // perhaps saved after all: its number is never handed out again
      if (err && err.unknown === true && ctx.receiptNo) {
        try { localHistory.noteReceiptNo(ctx.receiptNo); } catch (again) { /* the journal holds it if it is there */ }
      }
      return { saved: false, error: err };
    }
    // before the outbox has it: a page that ends from now on until the clerk closes the dialog
    // names this receipt when it starts again
    markUnconfirmed(ctx.id);

    let queueError = null;
    try {
      apiStore.appendOutbox(intake);
    } catch (err) {
      queueError = err;
    }
    if (queueError) {
      // the durable record goes too, so that the receipt does not come back at the next start
      try {
        await receiptJournal.forget(ctx.id);
        markUnconfirmed(null);
        return { saved: false, error: queueError };
      } catch (again) {
        // it stays: the receipt is saved after all, and the next synchronisation or start queues it
        receiptJournal.markForReplay(ctx.id);
      }
    } else {
      receiptJournal.markPlaced(ctx.id);
    }
    try {
      localHistory.noteReceiptNo(ctx.receiptNo);
    } catch (err) { /* the journal and this run hold the number: it is not handed out again */ }

    // queued: from here on the receipt exists, whatever else fails
    const out = { saved: true, receiptNo: ctx.receiptNo, receipt: null, historyError: null, queueError: queueError };
    if (!queueError) {
      try {
        localHistory.add(historyRow);
      } catch (err) {
        out.historyError = err;
      }
    }
    try {
      out.receipt = App.buildReceipt(typed, ctx);
    } catch (err) {
      if (window.console) console.error(err);
    }
    if (out.receipt) {
      try {
        App.keepLastReceipt(out.receipt);
      } catch (err) { /* only the reprint of this receipt is lost */ }
    }
    return out;
  };

  /*
   * The screens that show saved receipts (today's log, the shift totals) are told once. The save
   * flow tells them once its dialog is on the screen, so that their redraws are not laid out
   * and painted before it: the clerk sees them only when the dialog closes.
   */
  function announcer(outcome) {
    let told = false;
    const tell = function () {
      if (told) return;
      told = true;
      safely(function () { App.emit('receipt-saved', { receiptNo: outcome.receiptNo, receipt: outcome.receipt }); });
    };
    tell.afterPaint = function () {
      const later = function () { setTimeout(tell, 0); };
      if (typeof window.requestAnimationFrame === 'function') window.requestAnimationFrame(later);
      else later();
    };
    return tell;
  }

  /* Opens a dialog of the saved receipt, tells the screens after it is drawn, and waits for it. */
  function showSaved(open, tell) {
    // the dialog hands the focus back to the search, where the next receipt starts
    safely(function () { App.holdSupplierSearchFocus(); });
    const shown = open();
    tell.afterPaint();
    return shown;
  }

  // ---- what the clerk is told ---------------------------------------------------------------------------

  App.NOT_SAVED_TITLE = 'لم يُحفظ الإيصال';
  App.SAVE_UNKNOWN_TITLE = 'لم يتأكد حفظ الإيصال';

  /* What helps, by what refused: a synchronisation frees local storage, but not the disk. */
  function advice(err) {
    if (err && err.restartNeeded === true) return 'لا يمكن الحفظ حتى تُغلق المحطة وتُشغَّل من جديد.';
    if (err && err.diskFull === true) {
      return 'أفرغ مساحة على قرص الجهاز (احذف أو انقل ملفات لا تلزم) ثم اضغط حفظ مرة أخرى؛ المزامنة لا تُفرغ القرص.';
    }
    if (err && err.name === 'JournalError') return 'اضغط حفظ مرة أخرى؛ إن تكرر ذلك فأغلق المحطة وشغّلها من جديد.';
    return 'زامن لرفع العمليات المعلّقة ثم اضغط حفظ مرة أخرى.';
  }

  function notSavedText(err) {
    const why = App.errorText(err) || App.STORAGE_FULL_TEXT;
    return why + '\n' +
      'لم يُحفظ هذا الإيصال ولم يأخذ رقماً في الطابور — البيانات ما زالت على الشاشة.\n' + advice(err);
  }

  function unknownText(err) {
    const why = App.errorText(err);
    return (why ? why + '\n' : '') +
      'انقطع تخزين الجهاز أثناء الحفظ، ولا يُعرف إن كان هذا الإيصال قد حُفظ؛ رقمه لن يُعطى لإيصال آخر.\n' +
      'أغلق المحطة وشغّلها من جديد، ثم راجع آخر استلامات اليوم: إن وجدته فلا تُدخله مرة أخرى.';
  }

  const PRINT_LINES = {
    silent: function (r) { return 'تمت الطباعة على ' + App.escHtml(r.printer); },
    dialog: function () { return 'فُتحت نافذة الطباعة'; },
    off: function () { return 'الطباعة عند الحفظ متوقفة من الإعدادات'; },
  };

  function summaryRows(outcome, receipt, printResult) {
    const rows = [['رقم الإيصال', '<span dir="ltr">' + App.escHtml(outcome.receiptNo) + '</span>']];
    if (receipt) {
      rows.push(['المورد', App.escHtml(receipt.supplier_name)]);
      rows.push(['الصنف', App.escHtml(receipt.item_name)]);
      rows.push(['الإجمالي', App.MONEY(receipt.amount) + ' ' + App.CURRENCY]);
    }
    const line = printResult && PRINT_LINES[printResult.mode];
    if (line) rows.push(['الطباعة', line(printResult)]);
    return App.rowsHtml('حُفظ على الجهاز ويُرفع مع المزامنة', rows);
  }

  function queueFailureNote(err) {
    return 'لم يدخل طابور الرفع الآن (' + (App.errorText(err) || App.STORAGE_FULL_TEXT) + ') — محفوظ في النسخة الآمنة على الجهاز ' +
      'ويدخل الطابور في المزامنة القادمة أو عند إعادة التشغيل. لا تُدخله مرة أخرى.';
  }

  function historyFailureNote(err) {
    return 'لم يُسجَّل في سجل الجهاز: الرصيد وآخر استلامات اليوم وإجمالي الوردية لا تشمله حتى المزامنة — ' +
      'لا تُدخله مرة أخرى. (' + (App.errorText(err) || App.STORAGE_FULL_TEXT) + ')';
  }

  function savedWithProblem(outcome, receipt, printResult, note) {
    return App.swalMsg({
      icon: 'warning',
      title: 'تم حفظ الإيصال ' + text(outcome.receiptNo) + ' — مع ملاحظة',
      html: summaryRows(outcome, receipt, printResult) + '<p class="rc-note">' + App.escHtml(note) + '</p>',
    });
  }

  // ---- the save -------------------------------------------------------------------------------------------

  function cleanUp(saved) {
    markUnconfirmed(null);
    safely(function () { App.setSaving(false); });
    safely(function () { if (S.currentSupplier) App.selectSupplier(S.currentSupplier); });
    S.lastSavedWeight = saved.weightSource === 'scale' ? saved.weight : null;
    safely(function () { App.resetEntry(); });
    safely(function () { App.showNextReceiptNo(); });
    safely(function () { App.holdSupplierSearchFocus(); });
    safely(function () {
      App.focusSupplierSearch().catch(function (err) { if (window.console) console.error(err); });
    });
    safely(function () { App.checkStorageUsage(); });
  }

  // ---- a durable write that does not come -----------------------------------------------------------------

  /*
   * The journal's write takes 5-60 ms, up to 0.3 s with every CPU busy and the disk syncing beside it
   * (tools/bench/save-durable-bench.js). A write not done after SAVE_WAITING_MS draws the button
   * waiting; one not done after SAVE_STALL_MS, over thirteen times the slowest measured, is a storage
   * process that has stopped answering. After its end the engine's next process answers within a
   * second or two; STORAGE_RECOVERY_MS later the clerk is told to start the terminal again.
   */
  App.SAVE_WAITING_MS = 100;
  App.SAVE_STALL_MS = 4000;
  App.STORAGE_RECOVERY_MS = 15000;
  App.SAVE_STALLED_TITLE = 'الحفظ لم يكتمل بعد';
  App.SAVE_STALLED_TEXT = 'تخزين الجهاز لا يستجيب، فلم يُحفظ الإيصال بعد. تُعاد تهيئة التخزين الآن — انتظر ولا تُدخل الإيصال ' +
    'مرة أخرى؛ تظهر هنا نتيجة الحفظ.';
  App.SAVE_STUCK_TEXT = 'لم يرجع تخزين الجهاز، ولم يتأكد حفظ الإيصال. أغلق المحطة وشغّلها من جديد، ثم راجع آخر استلامات ' +
    'اليوم قبل أن تُدخله مرة أخرى.';

  /*
   * Watches one save's durable write from the press; stop() once it has settled takes the waiting
   * button and the notice of a stalled write off the screen.
   */
  function watchWrite() {
    const w = { done: false, notice: null, timers: [] };
    const later = function (fn, ms) { w.timers.push(setTimeout(function () { if (!w.done) fn(); }, ms)); };
    const notice = function (open) {
      const shown = { open: true };
      w.notice = shown;
      Promise.resolve(open()).then(function () { shown.open = false; }, function () { shown.open = false; });
    };
    const stuck = function (why) {
      notice(function () {
        return App.swalMsg({ icon: 'warning', title: App.SAVE_STALLED_TITLE, text: (why ? why + '\n' : '') + App.SAVE_STUCK_TEXT });
      });
    };
    later(function () { showWaiting(true); }, App.SAVE_WAITING_MS);
    later(function () {
      notice(function () { return App.swalBusy(App.SAVE_STALLED_TITLE, App.SAVE_STALLED_TEXT); });
      App.endStorageProcess().then(function () {
        later(stuck, App.STORAGE_RECOVERY_MS);
      }, function (e) {
        if (!w.done) stuck(App.errorText(e));
      });
    }, App.SAVE_STALL_MS);
    w.stop = function () {
      w.done = true;
      w.timers.forEach(clearTimeout);
      showWaiting(false);
      if (w.notice && w.notice.open) App.closeDialog();
    };
    return w;
  }

  /* The save button. Gives the promise of the whole save, clean-up included. */
  App.saveReceipt = async function saveReceipt() {
    if (S.isSaving) return;
    const e = App.readEntryForSave();
    const refused = App.checkEntry(e);
    if (refused) {
      if (refused.shift) App.openShiftDialog();
      else if (!refused.busy) App.swalError(refused.title, refused.text);
      return;
    }
    // Held at once, drawn held after the durable write, or waiting once it is SAVE_WAITING_MS
    // late: a change on the screen now would make the page draw a frame while the write is under
    // way, and the write's answer would wait for that frame.
    S.isSaving = true;
    const watch = watchWrite();
    let outcome;
    try {
      outcome = await App.commitReceipt(e, openShift());
    } catch (err) {
      outcome = { saved: false, error: err };
    }
    watch.stop();
    showSaving();
    if (!outcome.saved) {
      App.setSaving(false);
      safely(function () { App.showNextReceiptNo(); });
      if (outcome.error && outcome.error.unknown === true) App.swalError(App.SAVE_UNKNOWN_TITLE, unknownText(outcome.error));
      else App.swalError(App.NOT_SAVED_TITLE, notSavedText(outcome.error));
      return;
    }

    const tell = announcer(outcome);
    try {
      let printResult = null;
      // without a printer a save ends here
      const printer = App.capability('printer');
      if (outcome.receipt && printer) printResult = await printer.printWithRetry(outcome.receipt);
      if (outcome.queueError) {
        await showSaved(function () {
          return savedWithProblem(outcome, outcome.receipt, printResult, queueFailureNote(outcome.queueError));
        }, tell);
      } else if (outcome.historyError) {
        await showSaved(function () {
          return savedWithProblem(outcome, outcome.receipt, printResult, historyFailureNote(outcome.historyError));
        }, tell);
      } else if (!printResult || printResult.mode !== 'failed') {
        await showSaved(function () {
          return App.swalSuccess('تم الحفظ', '', summaryRows(outcome, outcome.receipt, printResult));
        }, tell);
      }
    } catch (err) {
      if (window.console) console.error(err);
      try {
        await showSaved(function () {
          return savedWithProblem(outcome, outcome.receipt, null, App.errorText(err) || api().localStore.TEXT_UNKNOWN);
        }, tell);
      } catch (again) { /* nothing left to show it with */ }
    } finally {
      tell();
      cleanUp(e);
    }
  };

  App.initSave = function initSave() {
    App.on('started', function () { App.showNextReceiptNo(); });
    // the next number is the new day's first
    App.on('day-changed', function () { App.showNextReceiptNo(); });
    const b = el('btnSave');
    if (!b) return;
    b.addEventListener('click', function () {
      App.saveReceipt().catch(function (err) {
        if (window.console) console.error(err);
      });
    });
  };

  App.init('save', App.initSave);
})();
