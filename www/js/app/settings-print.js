/*
 * Page controller — the print tab of the settings page: this device's receipt printing (printing
 * on save, silent printing, the printer from the system's list, paper, copies, font, margins,
 * texts and the parts the receipt shows), a live preview, a test print and the reprint of the
 * last receipt.
 *
 * Invariants: the form is filled from the stored settings at every opening of the settings page
 * and writes storage only through Save and Reset, in the stored format (the keys of the print
 * defaults, numbers as decimal texts); a size, margin or copy count that is not a number refuses
 * the save and stores nothing. Printer names and failure texts from the host, and the receipt's
 * texts in the preview, reach the page as text, never as markup.
 */
// owns: App.readCopies App.readFontSize App.readMarginMm App.readPrintForm App.printSettingsProblem
// owns: App.fillPrintForm App.renderPrintElements App.populatePrinterSelect App.refreshSystemPrinters
// owns: App.previewReceipt App.renderPrintPreview App.savePrintSettings App.savePrintTab App.resetPrintTab
// owns: App.printFromSettings App.testPrint App.reprintLast
(function () {
  'use strict';

  const App = window.VoskReceiveApp;
  const P = window.VoskReceivePrint;
  const el = App.el;
  const S = App.declareState('settings-print', {
    // true while a test print or a reprint from the tab is under way
    isPrintingFromSettings: false,
  });

  const T = Object.freeze({
    formTitle: 'إعدادات الطباعة',
    pickPrinter: '— اختر طابعة —',
    savedMark: ' (محفوظة)',
    hintOrigin: 'تُجلب من طابعات النظام (CUPS) المثبّتة على هذا الجهاز',
    hintNoBridge: 'قائمة الطابعات متاحة داخل تطبيق الديسكتوب',
    hintLoading: 'جاري جلب الطابعات من النظام…',
    hintNone: 'لا توجد طابعات مثبّتة على الجهاز',
    hintFailed: 'تعذر جلب الطابعات',
    badCopies: 'عدد النسخ لازم يكون رقم صحيح من 1 إلى ' + P.MAX_COPIES + ' — الطابعة تطبع ' + P.MAX_COPIES + ' نسخة على الأكثر',
    badFontSize: 'حجم الخط لازم يكون رقم بالبكسل مثل 13 — من 10 إلى 40',
    savedTitle: 'تم الحفظ',
    savedText: 'تم حفظ إعدادات الطباعة على هذا الجهاز',
    resetTitle: 'تمت إعادة التعيين',
    resetText: 'رجعت إعدادات الطباعة للافتراضي',
    sentTitle: 'تم الإرسال للطابعة',
    failedTitle: 'فشلت الطباعة',
    reprintTitle: 'إعادة الطباعة',
    noLast: 'لا يوجد إيصال محفوظ على هذا الجهاز بعد',
  });

  const DEFAULT_TITLE = 'إيصال استلام مشتريات';

  /* Margin setting → its field and the words naming it in a refusal. */
  const PRINT_MARGIN_INPUTS = Object.freeze({
    margin_top: 'prnMarginTop',
    margin_right: 'prnMarginRight',
    margin_bottom: 'prnMarginBottom',
    margin_left: 'prnMarginLeft',
  });
  const MARGIN_NAMES = Object.freeze({
    margin_top: 'الهامش العلوي',
    margin_right: 'الهامش الأيمن',
    margin_bottom: 'الهامش السفلي',
    margin_left: 'الهامش الأيسر',
  });

  function badMargin(key) {
    return MARGIN_NAMES[key] + ' لازم يكون رقم بالمليمتر مثل 3 — من 0 إلى 20';
  }

  // The tab's markup: constant texts only; the lists and switches are filled through the DOM.
  const FORM_HTML =
    '<div class="prn-layout">' +
    '<div class="prn-form-col">' +
    '<div class="settings-card">' +
    '<h3>إعدادات الطباعة العامة</h3>' +
    '<p class="hint">تُحفظ على هذا الجهاز فقط — لكل محطة استلام طابعتها وشكل إيصالها</p>' +
    '<label class="settings-check"><input id="prnAutoPrint" type="checkbox"> تفعيل الطباعة عند الحفظ</label>' +
    '<label class="settings-check"><input id="prnSilent" type="checkbox"> طباعة صامتة (بدون نافذة معاينة)</label>' +
    '</div>' +
    '<div class="settings-card">' +
    '<h3>الطابعة والورق</h3>' +
    '<div class="settings-grid">' +
    '<label class="settings-field prn-printer-field">الطابعة (من طابعات النظام)<span class="prn-printer-row">' +
    '<select id="prnPrinterName" dir="ltr"><option value="">' + T.pickPrinter + '</option></select>' +
    '<button id="prnRefreshPrinters" class="mini-btn" type="button" title="تحديث قائمة الطابعات">↻</button>' +
    '</span><span id="prnPrintersHint" class="hint">' + T.hintOrigin + '</span></label>' +
    '<label class="settings-field">عرض الورق<select id="prnPaperWidth">' +
    '<option value="80">80 مم</option><option value="58">58 مم</option></select></label>' +
    '<label class="settings-field">عدد النسخ (حتى ' + P.MAX_COPIES + ')<input id="prnCopies" type="text" inputmode="numeric" dir="ltr" value="1" autocomplete="off"></label>' +
    '<label class="settings-field">حجم الخط (px)<input id="prnFontSize" type="text" inputmode="decimal" dir="ltr" value="13" autocomplete="off"></label>' +
    '</div></div>' +
    '<div class="settings-card">' +
    '<h3>الخط والهوامش</h3>' +
    '<div class="settings-grid">' +
    '<label class="settings-field">نوع الخط<select id="prnFontFamily"></select></label>' +
    '<label class="settings-field">تخانة الخط<select id="prnFontWeight">' +
    '<option value="normal">عادي</option><option value="bold">عريض (أوضح على الطابعة الحرارية)</option></select></label>' +
    '<label class="settings-field">الهامش العلوي (مم)<input id="prnMarginTop" type="text" inputmode="decimal" dir="ltr" autocomplete="off"></label>' +
    '<label class="settings-field">الهامش السفلي (مم)<input id="prnMarginBottom" type="text" inputmode="decimal" dir="ltr" autocomplete="off"></label>' +
    '<label class="settings-field">الهامش الأيمن (مم)<input id="prnMarginRight" type="text" inputmode="decimal" dir="ltr" autocomplete="off"></label>' +
    '<label class="settings-field">الهامش الأيسر (مم)<input id="prnMarginLeft" type="text" inputmode="decimal" dir="ltr" autocomplete="off"></label>' +
    '</div>' +
    '<p class="hint prn-margin-hint">من 0 إلى 20 مم — أغلب الطابعات الحرارية لا تطبع أول 2–3 مم من الحواف، فالهامش الصفر قد يقص الحروف</p>' +
    '</div>' +
    '<div class="settings-card">' +
    '<h3>نصوص الإيصال</h3>' +
    '<div class="settings-grid">' +
    '<label class="settings-field">عنوان الإيصال<input id="prnTitle" type="text" value="' + DEFAULT_TITLE + '" autocomplete="off"></label>' +
    '<label class="settings-field">عنوان فرعي<input id="prnSubtitle" type="text" value="محطة الاستلام" autocomplete="off"></label>' +
    '</div>' +
    '<label class="settings-field prn-footer-field">نص التذييل<textarea id="prnFooter" placeholder="شكراً لتعاملكم"></textarea></label>' +
    '</div>' +
    '<div class="settings-card">' +
    '<h3>عناصر الإيصال</h3>' +
    '<p class="hint">علّم العنصر ليظهر في الإيصال — التغيير يظهر في المعاينة فوراً ويُحفظ مع الإعدادات</p>' +
    '<div id="prnElements"></div>' +
    '</div>' +
    '<div class="settings-actions">' +
    '<button id="settingsPrintSave" class="primary" type="button">حفظ إعدادات الطباعة</button>' +
    '<button id="settingsPrintReset" class="secondary" type="button">إعادة الافتراضي</button>' +
    '</div>' +
    '</div>' +
    '<div class="prn-preview-col">' +
    '<div class="settings-card">' +
    '<h3>معاينة الإيصال</h3>' +
    '<div class="prn-preview-stage"><div id="prnPreview" class="rc-receipt prn-preview-paper" dir="rtl"></div></div>' +
    '<div id="prnPreviewMeta" class="prn-preview-meta">—</div>' +
    '<div class="settings-actions">' +
    '<button id="prnTestPrint" class="secondary" type="button">طباعة تجريبية</button>' +
    '<button id="prnReprintLast" class="secondary" type="button">إعادة طباعة آخر إيصال</button>' +
    '</div>' +
    '</div>' +
    '</div>' +
    '</div>';

  function text(v) {
    return v === null || v === undefined ? '' : String(v);
  }

  function value(id) {
    const e = el(id);
    return e ? e.value : '';
  }

  function setValue(id, v) {
    const e = el(id);
    if (e) e.value = v;
  }

  function checked(id) {
    const e = el(id);
    return !!(e && e.checked);
  }

  function setChecked(id, on) {
    const e = el(id);
    if (e) e.checked = !!on;
  }

  // ---- reading typed numbers -------------------------------------------------------------------

  // A typed number as a whole: a sign, digits (Latin or Arabic-Indic) and one decimal point
  // (full stop, comma or the Arabic separator); anything else in the text refuses it.
  const TYPED_NUMBER = { arabic: true, whole: true };

  /* The number a field holds: '' when blank, NaN when the text is not a number. */
  function typedNumber(raw) {
    const t = text(raw).trim();
    if (t === '') return '';
    return window.VoskReceiveFormat.readNumber(t, TYPED_NUMBER);
  }

  /* Rounds halves upwards at the given decimals on the decimal text, so 12.345 gives 12.35. */
  function roundTo(n, decimals) {
    return Number(Math.round(Number(n + 'e' + decimals)) + 'e-' + decimals);
  }

  /*
   * The copies text: the whole number typed, at least 1; blank gives "1"; null when not a number
   * or more than a print makes, so that the number kept is the number printed.
   */
  App.readCopies = function readCopies(raw) {
    const n = typedNumber(raw);
    if (n === '') return '1';
    if (!Number.isFinite(n)) return null;
    const whole = Math.trunc(n);
    if (whole > P.MAX_COPIES) return null;
    return String(whole >= 1 ? whole : 1);
  };

  /* The font size text in px, 10 to 40 at two decimals; blank gives "13"; null when not a number. */
  App.readFontSize = function readFontSize(raw) {
    const n = typedNumber(raw);
    if (n === '') return '13';
    if (!Number.isFinite(n)) return null;
    return String(roundTo(Math.min(40, Math.max(10, n)), 2));
  };

  /* A margin text in mm, 0 to 20 at one decimal; blank gives the fallback; null when not a number. */
  App.readMarginMm = function readMarginMm(raw, fallback) {
    const n = typedNumber(raw);
    if (n === '') return text(fallback);
    if (!Number.isFinite(n)) return null;
    return String(roundTo(Math.min(20, Math.max(0, n)), 1));
  };

  // ---- the form ----------------------------------------------------------------------------------

  /*
   * The settings the form shows, in the stored format and key order; a copies, font size or
   * margin field that holds no number reads as null, which Save refuses.
   */
  App.readPrintForm = function readPrintForm() {
    const layout = P.layoutDefaults();
    const d = {
      auto_print: checked('prnAutoPrint'),
      silent_print: checked('prnSilent'),
      printer_name: value('prnPrinterName').trim(),
      paper_width: value('prnPaperWidth') || '80',
      copies: App.readCopies(value('prnCopies')),
      font_size: App.readFontSize(value('prnFontSize')),
      title: value('prnTitle').trim() || DEFAULT_TITLE,
      subtitle: value('prnSubtitle').trim(),
      footer: value('prnFooter').trim(),
      font_family: value('prnFontFamily') || layout.font_family,
      font_weight: value('prnFontWeight') === 'bold' ? 'bold' : 'normal',
    };
    P.MARGIN_KEYS.forEach(function (k) {
      d[k] = App.readMarginMm(value(PRINT_MARGIN_INPUTS[k]), layout[k]);
    });
    P.ELEMENTS.forEach(function (e) {
      d[e.key] = e.locked ? true : checked('prnEl_' + e.key);
    });
    return d;
  };

  /* The refusal of settings read from the form: the first field that holds no number, else ''. */
  App.printSettingsProblem = function printSettingsProblem(d) {
    if (d.copies === null) return T.badCopies;
    if (d.font_size === null) return T.badFontSize;
    for (let i = 0; i < P.MARGIN_KEYS.length; i++) {
      if (d[P.MARGIN_KEYS[i]] === null) return badMargin(P.MARGIN_KEYS[i]);
    }
    return '';
  };

  /* The form's settings for laying out: a field that holds no number lays out at its default. */
  function layoutSettings() {
    const d = App.readPrintForm();
    Object.keys(d).forEach(function (k) {
      if (d[k] === null) d[k] = App.PRINT_DEFAULTS[k];
    });
    return d;
  }

  function fillFields(data) {
    const d = data || {};
    const layout = P.layoutDefaults();
    setChecked('prnAutoPrint', !!d.auto_print);
    setChecked('prnSilent', !!d.silent_print);
    setValue('prnPaperWidth', Number(d.paper_width) === 58 ? '58' : '80');
    setValue('prnCopies', text(d.copies) || '1');
    setValue('prnFontSize', text(d.font_size) || '13');
    const fam = text(d.font_family) || layout.font_family;
    setValue('prnFontFamily', P.FONTS.some(function (f) { return f.value === fam; }) ? fam : layout.font_family);
    setValue('prnFontWeight', d.font_weight === 'bold' ? 'bold' : 'normal');
    P.MARGIN_KEYS.forEach(function (k) {
      setValue(PRINT_MARGIN_INPUTS[k], d[k] === undefined || d[k] === null ? layout[k] : text(d[k]));
    });
    setValue('prnTitle', text(d.title));
    setValue('prnSubtitle', text(d.subtitle));
    setValue('prnFooter', text(d.footer));
    P.ELEMENTS.forEach(function (e) {
      setChecked('prnEl_' + e.key, e.locked ? true : d[e.key] !== false);
    });
  }

  /*
   * Fills the form from settings, shows their printer (none when they name none) and reloads
   * the system's list; gives that reload.
   */
  App.fillPrintForm = function fillPrintForm(data) {
    const d = data || {};
    fillFields(d);
    const name = text(d.printer_name).trim();
    App.populatePrinterSelect(listed, name);
    const reload = App.refreshSystemPrinters(name);
    App.renderPrintPreview();
    return reload;
  };

  /* The switches of the receipt's parts, by group in table order; a locked part is always on. */
  App.renderPrintElements = function renderPrintElements() {
    const box = el('prnElements');
    if (!box) return;
    box.textContent = '';
    const groups = [];
    P.ELEMENTS.forEach(function (e) {
      let g = groups.find(function (x) { return x.title === e.group; });
      if (!g) groups.push(g = { title: e.group, items: [] });
      g.items.push(e);
    });
    groups.forEach(function (g) {
      const block = document.createElement('div');
      block.className = 'prn-elements-group';
      const h = document.createElement('h4');
      h.textContent = g.title;
      block.appendChild(h);
      const grid = document.createElement('div');
      grid.className = 'prn-elements-grid';
      g.items.forEach(function (e) {
        const label = document.createElement('label');
        label.className = 'settings-check' + (e.locked ? ' locked' : '');
        const box2 = document.createElement('input');
        box2.type = 'checkbox';
        box2.id = 'prnEl_' + e.key;
        if (e.locked) {
          box2.checked = true;
          box2.disabled = true;
        }
        label.appendChild(box2);
        label.appendChild(document.createTextNode(' ' + e.label + (e.locked ? ' (دائماً)' : '')));
        grid.appendChild(label);
      });
      block.appendChild(grid);
      box.appendChild(block);
    });
  };

  function fillFontList() {
    const list = el('prnFontFamily');
    if (!list) return;
    list.textContent = '';
    P.FONTS.forEach(function (f) {
      const o = document.createElement('option');
      o.value = f.value;
      o.textContent = f.label;
      o.style.fontFamily = "'" + f.value + "'";
      list.appendChild(o);
    });
  }

  // ---- the printer list ----------------------------------------------------------------------------

  // the names the system listed last; the list keeps showing them while a reload runs
  let listed = [];

  function setHint(t) {
    const h = el('prnPrintersHint');
    if (h) h.textContent = t;
  }

  /*
   * Fills the list with the system's printers; `selected` is the name to select, or null for
   * the one selected until now. A name the system does not list stays, marked as saved.
   */
  App.populatePrinterSelect = function populatePrinterSelect(printers, selected) {
    const list = el('prnPrinterName');
    if (!list) return;
    const want = selected === null || selected === undefined ? list.value : text(selected);
    list.textContent = '';
    const add = function (v, label) {
      const o = document.createElement('option');
      o.value = v;
      o.textContent = label;
      list.appendChild(o);
    };
    add('', T.pickPrinter);
    (printers || []).forEach(function (n) { add(n, n); });
    if (want && (printers || []).indexOf(want) < 0) add(want, want + T.savedMark);
    list.value = want;
  };

  function failureText(e) {
    return App.errorText(e);
  }

  /* Asks the host for its printers; gives the list (empty on a failure), never rejects. */
  App.refreshSystemPrinters = function refreshSystemPrinters(preferred) {
    if (!App.hasNativeBridge()) {
      listed = [];
      App.populatePrinterSelect([], preferred);
      setHint(T.hintNoBridge);
      return Promise.resolve([]);
    }
    setHint(T.hintLoading);
    let asked;
    try {
      asked = Promise.resolve(window.invokeNative('list_printers'));
    } catch (e) {
      asked = Promise.reject(e);
    }
    return asked.then(
      function (answer) {
        listed = Array.isArray(answer) ? answer.map(text) : [];
        App.populatePrinterSelect(listed, preferred);
        setHint(listed.length ? 'تم العثور على ' + listed.length + ' طابعة' : T.hintNone);
        return listed.slice();
      },
      function (e) {
        listed = [];
        App.populatePrinterSelect([], preferred);
        setHint(failureText(e) || T.hintFailed);
        return [];
      },
    );
  };

  // ---- the preview ---------------------------------------------------------------------------------

  function userName() {
    const u = App.loadSession().user;
    if (!u || typeof u !== 'object') return '';
    return text(u.name || u.email);
  }

  /* The last receipt when the device has one, else the example receipt. */
  App.previewReceipt = function previewReceipt() {
    const last = P.loadLast();
    if (last && typeof last === 'object' && !Array.isArray(last)) return { receipt: last, isSample: false };
    return { receipt: P.sampleReceipt(App.state.companyLabel || '', userName()), isSample: true };
  };

  App.renderPrintPreview = function renderPrintPreview() {
    const paper = el('prnPreview');
    if (!paper) return;
    const cfg = layoutSettings();
    const pr = App.previewReceipt();
    const height = P.renderInto(paper, pr.receipt, cfg);
    const meta = el('prnPreviewMeta');
    if (meta) {
      // the size the paper gets when a line would not fit at the one chosen
      const laid = parseFloat(paper.style.fontSize);
      let fit = '';
      if (paper.scrollWidth > paper.clientWidth + 1) fit = ' (سطر أعرض من الورق: لن يُطبع)';
      else if (laid < Number(cfg.font_size)) fit = ' (يُطبع ' + laid + 'px ليتسع الورق)';
      meta.textContent = 'ورق ' + (Number(cfg.paper_width) === 58 ? 58 : 80) + ' مم · طول تقريبي ' + height +
        ' مم · خط ' + cfg.font_size + 'px' + fit + ' — ' +
        (pr.isSample ? 'بيانات مثال' : 'آخر إيصال ' + text(pr.receipt.receipt_no));
    }
  };

  // ---- the actions ---------------------------------------------------------------------------------

  function store(d) {
    try {
      window.localStorage.setItem(App.PRINT_SETTINGS_KEY, JSON.stringify(d));
      return true;
    } catch (e) {
      App.swalError(T.formTitle, App.errorText(e) || App.STORAGE_FULL_TEXT);
      return false;
    }
  }

  /* Stores settings under the device's print key; gives whether the storage took them. */
  App.savePrintSettings = function savePrintSettings(data) {
    return store(data);
  };

  /* The form's settings, or null after telling the clerk why they cannot be used. */
  function checkedForm() {
    const d = App.readPrintForm();
    const msg = App.printSettingsProblem(d);
    if (msg) {
      App.swalError(T.formTitle, msg);
      return null;
    }
    return d;
  }

  App.savePrintTab = function savePrintTab() {
    const d = checkedForm();
    if (!d || !App.savePrintSettings(d)) return false;
    fillFields(d);
    App.renderPrintPreview();
    App.swalSuccess(T.savedTitle, T.savedText);
    return true;
  };

  /* Stores the defaults and shows them, no printer chosen; gives the reload of the list. */
  App.resetPrintTab = function resetPrintTab() {
    const d = Object.assign({}, App.PRINT_DEFAULTS);
    if (!App.savePrintSettings(d)) return null;
    const reload = App.fillPrintForm(d);
    App.swalSuccess(T.resetTitle, T.resetText);
    return reload;
  };

  function printButtons(disabled) {
    ['prnTestPrint', 'prnReprintLast'].forEach(function (id) {
      const b = el(id);
      if (b) b.disabled = disabled;
    });
  }

  /* One print from the tab at a time; its outcome is told here. */
  App.printFromSettings = async function printFromSettings(btn, receipt, cfg) {
    if (S.isPrintingFromSettings) return null;
    S.isPrintingFromSettings = true;
    printButtons(true);
    try {
      const r = await P.print(receipt, cfg);
      if (r && r.mode === 'silent') App.swalSuccess(T.sentTitle, 'الطابعة: ' + text(r.printer));
      return r;
    } catch (e) {
      App.swalError(T.failedTitle, failureText(e));
      return null;
    } finally {
      S.isPrintingFromSettings = false;
      printButtons(false);
    }
  };

  App.testPrint = function testPrint() {
    if (S.isPrintingFromSettings) return Promise.resolve(null);
    const cfg = checkedForm();
    if (!cfg) return Promise.resolve(null);
    return App.printFromSettings(el('prnTestPrint'), App.previewReceipt().receipt, cfg);
  };

  App.reprintLast = function reprintLast() {
    if (S.isPrintingFromSettings) return Promise.resolve(null);
    const last = P.loadLast();
    if (!last || typeof last !== 'object' || Array.isArray(last)) {
      App.swalError(T.reprintTitle, T.noLast);
      return Promise.resolve(null);
    }
    const cfg = checkedForm();
    if (!cfg) return Promise.resolve(null);
    return App.printFromSettings(el('prnReprintLast'), last, cfg);
  };

  // ---- wiring --------------------------------------------------------------------------------------

  App.init('settings-print', function initPrintTab() {
    const panel = el('settingsTabPrint');
    if (!panel) return;
    panel.innerHTML = FORM_HTML;
    fillFontList();
    App.renderPrintElements();
    const btn = document.querySelector('[data-settings-tab="print"]');
    if (btn) btn.hidden = false;
    App.listen('settingsPrintSave', 'click', function () { App.savePrintTab(); });
    App.listen('settingsPrintReset', 'click', function () { App.resetPrintTab(); });
    App.listen('prnRefreshPrinters', 'click', function (ev) {
      ev.preventDefault();
      App.refreshSystemPrinters(value('prnPrinterName'));
    });
    App.listen('prnTestPrint', 'click', function () { App.testPrint(); });
    App.listen('prnReprintLast', 'click', function () { App.reprintLast(); });
    panel.addEventListener('input', function () { App.renderPrintPreview(); });
    panel.addEventListener('change', function () { App.renderPrintPreview(); });
    App.on('settings-opened', function () { App.fillPrintForm(App.loadPrintSettings()); });
    App.on('settings-tab-shown', function (p) {
      if (p && p.tab === 'print') App.renderPrintPreview();
    });
  });
})();
