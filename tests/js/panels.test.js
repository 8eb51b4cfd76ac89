'use strict';
// The side panels: today's log and the day's figures, the dialog of today's purchases, and the
// supplier's 10-day summary joined from the server and the device, with its device-only
// fallbacks. Days are the device's local calendar days, here in a zone with daylight saving.
process.env.TZ = 'Africa/Cairo';

const test = require('./helpers/bounded-test');
const assert = require('node:assert/strict');
const { apiWindow, scriptedFetch, installClock } = require('./helpers/api-env');
const { startServer } = require('../../tools/tenant-server/server');

const HISTORY = 'vosk-receive-history-v1';
const BASE = 'https://acme.example';
const SCRIPTS = ['vendor/sweetalert2.min.js', 'js/api-store.js', 'js/api-catalog.js', 'js/answer-checks.js', 'js/api-client.js', 'js/local-history.js', 'js/receipt-numbers.js', 'js/receipt-journal.js', 'js/app/core.js', 'js/app/dialogs.js', 'js/app/storage.js', 'js/app/sync.js',
  'js/app/panels.js'];
const HTML = '<div id="supplierCard"><span id="supName"></span><button id="supClearBtn" type="button">×</button></div>' +
  '<button id="openSummary" type="button">عرض ملخص آخر 10 أيام للمورد</button>' +
  '<span id="ctxToday">0 · 0.00</span><button id="seeMoreBtn" type="button">عرض الكل</button><div id="shiftLog"></div>';

const { turn: tick, waitFor, settled } = require('./helpers/wait');

// the dialog on screen is the summary (it ends with its note), or the busy one while the server is asked
const summaryShown = (w) => w.Swal.getContent() && w.Swal.getContent().querySelector('.rc-note');
const busyShown = (w) => w.Swal.getContent() && w.Swal.getContent().textContent === 'جاري التحميل…';
const windows = [];
test.after(() => windows.forEach((w) => w.close()));

// Friday 3 May 2024, 12:00 local: Cairo moved its clocks forward on 26 April, inside the window.
const NOW = new Date(2024, 4, 3, 12, 0, 0).getTime();

let seq = 0;
function row(at, extra = {}) {
  seq += 1;
  return {
    client_request_id: 'r' + seq, receipt_no: 'RC-K7Q-240503-' + seq, received_at: new Date(at).toISOString(),
    user_id: 5, shift_client_id: 'sh', supplier_id: 3, supplier_code: 'S3', supplier_name: 'حسن', item_id: 1,
    item_name: 'قمح', has_factor: false, weight: 10, factor: null, rate: 10, amount: 100, cash_paid: 0,
    synced: false, balance_included: false, ...extra,
  };
}

function setup({ history = [], sessionUser = { id: 5, name: 'منى' }, now = NOW, fetch, items = [] } = {}) {
  const f = fetch || scriptedFetch(() => new TypeError('Failed to fetch'));
  const w = apiWindow({
    scripts: SCRIPTS,
    fetch: f,
    session: { baseUrl: BASE, token: 't', user: sessionUser },
    before(win) {
      win.document.body.innerHTML = HTML;
      win.scrollTo = () => {};
      win.localStorage.setItem(HISTORY, JSON.stringify(history));
    },
  });
  windows.push(w);
  const clock = installClock(w, now);
  const A = w.VoskReceiveApp;
  items.forEach((it) => A.state.items.push(it));
  const $ = (id) => w.document.getElementById(id);
  return { w, A, $, fetch: f, clock };
}

