'use strict';
// The supplier picker: matching, the suggestion list and its keys, the touch pad, the card with
// its balance, a synchronisation while the clerk types, and a catalog of 20,000 suppliers.
const test = require('./helpers/bounded-test');
const assert = require('node:assert/strict');
const { receivingPage, closeAll } = require('./helpers/receiving-page');

test.after(closeAll);

const ROWS = [
  { id: 1, code: 'S1', name: 'سيد علي', phone: '01001234567', balance: 100 },
  { id: 2, code: 'A20', name: 'أحمد سيد', phone: '', balance: 0 },
  { id: 3, code: '345', name: 'مؤسسة النور', phone: '٠١٢٣٤٥', balance: 0 },
  { id: 4, code: 'K4', name: 'كريم <b>&', phone: '0100', balance: -20 },
];
const LOCAL = { id: 'local:abc-1', client_request_id: 'abc-1', code: 'جديد', name: 'مورد جديد محلي', phone: '', bal: 0, local: true };

function page(o = {}) {
  const p = receivingPage({ suppliers: ROWS, ...o });
  if (o.local !== false) p.S.suppliers.push({ ...LOCAL });
  return p;
}

test('matching by name, code or phone, exactly as typed', () => {
  const p = page();
  const cases = [
    // [typed, labels offered]
    ['سيد', ['#S1 — سيد علي', '#A20 — أحمد سيد']],
    ['  سيد  ', ['#S1 — سيد علي', '#A20 — أحمد سيد']],
    ['A2', ['#A20 — أحمد سيد']],
    ['a2', ['لا نتائج']],
    ['345', ['#S1 — سيد علي', '#345 — مؤسسة النور']],
    ['0100', ['#S1 — سيد علي', '#K4 — كريم <b>&']],
    ['٠١٢', ['#345 — مؤسسة النور']], // Arabic-Indic digits match the same digits only
    ['012', ['#S1 — سيد علي']],
    ['جديد', ['(جديد) — مورد جديد محلي']],
    ['<b>', ['#K4 — كريم <b>&']],
    ['علي1', ['لا نتائج']], // never across the end of the name into the code
    ['زيد', ['لا نتائج']],
  ];
  for (const [typed, want] of cases) {
    p.type('supplierSearch', typed);
    assert.deepEqual(p.suggestions(), want, `"${typed}"`);
    assert.ok(p.$('supplierSuggest').classList.contains('open'));
  }
  assert.equal(p.$('supplierSuggest').querySelector('.sug-empty').disabled, true);
  p.type('supplierSearch', '<b>');
  assert.ok(!p.$('supplierSuggest').innerHTML.includes('<b>'), 'names are escaped');
  assert.equal(p.$('supplierSuggest').querySelector('button').getAttribute('data-id'), '4');

  p.type('supplierSearch', '   ');
  assert.ok(!p.$('supplierSuggest').classList.contains('open'), 'blanks only close the list');

  const empty = receivingPage({ suppliers: [] });
  empty.type('supplierSearch', 'س');
  assert.deepEqual(empty.suggestions(), ['لا يوجد موردين — اعمل مزامنة']);
});

