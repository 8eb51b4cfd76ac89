'use strict';
// The shift on the screen: the chip and the pill, the opening and closing dialogs against the
// real dialog library, the totals and expected cash they show, what they store, and what the
// clerk sees when the device's storage refuses a write.
process.env.TZ = 'Africa/Cairo';

const test = require('node:test');
const assert = require('node:assert/strict');
const { IDBFactory } = require('fake-indexeddb');
const { loadPage, installFailingStorage } = require('./helpers/page');
const { installClock } = require('./helpers/api-env');
const { providePrinter } = require('./helpers/capabilities');

const SESSION = 'vosk-receive-session-v1';
const HISTORY = 'vosk-receive-history-v1';
const SHIFT = 'vosk-receive-shift-v1';
const LAST = 'vosk-receive-last-shift-v1';
const OUTBOX = 'vosk-receive-shift-outbox-v1';
const LAST_BOX = 'vosk-receive-last-cash-box';
const LAST_STORE = 'vosk-receive-last-store';

const BASE = 'https://acme.example';
const NOW = new Date(2025, 2, 10, 9, 15, 0).getTime(); // 10 March 2025, 09:15 local
const SCRIPTS = ['vendor/sweetalert2.min.js', 'js/api-store.js', 'js/api-catalog.js', 'js/answer-checks.js', 'js/api-client.js', 'js/local-history.js', 'js/receipt-journal.js', 'js/shift.js', 'js/app/core.js',
  'js/app/dialogs.js', 'js/app/storage.js', 'js/app/shell.js', 'js/app/shift-ui.js'];
const HTML = '<header class="topbar"><button id="hdrUserShift" class="chip shift-btn is-closed" type="button">' +
  '— · لا توجد وردية</button></header><span id="ctxShift">مقفولة</span>';

const BOXES = [{ id: 1, name: 'الخزنة الرئيسية' }, { id: 2, name: 'خزنة <b>2</b>' }];
const STORES = [{ id: 10, name: 'مخزن أ' }, { id: '11', name: 'مخزن "ب"' }];

const { turn: tick, waitFor, settled } = require('./helpers/wait');
const windows = [];
test.after(() => windows.forEach((w) => w.close()));

const user = (id, extra = {}) => ({ id, name: 'كاتب ' + id, email: 'u' + id + '@acme.example', ...extra });

function openRecord(extra = {}) {
  return {
    client_request_id: 'sh-1', base: BASE, user_id: 5, user_name: 'كاتب 5', cash_box_id: 1,
    cash_box_name: 'الخزنة الرئيسية', store_id: 10, store_name: 'مخزن أ', opening_cash: 1500,
    opened_at: new Date(NOW - 3600000).toISOString(), device_tag: 'K7Q', ...extra,
  };
}

function receipt(id, shiftId, amount, cash) {
  return { client_request_id: id, shift_client_id: shiftId, received_at: new Date(NOW).toISOString(), user_id: 5,
    supplier_id: 3, supplier_name: 'حسن', item_id: 1, item_name: 'قمح', weight: 10, amount, cash_paid: cash, synced: false };
}

function setup({ sessionUser = user(5), base = BASE + '/', stored = {}, abilities = {}, boxes = BOXES, stores = STORES, indexedDB } = {}) {
  const w = loadPage(SCRIPTS, {
    html: HTML,
    beforeScripts(win) {
      win.scrollTo = () => {};
      win.indexedDB = indexedDB || new IDBFactory();
      win.localStorage.setItem(SESSION, JSON.stringify({ baseUrl: base, token: 't', user: sessionUser }));
      win.localStorage.setItem('vosk-receive-device-tag', 'K7Q');
      for (const [k, v] of Object.entries(stored)) win.localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
    },
  });
  windows.push(w);
  installClock(w, NOW);
  const A = w.VoskReceiveApp;
  A.state.abilities = abilities;
  A.state.cashBoxes = boxes.slice();
  A.state.stores = stores.slice();
  const syncs = [];
  // a synchronisation that fails, as offline: opening and closing must not care
  A.runSync = (o) => { syncs.push({ ...o }); return Promise.reject(new Error('offline')); };
  const ls = w.localStorage;
  const $ = (id) => w.document.getElementById(id);
  const json = (k) => JSON.parse(ls.getItem(k));
  const swal = {
    title: () => (w.Swal.getTitle() ? w.Swal.getTitle().textContent : null),
    text: () => w.Swal.getContent().textContent,
    validation: () => w.Swal.getValidationMessage().textContent,
    confirm: () => w.Swal.clickConfirm(),
    cancel: () => w.Swal.clickCancel(),
    open: () => A.isDialogOpen(),
  };
  return { w, A, ls, $, json, syncs, swal };
}