/* The dialog's figures (label → value), its operation lines and its note. */
function dialogOf(w) {
  const content = w.Swal.getContent();
  const figures = {};
  const first = content.querySelector('table');
  for (const tr of first.querySelectorAll('tr')) {
    const td = tr.querySelectorAll('td');
    figures[td[0].textContent] = td[1].textContent;
  }
  const lines = [...content.querySelectorAll('.rc-list tr')].map((tr) => {
    const td = tr.querySelectorAll('td');
    return { label: td[0].firstChild.textContent, meta: td[0].querySelector('.rc-meta').textContent, amount: td[1].textContent };
  });
  const lead = content.querySelector('.rc-lead');
  const note = content.querySelector('.rc-note');
  return {
    title: w.Swal.getTitle().textContent,
    lead: lead ? lead.textContent : null,
    figures, lines, note: note ? note.textContent : null,
  };
}

const local = (w, y, m, d, h = 0, min = 0, s = 0, ms = 0) => new w.Date(y, m, d, h, min, s, ms).getTime();

test('today\'s log and the day\'s figures', async (t) => {
  await t.test('no receipt today', () => {
    const { A, $ } = setup();
    A.renderShiftLog();
    assert.equal($('ctxToday').textContent, '0 · 0.00');
    assert.equal($('shiftLog').querySelector('.log-empty').textContent, 'لا توجد استلامات اليوم');
  });

  await t.test('the three newest of the user\'s and user-less receipts, with marks and escaped texts', () => {
    const history = [
      row(NOW - 1000, { supplier_name: '<img src=x>', item_name: 'لبن & قشطة', has_factor: true, factor: 3.5, amount: 250.5 }),
      row(NOW - 2000, { user_id: 9, amount: 7777 }), // another clerk on this device
      row(NOW - 3000, { user_id: null, synced: true, amount: 100 }),
      row(NOW - 4000, { amount: 1000.25, weight: 1234.5678 }),
      row(NOW - 5000, { amount: 50 }),
    ];
    const { w, A, $ } = setup({ history });
    A.renderShiftLog();
    assert.equal($('ctxToday').textContent, '4 · 1,400.75');
    const items = [...$('shiftLog').querySelectorAll('.log-item')];
    assert.equal(items.length, 3);
    assert.equal($('shiftLog').querySelector('img'), null);
    const text = (i, sel) => items[i].querySelector(sel).textContent;
    assert.equal(text(0, '.log-title'), '#S3 <img src=x>');
    assert.equal(text(0, '.log-main .log-meta'), 'لبن & قشطة · 10 كجم · 3.5 · لم يُرفع');
    assert.ok(items[0].querySelector('.pending'));
    assert.equal(text(0, '.log-amount'), '250.50');
    assert.equal(text(0, '.log-side .log-meta'), A.fmtTime(history[0].received_at));
    assert.equal(text(1, '.log-main .log-meta'), 'قمح · 10 كجم', 'uploaded: no mark');
    assert.equal(items[1].querySelector('.pending'), null);
    assert.equal(text(2, '.log-main .log-meta'), 'قمح · 1,234.568 كجم · لم يُرفع');
    assert.ok(w.document.getElementById('shiftLog').textContent.indexOf('7,777') < 0);
  });

  await t.test('markup in any text of a row is shown as text and makes no element', () => {
    const cases = [
      // [field, markup, the field's text in the row]
      ['item_name', '<b>x</b>', (it) => it.querySelector('.log-main .log-meta').textContent.split(' · ')[0]],
      ['item_name', '<img src=x onerror="window.hit=1">', (it) => it.querySelector('.log-main .log-meta').textContent.split(' · ')[0]],
      ['supplier_name', '<b>x</b>', (it) => it.querySelector('.log-title').textContent.replace('#S3 ', '')],
      ['supplier_code', '<i>7</i>', (it) => it.querySelector('.log-title').textContent.split(' ')[0].slice(1)],
    ];
    for (const [field, markup, shown] of cases) {
      const { w, A, $ } = setup({ history: [row(NOW - 1000, { [field]: markup })] });
      A.renderShiftLog();
      const item = $('shiftLog').querySelector('.log-item');
      assert.equal(item.querySelector('b, i, img'), null, field + ': ' + markup);
      assert.equal(shown(item), markup, field);
      assert.equal(w.hit, undefined);
    }
  });

  await t.test('only receipts of the local day count: rows just before and after midnight', () => {
    const probe = setup();
    // 3 May, 00:20 local; the day's edges found on the calendar, as the page does
    const now = local(probe.w, 2024, 4, 3, 0, 20);
    const start = local(probe.w, 2024, 4, 3);
    const next = local(probe.w, 2024, 4, 4);
    const history = [
      row(next, { amount: 1 }), // the clock was set back since: not today's
      row(start + 10 * 60000, { amount: 20 }),
      row(start, { amount: 300 }),
      row(start - 1, { amount: 4000 }),
    ];
    const { A, $, w } = setup({ history, now });
    A.renderShiftLog();
    assert.equal($('ctxToday').textContent, '2 · 320.00');
    assert.deepEqual([...$('shiftLog').querySelectorAll('.log-amount')].map((e) => e.textContent), ['20.00', '300.00']);
    A.openShiftPurchases();
    assert.equal(dialogOf(w).figures['عدد العمليات'], '2');
  });

  await t.test('the log keeps yesterday\'s rows after midnight until it is drawn again', () => {
    const { A, $, clock, w } = setup({ history: [row(NOW, { amount: 10 })] });
    A.renderShiftLog();
    clock.set(local(w, 2024, 4, 4, 0, 5));
    assert.equal($('ctxToday').textContent, '1 · 10.00');
    A.renderShiftLog();
    assert.equal($('ctxToday').textContent, '0 · 0.00');
  });
});