test('the suggestion list and its keys', async (t) => {
  const many = Array.from({ length: 45 }, (_, i) => ({ id: 100 + i, code: 'M' + i, name: 'مورد ' + i, phone: '', balance: 0 }));

  await t.test('more than 30 matches offer the first 30 in list order', () => {
    const p = receivingPage({ suppliers: many });
    p.type('supplierSearch', 'مورد');
    const ids = [...p.$('supplierSuggest').querySelectorAll('button')].map((b) => b.getAttribute('data-id'));
    assert.deepEqual(ids, many.slice(0, 30).map((s) => String(s.id)));
  });

  await t.test('arrows wrap, Enter picks the highlighted or the only entry, Escape closes', () => {
    const p = page();
    const active = () => p.$('supplierSuggest').querySelector('.is-active');
    p.type('supplierSearch', 'سيد');
    assert.equal(p.key('supplierSearch', 'Enter').defaultPrevented, true);
    assert.equal(p.S.currentSupplier, null, 'Enter with several entries and none highlighted picks nothing');
    const up = p.key('supplierSearch', 'ArrowUp');
    assert.equal(up.defaultPrevented, true);
    assert.equal(active().getAttribute('data-id'), '2', 'up from nothing highlights the last');
    p.key('supplierSearch', 'ArrowDown');
    assert.equal(active().getAttribute('data-id'), '1', 'down from the last wraps to the first');
    p.key('supplierSearch', 'ArrowUp');
    assert.equal(active().getAttribute('data-id'), '2');
    p.type('supplierSearch', 'سيد');
    assert.equal(active(), null, 'a rebuilt list has no highlight');

    p.key('supplierSearch', 'Enter', { isComposing: true });
    assert.equal(p.S.currentSupplier, null, 'Enter while composing is the input method\'s');

    p.type('supplierSearch', 'كريم');
    p.key('supplierSearch', 'Enter');
    assert.equal(p.S.currentSupplier.id, 4);
    assert.equal(p.$('supplierSearch').value, '');
    assert.ok(!p.$('supplierSuggest').classList.contains('open'));
    assert.equal(p.S.activeField, 'weight');

    p.type('supplierSearch', 'سيد');
    p.click('supplierPadBtn');
    p.key('supplierSearch', 'Escape');
    assert.ok(!p.$('supplierSuggest').classList.contains('open'));
    assert.equal(p.A.supPadOpen(), false);
    p.key('supplierSearch', 'ArrowDown');
    assert.equal(active(), null, 'a closed list takes no arrows');
  });

  await t.test('a click picks its entry; the placeholder picks nothing', () => {
    const p = page();
    p.type('supplierSearch', 'زيد');
    p.click(p.$('supplierSuggest').querySelector('button'));
    assert.equal(p.S.currentSupplier, null);
    p.type('supplierSearch', 'سيد');
    p.click('supplierPadBtn');
    p.click(p.$('supplierSuggest').querySelectorAll('button')[1]);
    assert.equal(p.S.currentSupplier.id, 2);
    assert.equal(p.A.supPadOpen(), false);
  });

  await t.test('an entry whose supplier left the list clears the selection', () => {
    const p = page();
    p.A.selectSupplier(p.supplier(1));
    p.type('supplierSearch', 'سيد');
    const b = p.$('supplierSuggest').querySelector('button');
    p.S.suppliers.splice(0, 1);
    p.click(b);
    assert.equal(p.S.currentSupplier, null);
  });
});

test('the touch pad', () => {
  const p = page();
  const expanded = () => p.$('supplierPadBtn').getAttribute('aria-expanded');
  const sk = (k) => p.click(p.$('supplierPadKeys').querySelector(`button[data-sk="${k}"]`));

  p.click('supplierPadBtn');
  assert.equal(p.A.supPadOpen(), true);
  assert.ok(p.$('supplierPadBtn').classList.contains('active'));
  assert.equal(expanded(), 'true');

  for (const k of ['0', '1', '0', '0']) sk(k);
  assert.equal(p.$('supplierSearch').value, '0100');
  assert.deepEqual(p.suggestions(), ['#S1 — سيد علي', '#K4 — كريم <b>&']);
  sk('back');
  assert.equal(p.$('supplierSearch').value, '010');
  sk('C');
  assert.equal(p.$('supplierSearch').value, '');
  assert.ok(!p.$('supplierSuggest').classList.contains('open'));

  sk('9');
  assert.deepEqual(p.suggestions(), ['لا نتائج']);
  p.click('supplierPadPick');
  assert.equal(p.A.supPadOpen(), true, 'the placeholder alone: nothing picked, the pad stays');

  sk('C');
  for (const k of '345') sk(k);
  p.click('supplierPadPick');
  assert.equal(p.S.currentSupplier.id, 1, 'nothing highlighted: the first entry');
  assert.equal(p.A.supPadOpen(), false);
  assert.equal(expanded(), 'false');

  p.$('supplierSearch').value = 'سيد';
  p.click('supplierPadBtn');
  assert.ok(p.$('supplierSuggest').classList.contains('open'), 'opening the pad on a typed text rebuilds the list');
  const down = (target) => target.dispatchEvent(new p.w.Event('pointerdown', { bubbles: true }));
  down(p.$('supplierSearch'));
  down(p.$('supplierPadKeys').querySelector('button'));
  assert.equal(p.A.supPadOpen(), true, 'presses on the field or the pad keep it');
  down(p.$('grandTotal'));
  assert.equal(p.A.supPadOpen(), false, 'a press elsewhere hides it');
  p.click('supplierPadBtn');
  p.click('supplierPadClose');
  assert.equal(p.A.supPadOpen(), false);
});

