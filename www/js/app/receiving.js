/*
 * Page controller — the receiving screen: item buttons, the entry (weight, factor, the rate
 * taken from the item, cash), the number pad with its steps and presets, the lab sample
 * fields and the live calculation.
 *
 * Nothing here talks to the server or writes storage: the screen works on the catalog in
 * memory and on whatever the scale client puts into the weight. The amount of a delivery is
 * worked out in one place (`priceEntry`) and rounded there once to whole cents; the screen,
 * the saved receipt, the history and so the shift totals and balances all use that value,
 * so they never differ by a cent.
 *
 * The screen owns the current item, the entry's texts, the field the pad edits and where the
 * weight came from; it follows the catalog, the abilities and the prices through their events.
 */
// owns: App.readNumber App.readCash App.readsWhole App.cashRefusal App.weightFormulaText App.fixed
// owns: App.plainNumberText App.roundMoney App.priceEntry App.renderItems App.chooseItem App.focusItems
// owns: App.syncRateFromItem App.setActive App.updateDisplays App.recalc App.scaleConnected App.weightLocked
// owns: App.setWeightSource App.setWeightFromScale App.clearScaleWeight App.entryBound App.pad
// owns: App.WEIGHT_DECIMALS App.WEIGHT_DECIMALS_REFUSAL App.beyondWeightDecimals App.FACTOR_PRESETS App.setFactorPreset App.stepFactor App.addWeight App.resetEntry App.initReceiving
(function () {
  'use strict';

  const App = window.VoskReceiveApp;
  const el = App.el;
  const Fmt = window.VoskReceiveFormat;
  const S = App.declareState('receiving', {
    currentItem: null,
    activeField: 'weight',
    values: { weight: '0', factor: '0', rate: '0' },
    weightSource: 'manual',
  });

  // ---- reading and writing numbers ----------------------------------------------------------

  // Sign, digits with at most one point, an optional exponent. Nothing else: no comma, no
  // other digit set, so "1,500" reads as 1 and "١٢" as 0.
  const ENTRY_NUMBER = { exponent: true };
  const ENTRY_WHOLE = { exponent: true, whole: true };

  /* The entry texts' reading: the leading decimal number of the text, 0 when there is none. */
  App.readNumber = function readNumber(text) {
    const n = Fmt.readNumber(text, ENTRY_NUMBER);
    return Number.isNaN(n) ? 0 : n;
  };

  /*
   * The cash text's reading as money: at the cents of the decimal digits typed, halves up, so
   * "1.005" pays 1.01 as "6.505" pays 6.51 (read as a binary number and then rounded, 1.005
   * would be 1.00499… and pay 1.00); 0 when the text holds no finite number.
   */
  App.readCash = function readCash(text) {
    const n = Fmt.readMoney(text, ENTRY_NUMBER);
    return Number.isFinite(n) ? n : 0;
  };

  /*
   * Whether the reading takes the whole text as one finite number (white space around it
   * aside). A text it takes only in part ("1,500" read as 1, "12kg") or a number too large
   * to hold would be saved as a different value than the clerk typed.
   */
  App.readsWhole = function readsWhole(text) {
    return Number.isFinite(Fmt.readNumber(text, ENTRY_WHOLE));
  };

  /*
   * Why the cash text cannot be paid out, as {title, text}, or null when it can: cash paid is a
   * number as the reading takes it whole (an empty text pays nothing), never below zero and at
   * most the money bound of the cash field. The field says so while it holds the text, and the
   * save refuses it in the same words.
   */
  App.cashRefusal = function cashRefusal(text) {
    const t = text === null || text === undefined ? '' : String(text).trim();
    if (t === '') return null;
    if (/^[-\u2212]/.test(t)) {
      return { title: 'الصرف النقدي', text: 'الصرف النقدي لا يكون بالسالب — اكتب المبلغ المصروف للمورد (صفر أو أكثر)' };
    }
    if (!App.readsWhole(t)) {
      return {
        title: 'رقم غير صالح',
        text: 'الصرف النقدي «' + t + '» ليس رقماً صالحاً — اكتب الرقم بالأرقام الإنجليزية وبدون فواصل أو حروف (مثال 1500 أو 12.5)',
      };
    }
    if (App.readCash(t) > Fmt.LIMITS.cash) {
      return { title: 'الصرف النقدي', text: 'الصرف النقدي أكبر من الحد المسموح ' + Fmt.money(Fmt.LIMITS.cash) + ' ' + App.CURRENCY };
    }
    return null;
  };

  /*
   * The weight as the formula writes it: with the decimals it holds, at least two and at most the
   * three a weight has (12.345 → "12.345", 12.5 → "12.50"), so the formula's factors multiply to
   * the amount worked out from it.
   */
  App.weightFormulaText = function weightFormulaText(w) {
    const n = Number(w);
    return App.fixed(n, Number(n.toFixed(2)) === n ? 2 : 3);
  };

  /* Fixed-point text with d decimals, without grouping, of the exact binary value (17.345 → "17.34"). */
  App.fixed = function fixed(n, d) {
    return Number(n).toFixed(d);
  };

  /* The shortest text that reads back as the same number: 12.5 → "12.5", 0 → "0". */
  App.plainNumberText = function plainNumberText(n) {
    const v = Number(n);
    if (Number.isNaN(v) || v === 0) return '0';
    return String(v);
  };

  /*
   * Money to whole cents: ×100, halves up, ÷100, on the 64-bit value as it is held — exactly
   * as the server rounds the same row, so the balance shown after a save does not move by a cent
   * at the next synchronisation (0.49 × 17.5 is held as 8.57499… and gives 8.57 on both sides).
   */
  App.roundMoney = Fmt.round;

  /*
   * The entry as priced now: the three readings, the formula line and the amount, rounded
   * once. recalc shows it and the save flow stores it.
   */
  App.priceEntry = function priceEntry() {
    const item = S.currentItem;
    const w = App.readNumber(S.values.weight);
    const f = App.readNumber(S.values.factor);
    const r = App.readNumber(S.values.rate);
    if (!item) return { item: null, weight: w, factor: f, rate: r, hasFactor: false, formula: '—', amount: 0 };
    const hasFactor = !!item.hasFactor;
    let total;
    let formula;
    if (hasFactor) {
      total = w * f * r;
      formula = App.weightFormulaText(w) + ' × ' + App.fixed(f, 1) + ' × ' + App.fixed(r, 2);
    } else {
      total = w * r;
      formula = App.weightFormulaText(w) + ' × ' + App.fixed(r, 2) + ' ' + App.CURRENCY + '/كجم';
    }
    return { item: item, weight: w, factor: f, rate: r, hasFactor: hasFactor, formula: formula, amount: App.roundMoney(total) };
  };

  /* The unit the rate is in: per factor unit or per kilogram. */
  function rateUnitText(hasFactor) {
    return App.CURRENCY + (hasFactor ? ' / معامل' : ' / كجم');
  }

  // A text left as it is is not drawn again: one key then repaints only what it changed.
  function setText(id, text) {
    const e = el(id);
    if (e && e.textContent !== String(text)) e.textContent = text;
  }

  function cashText() {
    const c = el('cashInput');
    return c ? c.value : '0';
  }

  /* The cash field as the refusal says: its message under it, marked invalid. Gives whether it is refused. */
  function showCashRefusal(why) {
    const c = el('cashInput');
    const box = el('cashError');
    const text = why ? why.text : '';
    if (box) {
      if (box.textContent !== text) box.textContent = text;
      if (box.hidden !== !why) box.hidden = !why;
    }
    if (c) {
      if (why && c.getAttribute('aria-invalid') !== 'true') c.setAttribute('aria-invalid', 'true');
      else if (!why && c.hasAttribute('aria-invalid')) c.removeAttribute('aria-invalid');
    }
    return !!why;
  }

  // ---- items ------------------------------------------------------------------------------------

  /* The item's button on the screen, or null. */
  function itemButton(item) {
    const box = el('itemButtons');
    const i = item ? S.items.indexOf(item) : -1;
    return box && i >= 0 ? box.querySelector('button[data-idx="' + i + '"]') : null;
  }

  /*
   * Rebuilds the buttons. A button that had the focus (the clerk went through them with Tab, or
   * chose one with Enter) gives it to its successor of the same place, so the focus does not
   * fall out to the document and the next Tab goes on from here.
   */
  App.renderItems = function renderItems() {
    const box = el('itemButtons');
    if (!box) return;
    const focused = document.activeElement;
    const hadFocus = !!focused && box.contains(focused) && focused.hasAttribute('data-idx') ? focused.getAttribute('data-idx') : null;
    box.textContent = '';
    if (!S.items.length) {
      const empty = document.createElement('div');
      empty.className = 'items-empty';
      empty.textContent = 'لا توجد أصناف — اعمل مزامنة (↻) أو وسّم الأصناف بـ «محطة مشتريات»';
      box.appendChild(empty);
      return;
    }
    const current = S.currentItem;
    const frag = document.createDocumentFragment();
    S.items.forEach(function (item, i) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'item-btn';
      b.dataset.idx = String(i);
      if (current && item.id === current.id) b.classList.add('active');
      const name = document.createElement('span');
      name.className = 'item-name';
      name.textContent = item.name;
      const sub = document.createElement('span');
      sub.className = 'item-sub';
      sub.textContent = (item.hasFactor ? 'له معامل · وزن×معامل×سعر' : 'بدون معامل · وزن×سعر') +
        (App.isLocalPrice(item) ? ' · سعر محلي' : '');
      b.appendChild(name);
      b.appendChild(sub);
      frag.appendChild(b);
    });
    box.appendChild(frag);
    if (hadFocus !== null) {
      const again = box.querySelector('button[data-idx="' + hadFocus + '"]') || box.querySelector('button[data-idx]');
      if (again) again.focus({ preventScroll: true });
    }
  };

  /* After a catalog refill: the same item (by id) when it is still there, else the first one. */
  function followCatalog() {
    const id = S.currentItem ? S.currentItem.id : null;
    let item = null;
    if (id !== null && id !== undefined) {
      item = S.items.find(function (x) { return Number(x.id) === Number(id); }) || null;
    }
    S.currentItem = item || S.items[0] || null;
    App.renderItems();
    App.syncRateFromItem();
    App.recalc();
  }

  /* Device prices may have started or stopped counting: labels, buttons, rate and amount follow. */
  function followPrices() {
    App.updateFactorPriceLabel();
    App.renderItems();
    App.syncRateFromItem();
    App.recalc();
  }

  /*
   * Makes the item the current one. The chosen button has the focus afterwards, by a click (the
   * engine does not focus a button it is clicked on) as by Enter: the clerk's next Tab goes on
   * to the weight.
   */
  App.chooseItem = function chooseItem(item) {
    if (!item) return;
    S.currentItem = item;
    App.syncRateFromItem();
    App.renderItems();
    App.setActive('weight');
    App.recalc();
    const b = itemButton(item);
    if (b && document.activeElement !== b) b.focus({ preventScroll: true });
  };

  /*
   * Where the clerk goes once the supplier is chosen: the current item's button, else the first
   * one. Gives whether a button took the focus.
   */
  App.focusItems = function focusItems() {
    const box = el('itemButtons');
    const b = itemButton(S.currentItem) || (box ? box.querySelector('button[data-idx]') : null);
    if (!b) return false;
    b.focus({ preventScroll: true });
    // a long catalog scrolls inside its card: the button comes into view there
    if (typeof b.scrollIntoView === 'function') b.scrollIntoView({ block: 'nearest' });
    return document.activeElement === b;
  };

  // The factor slot's buttons are made unpressable with it: the slot is only deaf to the
  // pointer, and a key press (Tab, then Enter) would still change the kept factor text. The
  // slot says it is inactive, as its faded look does.
  function setFactorSlotEnabled(on) {
    const slot = el('slot-factor');
    if (!slot) return;
    slot.classList.toggle('disabled', !on);
    if (on) slot.removeAttribute('aria-disabled');
    else slot.setAttribute('aria-disabled', 'true');
    slot.querySelectorAll('button').forEach(function (b) { b.disabled = !on; });
  }

  App.syncRateFromItem = function syncRateFromItem() {
    const item = S.currentItem;
    if (!item) {
      S.values.rate = '0';
      setFactorSlotEnabled(false);
      setText('pricingModeTag', '—');
      if (S.activeField === 'factor') App.setActive('weight');
      setText('display-rate', '0.00');
      return;
    }
    const local = App.isLocalPrice(item);
    S.values.rate = App.plainNumberText(App.effectiveItemPrice(item));
    if (item.hasFactor) {
      setFactorSlotEnabled(true);
      setText('rateLabel', local ? 'سعر المعامل (سعر محلي من إعدادات الجهاز)' : 'سعر المعامل (من الإعدادات)');
      setText('rateUnit', rateUnitText(true));
      setText('pricingModeTag', 'له معامل · وزن×معامل×سعر');
    } else {
      setFactorSlotEnabled(false);
      setText('rateLabel', local ? 'سعر الوحدة (سعر محلي من إعدادات الجهاز)' : 'سعر الوحدة (مزامَن من الصنف)');
      setText('rateUnit', rateUnitText(false));
      setText('pricingModeTag', 'بدون معامل · وزن×سعر');
      if (S.activeField === 'factor') App.setActive('weight');
    }
    setText('display-rate', App.fixed(App.readNumber(S.values.rate), 2));
    App.updateFactorPriceLabel();
  };

  // ---- the entry ----------------------------------------------------------------------------------

  const FIELD_NAMES = { weight: 'الوزن', factor: 'المعامل' };

  App.setActive = function setActive(field) {
    if (field !== 'weight' && field !== 'factor') return;
    if (field === 'factor' && !(S.currentItem && S.currentItem.hasFactor)) return;
    S.activeField = field;
    ['weight', 'factor', 'rate'].forEach(function (f) {
      const slot = el('slot-' + f);
      if (slot) slot.classList.toggle('active', f === field);
    });
    setText('activeFieldName', FIELD_NAMES[field]);
  };

  App.updateDisplays = function updateDisplays() {
    setText('display-weight', S.values.weight);
    setText('display-factor', S.values.factor);
    setText('display-rate', App.fixed(App.readNumber(S.values.rate), 2));
  };

  App.recalc = function recalc() {
    const p = App.priceEntry();
    setText('formulaText', p.formula);
    setText('grandTotal', App.MONEY(p.amount));
    setText('addDelivery', '+' + App.MONEY(p.amount));
    // read even while the cash section is hidden: it then holds "0"
    const text = cashText();
    const refused = showCashRefusal(App.cashRefusal(text));
    const prev = Number(S.prevBalance) || 0;
    // the balance the receipt will store: money adds in whole cents; a cash text the save
    // refuses gives no balance at all rather than one that would not be stored
    setText('newBal', refused ? '—' : App.MONEY(Fmt.sub(Fmt.add(prev, p.amount), App.readCash(text))));
    setText('prevBal', App.MONEY(prev));
    setText('ctxBal', App.MONEY(prev));
    App.updateDisplays();
  };

  // ---- weight source and lock ----------------------------------------------------------------------

  /* Whether the page holds the scale for connected; false while no scale is provided. */
  App.scaleConnected = function scaleConnected() {
    const sc = App.capability('scale');
    if (!sc) return false;
    try {
      return sc.isConnected() === true;
    } catch (e) {
      return false;
    }
  };

  App.weightLocked = function weightLocked() {
    return App.scaleConnected() && !App.can('manual_weight');
  };

  App.setWeightSource = function setWeightSource(src) {
    S.weightSource = src === 'scale' ? 'scale' : 'manual';
    let tag = '';
    if (App.scaleConnected()) tag = S.weightSource === 'scale' ? 'من الميزان' : 'يدوي';
    setText('weightSourceTag', tag);
  };

  /* A reading of the scale becomes the weight: the scale decides which readings count. */
  App.setWeightFromScale = function setWeightFromScale(text) {
    S.values.weight = String(text);
    padWrote.weight = null;
    App.setWeightSource('scale');
    App.recalc();
  };

  /* The scale's weight goes when the scale no longer stands behind it; a typed weight stays. */
  App.clearScaleWeight = function clearScaleWeight() {
    if (S.weightSource !== 'scale' || S.values.weight === '0') return;
    S.values.weight = '0';
    App.recalc();
  };

  function refuseLockedWeight() {
    App.swalError('الوزن من الميزان فقط', 'لا تملك صلاحية إدخال الوزن يدوياً');
  }

  // ---- pad, steps and presets -------------------------------------------------------------------

  const PAD_KEYS = /^[0-9.C]$/;

  /* The largest weight and factor typed (the same bounds the save holds them to). */
  App.entryBound = function entryBound(field) {
    const L = Fmt.LIMITS;
    return field === 'factor'
      ? { max: L.factor, title: 'المعامل أكبر من المسموح', text: 'أقصى معامل ' + App.fmtQty(L.factor) }
      : { max: L.weight, title: 'الوزن أكبر من المسموح', text: 'أقصى وزن ' + App.fmtQty(L.weight) + ' كجم' };
  };

  /* A value beyond its field's bound is refused where it is typed, with the bound named. */
  function refusedBeyond(field, value) {
    const b = App.entryBound(field);
    if (!(value > b.max)) return false;
    App.swalError(b.title, b.text);
    return true;
  }

  /*
   * A weight is kept to the gram: three decimals at most. The pad refuses a fourth digit after
   * the point as it refuses a weight beyond its bound, and the save refuses a weight of more
   * decimals from anywhere (a scale reading included).
   */
  App.WEIGHT_DECIMALS = 3;
  App.WEIGHT_DECIMALS_REFUSAL = Object.freeze({
    title: 'الوزن حتى ثلاثة أرقام عشرية',
    text: 'الوزن يُكتب بالكيلوجرام حتى الجرام: ثلاثة أرقام بعد العلامة العشرية على الأكثر (مثال 12.345)',
  });

  /* Whether the weight read holds more decimals than a weight has. */
  App.beyondWeightDecimals = function beyondWeightDecimals(w) {
    const n = Number(w);
    return Number.isFinite(n) && Number(n.toFixed(App.WEIGHT_DECIMALS)) !== n;
  };

  // The text the pad last wrote in each field: a "0.00" the pad typed is the clerk's, and the
  // next digit goes after it; one left by a step or a reset is replaced by the first digit.
  const padWrote = { weight: null, factor: null };

  App.pad = function pad(key) {
    const k = String(key);
    if (!PAD_KEYS.test(k)) return;
    const field = S.activeField;
    if (field !== 'weight' && field !== 'factor') return;
    if (field === 'weight') {
      if (App.weightLocked()) {
        refuseLockedWeight();
        return;
      }
      App.setWeightSource('manual');
    }
    if (k === 'C') {
      S.values[field] = '0';
      App.recalc();
      return;
    }
    let t = S.values[field];
    if (t === '0' || (t === '0.00' && padWrote[field] !== t)) t = '';
    if (k === '.' && t.indexOf('.') >= 0) return;
    // a point typed first stands after a zero: ".5" is written "0.5"
    if (k === '.' && t === '') t = '0';
    const dot = t.indexOf('.');
    if (field === 'weight' && k !== '.' && dot >= 0 && t.length - dot - 1 >= App.WEIGHT_DECIMALS) {
      App.swalError(App.WEIGHT_DECIMALS_REFUSAL.title, App.WEIGHT_DECIMALS_REFUSAL.text);
      return;
    }
    if (refusedBeyond(field, App.readNumber(t + k))) return;
    S.values[field] = t + k;
    padWrote[field] = S.values[field];
    App.recalc();
  };

  App.FACTOR_PRESETS = ['5.5', '6.0', '6.5', '6.8', '7.0', '7.2', '7.5', '8.0'];

  function hasFactorItem() {
    return !!(S.currentItem && S.currentItem.hasFactor);
  }

  App.setFactorPreset = function setFactorPreset(text) {
    if (!hasFactorItem()) return;
    S.values.factor = String(text);
    padWrote.factor = null;
    App.setActive('factor');
    App.recalc();
  };

  /* +0.1 bounded above by 12, −0.1 bounded below by 1; each bounds only its own direction. */
  App.stepFactor = function stepFactor(dir) {
    if (!hasFactorItem()) return;
    const f = App.readNumber(S.values.factor);
    const next = dir > 0 ? Math.min(12, f + 0.1) : Math.max(1, f - 0.1);
    S.values.factor = App.fixed(next, 1);
    padWrote.factor = null;
    App.setActive('factor');
    App.recalc();
  };

  App.addWeight = function addWeight(kg) {
    if (App.weightLocked()) {
      refuseLockedWeight();
      return;
    }
    // bounded as it is kept: at two decimals
    const next = App.fixed(App.readNumber(S.values.weight) + Number(kg), 2);
    if (refusedBeyond('weight', Number(next))) return;
    App.setWeightSource('manual');
    S.values.weight = next;
    padWrote.weight = null;
    App.setActive('weight');
    App.recalc();
  };

  App.resetEntry = function resetEntry() {
    S.values.weight = '0';
    S.values.factor = '0';
    padWrote.weight = null;
    padWrote.factor = null;
    const c = el('cashInput');
    if (c) App.setFieldText(c, '0');
    App.syncRateFromItem();
    App.setActive('weight');
    App.recalc();
  };

  // ---- wiring ----------------------------------------------------------------------------------------

  function buildPresets() {
    const box = el('factorPresets');
    if (!box || box.childElementCount) return;
    App.FACTOR_PRESETS.forEach(function (p) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'preset-btn';
      b.dataset.preset = p;
      b.textContent = p;
      box.appendChild(b);
    });
  }

  // While a print lays the page out for paper (the shift report prints as its dialog closes)
  // only the print area is drawn, and nothing on the screen can take the focus: the hand-over
  // waits until the screen is laid out again.
  const paperLayout = typeof window.matchMedia === 'function' ? window.matchMedia('print') : null;
  let waitingForScreen = false;

  function afterPaper() {
    if (waitingForScreen) return;
    waitingForScreen = true;
    const back = function () {
      if (paperLayout.matches) return;
      paperLayout.removeEventListener('change', back);
      waitingForScreen = false;
      afterDialog();
    };
    paperLayout.addEventListener('change', back);
  }

  /*
   * A dialog that closed gave the focus back to what had it. A field the clerk was typing in
   * keeps it; anything else (a button, which the engine does not focus on a click, so often
   * nothing at all) leaves the clerk's next keys going nowhere: they go to the supplier search.
   */
  function afterDialog() {
    if (paperLayout && paperLayout.matches) {
      afterPaper();
      return;
    }
    const a = document.activeElement;
    const typing = !!a && a !== document.body && a.isConnected && /^(INPUT|TEXTAREA|SELECT)$/.test(a.tagName) && !a.disabled;
    if (!typing && !App.isDialogOpen()) App.holdSupplierSearchFocus();
  }

  App.initReceiving = function initReceiving() {
    App.on('catalog-applied', followCatalog);
    App.on('dialog-closed', afterDialog);
    App.on('abilities-applied', followPrices);
    App.on('prices-changed', followPrices);
    if (!el('appMain')) return;
    // the units beside the rate and the total, until an item is chosen as for a factor item
    setText('rateUnit', rateUnitText(true));
    setText('grandTotalUnit', App.CURRENCY);
    buildPresets();

    App.listen('itemButtons', 'click', function (ev) {
      const b = ev.target.closest('button[data-idx]');
      if (!b) return;
      App.chooseItem(S.items[Number(b.dataset.idx)]);
    });

    ['weight', 'factor', 'rate'].forEach(function (f) {
      // a button inside a slot (steps, presets, the scale button) does its own work only
      App.listen('slot-' + f, 'click', function (ev) {
        if (ev.target.closest('button')) return;
        App.setActive(f);
      });
    });

    App.listen('numpad', 'click', function (ev) {
      const b = ev.target.closest('button[data-k]');
      if (b) App.pad(b.dataset.k);
    });

    const weightSlot = el('slot-weight');
    if (weightSlot) {
      weightSlot.querySelectorAll('button[data-add-w]').forEach(function (b) {
        b.addEventListener('click', function () { App.addWeight(Number(b.dataset.addW)); });
      });
    }
    App.listen('factorPlus', 'click', function () { App.stepFactor(1); });
    App.listen('factorMinus', 'click', function () { App.stepFactor(-1); });
    App.listen('factorPresets', 'click', function (ev) {
      const b = ev.target.closest('button[data-preset]');
      if (b) App.setFactorPreset(b.dataset.preset);
    });

    ['cashInput', 'labAcid', 'labDens', 'labImp'].forEach(function (id) {
      const field = el(id);
      if (field) App.keepEditsLocal(field);
    });
    App.listen('cashInput', 'input', function () { App.recalc(); });
    const cashSection = el('cashSection');
    if (cashSection) {
      cashSection.querySelectorAll('button[data-cash]').forEach(function (b) {
        b.addEventListener('click', function () {
          const c = el('cashInput');
          if (c) App.setFieldText(c, b.dataset.cash);
          App.recalc();
        });
      });
    }

    App.listen('labToggle', 'change', function (ev) {
      const fields = el('labFields');
      if (fields) fields.hidden = !ev.target.checked;
    });

    App.listen('btnResetEntry', 'click', function () { App.resetEntry(); });

    App.renderItems();
    App.syncRateFromItem();
    App.setActive('weight');
    App.recalc();
  };

  App.init('receiving', App.initReceiving);
})();