test('today\'s purchases', async (t) => {
  await t.test('all of today\'s rows, their figures and the count not yet uploaded', async () => {
    const history = [
      row(NOW - 1000, { amount: 10.1, cash_paid: 5, weight: 1.5 }),
      row(NOW - 2000, { amount: 20.2, cash_paid: 0.1, weight: 2, synced: true }),
      row(NOW - 3000, { amount: 30.3, cash_paid: 0.2, weight: 3, supplier_name: 'س<ع>' }),
      row(NOW - 4000, { amount: 40.4, cash_paid: 0, weight: 4 }),
      row(NOW - 86400000, { amount: 999 }), // yesterday
    ];
    const { w, $ } = setup({ history });
    $('seeMoreBtn').click();
    await tick();
    const d = dialogOf(w);
    assert.equal(d.title, 'مشتريات اليوم');
    assert.equal(d.lead, 'استلامات اليوم للمستخدم الحالي على هذا الجهاز');
    assert.deepEqual(d.figures, {
      'عدد العمليات': '4',
      'إجمالي الكمية': '10.5 كجم',
      'إجمالي القيمة': '101.00 ج.م',
      'إجمالي صرف نقدي': '5.30 ج.م',
      'لم تُرفع للسيرفر': '3',
    });
    assert.equal(d.lines.length, 4);
    const A = w.VoskReceiveApp;
    assert.deepEqual(d.lines[0], { label: '#S3 حسن', meta: 'قمح · 1.5 كجم · ' + A.fmtTime(history[0].received_at) + ' · لم يُرفع', amount: '10.10' });
    assert.equal(d.lines[1].meta, 'قمح · 2 كجم · ' + A.fmtTime(history[1].received_at));
    assert.equal(d.lines[2].label, '#S3 س<ع>');
  });

  await t.test('without rows waiting, no row for them', async () => {
    const { w, A } = setup({ history: [row(NOW, { synced: true })] });
    A.openShiftPurchases();
    await tick();
    assert.equal(dialogOf(w).figures['لم تُرفع للسيرفر'], undefined);
  });
});

