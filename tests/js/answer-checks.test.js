'use strict';
// VoskReceiveAnswers: server answers of the wrong shape are refused whole, rows without a usable
// id are dropped and counted, a setting that is not a number keeps its last good value, and a
// download whose cursor does not move while more is announced ends at once.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./helpers/page');

const w = loadPage(['js/answer-checks.js']);
const A = w.VoskReceiveAnswers;
const plain = (v) => JSON.parse(JSON.stringify(v));

const ITEM = { id: 1, name: 'ذرة', has_factor: false, unit_price: 11.5 };
const SUP = { id: 7, code: '1007', name: 'محمد', phone: '', balance: 120, price_list_id: null };
const PAGE = {
  items: [ITEM],
  suppliers: [SUP],
  cash_boxes: [{ id: 1, name: 'الخزينة' }],
  stores: [{ id: 2, name: 'المخزن' }],
  settings: { purchase_receiving_factor_price: 3.5, manufacturing_purchase_price_by_supplier: false },
  has_more_items: false,
  has_more_suppliers: false,
  next_item_id: 1,
  next_supplier_id: 7,
};

test('a pull page of the wrong shape is refused whole, with the clerk told what and that nothing changed', () => {
  const cases = [
    ['data null', { data: null, success: true }, 'البيانات (data) ليست كائناً'],
    ['data a text', { data: 'oops' }, 'البيانات (data) ليست كائناً'],
    ['data a list', { data: [] }, 'البيانات (data) ليست كائناً'],
    ['the answer a number', 5, 'البيانات (data) ليست كائناً'],
    ['suppliers a text', { data: { ...PAGE, suppliers: 'x' } }, 'قائمة الموردين (suppliers) ليست قائمة'],
    ['items an object', { data: { ...PAGE, items: { 1: ITEM } } }, 'قائمة الأصناف (items) ليست قائمة'],
    ['stores a text', { data: { ...PAGE, stores: 'x' } }, 'قائمة المخازن (stores) ليست قائمة'],
    ['cash boxes a number', { data: { ...PAGE, cash_boxes: 3 } }, 'قائمة الخزائن (cash_boxes) ليست قائمة'],
    ['settings a list', { data: { ...PAGE, settings: [1] } }, 'الإعدادات (settings) ليست كائناً'],
    ['a flag as text', { data: { ...PAGE, has_more_suppliers: 'true' } }, 'علامة وجود موردين آخرين (has_more_suppliers) ليست نعم أو لا (true أو false)'],
  ];
  for (const [name, answer, why] of cases) {
    const r = A.checkPullPage(answer);
    assert.equal(r.page, undefined, name);
    assert.equal(r.error, `استجابة غير صالحة من الخادم (سحب البيانات)\n${why}\nالبيانات المحفوظة على الجهاز لم تتغير`, name);
  }
  // lists that are absent or null are simply not carried; without an envelope the answer is the page
  assert.deepEqual(plain(A.checkPullPage({ items: [ITEM] }).page.items), [ITEM]);
  const r = A.checkPullPage({ success: true, data: { items: null, has_more_items: null } });
  assert.deepEqual(plain(r.page), {
    items: null, suppliers: null, cash_boxes: null, stores: null, settings: null,
    has_more_items: false, has_more_suppliers: false, next_item_id: null, next_supplier_id: null,
  });
});

test('catalog rows that are not objects with a usable id are dropped and counted; good ones pass untouched', () => {
  const bad = [null, 5, 'x', [], { id: { a: 1 } }, { id: null }, { name: 'no id' }, { id: 0 }, { id: -3 }, { id: 'abc' }, { id: '' }, { id: NaN }];
  const r = A.checkPullPage({
    data: {
      ...PAGE,
      items: [ITEM, ...bad, { id: '12', name: 'نص' }],
      suppliers: [...bad, SUP],
      cash_boxes: [{ id: 1, name: 'خ' }, 'x'],
      stores: [null],
    },
  });
  assert.deepEqual(plain(r.page.items), [ITEM, { id: '12', name: 'نص' }]);
  assert.deepEqual(plain(r.page.suppliers), [SUP]);
  assert.deepEqual(plain(r.page.cash_boxes), [{ id: 1, name: 'خ' }]);
  assert.deepEqual(plain(r.page.stores), []);
  assert.deepEqual(plain(r.dropped), { items: bad.length, suppliers: bad.length, cash_boxes: 1, stores: 1 });
});

