'use strict';
// The suppliers page: matching with its 300-row cap, the statement joined from the server and
// this device's rows with its running balance as the page draws it (its arithmetic:
// statement-math.test.js), the printed statement, escaping of every outside text, stale
// statement answers, keys, and the new-supplier form. Days are the device's local calendar
// days, here in Cairo.
process.env.TZ = 'Africa/Cairo';

const test = require('./helpers/bounded-test');
const assert = require('node:assert/strict');
const { apiWindow, scriptedFetch, installClock } = require('./helpers/api-env');
const { waitFor, settled } = require('./helpers/wait');
const { supplierEntry: entry } = require('./helpers/history-rows');

const HISTORY = 'vosk-receive-history-v1';
const BASE = 'https://acme.example';
const SCRIPTS = ['vendor/sweetalert2.min.js', 'js/api-store.js', 'js/api-catalog.js', 'js/answer-checks.js', 'js/api-client.js', 'js/local-history.js', 'js/receipt-numbers.js',
  'js/statement-math.js', 'js/suppliers-page.js'];
const EVIL = '<img src=x onerror="window.__hit=1">';

// values made in the page's window have its prototypes: compared as plain data
const same = (actual, want, msg) => assert.deepEqual(JSON.parse(JSON.stringify(actual)), want, msg);
const windows = [];
test.after(() => windows.forEach((w) => w.close()));

// Saturday 30 March 2024, 12:00 Cairo (UTC+2, before the summer time of 2024).
const NOW = Date.UTC(2024, 2, 30, 10, 0, 0);

function pureWindow() {
  const w = apiWindow({ scripts: SCRIPTS });
  windows.push(w);
  return w;
}

const esc = (v) => String(v ?? '').replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
const money = (n) => new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(n);
const FMT = { esc, money };

// ---------------------------------------------------------------- pure rules

test('matching: name, code or phone as typed, trimmed, no folding; the first 300 rows and the count line', () => {
  const P = pureWindow().VoskReceiveSuppliersPage;
  const list = [
    { id: 1, code: '1001', name: 'سيد علي', phone: '01001234567', bal: 0 },
    { id: 2, code: 'K44', name: 'كريم حسن', phone: '', bal: 0 },
    { id: 'local:u1', code: 'جديد', name: 'مورد الجهاز', phone: null, bal: 0, local: true },
    null,
  ];
  const ids = (q) => P.matchSuppliers(list, q).map((s) => s.id);
  for (const [q, want] of [
    ['', [1, 2, 'local:u1']],
    ['   ', [1, 2, 'local:u1']],
    ['سيد', [1]],
    [' 1001 ', [1]],
    ['0100', [1]],
    ['k44', []], // case as typed
    ['١٠٠١', []], // Arabic-Indic digits do not find Latin codes
    ['جديد', ['local:u1']],
    ['null', []],
    ['حسن', [2]],
  ]) same(ids(q), want, JSON.stringify(q));

  assert.equal(P.countLine(300), 'عدد الموردين: 300');
  assert.equal(P.countLine(301), 'عدد الموردين: 301 — يظهر أول 300، ضيّق البحث');
});

test('the view drawn: the opening row with a server statement, and the empty period said', () => {
  const w = pureWindow();
  const V = w.VoskReceiveStatement;
  const P = w.VoskReceiveSuppliersPage;
  const dev = [
    { date: '2024-03-29', type: 'استلام (على الجهاز)', ref: 'X', details: '', debit: 0, credit: 0.105, balance: 0, local: true },
    { date: '2024-03-29', type: 'صرف نقدي (على الجهاز)', ref: 'X', details: '', debit: 50, credit: 0, balance: 0, local: true },
  ];
  const empty = V.buildView({ opening: 5, closing: 7, rows: [] }, '2024-03-01', '2024-03-30', 'n', []);
  const html = P.statementRowsHtml(empty, FMT);
  assert.match(html, /رصيد أول المدة/);
  assert.match(html, /لا توجد حركات في الفترة/);

  const alone = V.buildView(null, '2024-03-01', '2024-03-30', 'n', dev);
  assert.doesNotMatch(P.statementRowsHtml(alone, FMT), /رصيد أول المدة/);
});