test('the supplier summary', async (t) => {
  const SUP = { id: 3, code: 'S3', name: 'حسن <b>الكبير</b>', bal: 1000, phone: '' };
  const serverRow = (at, extra = {}) => ({ item_id: 1, weight: 5, amount: 60, received_at: new Date(at).toISOString(), ...extra });
  const summaryFetch = (answer) => scriptedFetch((call) => {
    if (!call.path.endsWith('/suppliers/3/summary-10d')) return { status: 404, body: {} };
    return typeof answer === 'function' ? answer(call) : answer;
  });

  // on the device: two receipts waiting, one uploaded and in the balance, one of another supplier
  const deviceRows = () => [
    row(NOW - 1000, { amount: 100, cash_paid: 30, weight: 10 }),
    row(NOW - 5000, { amount: 50.5, cash_paid: 0, weight: 2.5, item_name: 'لبن' }),
    row(NOW - 86400000, { amount: 70, weight: 7, synced: true, balance_included: true }),
    row(NOW - 2000, { supplier_id: 4, amount: 5000 }),
  ];

  async function open(opts) {
    const env = setup({ history: opts.history || deviceRows(), fetch: opts.fetch, items: [{ id: 1, name: 'قمح' }] });
    env.A.state.currentSupplier = opts.supplier || SUP;
    const done = env.A.openSupplierSummary();
    await waitFor(() => (opts.busy ? busyShown(env.w) : summaryShown(env.w)), 'the summary dialog');
    return { ...env, done };
  }

  await t.test('no supplier selected, or one without an id: the error dialog', async () => {
    for (const supplier of [null, { id: '', name: 'x' }]) {
      const { w, A, $ } = setup();
      A.state.currentSupplier = supplier;
      $('supplierCard').click();
      await tick();
      assert.equal(w.Swal.getTitle().textContent, 'ملخص المورد');
      assert.equal(w.Swal.getContent().textContent, 'اختر مورداً بعد المزامنة أولاً');
    }
  });

  await t.test('the card\'s clear button does not open it; the card and the link do', async () => {
    const { w, A, $, fetch } = setup({ fetch: summaryFetch({ status: 200, body: { success: true, data: { rows: [], balance: 0 } } }) });
    A.state.currentSupplier = SUP;
    $('supClearBtn').click();
    await settled();
    assert.equal(A.isDialogOpen(), false);
    assert.equal(fetch.calls.length, 0);
    $('supplierCard').click();
    await waitFor(() => summaryShown(w), 'the summary from the card');
    assert.equal(dialogOf(w).title, 'ملخص آخر 10 أيام');
    w.Swal.clickConfirm();
    await waitFor(() => !A.state.summaryRunning, 'the summary closing');
    $('openSummary').click();
    await waitFor(() => fetch.calls.length === 2 && summaryShown(w), 'the summary from the link');
    assert.equal(fetch.calls.length, 2);
  });

  await t.test('variants: joined, server without a balance, offline, error answer, unreadable answer, new local supplier', async () => {
    const now = NOW;
    const serverData = {
      rows: [serverRow(now - 3000, { amount: 60 }), serverRow(now - 86400000, { amount: 70, weight: 7 })],
      total_weight: 12, total_amount: 130, total_cash: 40, balance: 2000,
    };
    // waiting rows: net 70 and 50.5; the uploaded one is held in the balance already
    const cases = [
      { name: 'joined', answer: { status: 200, body: { success: true, data: serverData } },
        count: '4', weight: '24.5 كجم', amount: '280.50 ج.م', cash: '70.00 ج.م', balance: '2,120.50 ج.م',
        note: 'من السيرفر لكل الأجهزة + عمليات هذا الجهاز غير المرفوعة', lines: 4 },
      { name: 'server without a balance', answer: { status: 200, body: { success: true, data: { ...serverData, balance: null } } },
        count: '4', weight: '24.5 كجم', amount: '280.50 ج.م', cash: '70.00 ج.م', balance: '1,120.50 ج.م',
        note: 'من السيرفر لكل الأجهزة + عمليات هذا الجهاز غير المرفوعة', lines: 4 },
      { name: 'answer without an envelope', answer: { status: 200, body: serverData },
        count: '4', weight: '24.5 كجم', amount: '280.50 ج.م', cash: '70.00 ج.م', balance: '2,120.50 ج.م',
        note: 'من السيرفر لكل الأجهزة + عمليات هذا الجهاز غير المرفوعة', lines: 4 },
      { name: 'offline', answer: new TypeError('Failed to fetch'),
        count: '3', weight: '19.5 كجم', amount: '220.50 ج.م', cash: '30.00 ج.م', balance: '1,120.50 ج.م',
        note: 'غير متصل — بيانات هذا الجهاز فقط', lines: 3 },
      { name: 'error answer', answer: { status: 500, body: { message: 'السيرفر وقع' } },
        count: '3', weight: '19.5 كجم', amount: '220.50 ج.م', cash: '30.00 ج.م', balance: '1,120.50 ج.م',
        note: 'غير متصل — بيانات هذا الجهاز فقط', lines: 3 },
      { name: 'unreadable answer', answer: { status: 200, body: '<html>proxy</html>' },
        count: '3', weight: '19.5 كجم', amount: '220.50 ج.م', cash: '30.00 ج.م', balance: '1,120.50 ج.م',
        note: 'غير متصل — بيانات هذا الجهاز فقط', lines: 3 },
      { name: 'new local supplier', supplier: { ...SUP, id: 'local:abc', local: true, code: 'جديد', bal: 0 },
        history: deviceRows().map((r) => ({ ...r, supplier_id: r.supplier_id === 3 ? 'local:abc' : r.supplier_id })),
        count: '3', weight: '19.5 كجم', amount: '220.50 ج.م', cash: '30.00 ج.م', balance: '120.50 ج.م',
        note: 'مورد جديد لم يُرفع بعد — بيانات هذا الجهاز فقط', lines: 3, requests: 0 },
    ];
    for (const c of cases) {
      const fetch = summaryFetch(c.answer);
      const { w, done } = await open({ fetch, supplier: c.supplier, history: c.history });
      const d = dialogOf(w);
      assert.equal(d.title, 'ملخص آخر 10 أيام', c.name);
      assert.equal(d.lead, (c.supplier || SUP).name + ' (#' + (c.supplier || SUP).code + ')', c.name);
      assert.deepEqual(d.figures, {
        'عدد العمليات': c.count,
        'إجمالي الكمية': c.weight,
        'إجمالي القيمة': c.amount,
        'إجمالي صرف نقدي': c.cash,
        'الرصيد الحالي (الحسابات)': c.balance,
        'عمليات على الجهاز لم تُرفع': '2',
      }, c.name);
      assert.equal(d.note, c.note, c.name);
      assert.equal(d.lines.length, c.lines, c.name);
      assert.equal(w.Swal.getContent().querySelector('.rc-lead').children.length, 0, c.name + ': the name is text');
      assert.equal(fetch.calls.length, c.requests === undefined ? 1 : c.requests, c.name);
      w.Swal.clickConfirm();
      await done;
    }
  });

  await t.test('joined lines: the latest first, device lines ahead on equal times, marks, item names from the catalog', async () => {
    const A0 = new Date(NOW - 1000).toISOString();
    const history = [row(NOW - 1000, { amount: 11, item_name: 'قمح' }), row(NOW - 9000, { amount: 12, synced: true })];
    const data = {
      rows: [serverRow(NOW - 1000, { amount: 21 }), serverRow(NOW - 500, { amount: 22, item_id: 77 }), serverRow(NOW - 20000, { amount: 23 })],
      total_weight: 15, total_amount: 66, total_cash: 0, balance: 0,
    };
    const { w, A, done } = await open({ history, fetch: summaryFetch({ status: 200, body: { success: true, data } }) });
    const d = dialogOf(w);
    assert.deepEqual(d.lines.map((l) => l.amount), ['22.00', '11.00', '21.00', '23.00']);
    assert.equal(d.lines[0].label, '#77 · 5 كجم', 'an item not in the catalog');
    assert.equal(d.lines[1].meta, A.fmtDateTime(A0) + ' · لم يُرفع');
    assert.equal(d.lines[2].label, 'قمح · 5 كجم');
    assert.equal(d.lines[2].meta, A.fmtDateTime(A0));
    assert.equal(d.figures['عدد العمليات'], '4', 'the uploaded device row counts only through the server');
    w.Swal.clickConfirm();
    await done;
  });

  await t.test('more than 30 lines: the 30 latest listed, every one counted', async () => {
    const history = Array.from({ length: 20 }, (_, i) => row(NOW - i * 60000, { amount: 1 }));
    const rows = Array.from({ length: 20 }, (_, i) => serverRow(NOW - i * 60000 - 30000, { amount: 2 }));
    const { w, done } = await open({
      history,
      fetch: summaryFetch({ status: 200, body: { success: true, data: { rows, total_amount: 40, balance: 0 } } }),
    });
    const d = dialogOf(w);
    assert.equal(d.lines.length, 30);
    assert.equal(d.figures['عدد العمليات'], '40');
    assert.equal(d.figures['إجمالي القيمة'], '60.00 ج.م');
    // strictly alternating device and server lines, the oldest five of each left out
    assert.deepEqual(d.lines.slice(0, 4).map((l) => l.amount), ['1.00', '2.00', '1.00', '2.00']);
    w.Swal.clickConfirm();
    await done;
  });

  await t.test('a busy dialog while the server is asked; the supplier taken at opening is the one shown', async () => {
    let answer;
    const fetch = summaryFetch(() => new Promise((r) => { answer = r; }));
    const { w, A, done } = await open({ fetch, busy: true });
    assert.equal(w.Swal.getTitle().textContent, 'ملخص آخر 10 أيام');
    assert.equal(w.Swal.getContent().textContent, 'جاري التحميل…');
    assert.ok(w.Swal.getPopup().classList.contains('swal2-loading'));
    A.state.currentSupplier = { id: 4, code: 'S4', name: 'آخر', bal: 0 };
    assert.equal(A.openSupplierSummary(), done, 'a second press joins the first');
    answer({ status: 200, body: { success: true, data: { rows: [], balance: 5 } } });
    await waitFor(() => summaryShown(w), 'the summary after the answer');
    assert.equal(dialogOf(w).lead, SUP.name + ' (#S3)');
    assert.equal(fetch.calls.length, 1);
    w.Swal.clickConfirm();
    await done;
  });

  await t.test('a zero that float residue makes negative shows as 0.00', async () => {
    // 0.3 + (0 − 0.1) + (0 − 0.2) is −5.5e−17 in floating point
    const history = [row(NOW - 1000, { amount: 0, cash_paid: 0.1 }), row(NOW - 2000, { amount: 0, cash_paid: 0.2 })];
    const { w, done } = await open({ history, supplier: { ...SUP, bal: 0.3 } });
    assert.equal(dialogOf(w).figures['الرصيد الحالي (الحسابات)'], '0.00 ج.م');
    w.Swal.clickConfirm();
    await done;
  });

  await t.test('the 10-day window follows the local calendar across a daylight-saving change', async () => {
    // spring: 3 May, the window opens at local midnight of 24 April, 24-hour steps would open it at 23:00 on the 23rd
    // autumn: 5 November, the window opens at local midnight of 27 October, 24-hour steps would open it at 01:00
    const cases = [
      { now: [2024, 4, 3, 12], first: [2024, 3, 24] },
      { now: [2024, 10, 5, 12], first: [2024, 9, 27] },
    ];
    for (const c of cases) {
      const probe = setup();
      const now = local(probe.w, ...c.now);
      const first = local(probe.w, ...c.first);
      const history = [
        row(now, { amount: 1 }),
        row(first + 30 * 60000, { amount: 20 }),
        row(first, { amount: 300 }),
        row(first - 30 * 60000, { amount: 4000 }),
        row(local(probe.w, c.now[0], c.now[1], c.now[2] + 1), { amount: 50000 }), // after today
      ];
      const env = setup({ history, now });
      env.A.state.currentSupplier = SUP;
      const done = env.A.openSupplierSummary();
      await waitFor(() => summaryShown(env.w), 'the summary');
      const d = dialogOf(env.w);
      assert.equal(d.figures['عدد العمليات'], '3', c.first.join('-'));
      assert.equal(d.figures['إجمالي القيمة'], '321.00 ج.م', c.first.join('-'));
      env.w.Swal.clickConfirm();
      await done;
    }
  });
});

