'use strict';
// What the settings page decides without its markup: typed numbers, the prices tab's rows and
// stored record, the pending summary and logout's questions and outcomes.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./helpers/page');

const w = loadPage(['js/api-store.js', 'js/app/core.js', 'js/app/settings-model.js']);
test.after(() => w.close());
const M = w.VoskReceiveApp.settingsModel;
const plain = (v) => JSON.parse(JSON.stringify(v));

test('a price field reads Arabic digits and separators and refuses anything that is not one number', () => {
  const cases = [
    // [typed, result]: "" = no device price, null = refused
    ['', ''],
    ['   ', ''],
    ['12.5', 12.5],
    [' 12.5 ', 12.5],
    ['١٢٫٥', 12.5],
    ['۱۲٫۵', 12.5],
    ['١٢,٥', 12.5],
    ['1,250', 1.25],
    ['12.34567', 12.3457],
    ['0.00005', 0.0001],
    ['0.00004', null],
    ['0', null],
    ['-3', null],
    ['.5', 0.5],
    ['7.', 7],
    ['abc', null],
    ['12abc', null],
    ['1,250.00', null],
    ['١٬٢٥٠', null],
    ['1 250', null],
    ['1e3', null],
    ['Infinity', null],
  ];
  for (const [typed, want] of cases) assert.equal(M.readPriceInput(typed), want, JSON.stringify(typed));
});

test('prices as the tab writes them', () => {
  const cases = [
    [12.5, '12.50', '12.5'],
    [12.34567, '12.3457', '12.34567'],
    [1234, '1,234.00', '1234'],
    [1250, '1,250.00', '1250'],
    ['x', '0.00', ''],
    [null, '0.00', ''],
  ];
  for (const [n, shown, plainText] of cases) {
    assert.equal(M.fmtPrice(n), shown, 'fmtPrice ' + n);
    assert.equal(M.plainNumberText(n), plainText, 'plain ' + n);
  }
});

const ITEMS = [
  { id: 7, name: 'قمح <b>بلدي</b>', hasFactor: false, unitPrice: 17.5 },
  { id: 9, name: 'لبن', hasFactor: true, unitPrice: 0 },
  { id: 11, name: 'ذرة', hasFactor: false, unitPrice: 1250 },
];

test('the prices tab shows kilogram items in catalog order with their stored prices', () => {
  const v = M.pricesTabView({ factor_price: 13.75, items: { 11: 1300, 9: 5, 7: 'abc' } }, ITEMS, true, 14);
  assert.deepEqual(plain(v), {
    factorValue: '13.75',
    factorPlaceholder: '14',
    serverFactorText: '14.00',
    rows: [
      { no: 1, id: '7', name: 'قمح <b>بلدي</b>', serverText: '17.50', value: '', placeholder: '17.5', local: false },
      { no: 2, id: '11', name: 'ذرة', serverText: '1,250.00', value: '1300', placeholder: '1250', local: true },
    ],
    emptyText: null,
  });
  const before = M.pricesTabView({ factor_price: null, items: {} }, ITEMS, false, 0);
  assert.equal(before.factorPlaceholder, '—');
  assert.equal(before.serverFactorText, '—');
  assert.equal(before.factorValue, '');
  assert.equal(M.pricesTabView(null, [ITEMS[1]], true, 14).emptyText, 'كل الأصناف بمعامل — سعرها من سعر المعامل فوق');
  assert.equal(M.pricesTabView(null, [], true, 14).emptyText, 'لا توجد أصناف — اعمل مزامنة أولاً');
});

test('a save stores the whole record or nothing', () => {
  const cases = [
    // [what, factor text, row texts, result]
    ['all blank', '', ['', ''], { ok: true, record: { factor_price: null, items: {} } }],
    ['Arabic digits', '١٣٫٧٥', ['١٢٫٥', ''], { ok: true, record: { factor_price: 13.75, items: { 7: 12.5 } } }],
    ['comma is the point', '', ['', '1,250'], { ok: true, record: { factor_price: null, items: { 11: 1.25 } } }],
    ['factor 0 with valid rows', '0', ['12', '13'], { ok: false, field: 'factor' }],
    ['factor negative', '-3', ['', ''], { ok: false, field: 'factor' }],
    ['bad row after valid ones', '', ['12', 'abc'], { ok: false, field: 1 }],
    ['grouped thousands', '', ['1,250.00', ''], { ok: false, field: 0 }],
    ['the largest price', '999999.99', ['999999.99', ''], { ok: true, record: { factor_price: 999999.99, items: { 7: 999999.99 } } }],
    ['factor above the largest price', '1000000', ['12', ''], { ok: false, field: 'factor', title: 'السعر أكبر من المسموح' }],
    ['a row above the largest price', '', ['12', '123456789012345'], { ok: false, field: 1, title: 'السعر أكبر من المسموح' }],
    ['a row a fraction above', '', ['999999.991', ''], { ok: false, field: 0, title: 'السعر أكبر من المسموح' }],
  ];
  const ids = ['7', '11'];
  for (const [what, factor, texts, want] of cases) {
    const got = M.collectPriceRecord(factor, texts.map((raw, i) => ({ id: ids[i], raw })));
    if (want.ok) {
      assert.deepEqual(plain(got), want, what);
    } else {
      assert.equal(got.ok, false, what);
      assert.equal(got.field, want.field, what);
      assert.equal(got.title, want.title || 'سعر غير صالح', what);
      assert.equal(got.record, undefined, what);
    }
  }
  assert.equal(M.collectPriceRecord('0', []).text, 'سعر المعامل لازم يكون رقم أكبر من صفر');
  assert.equal(M.collectPriceRecord('', [{ id: 7, raw: '99999999999999999999' }]).text, 'أقصى سعر 999,999.99');
  assert.equal(M.collectPriceRecord('', [{ id: 7, raw: 'x' }]).text,
    'السعر لازم يكون رقم أكبر من صفر — أو سيب الخانة فاضية لسعر السيرفر');
});

