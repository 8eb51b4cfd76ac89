'use strict';
// Saving a receipt: the checks, the records and their order, the one amount everywhere, the
// success dialog, the clean-up, and what the clerk is told when the device's storage refuses.
const test = require('node:test');
const assert = require('node:assert/strict');
const { installFailingStorage } = require('./helpers/page');
const { dyingDatabase } = require('./helpers/dying-database');
const { receivingPage, closeAll, USER } = require('./helpers/receiving-page');
const { turn, waitFor } = require('./helpers/wait');
const { providePrinter } = require('./helpers/capabilities');

test.after(closeAll);

const OUTBOX = 'vosk-receive-outbox';
const HISTORY = 'vosk-receive-history-v1';
const SEQ = 'vosk-receive-receipt-seq-v1';
const LAST = 'vosk-receive-last-receipt-v1';
const NO = /^RC-[A-Z2-9]{3}-\d{6}-(\d{4,})$/;

/** A page with supplier 3 and the given item chosen, the weight (and factor) entered on the pad. */
function ready(o = {}) {
  const p = receivingPage(o);
  if (o.supplier !== null) p.A.selectSupplier(p.supplier(o.supplier === undefined ? 3 : o.supplier));
  if (p.S.items.length) p.chooseItem(o.item || 'قمح');
  p.pad(o.weight || '120');
  if (o.factor) {
    p.click('slot-factor');
    p.pad(o.factor);
  }
  if (o.cash !== undefined) p.type('cashInput', o.cash);
  return p;
}

function snapshot(p) {
  return [OUTBOX, HISTORY, SEQ, LAST].map((k) => p.w.localStorage.getItem(k));
}

async function save(p) {
  await p.A.saveReceipt();
}



test('refused checks store nothing and take no number', async () => {
  const cases = [
    // [what, set-up, title, text]
    ['no supplier', { supplier: null }, 'بيانات ناقصة', 'اختر المورد (بعد المزامنة) قبل الحفظ'],
    ['no item', { items: [] }, 'بيانات ناقصة', 'اختر صنف الاستلام قبل الحفظ'],
    ['no weight', { weight: 'C' }, 'بيانات ناقصة', 'أدخل الوزن الصافي'],
    ['no factor', { item: 'لبن', factor: 'C' }, 'بيانات ناقصة', 'أدخل المعامل'],
    ['factor price 0', { item: 'لبن', factor: '6', factorPrice: 0 }, 'السعر غير مضبوط', 'سعر المعامل = صفر — اضبطه من إعدادات النظام (سعر معامل التسعير) ثم اعمل مزامنة'],
    ['kg price 0', { items: [{ id: 7, name: 'قمح', has_factor: false, unit_price: 0 }] }, 'السعر غير مضبوط', 'سعر الصنف = صفر — راجع تكلفة الصنف في النظام ثم اعمل مزامنة'],
    ['cash with a thousands separator', { cash: '1,500' }, 'رقم غير صالح', /^الصرف النقدي «1,500» ليس رقماً صالحاً/],
    ['cash in Arabic-Indic digits', { cash: '١٥٠٠' }, 'رقم غير صالح', /^الصرف النقدي «١٥٠٠»/],
    ['cash too large to hold', { cash: '1e999' }, 'رقم غير صالح', /^الصرف النقدي «1e999»/],
    ['a weight with trailing letters', { weightText: '12kg' }, 'رقم غير صالح', /^الوزن «12kg»/],
    ['a factor with a comma', { item: 'لبن', factor: '6', factorText: '6,5' }, 'رقم غير صالح', /^المعامل «6,5»/],
    ['a weight above the bound', { weightText: '100000' }, 'الوزن أكبر من المسموح', 'الوزن 100,000 كجم — أقصى وزن 99,999.999 كجم'],
    ['a factor above the bound', { item: 'لبن', factor: '6', factorText: '100' }, 'المعامل أكبر من المسموح', 'المعامل 100 — أقصى معامل 99.9'],
    // a weight is kept to the gram, from the pad, the scale or anywhere else
    ['a weight of four decimals', { weightText: '12.3456' }, 'الوزن حتى ثلاثة أرقام عشرية',
      'الوزن 12.3456 كجم — الوزن يُكتب بالكيلوجرام حتى الجرام: ثلاثة أرقام بعد العلامة العشرية على الأكثر (مثال 12.345)'],
    ['a weight of four decimals in exponent form', { weightText: '1.23456e1' }, 'الوزن حتى ثلاثة أرقام عشرية', /^الوزن 12.3456 كجم/],
    ['a server price above the bound', { items: [{ id: 7, name: 'قمح', has_factor: false, unit_price: 99999999999999999999 }] },
      'السعر أكبر من المسموح', 'سعر الصنف 100,000,000,000,000,000,000.00 أكبر من أقصى سعر 999,999.99 — راجع السعر في النظام أو في أسعار الجهاز'],
    ['a factor price above the bound', { item: 'لبن', factor: '6', factorPrice: 1000000 }, 'السعر أكبر من المسموح', /^سعر المعامل 1,000,000.00 أكبر من أقصى سعر 999,999.99/],
    ['typed weight while locked', { abilities: { manual_weight: false }, scale: { connected: true }, connectAfterTyping: true }, 'الوزن من الميزان فقط', 'لا تملك صلاحية إدخال الوزن يدوياً — اقرأ الوزن من الميزان'],
  ];
  for (const [what, o, title, text] of cases) {
    const scale = o.scale ? { connected: false } : undefined;
    const p = ready({ ...o, scale });
    if (o.weightText) p.S.values.weight = o.weightText;
    if (o.factorText) p.S.values.factor = o.factorText;
    if (o.connectAfterTyping) scale.connected = true;
    const before = snapshot(p);
    const entry = [p.S.values.weight, p.S.values.factor, p.$('cashInput').value];
    const shown = p.$('receiptNo').textContent;
    await save(p);
    assert.equal(p.dialogs.length, 1, what);
    assert.equal(p.dialogs[0].title, title, what);
    if (text instanceof RegExp) assert.match(p.dialogs[0].text, text, what);
    else assert.equal(p.dialogs[0].text, text, what);
    assert.deepEqual(snapshot(p), before, what + ': nothing stored');
    assert.equal(p.w.VoskReceiveHistory.peekReceiptNo(), shown.slice(1), what + ': no number taken');
    assert.equal(p.S.isSaving, false, what);
    assert.deepEqual([p.S.values.weight, p.S.values.factor, p.$('cashInput').value], entry, what + ': the entry stays');
  }
});