test('the summary against the tenant server: an uploaded receipt counts once, a waiting one is added', async () => {
  const srv = await startServer({ port: 0, suppliers: 5, items: 3 });
  try {
    const w = apiWindow({
      scripts: SCRIPTS,
      session: { baseUrl: srv.url },
      before: (win) => { win.fetch = fetch; win.scrollTo = () => {}; win.document.body.innerHTML = HTML; },
    });
    windows.push(w);
    const api = w.VoskReceiveApi;
    const A = w.VoskReceiveApp;
    await api.login('demo@mervolant.test', 'demo1234', 'Mervolant-Desktop');
    const pulled = await api.pull(0, 0, 200);
    const sup = pulled.data.suppliers.find((s) => s.id === 3);
    pulled.data.items.forEach((it) => A.state.items.push({ id: it.id, name: it.name }));
    const item = pulled.data.items.find((it) => it.has_factor !== true);

    const at = new Date().toISOString();
    const intake = {
      client_request_id: 'up-1', supplier_id: 3, supplier_client_id: null, shift_client_id: 'sh', store_id: 1,
      item_id: item.id, weight: 10, has_factor: false, factor: 0, unit_price: 10, factor_price: 0, price_source: 'server',
      cash_paid: 20, lab: null, receipt_no: 'RC-K7Q-1', received_at: at,
    };
    w.localStorage.setItem('vosk-receive-outbox', JSON.stringify([intake]));
    await api.pushOutbox(50);
    w.localStorage.setItem(HISTORY, JSON.stringify([
      row(Date.now(), { client_request_id: 'wait-1', amount: 40, cash_paid: 5, weight: 4, item_id: item.id }),
      row(Date.now() - 1000, { client_request_id: 'up-1', amount: 100, cash_paid: 20, weight: 10, synced: true, balance_included: false }),
    ]));

    A.state.currentSupplier = { id: 3, code: String(sup.code), name: sup.name, bal: Number(sup.balance) };
    const done = A.openSupplierSummary();
    await waitFor(() => summaryShown(w), 'the summary from the tenant server', 5000);
    const d = dialogOf(w);
    const serverBalance = srv.tenant.supplierById.get('3').balance;
    assert.equal(serverBalance, Math.round((Number(sup.balance) + 80) * 100) / 100);
    assert.equal(d.note, 'من السيرفر لكل الأجهزة + عمليات هذا الجهاز غير المرفوعة');
    assert.equal(d.figures['عدد العمليات'], '2');
    assert.equal(d.figures['إجمالي القيمة'], '140.00 ج.م');
    assert.equal(d.figures['إجمالي صرف نقدي'], '25.00 ج.م');
    assert.equal(d.figures['الرصيد الحالي (الحسابات)'], A.MONEY(serverBalance + 35) + ' ج.م');
    assert.equal(d.lines.length, 2);
    w.Swal.clickConfirm();
    await done;
  } finally {
    await srv.close();
  }
});