test('settings: numbers may come as their text; a value that is no number or no flag is left out', () => {
  const cases = [
    [{ purchase_receiving_factor_price: '3.15' }, { purchase_receiving_factor_price: 3.15 }, []],
    [{ purchase_receiving_factor_price: 'abc' }, {}, ['purchase_receiving_factor_price']],
    [{ purchase_receiving_factor_price: {} }, {}, ['purchase_receiving_factor_price']],
    [{ purchase_receiving_factor_price: '' }, {}, ['purchase_receiving_factor_price']],
    [{ purchase_receiving_factor_price: null }, { purchase_receiving_factor_price: null }, []],
    [{ manufacturing_purchase_price_by_supplier: 1 }, {}, ['manufacturing_purchase_price_by_supplier']],
    [{ other: 'kept as sent' }, { other: 'kept as sent' }, []],
  ];
  for (const [settings, good, bad] of cases) {
    const r = A.checkPullPage({ data: { settings } });
    assert.deepEqual(plain(r.page.settings), good, JSON.stringify(settings));
    assert.deepEqual(plain(r.badSettings), bad, JSON.stringify(settings));
  }
});

// Pages for the collector: `more` flags and cursors per kind.
const page = (items, suppliers, more = {}) => ({
  success: true,
  data: {
    items: items.map((id) => ({ id })),
    suppliers: suppliers.map((id) => ({ id })),
    has_more_items: !!more.items,
    has_more_suppliers: !!more.suppliers,
    next_item_id: more.nextItem === undefined ? items.at(-1) : more.nextItem,
    next_supplier_id: more.nextSupplier === undefined ? suppliers.at(-1) : more.nextSupplier,
    settings: more.settings,
  },
});

function collect(pages, opts) {
  const c = A.pullCollector(opts);
  const sent = [];
  for (const p of pages) {
    sent.push(c.cursors());
    const r = c.take(p);
    if (r.error) return { error: r.error, sent };
    if (!r.more) return { result: plain(c.result()), sent, more: false };
  }
  return { result: plain(c.result()), sent, more: true };
}

test('the collector pages both kinds, moves each cursor and stops when neither has more', () => {
  const r = collect([
    page([1, 2], [10, 11], { items: true, suppliers: true }),
    page([3], [12, 13], { suppliers: true }),
    // items are done: a server that sends the last item page again is not taken twice
    page([3], [14], {}),
  ]);
  assert.deepEqual(plain(r.sent), [{ item: 0, supplier: 0 }, { item: 2, supplier: 11 }, { item: 3, supplier: 13 }]);
  assert.deepEqual(r.result.items.map((x) => x.id), [1, 2, 3]);
  assert.deepEqual(r.result.suppliers.map((x) => x.id), [10, 11, 12, 13, 14]);
  assert.equal(r.result.item_count, 3);
  assert.equal(r.result.supplier_count, 5);
  assert.equal(r.more, false);
});

test('a download whose pages never carried a list of items or of suppliers is refused', () => {
  assert.match(collect([{ success: true }]).error, /لم تحمل الاستجابة قائمة أصناف ولا قائمة موردين/);
  assert.match(collect([{ data: { settings: {}, has_more_items: false } }]).error, /لم تحمل/);
  assert.equal(collect([{ data: { items: [], suppliers: [] } }]).result.item_count, 0, 'an empty catalog is a catalog');
});

