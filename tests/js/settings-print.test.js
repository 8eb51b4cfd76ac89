'use strict';
// The print tab of the settings page on the whole page with a stand-in host bridge: the form
// filled from storage (older settings migrated), read back and validated (sizes and margins in
// Arabic-Indic digits or with the Arabic separator, bounds, rounding, texts that are no number),
// the stored format, the printer list and the preview set as text, test print and reprint.
const test = require('./helpers/bounded-test');
const assert = require('node:assert/strict');
const { loadPage, installFailingStorage, BODY, PAGE_SCRIPTS } = require('./helpers/page');
const { waitFor } = require('./helpers/wait');

const SCRIPTS = PAGE_SCRIPTS.filter((s) => s !== 'js/app/main.js');
const KEY = 'vosk-receive-print-settings-v1';
const LAST = 'vosk-receive-last-receipt-v1';
const SESSION = { baseUrl: 'https://acme.example', token: 'tok', user: { id: 5, name: 'منى', email: 'mona@acme.example' } };
const TITLE = 'إعدادات الطباعة';
const BAD_COPIES = 'عدد النسخ لازم يكون رقم صحيح من 1 إلى 20 — الطابعة تطبع 20 نسخة على الأكثر';
const BAD_FONT = 'حجم الخط لازم يكون رقم بالبكسل مثل 13 — من 10 إلى 40';
const badMargin = (name) => `${name} لازم يكون رقم بالمليمتر مثل 3 — من 0 إلى 20`;

// values made in the page's window, as plain values of this side
const plain = (v) => JSON.parse(JSON.stringify(v));

const windows = [];
test.after(() => windows.forEach((w) => w.close()));

const RECEIPT = {
  company: 'شركة النيل', user_name: 'منى', receipt_no: 'RC-K7Q-261216-0042', received_at: '2026-12-16T10:00:00.000Z',
  supplier_name: 'حسن', supplier_code: '7501', item_name: 'قمح', has_factor: false, weight: 120, factor: 0, rate: 17.5,
  formula: '120.00 × 17.50 ج.م/كجم', amount: 2100, cash_paid: 0, prev_balance: 100, new_balance: 2200, lab: null,
};

/**
 * The page with the print tab open. `answers`: command → function of the args giving the reply
 * (a throw rejects the call); `bridge: false` leaves the host bridge out.
 */
function printTab({ settings, last, answers = {}, bridge = true, open = true } = {}) {
  const calls = [];
  const w = loadPage(SCRIPTS, {
    html: BODY,
    beforeScripts(win) {
      win.localStorage.setItem('vosk-receive-session-v1', JSON.stringify(SESSION));
      if (settings !== undefined) win.localStorage.setItem(KEY, typeof settings === 'string' ? settings : JSON.stringify(settings));
      if (last !== undefined) win.localStorage.setItem(LAST, JSON.stringify(last));
      win.print = () => calls.push({ cmd: 'window.print' });
      if (bridge) {
        win.hasNativeBridge = () => true;
        win.invokeNative = (cmd, args) => {
          calls.push({ cmd, args: JSON.parse(JSON.stringify(args || null)) });
          try {
            const a = answers[cmd] ? answers[cmd](args) : cmd === 'list_printers' ? [] : null;
            return Promise.resolve(a);
          } catch (e) {
            return Promise.reject(e);
          }
        };
      }
    },
  });
  windows.push(w);
  const A = w.VoskReceiveApp;
  const dialogs = [];
  A.swalError = (title, text) => { dialogs.push({ kind: 'error', title, text }); return Promise.resolve({ value: true }); };
  A.swalSuccess = (title, text) => { dialogs.push({ kind: 'success', title, text }); return Promise.resolve({ value: true }); };
  const $ = (id) => w.document.getElementById(id);
  if (open) A.openSettingsPage('print');
  const set = (id, v) => {
    const e = $(id);
    if (e.type === 'checkbox') e.checked = v;
    else e.value = v;
    e.dispatchEvent(new w.Event('input', { bubbles: true }));
  };
  const fill = (fields) => Object.entries(fields).forEach(([id, v]) => set(id, v));
  const click = (id) => $(id).dispatchEvent(new w.MouseEvent('click', { bubbles: true, cancelable: true }));
  const stored = () => w.localStorage.getItem(KEY);
  const options = () => [...$('prnPrinterName').options].map((o) => [o.value, o.textContent]);
  const cmds = () => calls.map((c) => c.cmd);
  return { w, A, $, dialogs, calls, cmds, set, fill, click, stored, options };
}