test('at the local day change the day\'s panels and the next receipt number show the new day', async (t) => {
  const { receivingPage, closeAll, USER } = require('./helpers/receiving-page');
  const { installFakeTimers } = require('./helpers/timers');
  t.after(closeAll);
  const HOUR = 3600000;

  // 17 December 2026, Cairo: a night shift at 23:58:07 (the clock's 15-second ticks fall at
  // :07, :22, … so midnight itself comes between two of them). One receipt today, at 21:30.
  function nightPage() {
    const start = new Date(2026, 11, 17, 23, 58, 7).getTime();
    let jumped = 0;
    let wall;
    let timers;
    const p = receivingPage({
      before(win) {
        wall = installClock(win, start);
        timers = installFakeTimers(win, { onTime: (ms) => wall.set(start + jumped + ms) });
        win.scrollTo = () => {};
        win.localStorage.setItem('vosk-receive-device-tag', 'K7Q');
        win.localStorage.setItem('vosk-receive-receipt-seq-v1', JSON.stringify({ day: '261217', seq: 1 }));
        win.localStorage.setItem(HISTORY, JSON.stringify([row(new Date(2026, 11, 17, 21, 30).getTime(),
          { receipt_no: 'RC-K7Q-261217-0001', user_id: USER.id, amount: 175, synced: true, balance_included: true })]));
      },
    });
    p.A.renderShiftLog();
    // the clock jumps without the timers' time moving (a sleep, a clock set by hand)
    const jump = (ms) => { jumped += ms; wall.set(start + jumped + timers.now); };
    // the dialog of today's purchases as the library shows it
    p.A.swalMsg = (o) => p.w.Swal.fire({ title: o.title, html: o.html });
    return { ...p, timers, jump };
  }
  const shown = (p) => ({
    today: p.$('ctxToday').textContent,
    log: p.$('shiftLog').textContent,
    next: p.$('receiptNo').textContent,
  });
  const YESTERDAY = { today: '1 · 175.00', next: '#RC-K7Q-261217-0002' };
  const NEW_DAY = { today: '0 · 0.00', log: 'لا توجد استلامات اليوم', next: '#RC-K7Q-261218-0001' };

  const cases = [
    ['midnight passes with the program running, before the next clock tick', async (p) => { await p.timers.advance(114 * 1000); }],
    ['the computer slept across midnight: the next clock tick', async (p) => { p.jump(8 * HOUR); await p.timers.advance(15000); }],
    ['the computer slept across midnight: the window shown again', async (p) => {
      p.jump(8 * HOUR);
      p.w.document.dispatchEvent(new p.w.Event('visibilitychange'));
    }],
    ['the time zone moved east past midnight', async (p) => {
      process.env.TZ = 'Asia/Dubai';
      await p.timers.advance(15000);
    }],
  ];
  for (const [name, cross] of cases) {
    await t.test(name, async () => {
      const p = nightPage();
      try {
        const before = shown(p);
        assert.deepEqual({ today: before.today, next: before.next }, YESTERDAY);
        assert.match(before.log, /175\.00/);
        p.$('seeMoreBtn').click();
        assert.equal(dialogOf(p.w).figures['عدد العمليات'], '1');
        await p.timers.advance(1000);
        assert.deepEqual({ today: shown(p).today, next: shown(p).next }, YESTERDAY, 'not before the day changes');

        await cross(p);
        assert.deepEqual(shown(p), NEW_DAY);
        assert.equal(dialogOf(p.w).figures['عدد العمليات'], '0', 'the open purchases dialog too');
        assert.equal(p.w.VoskReceiveHistory.takeReceiptNo(), NEW_DAY.next.slice(1), 'the number shown is the one taken');
      } finally {
        process.env.TZ = 'Africa/Cairo';
      }
    });
  }

  await t.test('after the change the next midnight is watched again', async () => {
    const p = nightPage();
    await p.timers.advance(114 * 1000);
    await p.timers.advance(24 * HOUR - 1000);
    assert.equal(shown(p).next, '#RC-K7Q-261218-0001');
    await p.timers.advance(2000); // 00:00:01 on 19 December, between two ticks
    assert.equal(shown(p).next, '#RC-K7Q-261219-0001');
  });
});