test('notes: the note for each way to a view', () => {
  const P = pureWindow().VoskReceiveSuppliersPage;
  const T = P.TEXT;
  assert.equal(P.serverNote({ truncated: false }, []), T.noteServer);
  assert.equal(P.serverNote({ truncated: true }, [{}]), T.noteServer + T.noteDevice + T.noteTruncated);
  assert.equal(P.serverNote({ truncated: 'yes' }, []), T.noteServer);
  assert.equal(P.failureNote({ status: 403 }), T.noteFailed + ' (لا تملك الصلاحية)');
  assert.equal(P.failureNote({ status: 500 }), T.noteFailed);
  assert.equal(P.failureNote(null), T.noteFailed);
  assert.equal(P.failureNote({ badAnswer: false, message: 'x' }), T.noteFailed);
});

test('printed statement: head, MM-DD labels, + credit or - debit with the balance, totals; one minus sign', () => {
  const w = pureWindow();
  const P = w.VoskReceiveSuppliersPage;
  const view = w.VoskReceiveStatement.buildView({
    opening: 10, closing: 40, rows: [
      { date: '2024-03-02', type: 'فاتورة', ref: 'R1', details: '', debit: 0, credit: 50, balance: 60 },
      { date: '2024-03-03', type: 'صرف', ref: '', details: '', debit: 20, credit: 0, balance: 40 },
      { date: '2024-03-04', type: 'تسوية', ref: 'R3', details: '', debit: 5, credit: 8, balance: 43 },
    ],
  }, '2024-03-01', '2024-03-30', 'n', []);
  const html = P.printHtml(view, { name: 'سيد', code: '1001' }, 'شركة', FMT);
  const d = new w.DOMParser().parseFromString('<div>' + html + '</div>', 'text/html');
  const cells = [...d.querySelectorAll('.rc-table')[0].querySelectorAll('tr')].map((tr) => [...tr.children].map((td) => td.textContent));
  same(cells, [
    ['رصيد أول المدة', '10.00'],
    ['03-02 فاتورةR1', '+50.0060.00'],
    ['03-03 صرف', '-20.0040.00'],
    ['03-04 تسويةR3', '+8.0043.00'],
  ]);
  assert.equal(d.querySelector('.rc-company').textContent, 'شركة');
  same([...d.querySelectorAll('.rc-sub')].map((e) => e.textContent), ['سيد #1001', 'من 2024-03-01 إلى 2024-03-30']);
  const totals = [...d.querySelectorAll('.rc-table')[1].querySelectorAll('tr')].map((tr) => tr.textContent);
  same(totals, ['إجمالي مدين25.00', 'إجمالي دائن58.00', 'المستحق للمورد43.00']);
  assert.equal(d.querySelector('.rc-total').textContent, 'المستحق للمورد43.00');
  // without a company and without a server statement
  const bare = P.printHtml(w.VoskReceiveStatement.buildView(null, '2024-03-01', '2024-03-30', 'n', []), { name: 'س', code: 'جديد' }, '', FMT);
  assert.doesNotMatch(bare, /rc-company|رصيد أول المدة/);
  // below zero: the amounts and the balances under them carry the money format's one minus sign,
  // and a debit of its own sign is not signed twice
  const owed = w.VoskReceiveStatement.buildView({
    opening: 43, closing: -50, rows: [
      { date: '2024-03-05', type: 'صرف', ref: '', details: '', debit: 100, credit: 0, balance: -57 },
      { date: '2024-03-06', type: 'تسوية', ref: '', details: '', debit: -7, credit: 0, balance: -50 },
    ],
  }, '2024-03-01', '2024-03-30', 'n', []);
  const paper = new w.DOMParser().parseFromString('<div>' + P.printHtml(owed, { name: 'سيد', code: '1001' }, '', FMT) + '</div>', 'text/html');
  const lines = [...paper.querySelectorAll('.rc-table')[0].querySelectorAll('tr')].map((tr) => [...tr.children].map((td) => td.textContent));
  same(lines.slice(1), [['03-05 صرف', '-100.00-57.00'], ['03-06 تسوية', '+7.00-50.00']]);
  assert.doesNotMatch(paper.body.textContent, /\u2212|--|\+-/);
});

