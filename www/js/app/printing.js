/*
 * Page controller — printing outside the print settings tab: the device's stored print settings,
 * printing each saved receipt (with a retry or a skip when it fails), the shift-closing report and
 * the supplier statement. Every print reads the stored settings afresh.
 *
 * A failed print never undoes or hides a saved receipt: the retry dialog says the receipt is saved
 * and names it, and skipping leaves it saved and numbered.
 */
// owns: App.PRINT_SETTINGS_KEY App.PRINT_DEFAULTS App.loadPrintSettings
(function () {
  'use strict';

  const App = window.VoskReceiveApp;
  const P = window.VoskReceivePrint;
  const SETTINGS_KEY = 'vosk-receive-print-settings-v1';

  const PRINT_DEFAULTS = Object.freeze(Object.assign({
    auto_print: true,
    silent_print: false,
    printer_name: '',
    paper_width: '80',
    copies: '1',
    font_size: '13',
    title: 'إيصال استلام مشتريات',
    subtitle: 'محطة الاستلام',
    footer: '',
  }, P.layoutDefaults(), P.elementDefaults()));

  /* The stored settings over the defaults; unreadable or absent storage gives the defaults. */
  function loadPrintSettings() {
    let stored = {};
    try {
      const parsed = JSON.parse(window.localStorage.getItem(SETTINGS_KEY));
      if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) stored = parsed;
    } catch (e) { /* the defaults */ }
    return Object.assign({}, PRINT_DEFAULTS, P.migrateSettings(stored));
  }

  /* The text of a failed print: an error's message, else the rejection's own text. */
  function failureText(e, fallback) {
    if (e && typeof e === 'object' && e.message) return String(e.message);
    if (typeof e === 'string' && e) return e;
    return fallback;
  }

  function printReceipt(receipt) {
    const cfg = loadPrintSettings();
    if (!cfg.auto_print) return Promise.resolve({ mode: 'off' });
    return P.print(receipt, cfg);
  }

  function askRetry(receipt, text) {
    const no = receipt && receipt.receipt_no ? String(receipt.receipt_no) : '';
    const html = (no ? '<p>حُفظ الإيصال رقم <b dir="ltr">' + App.escHtml(no) + '</b> على الجهاز.</p>' : '') +
      '<p>' + App.escHtml(text) + '</p>';
    const Swal = window.Swal;
    if (!Swal) return Promise.resolve({ dismiss: 'cancel' });
    return Swal.fire({
      icon: 'warning',
      title: 'تم الحفظ — فشلت الطباعة',
      html: html,
      showCancelButton: true,
      confirmButtonText: 'إعادة الطباعة',
      cancelButtonText: 'تخطي',
      reverseButtons: true,
      allowOutsideClick: false,
      allowEscapeKey: true,
    });
  }

  /* Never rejects: the receipt is saved whatever the printer does. */
  async function printWithRetry(receipt) {
    for (;;) {
      let text;
      try {
        return await printReceipt(receipt);
      } catch (e) {
        text = failureText(e, 'فشلت الطباعة');
      }
      let answer;
      try {
        answer = await askRetry(receipt, text);
      } catch (e) {
        answer = null;
      }
      if (!App.swalConfirmed(answer)) return { mode: 'failed', error: text };
    }
  }

  function printShiftReport(last) {
    const company = App.state.companyLabel || '';
    return P.printHtml(window.VoskReceiveShift.zReportHtml(last.shift, last.totals, company), loadPrintSettings());
  }

  /* The supplier statement's print; shows its own failure. */
  function printStatement(html) {
    P.printHtml(html, loadPrintSettings()).catch(function (e) {
      App.swalError('فشلت الطباعة', failureText(e, ''));
    });
  }

  App.PRINT_SETTINGS_KEY = SETTINGS_KEY;
  App.PRINT_DEFAULTS = PRINT_DEFAULTS;
  App.loadPrintSettings = loadPrintSettings;

  App.provide('printer', {
    printWithRetry: printWithRetry,
    saveLast: P.saveLast,
    printShiftReport: printShiftReport,
    printHtml: printStatement,
  });
})();