test('the focus stays in the clerk\'s flow: Escape from the pad, a pick goes on to the item', () => {
  const p = page();
  const at = () => p.w.document.activeElement;
  const cases = [
    // [where Escape is pressed, where the focus goes]
    ['a key of the pad', () => p.$('supplierPadKeys').querySelector('button[data-sk="5"]'), 'supplierSearch'],
    ['the pick button', () => p.$('supplierPadPick'), 'supplierSearch'],
    ['the close button', () => p.$('supplierPadClose'), 'supplierSearch'],
    ['the pad toggle', () => p.$('supplierPadBtn'), 'supplierPadBtn'],
    ['the search', () => p.$('supplierSearch'), 'supplierSearch'],
  ];
  for (const [what, target, then] of cases) {
    p.click('supplierPadBtn');
    assert.equal(p.A.supPadOpen(), true, what);
    const e = target();
    e.focus();
    e.dispatchEvent(new p.w.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    assert.equal(p.A.supPadOpen(), false, `${what}: Escape closes the pad`);
    assert.equal(at().id, then, `${what}: the focus`);
  }
  // a supplier picked by Enter hands the focus to the current item's button, which keeps it when chosen
  p.chooseItem('ذرة');
  p.$('supplierSearch').focus();
  p.type('supplierSearch', 'A20');
  p.key('supplierSearch', 'Enter');
  assert.equal(p.S.currentSupplier.id, 2);
  assert.equal(at().querySelector('.item-name').textContent, 'ذرة', 'the current item has the focus');
  at().dispatchEvent(new p.w.MouseEvent('click', { bubbles: true, cancelable: true }));
  assert.equal(at().querySelector('.item-name').textContent, 'ذرة', 'choosing it again keeps it there');
  p.chooseItem('قمح');
  assert.equal(at().querySelector('.item-name').textContent, 'قمح', 'a click on another item focuses that one');
  p.A.renderItems();
  assert.equal(at().querySelector('.item-name').textContent, 'قمح', 'a redraw of the buttons keeps it');
});

test('selecting and the card', async (t) => {
  await t.test('the card shows the supplier, its balance with the device\'s pending receipts, and escapes', () => {
    const p = page({
      before: (win) => win.localStorage.setItem('vosk-receive-history-v1', JSON.stringify([
        { client_request_id: 'a', supplier_id: 4, amount: 100, cash_paid: 30, synced: false, balance_included: false },
        { client_request_id: 'b', supplier_id: '4', amount: 50, cash_paid: 0, synced: true, balance_included: true },
        { client_request_id: 'c', supplier_id: 'local:abc-1', amount: 80, cash_paid: 100, synced: false, balance_included: false },
      ])),
    });
    p.A.selectSupplier(p.supplier(4));
    assert.equal(p.S.prevBalance, 50, 'bal −20 plus the pending net 70');
    assert.ok(p.$('supplierCard').classList.contains('is-selected'));
    assert.equal(p.$('supName').textContent, 'كريم <b>&');
    assert.equal(p.$('supAvatar').textContent, 'ك');
    assert.equal(p.$('supMeta').querySelector('.sup-chip').textContent, '#K4');
    assert.equal(p.$('supMeta').querySelector('.sup-phone').textContent, '0100');
    assert.equal(p.$('supMeta').querySelector('.sup-bal b').textContent, '50.00');
    assert.equal(p.$('supClearBtn').hidden, false);
    assert.equal(p.$('prevBal').textContent, '50.00');
    assert.equal(p.$('ctxBal').textContent, '50.00');

    p.A.selectSupplier(p.supplier('local:abc-1'));
    assert.equal(p.$('supMeta').querySelector('.sup-chip').textContent, 'جديد — لم يُرفع');
    assert.equal(p.$('supMeta').querySelector('.sup-phone'), null, 'no phone, no phone line');
    assert.equal(p.S.prevBalance, -20, 'a device supplier\'s balance is its device receipts net of cash');
  });

  await t.test('the flash plays only when the selection changes; blanks give the dash avatar', () => {
    const p = page();
    const card = p.$('supplierCard');
    p.A.selectSupplier(p.supplier(1));
    assert.ok(card.classList.contains('flash'));
    card.classList.remove('flash');
    p.type('supplierSearch', 'سيد');
    p.A.selectSupplier(p.supplier(1));
    assert.ok(!card.classList.contains('flash'), 'the same supplier again: no flash');
    assert.equal(p.$('supplierSearch').value, '', 'but the search is emptied');
    p.A.selectSupplier({ id: 9, code: 'X', name: '   ', phone: '', bal: 0 });
    assert.equal(p.$('supAvatar').textContent, '—');
  });

  await t.test('the clear button selects nothing, does not reach the card and puts the cursor in the search', () => {
    const p = page();
    let cardClicks = 0;
    p.$('supplierCard').addEventListener('click', () => { cardClicks += 1; });
    p.w.document.addEventListener('click', (e) => { if (e.target.closest('#supplierCard')) cardClicks += 1; });
    p.A.selectSupplier(p.supplier(1));
    p.click('supClearBtn');
    assert.equal(cardClicks, 0);
    assert.equal(p.S.currentSupplier, null);
    assert.ok(p.$('supplierCard').classList.contains('is-empty'));
    assert.equal(p.$('supName').textContent, 'لم يتم اختيار مورد');
    assert.equal(p.$('supMeta').textContent, 'ابحث بالاسم أو الكود');
    assert.equal(p.$('supClearBtn').hidden, true);
    assert.equal(p.$('newBal').textContent, '0.00');
    assert.equal(p.w.document.activeElement, p.$('supplierSearch'));
  });
});

test('a synchronisation while the clerk types in the search', () => {
  const p = page({ local: false });
  p.A.selectSupplier(p.supplier(1));
  p.type('supplierSearch', 'سيد');
  p.key('supplierSearch', 'ArrowDown');
  p.key('supplierSearch', 'ArrowDown');

  p.A.applyPull({ items: [], suppliers: [...ROWS, { id: 5, code: 'N5', name: 'سيد جديد', phone: '', balance: 0 }], settings: {} });
  assert.equal(p.$('supplierSearch').value, 'سيد', 'the typed text stays');
  assert.deepEqual(p.suggestions(), ['#S1 — سيد علي', '#A20 — أحمد سيد', '#N5 — سيد جديد'], 'the list follows the new catalog');
  assert.equal(p.$('supplierSuggest').querySelector('.is-active').getAttribute('data-id'), '2', 'and keeps its highlight');
  assert.equal(p.S.currentSupplier.id, 1, 'the selected supplier is the new list\'s entry');
  assert.equal(p.S.currentSupplier, p.supplier(1));

  p.key('supplierSearch', 'Enter');
  assert.equal(p.S.currentSupplier.id, 2);
});

test('20,000 suppliers: each keystroke offers the right 30 at most, and follows catalog changes', () => {
  const N = 20000;
  const rows = Array.from({ length: N }, (_, i) => ({
    id: i + 1,
    code: 'C' + (i + 1),
    name: (i % 2 ? 'محمد ' : 'حسن ') + 'المورد رقم ' + (i + 1),
    phone: '010' + String(i + 1).padStart(8, '0'),
    balance: 0,
  }));
  const p = receivingPage({ suppliers: rows });
  const ids = () => [...p.$('supplierSuggest').querySelectorAll('button[data-id]')].map((b) => Number(b.getAttribute('data-id')));

  let typed = '';
  for (const ch of '1999') {
    typed += ch;
    p.type('supplierSearch', typed);
    const want = rows.filter((r) => r.name.includes(typed) || r.code.includes(typed) || r.phone.includes(typed)).slice(0, 30).map((r) => r.id);
    assert.deepEqual(ids(), want, `"${typed}"`);
    assert.ok(p.$('supplierSuggest').childElementCount <= 30);
  }
  p.type('supplierSearch', 'C19999');
  assert.deepEqual(ids(), [19999]);
  p.type('supplierSearch', '01000020000');
  assert.deepEqual(ids(), [20000]);

  // an entry changed in place, and a new catalog, are found at the next keystroke
  p.supplier(77).name = 'فريد الوحيد';
  p.type('supplierSearch', 'فريد');
  assert.deepEqual(ids(), [77]);
  p.A.applyPull({ items: [], suppliers: rows.slice(0, 10).concat([{ id: 30001, code: 'Z1', name: 'زكريا', phone: '', balance: 0 }]), settings: {} });
  p.type('supplierSearch', 'زكريا');
  assert.deepEqual(ids(), [30001]);
  p.type('supplierSearch', 'C19999');
  assert.deepEqual(p.suggestions(), ['لا نتائج']);
});

test('typing on from an earlier search offers what a fresh search offers', () => {
  // 'ب' is in every name; 'بك' in every fifth from 40 on, so 30 of them run past where a scan of 'ب' stops
  const rows = Array.from({ length: 400 }, (_, i) => ({
    id: i + 1, code: 'Q' + (i + 1), name: (i >= 40 && i % 5 === 0 ? 'بكري ' : 'بدر ') + (i + 1), phone: '', balance: 0,
  }));
  const p = receivingPage({ suppliers: rows });
  const ids = () => [...p.$('supplierSuggest').querySelectorAll('button[data-id]')].map((b) => Number(b.getAttribute('data-id')));
  const fresh = (q) => [...p.S.suppliers].filter((r) => [r.name, r.code, r.phone].some((f) => String(f).includes(q))).slice(0, 30).map((r) => r.id);
  const steps = [
    // [what happens, then the search text]
    ['longer', 'ب'], ['longer', 'بك'], ['longer', 'بكر'], ['shorter', 'بك'], ['in front', 'ىبك'], ['other', 'بد'],
    ['renamed past the stop', 'ب', () => { p.supplier(300).name = 'بيكر'; }], ['renamed', 'بي'],
    ['longer', 'بك'], ['renamed before the stop', 'بكر', () => { p.supplier(10).name = 'بكرم'; }],
    ['renamed inside the matches', 'بكري', () => { p.supplier(46).name = 'بدر'; }],
    ['entries dropped from the end', 'بكري 1', () => { p.S.suppliers.splice(150); }],
    ['new catalog', 'بكري', () => p.A.applyPull({ items: [], suppliers: rows.slice(100), settings: {} })],
    ['new catalog', 'بكري 3', () => p.A.applyPull({ items: [], suppliers: rows.slice(0, 320), settings: {} })],
    ['code', 'Q1'], ['code', 'Q10'], ['code', 'Q100'],
  ];
  for (const [what, q, change] of steps) {
    if (change) change();
    p.type('supplierSearch', q);
    const want = fresh(q);
    assert.deepEqual(ids(), want, `${what}: "${q}"`);
    if (!want.length) assert.deepEqual(p.suggestions(), ['لا نتائج']);
  }
  p.type('supplierSearch', 'Q1');
  assert.deepEqual([...p.A.findSuppliers('Q10', 3)].map((r) => r.id), fresh('Q10').slice(0, 3), 'a smaller limit after a search');
  assert.deepEqual([...p.A.findSuppliers('Q100', 30)].map((r) => r.id), fresh('Q100'), 'and the usual one after it');
});

test('typing on finds the entry right after where the shorter text\'s search stopped', () => {
  // 'ب' is in every name: its search stops after the 30th entry; the 31st and the last hold 'بك'
  const rows = Array.from({ length: 40 }, (_, i) => ({
    id: i + 1, code: 'K' + (i + 1), name: (i === 30 || i === 39 ? 'بكر ' : 'بدر ') + (i + 1), phone: '', balance: 0,
  }));
  const p = receivingPage({ suppliers: rows });
  const ids = () => [...p.$('supplierSuggest').querySelectorAll('button[data-id]')].map((b) => Number(b.getAttribute('data-id')));
  p.type('supplierSearch', 'ب');
  assert.deepEqual(ids(), rows.slice(0, 30).map((r) => r.id));
  p.type('supplierSearch', 'بك');
  assert.deepEqual(ids(), [31, 40]);
});

test('a rebuilt list highlights nothing and picks what it shows', () => {
  const p = page({ local: false });
  p.type('supplierSearch', 'سيد');
  p.key('supplierSearch', 'ArrowDown');
  p.key('supplierSearch', 'ArrowDown');
  p.type('supplierSearch', 'سي');
  assert.equal(p.$('supplierSuggest').querySelector('.is-active'), null);
  p.type('supplierSearch', 'زيد');
  p.type('supplierSearch', 'أحمد');
  assert.deepEqual(p.suggestions(), ['#A20 — أحمد سيد']);
  p.key('supplierSearch', 'Enter');
  assert.equal(p.S.currentSupplier.id, 2);
});