test('escaping: supplier, server and error texts reach list, statement and print as text only', () => {
  const w = pureWindow();
  const P = w.VoskReceiveSuppliersPage;
  const parse = (html, wrap = 'div') => new w.DOMParser().parseFromString(`<${wrap}>${html}</${wrap}>`, 'text/html');
  const quote = '" onmouseover="window.__hit=1';
  const rows = [
    { id: 1, code: EVIL, name: EVIL, phone: EVIL, bal: 0 },
    { id: 'local:u', code: 'جديد', name: EVIL, phone: '', bal: 0, local: true, error: quote + EVIL },
  ];
  const list = parse('<table><tbody>' + P.listRowsHtml(rows, -1, {}, FMT, true) + '</tbody></table>');
  assert.equal(list.querySelectorAll('img').length, 0);
  assert.equal(list.querySelectorAll('tr')[0].children[1].textContent, EVIL);
  assert.equal(list.querySelectorAll('tr')[0].children[2].textContent, EVIL);
  const badge = list.querySelector('.sp-badge.err');
  assert.equal(badge.getAttribute('title'), quote + EVIL);
  assert.equal(badge.getAttributeNames().join(), 'class,title');

  const view = w.VoskReceiveStatement.buildView({
    opening: 0, closing: 0,
    rows: [{ date: EVIL, type: '<b>نوع</b>', ref: quote, details: '<script>window.__hit=1</script>', debit: 0, credit: 1, balance: 1 }],
  }, EVIL, '2024-03-30', 'n', []);
  const stmt = parse('<table><tbody>' + P.statementRowsHtml(view, FMT) + '</tbody></table>');
  assert.equal(stmt.querySelectorAll('img, b:not(:only-child) b, script').length, 0);
  assert.equal(stmt.body.textContent.includes('<b>نوع</b>'), true);
  assert.equal(stmt.body.textContent.includes('<script>window.__hit=1</script>'), true);

  const printed = parse(P.printHtml(view, { name: EVIL, code: quote }, EVIL, FMT));
  assert.equal(printed.querySelectorAll('img, script').length, 0);
  assert.equal(printed.querySelector('.rc-company').textContent, EVIL);
  assert.match(printed.querySelector('.rc-sub').textContent, /onerror/);
});

test('new-supplier checks: a name of 2 characters or more, not the trimmed name of a listed one', () => {
  const P = pureWindow().VoskReceiveSuppliersPage;
  const list = [{ id: 1, name: ' سيد علي ' }, { id: 'local:x', name: 'مورد جديد', local: true }, null];
  for (const [form, want] of [
    [{ name: 'س' }, { error: 'اكتب اسم المورد' }],
    [{ name: '   ' }, { error: 'اكتب اسم المورد' }],
    [{ name: ' سيد علي' }, { error: 'فيه مورد بنفس الاسم — اختاره من القائمة' }],
    [{ name: 'مورد جديد ' }, { error: 'فيه مورد بنفس الاسم — اختاره من القائمة' }],
    [{ name: 'سيد  علي' }, { value: { name: 'سيد  علي', phone: '', address: '' } }],
    [{ name: ' عم ', phone: ' +20 (100) ', address: ' الجيزة ' }, { value: { name: 'عم', phone: '+20 (100)', address: 'الجيزة' } }],
  ]) same(P.checkNewSupplier(form, list), want, JSON.stringify(form));
});

// ---------------------------------------------------------------- the page

/**
 * The page on a fake bridge. `fetch` answers the statement requests; `history` is stored first.
 * Gives the window, the bridge's records and helpers.
 */