const listed = (p) => waitFor(() => p.cmds().includes('list_printers') && !/جاري/.test(p.$('prnPrintersHint').textContent), 'the printer list');

test('the tab is offered: its fonts, the switches of the receipt parts by group, the total locked on', async () => {
  const p = printTab();
  const btn = p.w.document.querySelector('[data-settings-tab="print"]');
  assert.equal(btn.hidden, false);
  assert.equal(btn.textContent, 'إعدادات الطباعة (هذا الجهاز)');
  assert.ok(btn.classList.contains('active'));
  assert.ok(p.$('settingsTabPrint').classList.contains('active'));
  const fonts = [...p.$('prnFontFamily').options];
  assert.deepEqual(fonts.map((o) => [o.value, o.textContent]), plain(p.w.VoskReceivePrint.FONTS.map((f) => [f.value, f.label])));
  assert.match(fonts[5].style.fontFamily, /^["']Courier New["']$/, 'each font shown in itself');
  const groups = [...p.$('prnElements').querySelectorAll('.prn-elements-group')];
  assert.deepEqual(groups.map((g) => g.querySelector('h4').textContent), ['الرأس', 'بيانات الإيصال', 'المورد والصنف', 'الحساب', 'الرصيد', 'أخرى']);
  const boxes = [...p.$('prnElements').querySelectorAll('input[type=checkbox]')];
  assert.deepEqual(boxes.map((b) => b.id.replace('prnEl_', '')), plain(p.w.VoskReceivePrint.ELEMENTS.map((e) => e.key)));
  const total = p.$('prnEl_show_total');
  assert.deepEqual([total.checked, total.disabled, total.parentElement.classList.contains('locked'), total.parentElement.textContent.trim()],
    [true, true, true, 'الإجمالي (دائماً)']);
  // first start: the defaults, the signature off
  assert.deepEqual([p.$('prnAutoPrint').checked, p.$('prnSilent').checked, p.$('prnPaperWidth').value, p.$('prnCopies').value,
    p.$('prnFontSize').value, p.$('prnFontFamily').value, p.$('prnMarginBottom').value, p.$('prnTitle').value, p.$('prnEl_show_signature').checked],
  [true, false, '80', '1', '13', 'Tajawal', '4', 'إيصال استلام مشتريات', false]);
  await listed(p);
  assert.equal(p.stored(), null, 'opening stores nothing');
});

test('every opening fills the form from storage; typed values are not kept', async () => {
  const saved = {
    auto_print: false, silent_print: true, printer_name: 'Receipt80', paper_width: 58, copies: '2', font_size: '14.5',
    font_family: 'Verdana', font_weight: 'bold', margin_top: '1.5', footer: 'سطر ١\nسطر ٢', subtitle: '', show_cash: false,
  };
  const p = printTab({ settings: saved, answers: { list_printers: () => ['Receipt80', 'Roll58'] } });
  await listed(p);
  const shown = () => ['prnAutoPrint', 'prnSilent', 'prnPrinterName', 'prnPaperWidth', 'prnCopies', 'prnFontSize', 'prnFontFamily',
    'prnFontWeight', 'prnMarginTop', 'prnMarginRight', 'prnFooter', 'prnSubtitle', 'prnEl_show_cash', 'prnEl_show_lab']
    .map((id) => (p.$(id).type === 'checkbox' ? p.$(id).checked : p.$(id).value));
  // a family not offered shows the default; a number-valued paper width shows its entry
  assert.deepEqual(shown(), [false, true, 'Receipt80', '58', '2', '14.5', 'Tajawal', 'bold', '1.5', '3', 'سطر ١\nسطر ٢', '', false, true]);
  p.fill({ prnCopies: '9', prnSilent: false, prnPrinterName: 'Roll58', prnEl_show_lab: false });
  p.A.closeSettingsPage();
  p.A.openSettingsPage('print');
  await waitFor(() => p.cmds().filter((c) => c === 'list_printers').length === 2, 'the second listing');
  await listed(p);
  assert.deepEqual(shown(), [false, true, 'Receipt80', '58', '2', '14.5', 'Tajawal', 'bold', '1.5', '3', 'سطر ١\nسطر ٢', '', false, true]);
  assert.equal(p.stored(), JSON.stringify(saved), 'nothing was stored');
});

test('save reads the form back: Arabic-Indic digits and separators, bounds, rounding; a text that is no number stores nothing', () => {
  const cases = [
    // [form, stored fields | refusal]
    [{ prnFontSize: '١٢٫٥' }, { font_size: '12.5' }],
    [{ prnFontSize: '۱۴' }, { font_size: '14' }],
    [{ prnFontSize: '12,5' }, { font_size: '12.5' }],
    [{ prnFontSize: '5' }, { font_size: '10' }],
    [{ prnFontSize: '55' }, { font_size: '40' }],
    [{ prnFontSize: '12.345' }, { font_size: '12.35' }],
    // a half that the binary form of the number holds a little below: still rounded upwards
    [{ prnFontSize: '10.075' }, { font_size: '10.08' }],
    [{ prnFontSize: ' ' }, { font_size: '13' }],
    [{ prnFontSize: 'كبير' }, BAD_FONT],
    [{ prnFontSize: '12px' }, BAD_FONT],
    [{ prnFontSize: '1.2.3' }, BAD_FONT],
    [{ prnMarginTop: '٢٫٥' }, { margin_top: '2.5' }],
    [{ prnMarginLeft: '۱,۵' }, { margin_left: '1.5' }],
    [{ prnMarginTop: '' , prnMarginBottom: '' }, { margin_top: '3', margin_bottom: '4' }],
    [{ prnMarginRight: '-1' }, { margin_right: '0' }],
    [{ prnMarginRight: '30' }, { margin_right: '20' }],
    [{ prnMarginBottom: '2.25' }, { margin_bottom: '2.3' }],
    [{ prnMarginTop: 'abc' }, badMargin('الهامش العلوي')],
    [{ prnMarginBottom: '٣ مم' }, badMargin('الهامش السفلي')],
    [{ prnMarginRight: '--2' }, badMargin('الهامش الأيمن')],
    [{ prnMarginLeft: '٫' }, badMargin('الهامش الأيسر')],
    [{ prnCopies: '٣' }, { copies: '3' }],
    [{ prnCopies: '0' }, { copies: '1' }],
    [{ prnCopies: '-2' }, { copies: '1' }],
    [{ prnCopies: '3.7' }, { copies: '3' }],
    [{ prnCopies: '20' }, { copies: '20' }],
    [{ prnCopies: '21' }, BAD_COPIES],
    [{ prnCopies: '50' }, BAD_COPIES],
    [{ prnCopies: '' }, { copies: '1' }],
    [{ prnCopies: 'two' }, BAD_COPIES],
    [{ prnTitle: '  ' }, { title: 'إيصال استلام مشتريات' }],
    [{ prnTitle: ' إيصال <b>&"\' ' }, { title: 'إيصال <b>&"\'' }],
    [{ prnSubtitle: ' ', prnFooter: '\n  شكراً\nمع السلامة \n' }, { subtitle: '', footer: 'شكراً\nمع السلامة' }],
    [{ prnAutoPrint: false, prnSilent: true, prnPaperWidth: '58', prnFontFamily: 'Courier New', prnFontWeight: 'bold' },
      { auto_print: false, silent_print: true, paper_width: '58', font_family: 'Courier New', font_weight: 'bold' }],
    [{ prnEl_show_signature: true, prnEl_show_company: false }, { show_signature: true, show_company: false, show_total: true }],
  ];
  const BEFORE = JSON.stringify({ copies: '2', title: 'قبل' });
  for (const [form, want] of cases) {
    const p = printTab({ settings: BEFORE });
    p.fill(form);
    p.click('settingsPrintSave');
    const label = JSON.stringify(form);
    if (typeof want === 'string') {
      assert.equal(p.stored(), BEFORE, label);
      assert.deepEqual(p.dialogs, [{ kind: 'error', title: TITLE, text: want }], label);
      for (const [id, v] of Object.entries(form)) assert.equal(p.$(id).value, v, `${label}: the form keeps what was typed`);
    } else {
      const s = JSON.parse(p.stored());
      for (const [k, v] of Object.entries(want)) assert.equal(s[k], v, `${label}: ${k}`);
      assert.deepEqual(p.dialogs, [{ kind: 'success', title: 'تم الحفظ', text: 'تم حفظ إعدادات الطباعة على هذا الجهاز' }], label);
    }
  }
});

test('a test print or reprint with a text that is no number prints nothing', async () => {
  const p = printTab({ last: RECEIPT });
  p.fill({ prnSilent: true, prnFontSize: 'x' });
  await p.A.testPrint();
  p.set('prnFontSize', '13');
  p.set('prnMarginLeft', 'يسار');
  await p.A.reprintLast();
  assert.deepEqual(p.dialogs.map((d) => d.text), [BAD_FONT, badMargin('الهامش الأيسر')]);
  assert.deepEqual(p.cmds().filter((c) => c !== 'list_printers'), []);
  // the preview lays such a field out at its default meanwhile
  assert.equal(p.$('prnPreview').style.paddingLeft, '3mm');
});

test('the stored format: the keys of the defaults in their order, numbers as texts; it loads back into the same form', async () => {
  const p = printTab({ answers: { list_printers: () => ['Receipt80'] } });
  await listed(p);
  p.fill({ prnPrinterName: 'Receipt80', prnSilent: true, prnCopies: '٢', prnFontSize: '12,5', prnMarginTop: '٠', prnFooter: 'أ\nب' });
  p.click('settingsPrintSave');
  const s = JSON.parse(p.stored());
  assert.deepEqual(Object.keys(s), plain(Object.keys(p.A.PRINT_DEFAULTS)));
  assert.deepEqual(s, {
    ...p.A.PRINT_DEFAULTS, printer_name: 'Receipt80', silent_print: true, copies: '2', font_size: '12.5', margin_top: '0', footer: 'أ\nب',
  });
  // the form shows what was stored
  assert.deepEqual([p.$('prnCopies').value, p.$('prnFontSize').value, p.$('prnMarginTop').value], ['2', '12.5', '0']);
  // what printing loads is what was stored, and the form reads it back unchanged
  assert.deepEqual(plain(p.A.loadPrintSettings()), s);
  p.A.closeSettingsPage();
  p.A.openSettingsPage('print');
  await listed(p);
  assert.deepEqual(plain(p.A.readPrintForm()), s);
});

test('older settings with one balance switch fill the form migrated and are stored without it', () => {
  const cases = [
    // [stored by the older version, previous balance ticked, new balance ticked]
    [{ show_balance: false }, false, false],
    [{ show_balance: false, show_prev_balance: true }, true, false],
    [{ show_balance: true, show_new_balance: false }, true, false],
    [{ show_total: false, title: 'قديم' }, true, true],
  ];
  for (const [old, prev, next] of cases) {
    const p = printTab({ settings: old });
    const label = JSON.stringify(old);
    assert.deepEqual([p.$('prnEl_show_prev_balance').checked, p.$('prnEl_show_new_balance').checked, p.$('prnEl_show_total').checked],
      [prev, next, true], label);
    assert.equal(p.stored(), JSON.stringify(old), `${label}: loading writes nothing back`);
    p.click('settingsPrintSave');
    const s = JSON.parse(p.stored());
    assert.equal('show_balance' in s, false, label);
    assert.deepEqual([s.show_prev_balance, s.show_new_balance, s.show_total], [prev, next, true], label);
    assert.deepEqual(Object.keys(s), plain(Object.keys(p.A.PRINT_DEFAULTS)), label);
  }
  // unreadable stored text fills the defaults
  const bad = printTab({ settings: '{not json' });
  assert.deepEqual(plain(bad.A.readPrintForm()), plain(bad.A.PRINT_DEFAULTS));
});

test('the printer list: names from the host as text, a saved printer kept and marked, the hint says what happened', async () => {
  const MARKUP = '<img src=x onerror="window.__hit=1">';
  const cases = [
    // [answer (a function throwing rejects), stored printer, options, selected, hint]
    [() => ['Receipt80', MARKUP], 'Receipt80', [['', '— اختر طابعة —'], ['Receipt80', 'Receipt80'], [MARKUP, MARKUP]], 'Receipt80', 'تم العثور على 2 طابعة'],
    [() => ['Roll58'], 'OldPrinter', [['', '— اختر طابعة —'], ['Roll58', 'Roll58'], ['OldPrinter', 'OldPrinter (محفوظة)']], 'OldPrinter', 'تم العثور على 1 طابعة'],
    [() => [], '', [['', '— اختر طابعة —']], '', 'لا توجد طابعات مثبّتة على الجهاز'],
    [() => null, '', [['', '— اختر طابعة —']], '', 'لا توجد طابعات مثبّتة على الجهاز'],
    [() => { throw `تعذر الاتصال بخدمة الطباعة (CUPS): ${MARKUP}`; }, 'Receipt80', [['', '— اختر طابعة —'], ['Receipt80', 'Receipt80 (محفوظة)']], 'Receipt80', `تعذر الاتصال بخدمة الطباعة (CUPS): ${MARKUP}`],
    [() => { throw new Error(''); }, '', [['', '— اختر طابعة —']], '', 'تعذر جلب الطابعات'],
  ];
  for (const [answer, printer, opts, selected, hint] of cases) {
    const p = printTab({ settings: { printer_name: printer }, answers: { list_printers: answer } });
    const label = `${printer} ${hint}`;
    assert.equal(p.$('prnPrintersHint').textContent, 'جاري جلب الطابعات من النظام…', label);
    await listed(p);
    assert.deepEqual(p.options(), opts, label);
    assert.equal(p.$('prnPrinterName').value, selected, label);
    assert.equal(p.$('prnPrintersHint').textContent, hint, label);
    assert.equal(p.$('settingsTabPrint').querySelectorAll('img').length, 0, label);
    assert.equal(p.w.__hit, undefined, label);
  }
  const none = printTab({ bridge: false, settings: { printer_name: 'Receipt80' } });
  assert.equal(none.$('prnPrintersHint').textContent, 'قائمة الطابعات متاحة داخل تطبيق الديسكتوب');
  assert.deepEqual(none.options(), [['', '— اختر طابعة —'], ['Receipt80', 'Receipt80 (محفوظة)']]);
});

test('refresh keeps the printer chosen in the form; reset stores the defaults and shows no printer', async () => {
  let names = ['Receipt80'];
  const p = printTab({ settings: { printer_name: 'Receipt80', copies: '3', silent_print: true }, answers: { list_printers: () => names } });
  await listed(p);
  names = ['Receipt80', 'Roll58'];
  p.click('prnRefreshPrinters');
  await waitFor(() => p.options().length === 3, 'the new list');
  p.set('prnPrinterName', 'Roll58');
  names = ['Roll58'];
  p.click('prnRefreshPrinters');
  await waitFor(() => p.options().length === 2, 'the shorter list');
  assert.equal(p.$('prnPrinterName').value, 'Roll58');

  p.click('settingsPrintReset');
  assert.deepEqual(JSON.parse(p.stored()), { ...p.A.PRINT_DEFAULTS });
  assert.deepEqual(p.dialogs, [{ kind: 'success', title: 'تمت إعادة التعيين', text: 'رجعت إعدادات الطباعة للافتراضي' }]);
  await listed(p);
  // the form shows what is stored: no printer, so a save after a reset stores none
  assert.deepEqual([p.$('prnPrinterName').value, p.$('prnCopies').value, p.$('prnSilent').checked], ['', '1', false]);
  assert.equal(p.A.readPrintForm().printer_name, '');
});

test('a full storage refuses save and reset: the clerk is told, the stored settings stay', () => {
  const before = JSON.stringify({ copies: '2' });
  const p = printTab({ settings: before });
  installFailingStorage(p.w).fail(KEY);
  p.set('prnCopies', '4');
  p.click('settingsPrintSave');
  p.click('settingsPrintReset');
  assert.deepEqual(p.dialogs.map((d) => [d.kind, d.title, d.text]), [
    ['error', TITLE, 'تعذّر الحفظ على الجهاز — مساحة التخزين المحلية ممتلئة'],
    ['error', TITLE, 'تعذّر الحفظ على الجهاز — مساحة التخزين المحلية ممتلئة'],
  ]);
  assert.equal(p.stored(), before);
  assert.equal(p.$('prnCopies').value, '4', 'a refused reset leaves the form');
});

test('the preview follows the form: the sample or the last receipt, its meta line, every text as text', () => {
  const sample = printTab();
  sample.A.setCompanyLabel('<b>شركة</b>');
  sample.A.renderPrintPreview();
  const paper = sample.$('prnPreview');
  assert.match(paper.textContent, /RC-XXX-000000-0001/);
  assert.ok(paper.textContent.includes('<b>شركة</b>'), 'the company as text');
  assert.equal(paper.querySelectorAll('b').length, 0);
  assert.ok(paper.textContent.includes('منى'), "the signed-in user's name");
  assert.equal(sample.$('prnPreviewMeta').textContent, 'ورق 80 مم · طول تقريبي 0 مم · خط 13px — بيانات مثال');
  sample.fill({ prnPaperWidth: '58', prnFontSize: '١٥', prnFooter: 'FOOT <i>1</i>', prnMarginTop: '٥' });
  assert.equal(sample.$('prnPreviewMeta').textContent, 'ورق 58 مم · طول تقريبي 0 مم · خط 15px — بيانات مثال');
  assert.deepEqual([paper.style.width, paper.style.fontSize, paper.style.paddingTop], ['58mm', '15px', '5mm']);
  assert.ok(paper.textContent.includes('FOOT <i>1</i>'));
  assert.equal(paper.querySelectorAll('i').length, 0);
  sample.set('prnEl_show_company', false);
  assert.equal(paper.textContent.includes('شركة'), false);
  assert.equal(sample.stored(), null, 'the preview stores nothing');

  const last = printTab({ last: { ...RECEIPT, supplier_name: '<img src=x onerror="window.__hit=1">' } });
  assert.ok(last.$('prnPreview').textContent.includes(RECEIPT.receipt_no));
  assert.equal(last.$('prnPreview').querySelectorAll('img').length, 0);
  assert.equal(last.$('prnPreviewMeta').textContent, `ورق 80 مم · طول تقريبي 0 مم · خط 13px — آخر إيصال ${RECEIPT.receipt_no}`);
});

test('test print and reprint: the form settings, the outcome told, one at a time', async () => {
  // no last receipt: the reprint says so, the test print prints the sample
  const first = printTab({ answers: { list_printers: () => ['Receipt80'] } });
  await listed(first);
  first.fill({ prnSilent: true, prnPrinterName: 'Receipt80', prnCopies: '2' });
  await first.A.reprintLast();
  assert.deepEqual(first.dialogs, [{ kind: 'error', title: 'إعادة الطباعة', text: 'لا يوجد إيصال محفوظ على هذا الجهاز بعد' }]);
  await first.A.testPrint();
  const sent = first.calls.filter((c) => c.cmd === 'print_receipt_silent');
  assert.deepEqual(plain(sent.map((c) => c.args)), [{ printer: 'Receipt80', copies: 2 }]);
  assert.match(first.$('voskReceivePrintArea').textContent, /RC-XXX-000000-0001/);
  assert.deepEqual(first.dialogs[1], { kind: 'success', title: 'تم الإرسال للطابعة', text: 'الطابعة: Receipt80' });
  assert.equal(first.stored(), null, 'printing from the tab stores nothing');

  // a stored last receipt that is no receipt counts as none
  const junk = printTab({ last: 42 });
  await junk.A.reprintLast();
  assert.deepEqual(junk.dialogs, [{ kind: 'error', title: 'إعادة الطباعة', text: 'لا يوجد إيصال محفوظ على هذا الجهاز بعد' }]);
  assert.match(junk.$('prnPreviewMeta').textContent, /بيانات مثال$/);

  // a reprint carries the last receipt; a second press while it prints does nothing
  let release;
  const p = printTab({ last: RECEIPT, answers: { list_printers: () => ['Receipt80'], print_receipt_silent: () => new Promise((r) => { release = r; }) } });
  await listed(p);
  p.fill({ prnSilent: true, prnPrinterName: 'Receipt80' });
  p.click('prnReprintLast');
  await waitFor(() => release, 'the print to reach the host');
  assert.deepEqual([p.$('prnReprintLast').disabled, p.$('prnTestPrint').disabled, p.A.state.isPrintingFromSettings], [true, true, true]);
  p.click('prnReprintLast');
  p.click('prnTestPrint');
  release(null);
  await waitFor(() => !p.A.state.isPrintingFromSettings, 'the print to end');
  assert.equal(p.calls.filter((c) => c.cmd === 'print_receipt_silent').length, 1);
  assert.ok(p.$('voskReceivePrintArea').textContent.includes(RECEIPT.receipt_no));
  assert.deepEqual([p.$('prnReprintLast').disabled, p.$('prnTestPrint').disabled], [false, false]);
  assert.deepEqual(p.dialogs, [{ kind: 'success', title: 'تم الإرسال للطابعة', text: 'الطابعة: Receipt80' }]);

  // without silent printing the print dialog opens and nothing more is said; a failure is told
  const d = printTab({ last: RECEIPT, settings: { printer_name: 'Gone' }, answers: { print_receipt_silent: () => { throw 'الطابعة «Gone» غير متاحة — تأكد أنها متصلة وتعمل'; } } });
  assert.deepEqual(plain(await d.A.reprintLast()), { mode: 'dialog' });
  assert.deepEqual(d.dialogs, []);
  assert.ok(d.cmds().includes('window.print'));
  // a saved printer the system no longer lists: silent printing on it fails with the host's text
  await listed(d);
  d.set('prnSilent', true);
  assert.equal(await d.A.testPrint(), null);
  assert.deepEqual(d.dialogs, [{ kind: 'error', title: 'فشلت الطباعة', text: 'الطابعة «Gone» غير متاحة — تأكد أنها متصلة وتعمل' }]);
  assert.equal(d.A.state.isPrintingFromSettings, false);
  assert.equal(d.$('prnTestPrint').disabled, false);
});