test('without an open shift the shift dialog opens; once it is open, the next press saves', async () => {
  const p = ready({ shift: false });
  let asked = 0;
  p.A.openShiftDialog = () => { asked += 1; };
  await save(p);
  assert.equal(asked, 1);
  assert.equal(p.dialogs.length, 0);
  assert.equal(p.outbox().length, 0);
  p.w.VoskReceiveShift.open({ user_id: USER.id, cash_box_id: 1, store_id: 2, opening_cash: 0 });
  await save(p);
  assert.equal(asked, 1);
  assert.equal(p.outbox().length, 1);
});

test('while a shift\'s opening or closing is being stored its dialog stays, and a press saves nothing and opens nothing', async () => {
  const p = ready({ shift: false });
  p.A.state.cashBoxes = [{ id: 1, name: 'خزنة' }];
  p.A.state.stores = [{ id: 2, name: 'مخزن' }];
  p.A.runSync = () => Promise.resolve();
  // each durable write of a shift waits until the test lets it through
  const J = p.w.VoskReceiveJournal;
  const recordShift = J.recordShift;
  const held = [];
  J.recordShift = (e) => new Promise((resolve) => held.push(() => resolve(recordShift.call(J, e))));
  const dialogShown = (title) => () => {
    const popup = p.w.Swal.getPopup();
    return !!popup && !popup.classList.contains('swal2-hide') && p.w.Swal.getTitle().textContent === title;
  };

  const steps = [
    ['فتح وردية', () => p.A.openShiftDialog()],
    ['تقفيل الوردية', () => p.A.closeShiftDialog(p.A.currentShift())],
  ];
  for (const [name, start] of steps) {
    const flow = start();
    await waitFor(dialogShown(name), name);
    p.w.Swal.clickConfirm();
    await waitFor(() => held.length, 'the durable write of the ' + name);
    // the dialog stays until the step is durable; presses that reach the page meanwhile do nothing
    await save(p);
    p.click('hdrUserShift');
    await turn();
    assert.equal(p.outbox().length, 0, name + ': nothing saved meanwhile');
    assert.ok(dialogShown(name)(), name + ': its dialog still up, no other opened');
    held.shift()();
    await flow;
    await waitFor(() => !p.w.document.querySelector('.swal2-container'), 'the dialog gone');
  }
  assert.equal(p.A.currentShift(), null);
  assert.equal(p.json('vosk-receive-shift-outbox-v1').length, 1, 'one opening and one closing, of one shift');
});