test('a cursor that does not advance while more is announced ends the download at once', () => {
  const cases = [
    ['the same cursor again', [page([1], [], { items: true }), page([1], [], { items: true })]],
    ['no cursor at all', [page([1], [], { items: true, nextItem: null })]],
    ['a zero cursor', [page([], [5], { suppliers: true, nextSupplier: 0 })]],
    ['a cursor as an object', [page([], [5], { suppliers: true, nextSupplier: { id: 9 } })]],
    ['back to an earlier cursor', [page([1], [], { items: true }), page([2], [], { items: true }), page([1], [], { items: true, nextItem: 1 })]],
  ];
  for (const [name, pages] of cases) {
    const r = collect(pages);
    assert.match(r.error || '', /المؤشر لم يتقدم/, name);
    assert.ok(r.sent.length <= pages.length, name);
  }
});

test('a bad setting keeps the value of an earlier page, else the last good download', () => {
  const good = { purchase_receiving_factor_price: 2.75, other: 1 };
  let r = collect([page([1], [], { settings: { purchase_receiving_factor_price: 'abc', other: 2 } })], { lastGoodSettings: good });
  assert.deepEqual(r.result.settings, { purchase_receiving_factor_price: 2.75, other: 2 });
  assert.deepEqual(r.result.bad_settings, ['purchase_receiving_factor_price']);
  r = collect([
    page([1], [], { items: true, settings: { purchase_receiving_factor_price: 3 } }),
    page([2], [], { settings: { purchase_receiving_factor_price: 'abc' } }),
  ], { lastGoodSettings: good });
  assert.equal(r.result.settings.purchase_receiving_factor_price, 3);
  r = collect([page([1], [], { settings: { purchase_receiving_factor_price: 'abc' } })]);
  assert.deepEqual(r.result.settings, {}, 'without any good value the setting stays unknown');
});