test('a row reset keeps the factor price and the other rows', () => {
  assert.deepEqual(plain(M.withoutItem({ factor_price: 13, items: { 7: 12, 11: 14 } }, 7)),
    { factor_price: 13, items: { 11: 14 } });
  assert.deepEqual(plain(M.withoutItem({ factor_price: null, items: {} }, 7)), { factor_price: null, items: {} });
});

test('the pending summary counts, lists supplier errors and the first 50 rejected rows', () => {
  const rejected = Array.from({ length: 60 }, (_, i) => ({
    client_request_id: 'id-' + i,
    receipt_no: i === 1 ? null : 'RC-ABC-261216-' + String(i).padStart(4, '0'),
    reject_message: i === 2 ? undefined : '<b>مرفوض</b> ' + i,
  }));
  const s = M.pendingSummary([{}, {}, {}], [{ name: 'سيد', error: 'الاسم <i>مكرر</i>' }, { name: 'علي', error: null }], rejected);
  assert.equal(s.queued, 3);
  assert.equal(s.newSuppliers, 2);
  assert.deepEqual(plain(s.supplierErrors), [{ name: 'سيد', error: 'الاسم <i>مكرر</i>' }]);
  assert.equal(s.rejected, 60);
  assert.equal(s.rejectedLines.length, 50);
  assert.deepEqual(plain(s.rejectedLines.slice(0, 3)), [
    { ref: 'RC-ABC-261216-0000', message: '<b>مرفوض</b> 0' },
    { ref: 'id-1', message: '<b>مرفوض</b> 1' },
    { ref: 'RC-ABC-261216-0002', message: '' },
  ]);
  assert.deepEqual(plain(M.pendingSummary('x', null, {})), { queued: 0, newSuppliers: 0, supplierErrors: [], rejected: 0, rejectedLines: [] });
});

test('logout: the question, what its answer means and the outcome of its synchronisation', () => {
  assert.equal(M.pendingLogoutCountOf([1, 2, 3], [1], []), 4);
  const q = M.logoutQuestion(4);
  assert.equal(q.text, 'يوجد 4 عنصر لم يُرفع بعد (عمليات / موردين / ورديات). ماذا تريد؟');
  assert.deepEqual([q.icon, q.confirmButtonText, q.cancelButtonText, q.reverseButtons, q.allowOutsideClick, q.allowEscapeKey],
    ['warning', 'زامن ثم اخرج', 'اخرج بدون مزامنة', true, false, true]);
  const q0 = M.logoutQuestion(0);
  assert.deepEqual([q0.icon, q0.text, q0.confirmButtonText, q0.cancelButtonText, q0.allowOutsideClick],
    ['question', 'تسجيل الخروج من هذا الحساب؟ البيانات تبقى محفوظة على الجهاز.', 'تسجيل الخروج', 'إلغاء', false]);

  const choices = [
    [4, { value: true }, 'sync-then-logout'],
    [4, { isConfirmed: true }, 'sync-then-logout'],
    [4, { dismiss: 'cancel' }, 'logout'],
    [4, { dismiss: 'esc' }, 'stay'],
    [4, { dismiss: 'replaced' }, 'stay'],
    [4, undefined, 'stay'],
    [0, { value: true }, 'logout'],
    [0, { dismiss: 'cancel' }, 'stay'],
    [0, { dismiss: 'esc' }, 'stay'],
  ];
  for (const [count, answer, want] of choices) assert.equal(M.logoutChoice(count, answer), want, JSON.stringify([count, answer]));

  assert.deepEqual(plain(M.afterLogoutSync(true, 0)), { logout: true });
  assert.deepEqual(plain(M.afterLogoutSync(false, 0)), { logout: false, title: 'لم يتم الخروج', text: 'فشلت المزامنة — لم يتم تسجيل الخروج' });
  assert.equal(M.afterLogoutSync(true, 1).text, 'المزامنة لم ترفع كل البيانات — راجع «بيانات لم تُرفع» ثم أعد المحاولة');
});