/* The label → value cells of the dialog's table. */
function tableOf(w) {
  const out = {};
  for (const tr of w.Swal.getContent().querySelectorAll('table tr')) {
    const td = tr.querySelectorAll('td');
    out[td[0].textContent] = td[1].textContent;
  }
  return out;
}

const timeOf = (w, iso) => new w.Date(iso).toLocaleTimeString('ar-EG', { hour: '2-digit', minute: '2-digit' });

test('the chip and the shift pill', () => {
  const rec = openRecord();
  const opened = (w) => timeOf(w, rec.opened_at);
  const cases = [
    { name: 'no shift', sessionUser: user(5), chip: () => 'كاتب 5 · لا توجد وردية', closed: true, pill: () => 'مقفولة' },
    { name: 'user without a name shows the e-mail', sessionUser: { id: 5, email: 'x@y' }, chip: () => 'x@y · لا توجد وردية', closed: true, pill: () => 'مقفولة' },
    { name: 'no user at all', sessionUser: null, chip: () => 'مستخدم · لا توجد وردية', closed: true, pill: () => 'مقفولة' },
    { name: 'own open shift', sessionUser: user(5), stored: { [SHIFT]: rec },
      chip: (w) => 'كاتب 5 · وردية مفتوحة ' + opened(w), closed: false, pill: (w) => 'الخزنة الرئيسية · ' + opened(w) },
    { name: 'open shift without a cash box name', sessionUser: user(5), stored: { [SHIFT]: openRecord({ cash_box_name: '' }) },
      chip: (w) => 'كاتب 5 · وردية مفتوحة ' + opened(w), closed: false, pill: (w) => 'بدون صندوق · ' + opened(w) },
    { name: 'a shift left open by another user', sessionUser: user(7), stored: { [SHIFT]: rec },
      chip: () => 'كاتب 7 · لا توجد وردية', closed: true, pill: () => 'مقفولة' },
    { name: 'a shift of another company address', sessionUser: user(5), base: 'https://other.example', stored: { [SHIFT]: rec },
      chip: () => 'كاتب 5 · لا توجد وردية', closed: true, pill: () => 'مقفولة' },
    { name: 'names are text, not markup', sessionUser: user(5, { name: '<img src=x>' }), stored: { [SHIFT]: openRecord({ cash_box_name: '<i>box</i>' }) },
      chip: (w) => '<img src=x> · وردية مفتوحة ' + opened(w), closed: false, pill: (w) => '<i>box</i> · ' + opened(w) },
  ];
  for (const c of cases) {
    const { w, A, $ } = setup(c);
    A.renderShiftChip();
    assert.equal($('hdrUserShift').textContent, c.chip(w), c.name);
    assert.equal($('hdrUserShift').classList.contains('is-closed'), c.closed, c.name);
    assert.equal($('ctxShift').textContent, c.pill(w), c.name);
    assert.equal(w.document.querySelector('img, i'), null, c.name);
    // drawn again, the same text or another, the text stays the same node: the engine drops the
    // click of a press whose text node is replaced before the release (a tap as a synchronisation ends)
    const nodes = [$('hdrUserShift').firstChild, $('ctxShift').firstChild];
    A.renderShiftChip();
    assert.deepEqual([$('hdrUserShift').firstChild, $('ctxShift').firstChild].map((n, i) => n === nodes[i]), [true, true], c.name);
    A.sessionUserName = () => 'اسم آخر';
    A.renderShiftChip();
    assert.equal($('hdrUserShift').firstChild, nodes[0], `${c.name}: another text`);
    assert.match($('hdrUserShift').textContent, /^اسم آخر · /, c.name);
  }
});