test('login, bootstrap, push, summary and statement answers: wrong shapes refused, bad entries left out', () => {
  const refused = [
    ['login', A.checkLogin, { token: '' }],
    ['login', A.checkLogin, { token: 5, user: {} }],
    ['login', A.checkLogin, { token: 't', user: 'x' }],
    ['login', A.checkLogin, { token: 't', abilities: [] }],
    ['bootstrap', A.checkBootstrap, { data: 'x' }],
    ['bootstrap', A.checkBootstrap, { data: { abilities: 'all' } }],
    ['bootstrap', A.checkBootstrap, { data: { settings: 'x' } }],
    ['push', A.checkPush, { accepted: 'many' }],
    ['push', A.checkPush, { rejected: 'x' }],
    ['push', A.checkPush, { rejected: [{ message: 'no id' }] }],
    ['push', A.checkPush, { rejected: [null] }],
    ['push', A.checkPush, { suppliers: {} }],
    ['push', A.checkPush, { shifts: 'x' }],
    ['push', A.checkPush, { shift_errors: 1 }],
    ['summary', A.checkSummary, { data: [] }],
    ['summary', A.checkSummary, { data: { rows: 'x' } }],
    ['summary', A.checkSummary, { data: { rows: [], total_amount: 'abc' } }],
    ['summary', A.checkSummary, { data: { rows: [], balance: {} } }],
    ['statement', A.checkStatement, { data: null, rows: {} }],
    ['statement', A.checkStatement, { data: { opening: 'x', rows: [] } }],
    ['statement', A.checkStatement, { data: { rows: [], truncated: 'yes' } }],
  ];
  for (const [where, check, answer] of refused) {
    const r = check(answer);
    assert.equal(r.value, undefined, `${where} ${JSON.stringify(answer)}`);
    assert.match(r.error, /^استجابة غير صالحة من الخادم \(/, `${where} ${JSON.stringify(answer)}`);
  }

  const boot = A.checkBootstrap({ success: true, data: { company_name: { x: 1 }, abilities: { shift: true }, settings: { purchase_receiving_factor_price: 'abc' } } });
  assert.deepEqual(plain(boot.value), { abilities: { shift: true }, settings: {} });
  assert.deepEqual(plain(boot.badSettings), ['purchase_receiving_factor_price']);

  const push = A.checkPush({
    accepted: '2',
    rejected: [{ client_request_id: 'r1', message: 'لا' }],
    suppliers: [{ client_request_id: 'sup-1', id: 40 }, { client_request_id: 'sup-2' }, 'x'],
    shifts: [{ client_request_id: 's1' }, null],
    supplier_errors: [5, { client_request_id: 'sup-3', message: 'م' }],
  });
  assert.deepEqual(plain(push.value), {
    accepted: 2,
    rejected: [{ client_request_id: 'r1', message: 'لا' }],
    suppliers: [{ client_request_id: 'sup-1', id: 40 }],
    shifts: [{ client_request_id: 's1' }],
    supplier_errors: [{ client_request_id: 'sup-3', message: 'م' }],
  });
  assert.equal(push.dropped, 4);
  assert.deepEqual(plain(A.checkPush({}).value), {}, 'an empty answer is a good one');

  const sum = A.checkSummary({ data: { rows: [{ item_id: 1 }, null, 3], total_weight: '12.5', balance: null } });
  assert.deepEqual(plain(sum.value), { rows: [{ item_id: 1 }], total_weight: 12.5, balance: null });
  assert.equal(sum.dropped, 2);
  const st = A.checkStatement({ data: { opening: '10', closing: 20, rows: ['x', { date: '2025-03-01' }], truncated: false } });
  assert.deepEqual(plain(st.value), { opening: 10, closing: 20, rows: [{ date: '2025-03-01' }], truncated: false });
});

test('every server field a refusal names is named in Arabic, its key only in brackets after it', () => {
  const stuck = (answer) => {
    const c = A.pullCollector();
    return c.take(answer).error;
  };
  const cases = [
    // [the field, the refusal of an answer where it is bad]
    ['items', A.checkPullPage({ data: { ...PAGE, items: 'x' } }).error],
    ['has_more_items', A.checkPullPage({ data: { ...PAGE, has_more_items: 1 } }).error],
    ['next_item_id', stuck({ data: { ...PAGE, has_more_items: true, next_item_id: null } })],
    ['next_supplier_id', stuck({ data: { ...PAGE, has_more_suppliers: true, next_supplier_id: 0 } })],
    ['accepted', A.checkPush({ accepted: 'كثير' }).error],
    ['duplicates', A.checkPush({ duplicates: {} }).error],
    ['shift_errors', A.checkPush({ shift_errors: 'x' }).error],
    ['total_weight', A.checkSummary({ data: { rows: [], total_weight: 'x' } }).error],
    ['total_amount', A.checkSummary({ data: { rows: [], total_amount: 'x' } }).error],
    ['total_cash', A.checkSummary({ data: { rows: [], total_cash: 'x' } }).error],
    ['balance', A.checkSummary({ data: { rows: [], balance: 'x' } }).error],
    ['rows', A.checkSummary({ data: { rows: 'x' } }).error],
    ['opening', A.checkStatement({ data: { opening: 'x', rows: [] } }).error],
    ['closing', A.checkStatement({ data: { closing: [], rows: [] } }).error],
    ['truncated', A.checkStatement({ data: { rows: [], truncated: 'yes' } }).error],
  ];
  for (const [field, error] of cases) {
    const why = String(error).split('\n')[1];
    assert.ok(why.includes(` (${field})`), `${field}: ${why}`);
    // what the clerk reads, the brackets' keys and values left out, is Arabic throughout
    assert.doesNotMatch(why.replace(/\([^()]*\)/g, ''), /[A-Za-z]/, `${field}: ${why}`);
  }
  assert.equal(A.checkStatement({ data: { opening: 'x', rows: [] } }).error.split('\n')[1], 'قيمة رصيد أول المدة (opening) ليست رقماً');
  // the settings a download may leave on their last good value, as the report names them
  for (const key of ['purchase_receiving_factor_price', 'manufacturing_purchase_price_by_supplier']) {
    assert.doesNotMatch(A.fieldName(key).replace(/\([^()]*\)/g, ''), /[A-Za-z]/, key);
  }
});
