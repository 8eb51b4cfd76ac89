/*
 * VoskReceivePrint — lays receipts, shift reports and statements out for 58 or 80 mm roll paper
 * by the device's print settings and prints them: silently on the chosen printer through the host
 * ("print_receipt_silent"), or through the print dialog.
 *
 * Invariants: every text taken from a receipt or the settings is escaped before it becomes HTML;
 * prints run one at a time, so a print that waits for the printer keeps the print area holding
 * exactly what it was asked to print; the copies sent to the host are 1 to 20. A document prints
 * whole or not at all: it runs on over as many pages as it needs, and one with a line that cannot
 * wrap to the paper's width at the chosen font (a long number at a large size on 58 mm) is laid
 * out at the largest smaller font at which every line fits; when none down to the smallest size
 * the settings allow does, the print fails and nothing is sent. The preview is laid out the same
 * way, so it shows what the paper gets.
 */
(function () {
  'use strict';

  const Fmt = window.VoskReceiveFormat;
  const Host = window.VoskReceiveHost;
  const AREA_ID = 'voskReceivePrintArea';
  const PAGE_STYLE_ID = 'voskReceivePrintPageStyle';
  const PAGE_RULE = '@page { margin: 0; }';
  const LAST_KEY = 'vosk-receive-last-receipt-v1';
  const PX_PER_MM = 96 / 25.4;
  const MAX_COPIES = 20;
  const MIN_FONT_PX = 10;
  const MAX_FONT_PX = 40;

  const ELEMENTS = Object.freeze([
    ['الرأس', 'show_company', 'اسم الشركة'],
    ['الرأس', 'show_title', 'عنوان الإيصال'],
    ['الرأس', 'show_subtitle', 'العنوان الفرعي'],
    ['بيانات الإيصال', 'show_receipt_no', 'رقم الإيصال'],
    ['بيانات الإيصال', 'show_date', 'التاريخ والوقت'],
    ['بيانات الإيصال', 'show_user', 'اسم المستلم'],
    ['المورد والصنف', 'show_supplier', 'اسم المورد'],
    ['المورد والصنف', 'show_supplier_code', 'كود المورد'],
    ['المورد والصنف', 'show_item', 'الصنف'],
    ['الحساب', 'show_weight', 'الوزن'],
    ['الحساب', 'show_factor', 'المعامل'],
    ['الحساب', 'show_rate', 'السعر'],
    ['الحساب', 'show_formula', 'معادلة التسعير'],
    ['الحساب', 'show_total', 'الإجمالي', 'locked'],
    ['الحساب', 'show_cash', 'الصرف النقدي'],
    ['الرصيد', 'show_prev_balance', 'الرصيد السابق'],
    ['الرصيد', 'show_new_balance', 'الرصيد بعد الاستلام'],
    ['أخرى', 'show_lab', 'نتيجة العينة'],
    ['أخرى', 'show_footer', 'نص التذييل'],
    ['أخرى', 'show_signature', 'توقيع المورد والمستلم', 'off'],
  ].map(function (r) {
    const e = { group: r[0], key: r[1], label: r[2] };
    if (r[3] === 'locked') e.locked = true;
    if (r[3] === 'off') e.off = true;
    return Object.freeze(e);
  }));

  const FONTS = Object.freeze([
    ['Tajawal', 'Tajawal (مضمّن)'],
    ['Tahoma', 'Tahoma'],
    ['Arial', 'Arial'],
    ['Segoe UI', 'Segoe UI'],
    ['Times New Roman', 'Times New Roman'],
    ['Courier New', 'Courier New (أرقام متساوية العرض)'],
  ].map(function (r) { return Object.freeze({ value: r[0], label: r[1] }); }));

  const MARGIN_KEYS = Object.freeze(['margin_top', 'margin_right', 'margin_bottom', 'margin_left']);

  function elementDefaults() {
    const out = {};
    ELEMENTS.forEach(function (e) { out[e.key] = !e.off; });
    return out;
  }

  function layoutDefaults() {
    return {
      font_family: 'Tajawal',
      font_weight: 'normal',
      margin_top: '3',
      margin_right: '3',
      margin_bottom: '4',
      margin_left: '3',
    };
  }

  /* Settings stored by 1.0.1 carry one switch for both balance rows; the clerk's choice is kept. */
  function migrateSettings(stored) {
    const out = Object.assign({}, stored && typeof stored === 'object' ? stored : {});
    if (out.show_balance === false) {
      if (!('show_prev_balance' in out)) out.show_prev_balance = false;
      if (!('show_new_balance' in out)) out.show_new_balance = false;
    }
    delete out.show_balance;
    out.show_total = true;
    return out;
  }

  // ---- layout ------------------------------------------------------------------------------------

  function paperWidthMm(cfg) {
    return Number(cfg && cfg.paper_width) === 58 ? 58 : 80;
  }

  function fontPx(cfg) {
    let n = parseFloat(String(cfg && cfg.font_size != null ? cfg.font_size : ''));
    if (!Number.isFinite(n) || n === 0) n = 13;
    return Math.min(MAX_FONT_PX, Math.max(MIN_FONT_PX, n));
  }

  function fontFamily(cfg) {
    const want = cfg && cfg.font_family;
    return FONTS.some(function (f) { return f.value === want; }) ? want : 'Tajawal';
  }

  /*
   * The chosen family, then the embedded Tajawal for the letters it lacks (the Linux stand-ins of
   * Arial, Times New Roman and Courier New have no Arabic), then the usual fall-backs.
   */
  function fontStack(cfg) {
    const fam = fontFamily(cfg);
    return "'" + fam + "'" + (fam === 'Tajawal' ? '' : ", 'Tajawal'") + ', Tahoma, Arial, sans-serif';
  }

  function marginMm(cfg, key) {
    const n = parseFloat(String(cfg && cfg[key] != null ? cfg[key] : ''));
    if (!Number.isFinite(n)) return Number(layoutDefaults()[key]);
    return Math.min(20, Math.max(0, n));
  }

  function applyLayout(target, cfg) {
    const s = target.style;
    // 58 mm paper lays each label and value out as a row that wraps (receipt.css)
    if (target.classList) target.classList.toggle('rc-58', paperWidthMm(cfg) === 58);
    s.width = paperWidthMm(cfg) + 'mm';
    s.fontSize = fontPx(cfg) + 'px';
    s.fontFamily = fontStack(cfg);
    s.fontWeight = cfg && cfg.font_weight === 'bold' ? '700' : '400';
    s.padding = MARGIN_KEYS.map(function (k) { return marginMm(cfg, k) + 'mm'; }).join(' ');
  }

  // ---- receipt HTML ------------------------------------------------------------------------------

  // the page's one escaping and money format: a receipt that settles the account prints 0.00
  const esc = Fmt.escHtml;
  const money = Fmt.money;

  function num(v) {
    const n = Number(v);
    return Number.isFinite(n) ? n : 0;
  }

  function qty(v, maxDecimals) {
    return num(v).toLocaleString('en-US', { minimumFractionDigits: 0, maximumFractionDigits: maxDecimals });
  }

  // Each number, amount and code is its own left-to-right run, as on the screen: in the
  // right-to-left cell a balance of -0.10 would otherwise print as "0.10-".
  const ltr = Fmt.ltr;

  function moneyHtml(v) {
    return ltr(esc(money(v)));
  }

  /*
   * The formula as a left-to-right run that may break only between its terms: a number, a sign
   * or the unit (the currency per kilogram) is never split over two lines.
   */
  function formulaHtml(text) {
    const words = String(text).split(' ').filter(function (w) { return w !== ''; });
    return '<bdi dir="ltr" class="rc-formula">' +
      words.map(function (w) { return '<span class="rc-word">' + esc(w) + '</span>'; }).join(' ') + '</bdi>';
  }

  function row(label, valueHtml, cls) {
    return '<tr' + (cls ? ' class="' + cls + '"' : '') + '><td>' + esc(label) + '</td><td>' + valueHtml + '</td></tr>';
  }

  function table(rows) {
    return rows.length ? '<table class="rc-table">' + rows.join('') + '</table>' : '';
  }

  /* The receipt's local date and time; a receipt without a valid time is dated now. */
  function dateText(iso) {
    const d = iso ? new Date(iso) : new Date();
    return Fmt.dateTimeText(Number.isNaN(d.getTime()) ? new Date() : d);
  }

  function buildHtml(receipt, cfg) {
    const r = receipt || {};
    const c = cfg || {};
    const on = function (key) { return c[key] !== false; };
    const sections = [];

    const head = [];
    if (on('show_company') && r.company) head.push('<div class="rc-company">' + esc(r.company) + '</div>');
    if (on('show_title') && c.title) head.push('<div class="rc-title">' + esc(c.title) + '</div>');
    if (on('show_subtitle') && c.subtitle) head.push('<div class="rc-sub">' + esc(c.subtitle) + '</div>');
    if (head.length) sections.push('<div class="rc-head">' + head.join('') + '</div>');

    const info = [];
    if (on('show_receipt_no')) info.push(row('رقم الإيصال', ltr(esc(r.receipt_no))));
    if (on('show_date')) info.push(row('التاريخ', esc(dateText(r.received_at))));
    if (on('show_user') && r.user_name) info.push(row('المستلم', esc(r.user_name)));
    if (info.length) sections.push(table(info));

    const code = r.supplier_code ? ltr('#' + esc(r.supplier_code)) : '';
    const calc = [];
    if (on('show_supplier')) {
      calc.push(row('المورد', esc(r.supplier_name) + (on('show_supplier_code') && code ? ' ' + code : '')));
    } else if (on('show_supplier_code') && code) {
      calc.push(row('كود المورد', code));
    }
    if (on('show_item')) calc.push(row('الصنف', esc(r.item_name)));
    if (on('show_weight')) calc.push(row('الوزن', ltr(esc(qty(r.weight, 3))) + ' كجم'));
    if (r.has_factor === true && on('show_factor')) calc.push(row('المعامل', ltr(esc(qty(r.factor, 2)))));
    if (on('show_rate')) calc.push(row(r.has_factor === true ? 'سعر المعامل' : 'سعر الكيلو', moneyHtml(r.rate)));
    if (on('show_formula') && r.formula) calc.push(row('المعادلة', formulaHtml(r.formula)));
    calc.push(row('الإجمالي', moneyHtml(r.amount) + ' ' + Fmt.CURRENCY, 'rc-total'));
    if (on('show_cash') && num(r.cash_paid) > 0) calc.push(row('صرف نقدي', moneyHtml(r.cash_paid) + ' ' + Fmt.CURRENCY));
    sections.push(table(calc));

    const bal = [];
    if (on('show_prev_balance')) bal.push(row('الرصيد السابق', moneyHtml(r.prev_balance)));
    if (on('show_new_balance')) bal.push(row('الرصيد بعد الاستلام', moneyHtml(r.new_balance), 'rc-strong'));
    if (bal.length) sections.push(table(bal));

    if (on('show_lab') && r.lab) {
      sections.push('<div class="rc-section">فحص العينة</div>' + table([
        row('حموضة %', esc(r.lab.acid)),
        row('كثافة', esc(r.lab.density)),
        row('شوائب', esc(r.lab.impurities)),
      ]));
    }

    if (on('show_footer') && c.footer) {
      sections.push('<div class="rc-footer">' + esc(c.footer).replace(/\r?\n/g, '<br>') + '</div>');
    }

    let html = sections.join('<div class="rc-sep"></div>');
    if (on('show_signature')) html += '<div class="rc-sign"><span>توقيع المورد</span><span>توقيع المستلم</span></div>';
    return html;
  }

  // ---- fitting the paper's width -------------------------------------------------------------------

  // Whether every line of the laid-out document stays inside the paper's width: a line that cannot
  // wrap (no break in it) runs past the inner margin, off the paper's left edge in a right-to-left
  // layout. A box that is not laid out (not displayed) measures 0 and counts as fitting.
  function fitsWidth(target) {
    return target.scrollWidth <= target.clientWidth + 1;
  }

  /*
   * Lays the target out at the settings' font size or, when a line does not fit the paper's width
   * at it, at the largest size in half pixels down to MIN_FONT_PX at which every line does. Gives
   * the size laid out, or null (and the settings' size) when no size fits.
   */
  function fitFont(target, cfg) {
    const want = fontPx(cfg);
    target.style.fontSize = want + 'px';
    if (fitsWidth(target)) return want;
    let lo = MIN_FONT_PX * 2;
    let hi = Math.floor(want * 2) - 1;
    let best = null;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      target.style.fontSize = mid / 2 + 'px';
      if (fitsWidth(target)) {
        best = mid / 2;
        lo = mid + 1;
      } else {
        hi = mid - 1;
      }
    }
    target.style.fontSize = (best === null ? want : best) + 'px';
    return best;
  }

  function renderInto(target, receipt, cfg) {
    applyLayout(target, cfg);
    target.innerHTML = buildHtml(receipt, cfg);
    fitFont(target, cfg);
    return Math.ceil((target.scrollHeight || 0) / PX_PER_MM);
  }

  /*
   * Fits the print area, which the screen never shows: it is laid out for the measuring alone,
   * out of sight and out of the screen's flow, and given back to the print style sheet after.
   */
  function fitPrintArea(area, cfg) {
    const s = area.style;
    s.position = 'absolute';
    s.visibility = 'hidden';
    s.top = '0';
    s.right = '0';
    s.display = 'block';
    try {
      return fitFont(area, cfg);
    } finally {
      ['display', 'position', 'visibility', 'top', 'right'].forEach(function (k) { s.removeProperty(k); });
    }
  }

  function tooWideText(cfg) {
    return 'لم يُطبع شيء: في المستند سطر لا يتسع له عرض الورق ' + paperWidthMm(cfg) + ' مم حتى بأصغر خط (' +
      MIN_FONT_PX + 'px) — قصّر النص أو اختر ورقاً أعرض';
  }

  // ---- printing ----------------------------------------------------------------------------------

  function ensureArea() {
    let area = document.getElementById(AREA_ID);
    if (!area) {
      area = document.createElement('div');
      area.id = AREA_ID;
      area.className = 'rc-receipt';
      area.setAttribute('dir', 'rtl');
      document.body.appendChild(area);
    }
    return area;
  }

  /* No page size: the printer's own paper (the roll) decides the length. */
  function setPageMargins() {
    let style = document.getElementById(PAGE_STYLE_ID);
    if (!style) {
      style = document.createElement('style');
      style.id = PAGE_STYLE_ID;
      document.head.appendChild(style);
    }
    // written once: a style sheet written again makes the engine work out every element's style anew
    if (style.textContent !== PAGE_RULE) style.textContent = PAGE_RULE;
  }

  /* The copies the host is asked for: the whole number at the start of the setting, 1 to 20. */
  function copyCount(cfg) {
    const n = parseInt(String(cfg && cfg.copies != null ? cfg.copies : ''), 10);
    if (!Number.isFinite(n) || n < 1) return 1;
    return Math.min(MAX_COPIES, n);
  }

  async function printNow(html, cfg) {
    const area = ensureArea();
    applyLayout(area, cfg);
    area.innerHTML = html;
    // lines are measured in the fonts they print in
    if (document.fonts && document.fonts.ready) await document.fonts.ready;
    if (fitPrintArea(area, cfg) === null) throw new Error(tooWideText(cfg));
    setPageMargins();
    // No frame is awaited: the area is not drawn on the screen, and the print lays the page out
    // again for paper from the document as it is now. The layout is brought up to date first:
    // the print dialog counts its pages on the layout it finds, and one left from the measuring
    // above (the area out of the flow) is a single page, cut where the paper ends.
    void area.getBoundingClientRect();
    const printer = String(cfg && cfg.printer_name != null ? cfg.printer_name : '').trim();
    if (cfg && cfg.silent_print === true && printer && Host.present()) {
      await window.invokeNative('print_receipt_silent', { printer: printer, copies: copyCount(cfg) });
      return { mode: 'silent', printer: printer };
    }
    window.print();
    return { mode: 'dialog' };
  }

  // Each print starts once the one before it has settled, whatever its outcome.
  let queue = Promise.resolve();

  function printHtml(html, cfg) {
    const run = function () { return printNow(html, cfg); };
    const job = queue.then(run, run);
    queue = job.then(function () {}, function () {});
    return job;
  }

  function print(receipt, cfg) {
    return printHtml(buildHtml(receipt, cfg), cfg);
  }

  // ---- last receipt ------------------------------------------------------------------------------

  function saveLast(receipt) {
    try {
      window.localStorage.setItem(LAST_KEY, JSON.stringify(receipt));
    } catch (e) {
      /* only the reprint of this receipt is lost */
    }
  }

  function loadLast() {
    try {
      const text = window.localStorage.getItem(LAST_KEY);
      return text == null ? null : JSON.parse(text);
    } catch (e) {
      return null;
    }
  }

  function sampleReceipt(company, userName) {
    const weight = 125;
    const factor = 6.8;
    const rate = 3.4;
    const amount = weight * factor * rate;
    return {
      company: company || 'اسم الشركة',
      user_name: userName || 'المستلم',
      receipt_no: 'RC-XXX-000000-0001',
      received_at: new Date().toISOString(),
      supplier_name: 'مورد (مثال)',
      supplier_code: '210100',
      item_name: 'صنف (مثال)',
      has_factor: true,
      weight: weight,
      factor: factor,
      rate: rate,
      formula: weight.toFixed(2) + ' × ' + factor.toFixed(1) + ' × ' + rate.toFixed(2),
      amount: amount,
      cash_paid: 500,
      prev_balance: 10000,
      new_balance: 10000 + amount - 500,
      lab: { acid: '0.14', density: '1.031', impurities: 'نقي A' },
    };
  }

  window.VoskReceivePrint = Object.freeze({
    ELEMENTS: ELEMENTS,
    FONTS: FONTS,
    MARGIN_KEYS: MARGIN_KEYS,
    elementDefaults: elementDefaults,
    layoutDefaults: layoutDefaults,
    migrateSettings: migrateSettings,
    buildHtml: buildHtml,
    renderInto: renderInto,
    print: print,
    printHtml: printHtml,
    saveLast: saveLast,
    loadLast: loadLast,
    sampleReceipt: sampleReceipt,
    MIN_FONT_PX: MIN_FONT_PX,
    MAX_COPIES: MAX_COPIES,
  });
})();