test('opening a shift', async (t) => {
  await t.test('refusals: no ability, no cash boxes, no stores; nothing is stored', async () => {
    const cases = [
      { abilities: { shift: false }, text: 'لا تملك صلاحية فتح وردية استلام — اطلبها من مدير النظام' },
      { boxes: [], text: 'لا توجد صناديق أو مخازن — اعمل مزامنة (↻) وهي متصلة بالإنترنت أول مرة' },
      { stores: [], text: 'لا توجد صناديق أو مخازن — اعمل مزامنة (↻) وهي متصلة بالإنترنت أول مرة' },
    ];
    for (const c of cases) {
      const { A, ls, swal, syncs } = setup(c);
      assert.equal(await A.openShiftDialog(), null);
      assert.equal(swal.title(), 'فتح وردية');
      assert.equal(swal.text(), c.text);
      assert.equal(ls.getItem(SHIFT), null);
      assert.equal(ls.getItem(OUTBOX), null);
      assert.deepEqual(syncs, []);
    }
  });

  await t.test('the form: escaped lists, the remembered choices preselected, a vanished one leaves the first', async () => {
    const cases = [
      { stored: {}, box: '1', store: '10' },
      { stored: { [LAST_BOX]: '2', [LAST_STORE]: '11' }, box: '2', store: '11' },
      { stored: { [LAST_BOX]: '99', [LAST_STORE]: 'x' }, box: '1', store: '10' },
    ];
    for (const c of cases) {
      const { w, A, $, swal } = setup({ stored: c.stored });
      const p = A.openShiftDialog();
      await tick();
      assert.equal(swal.title(), 'فتح وردية');
      assert.equal($('shBox').value, c.box);
      assert.equal($('shStore').value, c.store);
      assert.equal($('shOpening').value, '0');
      assert.deepEqual([...$('shBox').options].map((o) => o.textContent), ['الخزنة الرئيسية', 'خزنة <b>2</b>']);
      assert.deepEqual([...$('shStore').options].map((o) => o.textContent), ['مخزن أ', 'مخزن "ب"']);
      assert.equal(w.Swal.getContent().querySelector('b'), null);
      assert.equal(w.Swal.getConfirmButton().textContent, 'فتح الوردية');
      assert.equal(w.Swal.getCancelButton().textContent, 'رجوع');
      swal.cancel();
      assert.equal(await p, null);
    }
  });

  await t.test('opening cash: Arabic digits and separators, rounding, and what is refused', async () => {
    const cases = [
      ['٥٠٠٫٥', 500.5], ['۱۲۰۰', 1200], ['250,75', 250.75], [' 0 ', 0], ['1.005', 1.01], ['6.505', 6.51], ['11.495', 11.5], ['2.675', 2.68], ['100 جنيه', 100],
      ['', null], ['-1', null], ['abc', null], ['1e999', null],
    ];
    for (const [typed, stored] of cases) {
      const { A, $, json, swal } = setup();
      const p = A.openShiftDialog();
      await tick();
      $('shOpening').value = typed;
      swal.confirm();
      await waitFor(() => (stored === null ? swal.validation() : !A.state.shiftDialogOpen), 'the answer to ' + typed);
      if (stored === null) {
        assert.equal(swal.validation(), 'اكتب نقدية البداية (صفر أو أكثر)', typed);
        assert.equal(swal.title(), 'فتح وردية', typed + ': the dialog stays');
        swal.cancel();
        assert.equal(await p, null);
        assert.equal(json(SHIFT), null, typed);
      } else {
        const rec = await p;
        assert.equal(rec.opening_cash, stored, typed);
        assert.equal(json(SHIFT).opening_cash, stored, typed);
      }
    }
  });

  await t.test('confirming stores the shift and its queued row, remembers the choice, redraws, syncs silently', async () => {
    const { w, A, $, json, ls, swal, syncs } = setup();
    const p = A.openShiftDialog();
    await tick();
    $('shBox').value = '2';
    $('shStore').value = '11';
    $('shOpening').value = '٧٥٠';
    swal.confirm();
    const rec = await p;
    assert.deepEqual(json(SHIFT), JSON.parse(JSON.stringify(rec)));
    assert.equal(rec.user_id, 5);
    assert.equal(rec.user_name, 'كاتب 5');
    assert.equal(rec.cash_box_id, 2);
    assert.equal(rec.cash_box_name, 'خزنة <b>2</b>');
    assert.equal(rec.store_id, 11);
    assert.equal(rec.store_name, 'مخزن "ب"');
    assert.equal(rec.opening_cash, 750);
    const queued = json(OUTBOX);
    assert.equal(queued.length, 1);
    assert.equal(queued[0].client_request_id, rec.client_request_id);
    assert.equal(queued[0].closed_at, null);
    assert.equal(ls.getItem(LAST_BOX), '2');
    assert.equal(ls.getItem(LAST_STORE), '11');
    assert.equal($('hdrUserShift').textContent, 'كاتب 5 · وردية مفتوحة ' + timeOf(w, rec.opened_at));
    assert.equal($('hdrUserShift').classList.contains('is-closed'), false);
    assert.deepEqual(syncs, [{ silent: true }]);
    await settled();
    assert.equal(A.isDialogOpen(), false, 'the failed synchronisation shows nothing here');
  });

  await t.test('one opening dialog at a time; cancelling or a replacing dialog frees the next', async () => {
    const { A, swal, json } = setup();
    const first = A.openShiftDialog();
    await tick();
    assert.equal(await A.openShiftDialog(), null, 'a second request while one shows');
    swal.cancel();
    assert.equal(await first, null);
    assert.equal(json(SHIFT), null);

    const again = A.openShiftDialog();
    await tick();
    A.swalInfo('something else');
    assert.equal(await again, null);
    const third = A.openShiftDialog();
    await tick();
    assert.equal(swal.title(), 'فتح وردية');
    swal.confirm();
    assert.ok(await third);
  });

  await t.test('a storage that refuses a write: a clear message and nothing half stored', async () => {
    const cases = [
      { key: SHIFT, opens: false },
      { key: OUTBOX, opens: false },
      { key: LAST_BOX, opens: true }, // a convenience: the shift opens all the same
    ];
    for (const c of cases) {
      const { w, A, $, ls, swal, syncs } = setup({ stored: { [OUTBOX]: [{ client_request_id: 'older', closed_at: 'x' }] } });
      installFailingStorage(w).fail(c.key);
      const outboxBefore = ls.getItem(OUTBOX);
      const p = A.openShiftDialog();
      await tick();
      swal.confirm();
      const rec = await p;
      if (c.opens) {
        assert.ok(rec, c.key);
        assert.equal(ls.getItem(LAST_BOX), null);
        continue;
      }
      assert.equal(rec, null, c.key);
      await tick();
      assert.equal(swal.title(), 'فتح وردية', c.key);
      assert.match(swal.text(), /^لم يتم فتح الوردية — تعذّر الحفظ على الجهاز .*مساحة التخزين على الجهاز ممتلئة$/, c.key);
      assert.equal(ls.getItem(SHIFT), null, c.key);
      assert.equal(ls.getItem(OUTBOX), outboxBefore, c.key);
      assert.equal(ls.getItem(LAST_BOX), null, c.key);
      assert.equal(ls.getItem(LAST_STORE), null, c.key);
      assert.deepEqual(syncs, [], c.key);
      assert.ok($('hdrUserShift').classList.contains('is-closed'), c.key);
    }
  });
});

