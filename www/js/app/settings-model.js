/*
 * Page controller — what the settings page decides, free of the markup: reading typed
 * numbers, the prices tab's rows and the record it stores, the pending-data summary and the
 * questions and outcomes of logout. The settings screens draw and act on these answers;
 * nothing here touches the markup, the storage or the server.
 */
// owns: App.settingsModel
(function () {
  'use strict';

  const App = window.VoskReceiveApp;
  const M = {};
  App.settingsModel = M;

  // ---- typed numbers ------------------------------------------------------------------------

  const TYPED_NUMBER = { arabic: true, whole: true };

  /*
   * A number the clerk typed in a settings field: Arabic-Indic digits (both ranges) count as
   * digits, the Arabic decimal separator and the comma as the decimal point. The whole text,
   * white space at both ends aside, must be one decimal number; anything else (a second
   * point, a thousands separator, letters after the digits) gives NaN, so that "1,250.00" or
   * "12kg" is refused instead of being stored as some other number. The empty text gives "".
   */
  M.readTypedNumber = function readTypedNumber(raw) {
    const text = raw === null || raw === undefined ? '' : String(raw);
    if (text.trim() === '') return '';
    return window.VoskReceiveFormat.readNumber(text, TYPED_NUMBER);
  };

  /* A price field: "" for blank, the price rounded to four decimals when above zero, else null. */
  M.readPriceInput = function readPriceInput(raw) {
    const n = M.readTypedNumber(raw);
    if (n === '') return '';
    if (!Number.isFinite(n)) return null;
    const rounded = Math.round(n * 10000) / 10000;
    return rounded > 0 ? rounded : null;
  };

  const priceFmt = new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 4 });

  M.fmtPrice = function fmtPrice(n) {
    const v = Number(n);
    const s = priceFmt.format(Number.isFinite(v) ? v : 0);
    return s === '-0.00' ? '0.00' : s;
  };

  /* The shortest text that reads back as the same number; "" for none. */
  M.plainNumberText = function plainNumberText(n) {
    if (n === null || n === undefined || n === '') return '';
    const v = Number(n);
    return Number.isFinite(v) ? String(v) : '';
  };

  // ---- the prices tab -----------------------------------------------------------------------

  M.PRICE_TEXTS = Object.freeze({
    invalidTitle: 'سعر غير صالح',
    invalidFactor: 'سعر المعامل لازم يكون رقم أكبر من صفر',
    invalidRow: 'السعر لازم يكون رقم أكبر من صفر — أو سيب الخانة فاضية لسعر السيرفر',
    tooHighTitle: 'السعر أكبر من المسموح',
    tooHigh: 'أقصى سعر ' + window.VoskReceiveFormat.money(window.VoskReceiveFormat.LIMITS.price),
    allFactor: 'كل الأصناف بمعامل — سعرها من سعر المعامل فوق',
    noItems: 'لا توجد أصناف — اعمل مزامنة أولاً',
    savedTitle: 'تم الحفظ',
    savedText: 'الأسعار المحلية اتحفظت على الجهاز — هتتلغي مع أول مزامنة ناجحة',
    resetTitle: 'تم',
    resetText: 'رجعت كل الأسعار لأسعار السيرفر',
    noAbilityTitle: 'لا تملك صلاحية الأسعار',
    noAbilityText: 'صلاحية تعديل الأسعار على هذا الجهاز لم تعد لك — لم يتغير شيء من الأسعار المحفوظة',
    notStoredTitle: 'لم تُحفظ الأسعار',
  });

  /*
   * What the prices tab shows, from the valid view of the device prices, the catalog's items
   * and the server factor price: the factor fields and one row per item priced by the
   * kilogram, in catalog order; `emptyText` instead of rows when there are none.
   */
  M.pricesTabView = function pricesTabView(view, items, factorKnown, factorPrice) {
    const v = view || { factor_price: null, items: {} };
    const stored = v.items && typeof v.items === 'object' ? v.items : {};
    const list = Array.isArray(items) ? items : [];
    const rows = [];
    list.forEach(function (it) {
      if (!it || it.hasFactor) return;
      const key = String(it.id);
      const own = Object.prototype.hasOwnProperty.call(stored, key) ? stored[key] : null;
      const ownNum = own === null || own === undefined ? NaN : Number(own);
      const local = Number.isFinite(ownNum);
      rows.push({
        no: rows.length + 1,
        id: key,
        name: it.name === null || it.name === undefined ? '' : String(it.name),
        serverText: M.fmtPrice(it.unitPrice),
        value: local ? M.plainNumberText(ownNum) : '',
        placeholder: M.plainNumberText(Number.isFinite(Number(it.unitPrice)) ? Number(it.unitPrice) : 0),
        local: local,
      });
    });
    let emptyText = null;
    if (!rows.length) emptyText = list.length ? M.PRICE_TEXTS.allFactor : M.PRICE_TEXTS.noItems;
    return {
      factorValue: M.plainNumberText(v.factor_price),
      factorPlaceholder: factorKnown ? M.plainNumberText(factorPrice) || '0' : '—',
      serverFactorText: factorKnown ? M.fmtPrice(factorPrice) : '—',
      rows: rows,
      emptyText: emptyText,
    };
  };

  /*
   * The record a save stores, from the factor field's text and the row fields' texts in
   * table order ([{id, raw}]). Either {ok: true, record} or {ok: false, field, title, text}
   * where field is "factor" or the index of the first invalid row: nothing is to be stored.
   */
  M.collectPriceRecord = function collectPriceRecord(factorRaw, rows) {
    const T = M.PRICE_TEXTS;
    const max = window.VoskReceiveFormat.LIMITS.price;
    const factor = M.readPriceInput(factorRaw);
    if (factor === null) return { ok: false, field: 'factor', title: T.invalidTitle, text: T.invalidFactor };
    if (factor !== '' && factor > max) return { ok: false, field: 'factor', title: T.tooHighTitle, text: 'سعر المعامل: ' + T.tooHigh };
    const record = { factor_price: factor === '' ? null : factor, items: {} };
    const list = Array.isArray(rows) ? rows : [];
    for (let i = 0; i < list.length; i++) {
      const r = list[i] || {};
      const p = M.readPriceInput(r.raw);
      if (p === null) return { ok: false, field: i, title: T.invalidTitle, text: T.invalidRow };
      if (p !== '' && p > max) return { ok: false, field: i, title: T.tooHighTitle, text: T.tooHigh };
      if (p !== '') record.items[String(r.id)] = p;
    }
    return { ok: true, record: record };
  };

  /* The stored view without one item's device price; the factor price and the other rows stay. */
  M.withoutItem = function withoutItem(view, itemId) {
    const v = view || {};
    const items = Object.assign({}, v.items && typeof v.items === 'object' ? v.items : {});
    delete items[String(itemId)];
    return { factor_price: v.factor_price === undefined ? null : v.factor_price, items: items };
  };

  // ---- data the server has not received -----------------------------------------------------

  M.REJECTED_SHOWN = 50;

  function text(v) {
    return v === null || v === undefined ? '' : String(v);
  }

  /*
   * The pending block's content from the stored lists: the counts, the new suppliers that
   * carry an error, and the first rejected rows by their receipt number (else their request
   * id) with the server's message. All texts are as stored: the screen sets them as text.
   */
  M.pendingSummary = function pendingSummary(outbox, newSuppliers, rejected) {
    const sup = Array.isArray(newSuppliers) ? newSuppliers : [];
    const rej = Array.isArray(rejected) ? rejected : [];
    return {
      queued: Array.isArray(outbox) ? outbox.length : 0,
      newSuppliers: sup.length,
      supplierErrors: sup.filter(function (s) { return s && s.error; }).map(function (s) {
        return { name: text(s.name), error: text(s.error) };
      }),
      rejected: rej.length,
      rejectedLines: rej.slice(0, M.REJECTED_SHOWN).map(function (r) {
        r = r || {};
        const ref = r.receipt_no ? r.receipt_no : r.client_request_id;
        return { ref: text(ref), message: text(r.reject_message) };
      }),
    };
  };

  /* What logout counts as not yet uploaded: queued receipts, new suppliers and shift rows. */
  M.pendingLogoutCountOf = function pendingLogoutCountOf(outbox, newSuppliers, shiftOutbox) {
    const n = function (l) { return Array.isArray(l) ? l.length : 0; };
    return n(outbox) + n(newSuppliers) + n(shiftOutbox);
  };

  // ---- logout -------------------------------------------------------------------------------

  /* The question logout asks, as dialog options, by the pending count. */
  M.logoutQuestion = function logoutQuestion(count) {
    if (count > 0) {
      return {
        icon: 'warning',
        title: 'تسجيل الخروج',
        text: 'يوجد ' + count + ' عنصر لم يُرفع بعد (عمليات / موردين / ورديات). ماذا تريد؟',
        showCancelButton: true,
        confirmButtonText: 'زامن ثم اخرج',
        cancelButtonText: 'اخرج بدون مزامنة',
        reverseButtons: true,
        allowOutsideClick: false,
        allowEscapeKey: true,
      };
    }
    return {
      icon: 'question',
      title: 'تسجيل الخروج',
      text: 'تسجيل الخروج من هذا الحساب؟ البيانات تبقى محفوظة على الجهاز.',
      showCancelButton: true,
      confirmButtonText: 'تسجيل الخروج',
      cancelButtonText: 'إلغاء',
      reverseButtons: true,
      allowOutsideClick: false,
    };
  };

  /*
   * What the answer to the question means: "sync-then-logout", "logout" or "stay". With
   * pending data the cancel button (and only it) logs out without synchronising; Escape, a
   * dialog replaced by another and anything else keep the clerk logged in.
   */
  M.logoutChoice = function logoutChoice(count, result) {
    const r = result && typeof result === 'object' ? result : {};
    const confirmed = r.isConfirmed === true || (r.value !== undefined && !r.dismiss);
    if (count > 0) {
      if (confirmed) return 'sync-then-logout';
      if (r.dismiss === 'cancel') return 'logout';
      return 'stay';
    }
    return confirmed ? 'logout' : 'stay';
  };

  /* After the synchronisation of "زامن ثم اخرج": log out, or stay with the reason to show. */
  M.afterLogoutSync = function afterLogoutSync(syncOk, countAfter) {
    if (!syncOk) return { logout: false, title: 'لم يتم الخروج', text: 'فشلت المزامنة — لم يتم تسجيل الخروج' };
    if (countAfter > 0) {
      return {
        logout: false,
        title: 'لم يتم الخروج',
        text: 'المزامنة لم ترفع كل البيانات — راجع «بيانات لم تُرفع» ثم أعد المحاولة',
      };
    }
    return { logout: true };
  };
})();