test('a save: records, their order, the one amount, the dialog and the clean-up', async (t) => {
  await t.test('a kg item from a server supplier', async () => {
    const p = ready({ weight: '0.49', cash: '100' });
    const order = [];
    const api = p.w.VoskReceiveApi;
    const H = p.w.VoskReceiveHistory;
    const wrap = (obj, name) => {
      const f = obj[name];
      obj[name] = (...a) => { order.push(name); return f.apply(obj, a); };
    };
    wrap(p.w.VoskReceiveJournal, 'record');
    wrap(api, 'appendOutbox');
    wrap(H, 'noteReceiptNo');
    wrap(H, 'add');
    const release = p.holdDialogs();
    const shownNo = p.$('receiptNo').textContent.slice(1);
    const saving = p.A.saveReceipt();
    assert.deepEqual(order, ['record'], 'the durable record first; nothing else before it is on disk');
    await waitFor(() => order.length === 4, 'the save past its durable write');
    assert.deepEqual(order, ['record', 'appendOutbox', 'noteReceiptNo', 'add'], 'then outbox, number, history, with no wait between');
    assert.deepEqual([...p.w.VoskReceiveJournal.ids()], [p.outbox()[0].client_request_id], 'the journal holds it');
    assert.equal(p.S.isSaving, true);
    assert.equal(p.$('btnSave').disabled, true);
    await p.A.saveReceipt(); // a second press while the first is open
    assert.equal(p.outbox().length, 1, 'two presses, one receipt');

    const [intake] = p.outbox();
    const [row] = p.historyRows();
    const receipt = p.json(LAST);
    assert.equal(intake.receipt_no, shownNo);
    assert.deepEqual(Object.keys(intake), ['client_request_id', 'supplier_id', 'supplier_client_id', 'shift_client_id', 'store_id',
      'item_id', 'weight', 'has_factor', 'factor', 'unit_price', 'factor_price', 'price_source', 'cash_paid', 'lab', 'receipt_no', 'received_at',
      'saved_by']);
    const shift = p.w.VoskReceiveShift.current(USER.id);
    assert.deepEqual({ ...intake, client_request_id: 'x', received_at: 'x' }, {
      client_request_id: 'x', supplier_id: 3, supplier_client_id: null, shift_client_id: shift.client_request_id, store_id: 2,
      item_id: 7, weight: 0.49, has_factor: false, factor: 0, unit_price: 17.5, factor_price: 14, price_source: 'server',
      cash_paid: 100, lab: null, receipt_no: shownNo, received_at: 'x', saved_by: 5,
    });
    assert.equal(row.client_request_id, intake.client_request_id);
    assert.equal(row.received_at, intake.received_at);
    assert.equal(receipt.received_at, intake.received_at);
    assert.match(intake.received_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.deepEqual([row.user_id, row.supplier_id, row.supplier_code, row.supplier_name, row.item_name, row.factor, row.rate], [5, 3, 'S3', 'سيد علي', 'قمح', null, 17.5]);
    assert.deepEqual([row.synced, row.balance_included], [false, false]);

    // 0.49 × 17.5: one amount on the screen before the save, in the history, the receipt,
    // the dialog, the shift totals and the balance after
    assert.equal(row.amount, 8.57);
    assert.equal(receipt.amount, 8.57);
    assert.equal(receipt.prev_balance, 500);
    assert.equal(receipt.new_balance, 500 + 8.57 - 100);
    assert.equal(receipt.formula, '0.49 × 17.50 ج.م/كجم');
    assert.deepEqual([receipt.company, receipt.user_name, receipt.supplier_code], ['', 'منى', 'S3']);
    assert.equal(p.w.VoskReceiveShift.totals(shift).amount, 8.57);

    assert.equal(p.dialogs.length, 1);
    const d = p.dialogs[0];
    assert.deepEqual([d.kind, d.title], ['success', 'تم الحفظ']);
    assert.ok(d.html.startsWith('<p class="rc-lead">حُفظ على الجهاز ويُرفع مع المزامنة</p>'));
    assert.ok(d.html.includes(shownNo) && d.html.includes('8.57 ج.م') && d.html.includes('سيد علي'));
    assert.ok(!d.html.includes('الطباعة'), 'without the print module the dialog says nothing about printing');

    release();
    await saving;
    assert.equal(p.S.isSaving, false);
    assert.equal(p.$('btnSave').disabled, false);
    assert.equal(p.S.currentSupplier.id, 3, 'the supplier stays');
    assert.equal(p.S.prevBalance, 408.57);
    assert.equal(p.$('prevBal').textContent, '408.57');
    assert.deepEqual([p.S.values.weight, p.$('cashInput').value, p.S.activeField], ['0', '0', 'weight']);
    assert.equal(p.S.lastSavedWeight, null, 'a typed weight');
    const next = Number(NO.exec(shownNo)[1]) + 1;
    assert.equal(p.$('receiptNo').textContent, '#' + shownNo.replace(/\d+$/, String(next).padStart(4, '0')));
  });

  await t.test('a factor item from a device supplier, weight from the scale, lab sample on', async () => {
    const p = ready({ item: 'لبن', factor: '6.5', supplier: null, scale: { connected: true } });
    p.S.suppliers.push({ id: 'local:abc-1', client_request_id: 'abc-1', code: 'جديد', name: 'مورد <i>محلي</i>', phone: '', bal: 0, local: true });
    p.A.selectSupplier(p.supplier('local:abc-1'));
    p.S.values.weight = '120';
    p.A.setWeightSource('scale');
    p.$('labToggle').checked = true;
    p.$('labAcid').value = ' 0.14 ';
    p.$('labDens').value = '1.031';
    await save(p);
    const [intake] = p.outbox();
    const [row] = p.historyRows();
    const receipt = p.json(LAST);
    assert.deepEqual([intake.supplier_id, intake.supplier_client_id, intake.has_factor, intake.factor, intake.unit_price], [null, 'abc-1', true, 6.5, 0]);
    assert.deepEqual(intake.lab, { acid: ' 0.14 ', density: '1.031', impurities: '' });
    assert.deepEqual([row.supplier_id, row.supplier_code, row.factor, row.amount], ['local:abc-1', 'جديد', 6.5, 10920]);
    assert.deepEqual([receipt.supplier_code, receipt.factor, receipt.formula], ['جديد', 6.5, '120.00 × 6.5 × 14.00']);
    const html = p.dialogs[0].html;
    assert.ok(html.includes('مورد &lt;i&gt;محلي&lt;/i&gt;') && !html.includes('<i>'), 'names in the dialog are escaped');
    assert.equal(p.S.lastSavedWeight, 120, 'the scale\'s load is not read in again');
    assert.equal(p.$('labToggle').checked, true);
    assert.equal(p.$('labAcid').value, ' 0.14 ', 'the lab sample stays for the next receipt');
  });

  await t.test('a user without cash payout saves no cash whatever the field holds; an empty cash field is no cash', async () => {
    const p = ready({ abilities: { cash_payout: false } });
    p.$('cashInput').value = '1,500';
    await save(p);
    assert.equal(p.outbox()[0].cash_paid, 0);
    const q = ready({ cash: ' ' });
    await save(q);
    assert.equal(q.outbox()[0].cash_paid, 0);
  });
});

test('when the device\'s storage refuses', async (t) => {
  await t.test('the outbox: NOT saved, no number taken, the button works again, the entry stays', async () => {
    for (const key of [OUTBOX]) {
      const p = ready({ weight: '55', cash: '10' });
      const storage = installFailingStorage(p.w);
      storage.fail(key);
      const before = p.historyRows();
      await save(p);
      assert.equal(p.dialogs.length, 1, key);
      const d = p.dialogs[0];
      assert.equal(d.title, 'لم يُحفظ الإيصال', key);
      assert.match(d.text, /ممتلئة/, key);
      assert.match(d.text, /لم يُحفظ هذا الإيصال/, key);
      assert.equal(p.outbox().length, 0, key);
      assert.deepEqual(p.historyRows(), before, key + ': no history row for a receipt that is not queued');
      assert.equal(p.S.isSaving, false, key);
      assert.equal(p.$('btnSave').disabled, false, key);
      assert.deepEqual([p.S.values.weight, p.$('cashInput').value, p.S.currentSupplier.id], ['55', '10', 3], key);
      assert.equal(p.$('receiptNo').textContent, '#' + p.w.VoskReceiveHistory.peekReceiptNo(), key + ': the shown next number is true');
      assert.equal(p.w.VoskReceiveJournal.size(), 0, key + ': the durable record is taken back');

      const shown = p.$('receiptNo').textContent;
      for (let i = 0; i < 2; i++) await save(p); // refused again and again: the number stays
      assert.equal(p.$('receiptNo').textContent, shown, key + ': refusals burn no number');
      storage.heal();
      await save(p);
      assert.equal(p.outbox().length, 1, key + ': a press once there is room saves');
      assert.equal(p.outbox()[0].receipt_no, shown.slice(1), key + ': under the number that was shown');
      assert.equal(p.dialogs.at(-1).title, 'تم الحفظ');
    }
  });

  await t.test('the browser database: NOT saved, nothing stored, no number taken', async () => {
    const p = ready({ weight: '55', indexedDB: null });
    const before = snapshot(p);
    const shown = p.$('receiptNo').textContent;
    await save(p);
    assert.equal(p.dialogs.length, 1);
    assert.equal(p.dialogs[0].title, 'لم يُحفظ الإيصال');
    assert.match(p.dialogs[0].text, /^تعذّر الحفظ الآمن على الجهاز — /);
    assert.deepEqual(snapshot(p), before);
    assert.equal(p.$('receiptNo').textContent, shown);
    assert.equal(p.S.values.weight, '55');
    assert.equal(p.$('btnSave').disabled, false);
  });

  await t.test('the refusal says its reason once, with the advice that fits what refused', async () => {
    const FDBDatabase = require('fake-indexeddb/lib/FDBDatabase');
    const WRITE_FAILED = 'تعذّر الحفظ الآمن على الجهاز';
    const SYNC = /زامن لرفع العمليات المعلّقة/;
    const FREE_DISK = /أفرغ مساحة على قرص الجهاز/;
    // the journal's transaction ends as the engine ends it on a full disk: aborted, no error given
    const abortJournal = (error) => () => {
      const orig = FDBDatabase.prototype.transaction;
      FDBDatabase.prototype.transaction = function (...args) {
        const tx = orig.apply(this, args);
        if (args[1] === 'readwrite') {
          if (error) Object.defineProperty(tx, 'error', { get: () => error });
          tx.commit = () => tx.abort();
        }
        return tx;
      };
      return () => { FDBDatabase.prototype.transaction = orig; };
    };
    const cases = [
      // [what refused, set-up giving its undo, the reason, the advice, not the advice]
      ['the disk is full (no reason given)', abortJournal(null),
        WRITE_FAILED + ' — تعذّرت الكتابة على قرص الجهاز (غالباً لأنه ممتلئ)', FREE_DISK, SYNC],
      ['the database\'s quota', abortJournal(new DOMException('', 'QuotaExceededError')),
        WRITE_FAILED + ' — تعذّرت الكتابة على قرص الجهاز (غالباً لأنه ممتلئ)', FREE_DISK, SYNC],
      ['the database with a reason of its own', abortJournal(new DOMException('Disk I/O error', 'AbortError')),
        WRITE_FAILED + ' — Disk I/O error', /اضغط حفظ مرة أخرى؛ إن تكرر ذلك فأغلق المحطة/, SYNC],
      ['local storage full', (p) => { installFailingStorage(p.w).fail(OUTBOX); return () => {}; },
        'تعذّر الحفظ على الجهاز (طابور الإيصالات) — مساحة التخزين على الجهاز ممتلئة', SYNC, FREE_DISK],
    ];
    for (const [what, setUp, reason, advice, notAdvice] of cases) {
      const p = ready({ weight: '55' });
      await p.w.VoskReceiveJournal.open();
      const undo = setUp(p);
      try {
        await save(p);
      } finally {
        undo();
      }
      const d = p.dialogs.at(-1);
      assert.equal(d.title, 'لم يُحفظ الإيصال', what);
      const [first, ...rest] = d.text.split('\n');
      assert.equal(first, reason, what);
      assert.equal(d.text.split(WRITE_FAILED).length - 1, reason.includes(WRITE_FAILED) ? 1 : 0, what + ': said once');
      assert.match(rest.join('\n'), advice, what);
      assert.doesNotMatch(d.text, notAdvice, what);
      assert.equal(p.S.values.weight, '55', what);
    }
  });

  await t.test('the counter: saved all the same, its number never handed out again', async () => {
    const p = ready();
    const storage = installFailingStorage(p.w);
    storage.fail(SEQ);
    const shown = p.$('receiptNo').textContent.slice(1);
    await save(p);
    assert.equal(p.dialogs[0].title, 'تم الحفظ');
    assert.equal(p.outbox()[0].receipt_no, shown);
    assert.equal(p.w.localStorage.getItem(SEQ), null, 'the counter could not be stored');
    assert.notEqual(p.w.VoskReceiveHistory.peekReceiptNo(), shown, 'the next number is past it');
    p.pad('7');
    await save(p);
    assert.equal(new Set(p.outbox().map((r) => r.receipt_no)).size, 2);
  });

  await t.test('the history, after the outbox took the receipt: said saved, with its number', async () => {
    const p = ready();
    const storage = installFailingStorage(p.w);
    storage.fail(HISTORY);
    await save(p);
    const [intake] = p.outbox();
    assert.ok(intake, 'the receipt stays queued');
    assert.equal(p.historyRows().length, 0);
    assert.equal(p.dialogs.length, 1);
    const d = p.dialogs[0];
    assert.equal(d.kind, 'warning');
    assert.ok(d.title.includes(intake.receipt_no) && d.title.startsWith('تم حفظ الإيصال'));
    assert.ok(d.html.includes('حُفظ على الجهاز ويُرفع مع المزامنة') && d.html.includes('لا تُدخله مرة أخرى'));
    assert.equal(p.json(LAST).receipt_no, intake.receipt_no);
    assert.equal(p.S.values.weight, '0', 'cleared for the next delivery');
    assert.equal(p.$('btnSave').disabled, false);
  });

  await t.test('the last receipt: the save is complete and says so', async () => {
    const p = ready();
    installFailingStorage(p.w).fail(LAST);
    await save(p);
    assert.equal(p.outbox().length, 1);
    assert.equal(p.historyRows().length, 1);
    assert.equal(p.dialogs.length, 1);
    assert.equal(p.dialogs[0].title, 'تم الحفظ');
    assert.ok(p.dialogs[0].html.includes(p.outbox()[0].receipt_no));
  });

  await t.test('anything else that fails after the outbox still names the saved receipt', async () => {
    const p = ready();
    const logged = [];
    p.w.console.error = (e) => logged.push(e);
    p.A.swalSuccess = () => { throw new Error('dialog library failed'); };
    await save(p);
    assert.equal(p.outbox().length, 1);
    assert.equal(p.dialogs.length, 1);
    assert.ok(p.dialogs[0].title.includes(p.outbox()[0].receipt_no));
    assert.equal(p.S.isSaving, false);
    assert.equal(logged.length, 1, 'the failure is logged for the developer');
  });
});

test('the screens hear of the receipt once, after its dialog opened, and also when no dialog follows', async () => {
  for (const result of [null, { mode: 'failed', error: 'x' }]) {
    const p = ready();
    if (result) providePrinter(p.w, { printWithRetry: () => Promise.resolve(result) });
    const heard = [];
    p.A.on('receipt-saved', (e) => heard.push([e.receiptNo, p.dialogs.length, p.outbox().length, p.historyRows().length]));
    const release = p.holdDialogs();
    const saving = p.A.saveReceipt();
    const no = () => p.outbox()[0].receipt_no;
    if (!result) {
      await waitFor(() => p.dialogs.length === 1, 'the success dialog');
      assert.deepEqual(heard, [], 'not before the dialog opened');
      await waitFor(() => heard.length === 1, 'the screens told while the dialog shows');
      assert.deepEqual(heard, [[no(), 1, 1, 1]]);
      assert.match(p.$('shiftLog').textContent, /سيد علي/, "today's log shows the receipt behind the dialog");
    }
    release();
    await saving;
    assert.deepEqual(heard, [[no(), result ? 0 : 1, 1, 1]], result ? 'told at the end when no dialog shows' : 'told once');
    await turn();
  }
});

test('the print step, once the print module is on the page', async () => {
  const cases = [
    [{ mode: 'silent', printer: 'XP-80 <1>' }, 'تمت الطباعة على XP-80 &lt;1&gt;'],
    [{ mode: 'dialog' }, 'فُتحت نافذة الطباعة'],
    [{ mode: 'off' }, 'الطباعة عند الحفظ متوقفة من الإعدادات'],
    [{ mode: 'failed', error: 'x' }, null],
  ];
  for (const [result, line] of cases) {
    const p = ready();
    const printed = [];
    providePrinter(p.w, { printWithRetry: (r) => { printed.push(r.receipt_no); return Promise.resolve(result); } });
    await save(p);
    assert.deepEqual(printed, [p.outbox()[0].receipt_no], 'the stored receipt is printed');
    if (line) assert.ok(p.dialogs[0].html.includes('<td>الطباعة</td><td>' + line + '</td>'), result.mode);
    else assert.equal(p.dialogs.length, 0, 'a skipped print shows no success dialog');
    assert.equal(p.S.values.weight, '0', result.mode + ': cleared either way');
    await turn();
  }
});

test('with the real dialog library: a supplier name holding markup shows as text, closing the dialog clears the entry', async () => {
  const { loadPage } = require('./helpers/page');
  const { BODY, SCRIPTS, SESSION } = require('./helpers/receiving-page');
  const w = loadPage(SCRIPTS, {
    html: BODY,
    beforeScripts(win) {
      win.indexedDB = new (require('fake-indexeddb').IDBFactory)();
      win.scrollTo = () => {};
      win.localStorage.setItem('vosk-receive-session-v1', JSON.stringify(SESSION));
    },
  });
  try {
    const A = w.VoskReceiveApp;
    const $ = (id) => w.document.getElementById(id);
    A.applyPull({
      items: [{ id: 7, name: 'قمح', has_factor: false, unit_price: 17.5 }],
      suppliers: [{ id: 3, code: 'S3', name: 'سيد <img src=x onerror="window.hit=1">', phone: '', balance: 0 }],
      settings: {},
    });
    w.VoskReceiveShift.open({ user_id: USER.id, cash_box_id: 1, store_id: 2, opening_cash: 0 });
    A.selectSupplier(A.state.suppliers[0]);
    A.state.values.weight = '10';
    A.recalc();
    const saving = A.saveReceipt();
    await waitFor(() => w.document.querySelector('.swal2-title'), 'the success dialog');
    const content = w.document.querySelector('.swal2-content');
    assert.equal(w.document.querySelector('.swal2-title').textContent, 'تم الحفظ');
    assert.equal(content.querySelector('img'), null);
    assert.ok(content.textContent.includes('سيد <img src=x onerror="window.hit=1">'));
    assert.equal(A.state.isSaving, true, 'busy until the dialog is closed');
    w.document.querySelector('.swal2-confirm').click();
    await saving;
    assert.equal(A.state.isSaving, false);
    assert.equal(A.state.values.weight, '0');
    assert.match($('receiptNo').textContent, /-0002$/);
  } finally {
    w.close();
  }
});

test('a delivery that settles the account stores and prints a balance of exactly 0', async () => {
  // balance 0.01, 1 kg at 2.01, paid 2.02: in floats 0.01 + 2.01 − 2.02 is -4.44e-16
  const p = ready({
    items: [{ id: 7, name: 'قمح', has_factor: false, unit_price: 2.01 }],
    suppliers: [{ id: 3, code: 'S3', name: 'سيد علي', phone: '', balance: 0.01 }],
    weight: '1',
    cash: '2.02',
  });
  assert.equal(p.$('newBal').textContent, '0.00');
  await save(p);
  const receipt = p.json(LAST);
  assert.deepEqual([receipt.prev_balance, receipt.amount, receipt.cash_paid], [0.01, 2.01, 2.02]);
  assert.ok(Object.is(receipt.new_balance, 0), 'stored new balance ' + receipt.new_balance);
  const box = p.w.document.createElement('div');
  box.innerHTML = p.w.VoskReceivePrint.buildHtml(receipt, {});
  const value = (label) => [...box.querySelectorAll('tr')].find((tr) => tr.cells[0].textContent === label).cells[1].textContent;
  assert.equal(value('الرصيد بعد الاستلام'), '0.00');
  assert.ok(!box.textContent.includes('-0.00'));

  // the balance shown for the next receipt is the settled 0, and that receipt starts from it
  assert.ok(Object.is(p.S.prevBalance, 0), 'balance after the save ' + p.S.prevBalance);
  assert.equal(p.$('prevBal').textContent, '0.00');
  p.chooseItem('قمح');
  p.pad('1');
  await save(p);
  const next = p.json(LAST);
  assert.ok(Object.is(next.prev_balance, 0), 'next receipt starts from ' + next.prev_balance);
  assert.equal(next.new_balance, 2.01);
});

test('cash typed with more than two decimals is stored, printed and counted at the same cents', async () => {
  // the cents of the digits typed, halves up: 1.005 is held as 1.00499… yet pays 1.01 as 6.505
  // pays 6.51; the balance and the paper take the same cents
  for (const [typed, stored] of [['1.005', 1.01], ['6.505', 6.51], ['11.495', 11.5], ['0.125', 0.13], ['2.3349', 2.33], ['1.0049', 1]]) {
    const p = ready({
      items: [{ id: 7, name: 'قمح', has_factor: false, unit_price: 10 }],
      suppliers: [{ id: 3, code: 'S3', name: 'سيد علي', phone: '', balance: 0 }],
      weight: '1',
      cash: typed,
    });
    await save(p);
    const receipt = p.json(LAST);
    assert.equal(receipt.cash_paid, stored, typed);
    assert.equal(receipt.new_balance, Math.round((10 - stored) * 100) / 100, typed);
    const box = p.w.document.createElement('div');
    box.innerHTML = p.w.VoskReceivePrint.buildHtml(receipt, {});
    const cashRow = [...box.querySelectorAll('tr')].find((tr) => tr.cells[0].textContent === 'صرف نقدي');
    assert.equal(cashRow.cells[1].textContent, p.w.VoskReceiveFormat.money(stored) + ' ج.م', typed);
  }
});

test('the engine\'s database process dies under the page', async (t) => {
  const setUp = async () => {
    const engine = dyingDatabase();
    const p = ready({ indexedDB: engine.document, before: (w) => engine.installFrames(w) });
    await save(p);
    assert.equal(p.dialogs.at(-1).title, 'تم الحفظ');
    return { engine, p };
  };

  await t.test('the next press saves, on the database opened again, under the next number', async () => {
    const { engine, p } = await setUp();
    engine.kill();
    p.pad('7');
    await save(p);
    assert.deepEqual(p.dialogs.map((d) => d.title), ['تم الحفظ', 'تم الحفظ']);
    const nos = p.outbox().map((r) => Number(NO.exec(r.receipt_no)[1]));
    assert.deepEqual(nos, [1, 2]);
  });

  await t.test('a database that cannot be opened again: NOT saved, the entry stays, the clerk is told to start the terminal again', async () => {
    const { engine, p } = await setUp();
    engine.kill({ framesDead: true });
    p.pad('9');
    await save(p);
    const d = p.dialogs.at(-1);
    assert.equal(d.title, 'لم يُحفظ الإيصال');
    assert.match(d.text, /أغلق المحطة وشغّلها مرة أخرى/);
    assert.match(d.text, /لا يمكن الحفظ حتى تُغلق المحطة وتُشغَّل من جديد/);
    assert.doesNotMatch(d.text, /زامن/);
    assert.equal(p.S.values.weight, '9');
    assert.equal(p.outbox().length, 1);
  });
});