test('closing a shift', async (t) => {
  const rows = [
    receipt('r1', 'sh-1', 100.1, 50),
    receipt('r2', 'sh-1', 200.2, 25.5),
    receipt('r3', 'other', 999, 999),
  ];

  async function openClosing(opts = {}) {
    const env = setup({ stored: { [SHIFT]: opts.shift || openRecord(), [HISTORY]: opts.history || rows, ...(opts.stored || {}) } });
    if (opts.print) providePrinter(env.w, { printShiftReport: opts.print });
    const sh = env.A.currentShift();
    const done = env.A.closeShiftDialog(sh);
    await tick();
    return { ...env, done };
  }

  await t.test('the dialog shows the shift\'s totals and the expected cash, and prefills it', async () => {
    const cases = [
      { name: 'two receipts', history: rows, count: '2', amount: '300.30 ج.م', cash: '75.50', expected: '1,424.50', prefill: '1424.50' },
      { name: 'no receipts', history: [], count: '0', amount: '0.00 ج.م', cash: '0.00', expected: '1,500.00', prefill: '1500.00' },
      // float residue: 0.3 − (0.1 + 0.2) must show and prefill as zero, never "-0.00"
      { name: 'float residue', shift: openRecord({ opening_cash: 0.3 }),
        history: [receipt('a', 'sh-1', 1, 0.1), receipt('b', 'sh-1', 1, 0.2)],
        count: '2', amount: '2.00 ج.م', cash: '0.30', opening: '0.30', expected: '0.00', prefill: '0.00' },
    ];
    for (const c of cases) {
      const { w, $, swal, done } = await openClosing(c);
      assert.equal(swal.title(), 'تقفيل الوردية', c.name);
      const cells = tableOf(w);
      assert.deepEqual(cells, {
        'الصندوق': 'الخزنة الرئيسية',
        'الفتح': w.VoskReceiveApp.fmtDateTime(openRecord().opened_at),
        'عدد العمليات': c.count,
        'إجمالي القيمة': c.amount,
        'نقدية البداية': c.opening || '1,500.00',
        'صرف نقدي': c.cash,
        'النقدية المتوقعة في الدرج': c.expected,
      }, c.name);
      assert.ok(w.Swal.getContent().querySelector('tr:last-child b'), 'the expected cash is bold');
      assert.equal($('shCounted').value, c.prefill, c.name);
      assert.equal(w.Swal.getConfirmButton().textContent, 'تقفيل وطباعة');
      swal.cancel();
      await done;
    }
  });

  await t.test('a cash box name from the server is shown as text', async () => {
    const { w, swal, done } = await openClosing({ shift: openRecord({ cash_box_name: '<img src=x onerror="x()">' }) });
    assert.equal(tableOf(w)['الصندوق'], '<img src=x onerror="x()">');
    assert.equal(w.Swal.getContent().querySelector('img'), null);
    swal.cancel();
    await done;
  });

  await t.test('counted cash: a number of money, Arabic digits too; below zero or no number is refused at its field with the reason', async () => {
    const NEGATIVE = 'النقدية المعدودة لا تكون بالسالب — اكتب ما في الدرج فعلاً (صفر أو أكثر)';
    const notNumber = (t) => 'النقدية المعدودة «' + t + '» ليست رقماً صالحاً — اكتب الرقم بالأرقام وبدون حروف (مثال 1500 أو 12.5)';
    const cases = [['١٤٢٠٫٥', 1420.5], ['0', 0],
      // a typed half cent counts as the opening field counts it, at the cents of its digits
      ['1.005', 1.01], ['6.505', 6.51], ['1424,495', 1424.5], ['2.675', 2.68],
      ['-5', NEGATIVE], ['-1.005', NEGATIVE], ['\u2212200', NEGATIVE], ['-0', NEGATIVE],
      ['abc', notNumber('abc')], ['12kg', notNumber('12kg')], ['1,500.5', notNumber('1,500.5')], ['', 'اكتب النقدية المعدودة'],
      ['100000000', 'النقدية المعدودة أكبر من الحد المسموح 99,999,999.99 ج.م']];
    for (const [typed, counted] of cases) {
      const { w, $, json, swal, done } = await openClosing();
      const refused = typeof counted === 'string';
      $('shCounted').value = typed;
      $('shCounted').dispatchEvent(new w.Event('input', { bubbles: true }));
      // the field says it while it holds the text, before any press
      assert.equal($('shCountedError').hidden, !refused, typed);
      assert.equal($('shCounted').getAttribute('aria-invalid'), refused ? 'true' : null, typed);
      if (refused) assert.equal($('shCountedError').textContent, counted, typed);
      swal.confirm();
      let finished = false;
      done.then(() => { finished = true; });
      if (refused) {
        for (let i = 0; i < 10; i++) await tick(5);
        assert.equal(finished, false, typed);
        assert.equal(swal.title(), 'تقفيل الوردية');
        assert.equal($('shCountedError').textContent, counted, typed);
        swal.cancel();
        await done;
        assert.ok(json(SHIFT), 'still open');
      } else {
        await waitFor(() => finished, 'the answer to ' + typed);
        await done;
        assert.equal(json(LAST).shift.counted_cash, counted, typed);
      }
    }
  });

  await t.test('confirming closes, queues the closed row in place of the open one, redraws, syncs and hands the report on', async () => {
    const printed = [];
    const { A, $, json, ls, swal, syncs, done } = await openClosing({
      stored: { [OUTBOX]: [{ client_request_id: 'sh-1', closed_at: null }] },
      print: (last) => { printed.push(last); return Promise.resolve({ mode: 'dialog' }); },
    });
    $('shCounted').value = '1400';
    swal.confirm();
    await done;
    const last = json(LAST);
    assert.equal(ls.getItem(SHIFT), null);
    assert.equal(last.shift.client_request_id, 'sh-1');
    assert.equal(last.shift.counted_cash, 1400);
    assert.deepEqual({ ...last.totals }, { count: 2, weight: 20, amount: 300.3, cash: 75.5, pending: 2, expected: 1424.5 });
    const queued = json(OUTBOX);
    assert.equal(queued.length, 1);
    assert.equal(queued[0].counted_cash, 1400);
    assert.ok(queued[0].closed_at);
    assert.equal($('hdrUserShift').textContent, 'كاتب 5 · لا توجد وردية');
    assert.ok($('hdrUserShift').classList.contains('is-closed'));
    assert.equal($('ctxShift').textContent, 'مقفولة');
    assert.deepEqual(syncs, [{ silent: true }]);
    assert.equal(printed.length, 1);
    assert.deepEqual(JSON.parse(JSON.stringify(printed[0])), last);
    await settled();
    assert.equal(A.isDialogOpen(), false);
    assert.equal(A.currentShift(), null);
  });

  await t.test('until printing is on the page, closing shows nothing more', async () => {
    const { A, swal, json, done } = await openClosing();
    swal.confirm();
    await done;
    await settled();
    assert.ok(json(LAST));
    assert.equal(A.isDialogOpen(), false);
  });

  await t.test('a failed print is reported; the shift stays closed', async () => {
    const cases = [
      [() => Promise.reject('الطابعة «XP-80» غير متاحة — تأكد أنها متصلة وتعمل'), 'الطابعة «XP-80» غير متاحة — تأكد أنها متصلة وتعمل'],
      [() => Promise.reject(new Error('انتهت مهلة انتظار الطابعة')), 'انتهت مهلة انتظار الطابعة'],
      [() => { throw new Error('لا توجد منطقة طباعة'); }, 'لا توجد منطقة طباعة'],
    ];
    for (const [print, text] of cases) {
      const { swal, ls, done } = await openClosing({ print });
      swal.confirm();
      await done;
      assert.equal(swal.title(), 'فشلت طباعة التقفيل');
      assert.equal(swal.text(), text);
      assert.equal(ls.getItem(SHIFT), null);
    }
  });

  await t.test('cancelling changes nothing', async () => {
    const { ls, swal, syncs, done } = await openClosing();
    const before = ls.getItem(SHIFT);
    swal.cancel();
    await done;
    assert.equal(ls.getItem(SHIFT), before);
    assert.equal(ls.getItem(LAST), null);
    assert.deepEqual(syncs, []);
  });

  await t.test('a storage that refuses a write: a clear message, the shift stays open, nothing printed', async () => {
    for (const key of [LAST, OUTBOX]) {
      const printed = [];
      const env = setup({ stored: { [SHIFT]: openRecord(), [HISTORY]: rows, [OUTBOX]: [{ client_request_id: 'sh-1', closed_at: null }] } });
      providePrinter(env.w, { printShiftReport: (l) => { printed.push(l); return Promise.resolve(); } });
      installFailingStorage(env.w).fail(key);
      const outboxBefore = env.ls.getItem(OUTBOX);
      const done = env.A.closeShiftDialog(env.A.currentShift());
      await tick();
      env.swal.confirm();
      await done;
      assert.equal(env.swal.title(), 'تقفيل الوردية', key);
      assert.match(env.swal.text(), /^لم يتم تقفيل الوردية — تعذّر الحفظ على الجهاز .*مساحة التخزين على الجهاز ممتلئة$/, key);
      assert.ok(env.A.currentShift(), key + ': still open');
      assert.equal(env.ls.getItem(OUTBOX), outboxBefore, key);
      assert.equal(env.ls.getItem(LAST), null, key);
      assert.equal(env.$('hdrUserShift').classList.contains('is-closed'), false, key);
      assert.deepEqual(printed, [], key);
      assert.deepEqual(env.syncs, [], key);
    }
  });

  await t.test('the report handed to printing shows every name and the company as text', async () => {
    const evil = '<img src=x onerror="alert(1)">';
    let last = null;
    const { w, swal, done } = await openClosing({
      shift: openRecord({ user_name: evil, cash_box_name: evil, store_name: evil, device_tag: evil }),
      print: (l) => { last = l; return Promise.resolve(); },
    });
    swal.confirm();
    await done;
    const box = w.document.createElement('div');
    box.innerHTML = w.VoskReceiveShift.zReportHtml(last.shift, last.totals, '<b>شركة</b>');
    assert.equal(box.querySelector('img, b'), null);
    assert.ok(box.textContent.includes('<b>شركة</b>'));
    assert.equal(box.textContent.split(evil).length - 1, 4);
  });
});