function page({ suppliers, history = [], abilities = { statement: true }, fetch, addLocalSupplier } = {}) {
  const f = fetch || scriptedFetch(() => ({ body: { success: true, data: { opening: 0, closing: 0, rows: [], truncated: false } } }));
  const w = apiWindow({
    scripts: SCRIPTS,
    fetch: f,
    session: { baseUrl: BASE, token: 't', user: { id: 5 } },
    before(win) {
      win.document.body.innerHTML = '<section id="suppliersPage" class="page-layer"></section>';
      win.localStorage.setItem(HISTORY, JSON.stringify(history));
    },
  });
  windows.push(w);
  installClock(w, NOW);
  const list = suppliers || [
    { id: 3, code: 'S3', name: 'سيد علي', phone: '0100', bal: 500 },
    { id: 4, code: 'K44', name: 'كريم حسن', phone: '', bal: 0 },
  ];
  const rec = { dialogs: [], selected: [], printed: [] };
  const bridge = {
    getSuppliers: () => list,
    getAbilities: () => abilities,
    selectForReceiving: (s) => rec.selected.push(s),
    addLocalSupplier: addLocalSupplier || ((v) => {
      const e = { id: 'local:n' + list.length, client_request_id: 'n' + list.length, code: 'جديد', name: v.name, phone: v.phone, bal: 0, local: true, error: null };
      list.push(e);
      return e;
    }),
    escHtml: esc,
    money,
    swalError: (title, text) => rec.dialogs.push({ kind: 'error', title, text }),
    swalSuccess: (title, text) => rec.dialogs.push({ kind: 'success', title, text }),
    companyName: () => 'الشركة',
    printHtml: (html) => rec.printed.push(html),
  };
  const P = w.VoskReceiveSuppliersPage;
  P.init(bridge);
  P.open();
  const $ = (id) => w.document.getElementById(id);
  const key = (k) => $('spSearch').dispatchEvent(new w.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
  const type = (text) => {
    $('spSearch').value = text;
    $('spSearch').dispatchEvent(new w.Event('input', { bubbles: true }));
  };
  const listRows = () => [...$('spList').querySelectorAll('tr[data-idx]')];
  const active = () => listRows().findIndex((tr) => tr.classList.contains('is-active'));
  const stmtRows = () => [...$('spRows').querySelectorAll('tr')].map((tr) => [...tr.children].map((td) => td.textContent));
  // a statement view is drawn when its note line is filled
  const drawn = () => waitFor(() => $('spNote') && $('spNote').textContent !== '' && !$('spLoadBtn').disabled, 'the statement drawn');
  return { w, P, $, f, rec, list, key, type, listRows, active, stmtRows, drawn };
}

test('list: 301 matches draw 300 rows with the count suffix, and the history is read once per draw', () => {
  const many = Array.from({ length: 301 }, (_, i) => ({ id: i + 1, code: String(5000 + i), name: 'مورد ' + i, phone: '', bal: i }));
  const history = [entry(NOW - 1000, { supplier_id: 1, amount: 70, cash_paid: 20 })];
  const p = page({ suppliers: many, history });
  assert.equal(p.listRows().length, 300);
  assert.equal(p.$('spCount').textContent, 'عدد الموردين: 301 — يظهر أول 300، ضيّق البحث');
  assert.equal(p.listRows()[0].lastChild.textContent, '50.00', 'balance 0 plus the pending 70 − 20');
  assert.equal(p.listRows()[2].lastChild.textContent, '2.00');

  const proto = Object.getPrototypeOf(p.w.localStorage);
  const get = proto.getItem;
  let reads = 0;
  proto.getItem = function (k) {
    if (k === HISTORY) reads += 1;
    return get.call(this, k);
  };
  try {
    p.type('مورد');
  } finally {
    proto.getItem = get;
  }
  assert.equal(reads, 1);
  p.type('لا يوجد هذا');
  same([p.listRows().length, p.$('spList').textContent], [0, 'لا نتائج']);
});

test('list: local entries are pending rows with their badge; an empty catalog says so', () => {
  const p = page({
    suppliers: [
      { id: 'local:a', code: 'جديد', name: 'أ', phone: '', bal: 0, local: true, error: null },
      { id: 'local:b', code: 'جديد', name: 'ب', phone: '', bal: 0, local: true, error: 'الاسم مكرر' },
    ],
  });
  const [a, b] = p.listRows();
  assert.ok(a.classList.contains('is-pending'));
  assert.equal(a.querySelector('.sp-badge').textContent, 'جديد — لم يُرفع');
  assert.equal(b.querySelector('.sp-badge.err').textContent, 'مرفوض');
  assert.equal(b.querySelector('.sp-badge.err').title, 'الاسم مكرر');
  const none = page({ suppliers: [] });
  assert.equal(none.$('spList').textContent, 'لا يوجد موردين — اعمل مزامنة');
});

test('keys: arrows clamp, Enter opens the highlighted or first match, Escape closes', async () => {
  const p = page();
  p.key('ArrowUp');
  assert.equal(p.active(), 0, 'from no highlight either arrow takes the first');
  p.key('ArrowUp');
  assert.equal(p.active(), 0);
  p.key('ArrowDown');
  p.key('ArrowDown');
  assert.equal(p.active(), 1, 'no wrap at the end');
  p.key('Enter');
  assert.match(p.$('spStatement').textContent, /كريم حسن/);

  p.type('سيد');
  assert.equal(p.active(), -1, 'typing clears the highlight');
  p.key('Enter');
  assert.match(p.$('spStatement').textContent, /سيد علي/);
  await settled();
  p.type('zzz');
  const before = p.$('spStatement').innerHTML;
  p.key('Enter');
  p.key('ArrowDown');
  assert.equal(p.$('spStatement').innerHTML, before);
  p.key('Escape');
  assert.equal(p.P.isOpen(), false);
});

test('statement: server rows, then device rows shaded, in order with the running closing balance', async () => {
  const hist = [
    entry(new Date(2024, 2, 29, 18).getTime(), { receipt_no: 'D2', amount: 40, cash_paid: 15 }),
    entry(new Date(2024, 2, 29, 9).getTime(), { receipt_no: 'D1', amount: 100 }),
    entry(new Date(2024, 2, 29, 10).getTime(), { supplier_id: 4, receipt_no: 'other' }),
    entry(new Date(2024, 2, 28, 10).getTime(), { receipt_no: 'up', synced: true }),
  ];
  const f = scriptedFetch(() => ({
    body: { success: true, data: { opening: 400, closing: 500, truncated: false, rows: [
      { date: '2024-03-05', type: 'فاتورة مشتريات', ref: 'S1', details: 'قمح · 4 كجم', debit: 0, credit: 100, balance: 500 },
    ] } },
  }));
  const p = page({ history: hist, fetch: f });
  p.listRows()[0].click();
  await p.drawn();
  assert.equal(f.calls.length, 1);
  assert.equal(f.calls[0].path, '/api/receive-app/suppliers/3/statement');
  assert.equal(f.calls[0].query, 'from=2024-03-01&to=2024-03-30');
  assert.equal(p.$('spNote').textContent, 'من قيود الحسابات (كل استلام مرفوع = فاتورة مشتريات) + عمليات الجهاز غير المرفوعة (مظللة)');
  same(p.stmtRows(), [
    ['', '2024-03-01', 'رصيد أول المدة', '400.00'],
    ['1', '2024-03-05', 'فاتورة مشترياتقمح · 4 كجم', 'S1', '—', '100.00', '500.00'],
    ['2', '2024-03-29', 'استلام (على الجهاز)قمح · 1250.5 كجم', 'D1', '—', '100.00', '600.00'],
    ['3', '2024-03-29', 'استلام (على الجهاز)قمح · 1250.5 كجم', 'D2', '—', '40.00', '640.00'],
    ['4', '2024-03-29', 'صرف نقدي (على الجهاز)', 'D2', '15.00', '—', '625.00'],
  ]);
  const shaded = [...p.$('spRows').querySelectorAll('tr')].map((tr) => tr.classList.contains('is-pending'));
  same(shaded, [false, false, true, true, true]);
  same([...p.$('spTotals').querySelectorAll('b')].map((b) => b.textContent), ['400.00', '15.00', '240.00', '625.00']);

  // printing hands the drawn view to the printer
  p.$('spPrintBtn').click();
  assert.equal(p.rec.printed.length, 1);
  assert.match(p.rec.printed[0], /المستحق للمورد<\/td><td><bdi dir="ltr">625\.00<\/bdi>/);
  // taking the supplier over for receiving closes the page
  p.$('spPickBtn').click();
  assert.equal(p.rec.selected[0].id, 3);
  assert.equal(p.P.isOpen(), false);
});

test('statement: device-only views for a local supplier, without the ability, on failure and 403', async () => {
  const NOTE_FAILED = 'تعذّر الاتصال بالسيرفر — عمليات هذا الجهاز غير المرفوعة فقط';
  const NOTE_NO_ABILITY = 'لا تملك صلاحية كشف الحساب من السيرفر — عمليات هذا الجهاز غير المرفوعة فقط';
  const local = { id: 'local:u', code: 'جديد', name: 'جديد', phone: '', bal: 0, local: true };
  const server = { id: 9, code: 'S9', name: 'س', phone: '', bal: 700 };
  const cases = [
    { name: 'local', sup: local, note: 'مورد جديد لم يُرفع بعد — عمليات هذا الجهاز فقط' },
    { name: 'absent', abilities: {}, note: NOTE_NO_ABILITY },
    { name: 'not exactly true', abilities: { statement: 1 }, note: NOTE_NO_ABILITY },
    { name: 'offline', reply: () => new TypeError('Failed to fetch'), note: NOTE_FAILED },
    { name: '403', reply: () => ({ status: 403, body: { success: false, message: 'لا' } }), note: NOTE_FAILED + ' (لا تملك الصلاحية)' },
    { name: 'not a statement', reply: () => ({ body: { success: true, data: { rows: {} } } }),
      note: 'استجابة غير صالحة من الخادم (كشف الحساب): قائمة العمليات (rows) ليست قائمة — عمليات هذا الجهاز غير المرفوعة فقط' },
  ];
  for (const c of cases) {
    const sup = c.sup || server;
    const hist = [entry(new Date(2024, 2, 29, 9).getTime(), { supplier_id: sup.id, amount: 80, cash_paid: 30 })];
    const f = scriptedFetch(c.reply || (() => new Error('no request expected')));
    const p = page({ suppliers: [sup], history: hist, abilities: c.abilities || { statement: true }, fetch: f });
    p.listRows()[0].click();
    await p.drawn();
    assert.equal(f.calls.length, c.reply ? 1 : 0, c.name);
    assert.equal(p.$('spNote').textContent, c.note, c.name);
    same(p.stmtRows().map((r) => r[r.length - 1]), ['80.00', '50.00'], c.name + ': the balance runs from 0');
    assert.equal(p.$('spLoadBtn').disabled, false, c.name);
    same(p.rec.dialogs, [], c.name);
  }
});

test('statement: truncated answers say so; a bad period is refused and keeps the view', async () => {
  const f = scriptedFetch(() => ({ body: { success: true, data: { opening: 0, closing: 9, truncated: true, rows: [] } } }));
  const p = page({ fetch: f });
  p.listRows()[0].click();
  await p.drawn();
  assert.equal(p.$('spNote').textContent, 'من قيود الحسابات (كل استلام مرفوع = فاتورة مشتريات) — الكشف طويل، ضيّق الفترة');
  const view = p.$('spRows').innerHTML;
  p.$('spFrom').value = '2024-03-31';
  p.$('spLoadBtn').click();
  await settled();
  same(p.rec.dialogs, [{ kind: 'error', title: 'الفترة', text: 'اختر فترة صحيحة (من ≤ إلى)' }]);
  assert.equal(p.$('spRows').innerHTML, view);
  assert.equal(f.calls.length, 1);
});

test('stale answers: A is left while loading; its late answer changes nothing of B', async () => {
  const held = [];
  const f = scriptedFetch((call) => new Promise((resolve) => held.push({ call, resolve })));
  const answer = (closing) => ({ body: { success: true, data: { opening: 0, closing, truncated: false, rows: [] } } });
  const p = page({ fetch: f });
  p.listRows()[0].click(); // A = 3
  await waitFor(() => held.length === 1, 'the request for A');
  const aBtn = p.$('spLoadBtn');
  assert.equal(aBtn.disabled, true);
  p.listRows()[1].click(); // B = 4, at once
  await waitFor(() => held.length === 2, 'the request for B');
  assert.match(held[1].call.path, /suppliers\/4\//);
  const bBtn = p.$('spLoadBtn');
  assert.notEqual(aBtn, bBtn);

  held[0].resolve(answer(111)); // A's answer first
  await settled();
  assert.equal(bBtn.disabled, true, 'B is still loading');
  assert.equal(p.stmtRows()[0][0], 'جاري التحميل…');
  assert.equal(p.$('spNote').textContent, '');
  bBtn.click(); // still loading: no second request for B
  await settled();
  assert.equal(held.length, 2);

  held[1].resolve(answer(222));
  await p.drawn();
  assert.equal(bBtn.disabled, false);
  assert.equal(p.$('spTotals').querySelectorAll('b')[3].textContent, '222.00');

  // and a failure of a left statement changes nothing either
  bBtn.click();
  await waitFor(() => held.length === 3, 'the second request for B');
  p.listRows()[0].click();
  await waitFor(() => held.length === 4, 'the second request for A');
  held[2].resolve({ status: 500, body: { success: false } });
  await settled();
  assert.equal(p.stmtRows()[0][0], 'جاري التحميل…');
  assert.equal(p.$('spNote').textContent, '');
  held[3].resolve(answer(333));
  await p.drawn();
  assert.equal(p.$('spTotals').querySelectorAll('b')[3].textContent, '333.00');
  assert.equal(p.$('spNote').textContent, 'من قيود الحسابات (كل استلام مرفوع = فاتورة مشتريات)');
});

test('printing without a view is refused', () => {
  const held = [];
  const p = page({ fetch: scriptedFetch(() => new Promise((r) => held.push(r))) });
  p.listRows()[0].click();
  p.$('spPrintBtn').click();
  same(p.rec.dialogs, [{ kind: 'error', title: 'طباعة الكشف', text: 'اعرض الكشف أولاً' }]);
  assert.equal(p.rec.printed.length, 0);
});

test('new-supplier form: checks keep it open; a saved one is listed last with its statement; a refused one is not', async () => {
  const p = page();
  const S = p.w.Swal;
  const done = p.P.newSupplierForm();
  await waitFor(() => p.w.document.activeElement && p.w.document.activeElement.id === 'nsName', 'the name field focused');
  const says = (text) => waitFor(() => S.getValidationMessage().textContent === text, text);
  p.$('nsName').value = 'س';
  S.clickConfirm();
  await says('اكتب اسم المورد');
  p.$('nsName').value = ' كريم حسن ';
  S.clickConfirm();
  await says('فيه مورد بنفس الاسم — اختاره من القائمة');
  p.$('nsName').value = ' مورد الطريق ';
  p.$('nsPhone').value = ' 0122 ';
  p.type('سيد');
  S.clickConfirm();
  const e = await done;
  assert.equal(e.name, 'مورد الطريق');
  assert.equal(p.$('spSearch').value, '');
  assert.equal(p.listRows().length, 3);
  assert.match(p.listRows()[2].textContent, /مورد الطريق/);
  assert.equal(p.$('spNote').textContent, 'مورد جديد لم يُرفع بعد — عمليات هذا الجهاز فقط');
  same(p.rec.dialogs.at(-1), { kind: 'success', title: 'تم الحفظ على الجهاز', text: 'المورد هيترفع للسيرفر مع المزامنة الجاية ويقدر يستلم منه من دلوقتي' });

  const refused = page({ addLocalSupplier: () => { throw Object.assign(new Error('تعذّر الحفظ على الجهاز (الموردين الجدد) — مساحة التخزين ممتلئة'), { name: 'StorageWriteError' }); } });
  const r = refused.P.newSupplierForm();
  await waitFor(() => refused.$('nsName'), 'the form');
  refused.$('nsName').value = 'مورد ثالث';
  refused.w.Swal.clickConfirm();
  assert.equal(await r, null);
  assert.equal(refused.listRows().length, 2);
  same(refused.rec.dialogs, [{ kind: 'error', title: 'لم يُحفظ المورد', text: 'تعذّر الحفظ على الجهاز (الموردين الجدد) — مساحة التخزين ممتلئة' }]);

  const denied = page({ abilities: { create_supplier: false } });
  assert.equal(denied.$('spNewBtn').hidden, true);
  assert.equal(await denied.P.newSupplierForm(), null);
  same(denied.rec.dialogs, [{ kind: 'error', title: 'مورد جديد', text: 'لا تملك صلاحية إضافة موردين' }]);
});
