/*
 * Page controller — the shift: the chip in the top bar, the shift pill of the context bar,
 * and the opening and closing dialogs.
 *
 * The stored record, its totals and the closing report belong to VoskReceiveShift; this
 * script only asks the clerk, hands the answers to it and redraws. Opening and closing write
 * the device's storage only, then start a silent synchronisation that the flow does not
 * wait for: the shift row stays queued when it fails. The chip shows a shift opened or
 * closed only once the step is durable (on disk, surviving a kill); a storage that refuses
 * a write makes the module undo the whole step and throw; the clerk is told in Arabic and
 * nothing is half stored.
 */
// owns: App.shiftChanging App.plainMoneyText App.sessionUserName App.currentShift App.renderShiftChip
// owns: App.openShiftDialog App.closeShiftDialog App.countedCashRefusal
(function () {
  'use strict';

  const App = window.VoskReceiveApp;
  const el = App.el;
  const Fmt = window.VoskReceiveFormat;
  const S = App.declareState('shift-ui', {
    // the opening dialog is asked for by the chip and by the save flow; only one may show
    shiftDialogOpen: false,
    // true from a confirmed opening or closing until it is stored (its durable write takes a
    // moment): the shift it changes is neither asked for again nor saved into meanwhile
    shiftChanging: false,
  });

  /* Whether an opening or a closing is being stored right now. */
  App.shiftChanging = function shiftChanging() {
    return S.shiftChanging;
  };

  const LAST_CASH_BOX_KEY = window.VoskReceiveShift.LAST_CASH_BOX_KEY;
  const LAST_STORE_KEY = window.VoskReceiveShift.LAST_STORE_KEY;

  function shiftModule() {
    return window.VoskReceiveShift;
  }

  function esc(v) {
    return App.escHtml(v);
  }

  /* Two decimals without grouping, for a field the clerk edits; a rounded -0 is written "0.00". */
  App.plainMoneyText = function plainMoneyText(n) {
    return Fmt.round(n).toFixed(2);
  };

  // The cash fields read Arabic-Indic digits, and "٫" or the comma as the decimal point; the
  // number at the start of the text is taken, at the cents of its decimal digits.
  const CASH_TEXT = { arabic: true, exponent: true };

  /*
   * Why the cash counted at closing cannot be taken, as the text to show, or null when it can: a
   * drawer holds a number of money as the reading takes the whole text, never below zero and at
   * most the money bound. Its field says so while it holds the text, and the confirm refuses it
   * in the same words.
   */
  App.countedCashRefusal = function countedCashRefusal(text) {
    const t = text === null || text === undefined ? '' : String(text).trim();
    if (t === '') return 'اكتب النقدية المعدودة';
    if (/^[-\u2212]/.test(t)) return 'النقدية المعدودة لا تكون بالسالب — اكتب ما في الدرج فعلاً (صفر أو أكثر)';
    const n = Fmt.readMoney(t, Object.assign({ whole: true }, CASH_TEXT));
    if (!Number.isFinite(n)) {
      return 'النقدية المعدودة «' + t + '» ليست رقماً صالحاً — اكتب الرقم بالأرقام وبدون حروف (مثال 1500 أو 12.5)';
    }
    if (n < 0) return 'النقدية المعدودة لا تكون بالسالب — اكتب ما في الدرج فعلاً (صفر أو أكثر)';
    if (n > Fmt.LIMITS.cash) return 'النقدية المعدودة أكبر من الحد المسموح ' + Fmt.money(Fmt.LIMITS.cash) + ' ' + App.CURRENCY;
    return null;
  };

  /* The counted field as its refusal says: the reason under it, marked invalid. */
  function showCountedRefusal() {
    const f = document.getElementById('shCounted');
    const box = document.getElementById('shCountedError');
    if (!f || !box) return;
    const why = App.countedCashRefusal(f.value);
    if (box.textContent !== (why || '')) box.textContent = why || '';
    box.hidden = !why;
    if (why) f.setAttribute('aria-invalid', 'true');
    else f.removeAttribute('aria-invalid');
  }

  // ---- who and which shift -----------------------------------------------------------------------

  function sessionUser() {
    const u = App.loadSession().user;
    return u && typeof u === 'object' ? u : {};
  }

  /* The user's name, else the e-mail, else the empty text. */
  App.sessionUserName = function sessionUserName() {
    const u = sessionUser();
    if (u.name !== undefined && u.name !== null && String(u.name) !== '') return String(u.name);
    if (u.email !== undefined && u.email !== null && String(u.email) !== '') return String(u.email);
    return '';
  };

  App.currentShift = function currentShift() {
    try {
      return shiftModule().current(App.currentUserId()) || null;
    } catch (e) {
      return null;
    }
  };

  // ---- chip and pill ------------------------------------------------------------------------------

  /*
   * The chip is drawn again at every synchronisation and save. Its text goes into the text node
   * it has, never a new one, changed or not: the engine drops the click of a press whose text node
   * was replaced before the release, so a tap on the chip as a synchronisation ended did nothing.
   */
  function setText(node, text) {
    const only = node.firstChild;
    if (only && only === node.lastChild && only.nodeType === window.Node.TEXT_NODE) {
      if (only.data !== text) only.data = text;
    } else if (node.textContent !== text) {
      node.textContent = text;
    }
  }

  App.renderShiftChip = function renderShiftChip() {
    const sh = App.currentShift();
    const chip = el('hdrUserShift');
    if (chip) {
      chip.classList.toggle('is-closed', !sh);
      setText(chip, (App.sessionUserName() || 'مستخدم') + ' · ' +
        (sh ? 'وردية مفتوحة ' + App.fmtTime(sh.opened_at) : 'لا توجد وردية'));
    }
    const pill = el('ctxShift');
    if (pill) {
      setText(pill, sh
        ? (sh.cash_box_name ? String(sh.cash_box_name) : 'بدون صندوق') + ' · ' + App.fmtTime(sh.opened_at)
        : 'مقفولة');
    }
  };

  // ---- shared pieces of the two dialogs -------------------------------------------------------------

  /*
   * A durable opening or closing under way: `shiftChanging` holds until it has ended, and its
   * outcome comes as {value} or {error}, never as a rejection.
   */
  function whileChanging(step) {
    S.shiftChanging = true;
    return Promise.resolve(step).then(function (value) { return { value: value }; }, function (error) { return { error: error }; })
      .then(function (outcome) {
        S.shiftChanging = false;
        return outcome;
      });
  }

  function startSilentSync() {
    try {
      App.runSync({ silent: true }).catch(function () { /* the row stays queued */ });
    } catch (e) { /* the row stays queued for the next synchronisation */ }
  }

  function optionsHtml(list, rememberedId) {
    const wanted = rememberedId === null || rememberedId === undefined ? null : String(rememberedId);
    const hit = wanted !== null && list.some(function (x) { return x && String(x.id) === wanted; });
    return list.map(function (x, i) {
      x = x || {};
      const selected = hit ? String(x.id) === wanted : i === 0;
      return '<option value="' + esc(x.id) + '"' + (selected ? ' selected' : '') + '>' + esc(x.name) + '</option>';
    }).join('');
  }

  function byId(list, id) {
    return (Array.isArray(list) ? list : []).find(function (x) { return x && String(x.id) === String(id); }) || null;
  }

  function fieldValue(id) {
    const f = document.getElementById(id);
    return f ? f.value : '';
  }

  function rememberChoice(key, id) {
    try {
      window.localStorage.setItem(key, String(id));
    } catch (e) { /* a convenience only: the next dialog preselects the first entry */ }
  }

  // ---- opening ------------------------------------------------------------------------------------

  App.openShiftDialog = async function openShiftDialog() {
    if (S.shiftDialogOpen) return null;
    if (!App.can('shift')) {
      App.swalError('فتح وردية', 'لا تملك صلاحية فتح وردية استلام — اطلبها من مدير النظام');
      return null;
    }
    const boxes = Array.isArray(S.cashBoxes) ? S.cashBoxes : [];
    const stores = Array.isArray(S.stores) ? S.stores : [];
    if (!boxes.length || !stores.length) {
      App.swalError('فتح وردية', 'لا توجد صناديق أو مخازن — اعمل مزامنة (↻) وهي متصلة بالإنترنت أول مرة');
      return null;
    }

    S.shiftDialogOpen = true;
    // The opening is stored from the dialog's confirm, the dialog staying up until it is durable;
    // what was started decides the outcome, also when another dialog took this one's place.
    let chosen = null;
    let storing = null;
    try {
      const html = '<div class="sh-form">' +
        '<label class="sh-label" for="shStore">المخزن (الاستلام يدخله)</label>' +
        '<select id="shStore" class="sh-select">' + optionsHtml(stores, App.readLocal(LAST_STORE_KEY) || '') + '</select>' +
        '<label class="sh-label" for="shBox">الصندوق (الصرف النقدي منه)</label>' +
        '<select id="shBox" class="sh-select">' + optionsHtml(boxes, App.readLocal(LAST_CASH_BOX_KEY) || '') + '</select>' +
        '<label class="sh-label" for="shOpening">نقدية البداية في الدرج</label>' +
        '<input id="shOpening" class="sh-input" type="text" inputmode="decimal" dir="ltr" value="0" autocomplete="off">' +
        '</div>';
      await window.Swal.fire({
        title: 'فتح وردية',
        html: html,
        showCancelButton: true,
        confirmButtonText: 'فتح الوردية',
        cancelButtonText: 'رجوع',
        reverseButtons: true,
        allowOutsideClick: false,
        focusConfirm: false,
        onOpen: App.confirmOnEnter,
        preConfirm: function () {
          const cash = Fmt.readMoney(fieldValue('shOpening'), CASH_TEXT);
          if (!Number.isFinite(cash) || cash < 0) {
            window.Swal.showValidationMessage('اكتب نقدية البداية (صفر أو أكثر)');
            return false;
          }
          // looked up in the lists in force now: a synchronisation may have replaced them
          const box = byId(S.cashBoxes, fieldValue('shBox'));
          const store = byId(S.stores, fieldValue('shStore'));
          if (!box || !store) return {};
          chosen = { box: box, store: store };
          storing = whileChanging(shiftModule().openDurably({
            user_id: App.currentUserId(),
            user_name: App.sessionUserName(),
            cash_box_id: box.id,
            cash_box_name: box.name,
            store_id: store.id,
            store_name: store.name,
            opening_cash: cash,
          }));
          return storing;
        },
      });
    } catch (e) { /* the dialog failed: an opening it started still decides */ }
    const outcome = storing ? await storing : null;
    S.shiftDialogOpen = false;
    if (!outcome) return null;
    if (outcome.error) {
      App.renderShiftChip();
      App.swalError('فتح وردية', App.errorText(outcome.error) || 'لم يتم فتح الوردية');
      return null;
    }
    const rec = outcome.value;

    // remembered only once the shift is stored: they name the last opening that happened
    rememberChoice(LAST_CASH_BOX_KEY, chosen.box.id);
    rememberChoice(LAST_STORE_KEY, chosen.store.id);

    App.renderShiftChip();
    App.emit('shift-opened', rec);
    startSilentSync();
    return rec;
  };

  // ---- closing ------------------------------------------------------------------------------------

  function closingHtml(sh, t) {
    const table = App.rowsHtml('', [
      ['الصندوق', esc(sh.cash_box_name ? sh.cash_box_name : '—')],
      ['الفتح', esc(App.fmtDateTime(sh.opened_at))],
      ['عدد العمليات', esc(Number(t.count) || 0)],
      ['إجمالي القيمة', App.MONEY(t.amount) + ' ' + App.CURRENCY],
      ['نقدية البداية', App.MONEY(sh.opening_cash)],
      ['صرف نقدي', App.MONEY(t.cash)],
      ['النقدية المتوقعة في الدرج', '<b>' + App.MONEY(t.expected) + '</b>'],
    ]);
    return table + '<div class="sh-form">' +
      '<label class="sh-label" for="shCounted">النقدية المعدودة فعلياً</label>' +
      '<input id="shCounted" class="sh-input" type="text" inputmode="decimal" dir="ltr" autocomplete="off" value="' +
      esc(App.plainMoneyText(t.expected)) + '" aria-describedby="shCountedError">' +
      '<div id="shCountedError" class="field-error sh-error" role="alert" hidden></div>' +
      '</div>';
  }

  function printFailureText(e) {
    if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
    return e === null || e === undefined ? '' : String(e);
  }

  App.closeShiftDialog = async function closeShiftDialog(sh) {
    const M = shiftModule();
    if (!sh || S.shiftChanging) return;
    const t = M.totals(sh);

    // stored from the dialog's confirm, as the opening is
    let storing = null;
    try {
      await window.Swal.fire({
        title: 'تقفيل الوردية',
        html: closingHtml(sh, t),
        showCancelButton: true,
        confirmButtonText: 'تقفيل وطباعة',
        cancelButtonText: 'رجوع',
        reverseButtons: true,
        allowOutsideClick: false,
        focusConfirm: false,
        onOpen: function (popup) {
          App.confirmOnEnter(popup);
          const f = document.getElementById('shCounted');
          if (f) f.addEventListener('input', showCountedRefusal);
          showCountedRefusal();
        },
        preConfirm: function () {
          const why = App.countedCashRefusal(fieldValue('shCounted'));
          showCountedRefusal();
          if (why) {
            const f = document.getElementById('shCounted');
            if (f) f.focus();
            return false;
          }
          const n = Fmt.readMoney(fieldValue('shCounted'), CASH_TEXT);
          storing = whileChanging(M.closeDurably(n));
          return storing;
        },
      });
    } catch (e) { /* the dialog failed: a closing it started still decides */ }
    if (!storing) return;
    const outcome = await storing;
    if (outcome.error) {
      App.renderShiftChip();
      App.swalError('تقفيل الوردية', App.errorText(outcome.error) || 'لم يتم تقفيل الوردية');
      return;
    }
    const last = outcome.value;
    App.renderShiftChip();
    // no stored shift any more (closed meanwhile): the chip now says so, there is no report
    if (!last) return;
    App.emit('shift-closed', last);
    startSilentSync();

    // the report goes to the printer; without one there is nothing to print it on
    const printer = App.capability('printer');
    if (!printer) return;
    let printing;
    try {
      printing = Promise.resolve(printer.printShiftReport(last));
    } catch (e) {
      printing = Promise.reject(e);
    }
    try {
      await printing;
    } catch (e) {
      App.swalError('فشلت طباعة التقفيل', printFailureText(e));
    }
  };

  // ---- wiring ---------------------------------------------------------------------------------

  App.init('shift-ui', function initShiftUi() {
    const redraw = function () { App.renderShiftChip(); };
    App.on('shell-shown', redraw);
    App.on('receipt-saved', redraw);
    App.on('synced', redraw);
    const chip = el('hdrUserShift');
    if (chip) {
      chip.addEventListener('click', function () {
        const sh = App.currentShift();
        if (sh) App.closeShiftDialog(sh);
        else App.openShiftDialog();
      });
    }
  });
})();