test('Enter in the cash field confirms the opening and the closing dialog', async () => {
  const enter = (w, field) => field.dispatchEvent(new w.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  const opening = setup();
  const p = opening.A.openShiftDialog();
  await tick();
  opening.$('shOpening').value = '250';
  enter(opening.w, opening.$('shOpening'));
  await waitFor(() => opening.json(SHIFT), 'the shift opened by Enter');
  const rec = await p;
  assert.equal(rec && rec.opening_cash, 250, 'opened with the typed cash');

  const closing = setup({ stored: { [SHIFT]: openRecord() } });
  const done = closing.A.closeShiftDialog(closing.A.currentShift());
  await tick();
  closing.$('shCounted').value = '1490';
  enter(closing.w, closing.$('shCounted'));
  await waitFor(() => closing.json(LAST), 'the shift closed by Enter');
  await done;
  assert.equal(closing.json(LAST).shift.counted_cash, 1490, 'closed with the counted cash');
});

test('the chip opens the opening dialog without a shift and the closing dialog with one', async () => {
  for (const [stored, title] of [[{}, 'فتح وردية'], [{ [SHIFT]: openRecord() }, 'تقفيل الوردية']]) {
    const { A, $, swal } = setup({ stored });
    $('hdrUserShift').click();
    await tick();
    assert.equal(swal.title(), title);
    swal.cancel();
    await tick();
  }
});
