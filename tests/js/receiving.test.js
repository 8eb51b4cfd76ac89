'use strict';
// The receiving screen: reading the entry texts, pricing and the one rounding of the amount,
// the pad, steps and presets, the manual-weight lock, cash, the lab fields and clearing.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./helpers/page');
const { IDBFactory } = require('fake-indexeddb');
const { receivingPage, closeAll, BODY, PAGE_SCRIPTS, SESSION, BASE, USER } = require('./helpers/receiving-page');
const { waitFor } = require('./helpers/wait');

test.after(closeAll);

test('reading the entry texts', () => {
  const { A } = receivingPage();
  const cases = [
    // [text, reading, taken whole]
    ['12.5', 12.5, true],
    ['1,500', 1, false],
    ['١٢', 0, false],
    ['.5', 0.5, true],
    ['12kg', 12, false],
    ['  7 ', 7, true],
    ['', 0, false],
    ['.', 0, false],
    ['-5', -5, true],
    ['5.', 5, true],
    ['1e3', 1000, true],
    ['Infinity', 0, false],
    ['1e999', Infinity, false],
    ['1.2.3', 1.2, false],
  ];
  for (const [text, value, whole] of cases) {
    assert.equal(A.readNumber(text), value, `reading of "${text}"`);
    assert.equal(A.readsWhole(text), whole, `"${text}" taken whole`);
  }
});

test('pricing and the amount, rounded once', async (t) => {
  await t.test('money to cents: ×100, halves up, ÷100 on the value as held, as the server rounds', () => {
    const { A } = receivingPage();
    const cases = [
      [0.49 * 17.5, 8.57], // held as 8.57499…: ×100 stays below the half
      [0.42 * 13.75, 5.78], // held as 5.77499…, but ×100 lands exactly on 577.5
      [1.005, 1],
      [2.675, 2.68],
      [0.285, 0.28],
      [6570, 6570],
      [0.1 + 0.2 - 0.3, 0],
      [-1.005, -1],
      [Infinity, 0],
    ];
    for (const [x, want] of cases) assert.equal(A.roundMoney(x), want, String(x));
  });

  await t.test('kg items, factor items and device prices: formula, total, balances and records agree', () => {
    const overrides = { base: BASE, factor_price: 13.75, items: { 7: 16 } };
    const cases = [
      // [what, page options, item, weight keys, factor keys, rate label, formula, total]
      ['kg item', {}, 'قمح', '0.49', null, 'سعر الوحدة (مزامَن من الصنف)', '0.49 × 17.50 ج.م/كجم', '8.57'],
      ['kg item, 13.75', {}, 'ذرة', '0.42', null, 'سعر الوحدة (مزامَن من الصنف)', '0.42 × 13.75 ج.م/كجم', '5.78'],
      ['factor item', {}, 'لبن', '100', '6.57', 'سعر المعامل (من الإعدادات)', '100.00 × 6.6 × 14.00', '9,198.00'],
      ['factor item, one decimal shown', { factorPrice: 10 }, 'لبن', '100', '6.57', 'سعر المعامل (من الإعدادات)', '100.00 × 6.6 × 10.00', '6,570.00'],
      ['device kg price', { abilities: { price_override: true }, overrides }, 'قمح', '10', null, 'سعر الوحدة (سعر محلي من إعدادات الجهاز)', '10.00 × 16.00 ج.م/كجم', '160.00'],
      ['device factor price', { abilities: { price_override: true }, overrides }, 'لبن', '0.42', '1', 'سعر المعامل (سعر محلي من إعدادات الجهاز)', '0.42 × 1.0 × 13.75', '5.78'],
      ['device prices without the ability', { abilities: {}, overrides }, 'قمح', '10', null, 'سعر الوحدة (مزامَن من الصنف)', '10.00 × 17.50 ج.م/كجم', '175.00'],
      // a weight of three decimals is written with them: the terms multiply to the amount
      ['kg item, 12.345 kg', {}, 'قمح', '12.345', null, 'سعر الوحدة (مزامَن من الصنف)', '12.345 × 17.50 ج.م/كجم', '216.04'],
      ['factor item, 12.345 kg', { factorPrice: 3.15 }, 'لبن', '12.345', '6.8', 'سعر المعامل (من الإعدادات)', '12.345 × 6.8 × 3.15', '264.43'],
      ['kg item, 12.3 kg', {}, 'قمح', '12.3', null, 'سعر الوحدة (مزامَن من الصنف)', '12.30 × 17.50 ج.م/كجم', '215.25'],
    ];
    for (const [what, opts, item, w, f, label, formula, total] of cases) {
      const p = receivingPage({
        ...opts,
        before: (win) => { if (opts.overrides) win.localStorage.setItem('vosk-receive-price-overrides-v1', JSON.stringify(opts.overrides)); },
      });
      p.A.selectSupplier(p.supplier(3));
      p.chooseItem(item);
      p.pad(w);
      if (f !== null) {
        p.click('slot-factor');
        p.pad(f);
      }
      assert.equal(p.$('rateLabel').textContent, label, what + ': rate label');
      assert.equal(p.$('formulaText').textContent, formula, what + ': formula');
      assert.equal(p.$('grandTotal').textContent, total, what + ': total');
      assert.equal(p.$('addDelivery').textContent, '+' + total, what + ': delivery');
      const amount = Number(total.replace(/,/g, ''));
      assert.equal(p.$('newBal').textContent, p.A.MONEY(500 + amount), what + ': new balance');
      assert.equal(p.A.priceEntry().amount, amount, what + ': the amount the save stores');
    }
  });

  await t.test('the item buttons mark device prices, and choosing one moves the pad to the weight', () => {
    const p = receivingPage({
      abilities: { price_override: true },
      before: (win) => win.localStorage.setItem('vosk-receive-price-overrides-v1', JSON.stringify({ base: BASE, factor_price: null, items: { 7: 16 } })),
    });
    const subs = [...p.$('itemButtons').querySelectorAll('.item-sub')].map((e) => e.textContent);
    assert.deepEqual(subs, ['بدون معامل · وزن×سعر · سعر محلي', 'له معامل · وزن×معامل×سعر', 'بدون معامل · وزن×سعر']);

    p.chooseItem('لبن');
    p.click('slot-factor');
    assert.equal(p.S.activeField, 'factor');
    p.chooseItem('لبن');
    assert.equal(p.S.activeField, 'weight', 'choosing an item always moves the pad to the weight');
    assert.equal(p.$('itemButtons').querySelector('.active .item-name').textContent, 'لبن');
  });
});

test('the pad, steps and presets', async (t) => {
  await t.test('key sequences on the weight', () => {
    const cases = [
      // [start text, keys, result]
      // a point typed first stands after a zero
      ['0', '.', '0.'],
      ['0', '.5', '0.5'],
      ['0', '0.000', '0.000'],
      ['0', '0.005', '0.005'],
      ['12.5', '7', '12.57'],
      ['10.00', '5', '10.005'],
      ['0', '1..2', '1.2'],
      ['0.00', '3', '3'],
      ['123', 'C', '0'],
    ];
    const p = receivingPage();
    p.chooseItem('قمح');
    for (const [start, keys, want] of cases) {
      p.S.values.weight = start;
      p.pad(keys);
      assert.equal(p.S.values.weight, want, `${start} + ${keys}`);
      assert.equal(p.$('display-weight').textContent, want);
      assert.equal(p.S.weightSource, 'manual');
    }
    p.S.values.weight = '.';
    p.A.recalc();
    assert.equal(p.$('grandTotal').textContent, '0.00', '"." reads as 0');
  });

  await t.test('factor steps bound only their own direction; presets set the text and the field', () => {
    const cases = [
      ['0', 1, '0.1'],
      ['0', -1, '1.0'],
      ['11.95', 1, '12.0'],
      ['15', 1, '12.0'],
      ['0.5', -1, '1.0'],
      ['6.55', 1, '6.6'],
      ['6.5', -1, '6.4'],
    ];
    const p = receivingPage();
    p.chooseItem('لبن');
    for (const [start, dir, want] of cases) {
      p.S.values.factor = start;
      p.click(dir > 0 ? 'factorPlus' : 'factorMinus');
      assert.equal(p.S.values.factor, want, `${start} ${dir > 0 ? '+' : '−'}0.1`);
      assert.equal(p.S.activeField, 'factor');
    }
    const presets = [...p.$('factorPresets').querySelectorAll('button')];
    assert.deepEqual(presets.map((b) => b.textContent), ['5.5', '6.0', '6.5', '6.8', '7.0', '7.2', '7.5', '8.0']);
    p.click('slot-weight');
    p.click(presets[1]);
    assert.equal(p.S.values.factor, '6.0');
    assert.equal(p.S.activeField, 'factor');
  });

  await t.test('weight steps write the float sum with two decimals', () => {
    const cases = [['0', 10, '10.00'], ['0', 50, '50.00'], ['7.345', 10, '17.34'], ['12.5', 10, '22.50']];
    const p = receivingPage();
    p.chooseItem('قمح');
    for (const [start, add, want] of cases) {
      p.S.values.weight = start;
      p.S.weightSource = 'scale';
      p.click(p.$('slot-weight').querySelector(`button[data-add-w="${add}"]`));
      assert.equal(p.S.values.weight, want, `${start} + ${add}`);
      assert.equal(p.S.weightSource, 'manual');
    }
  });

  await t.test('a key or step that would take the weight or factor past its bound is refused with the bound named', () => {
    const GRAMS = 'الوزن يُكتب بالكيلوجرام حتى الجرام: ثلاثة أرقام بعد العلامة العشرية على الأكثر (مثال 12.345)';
    const cases = [
      // [field, start text, keys or a step, result, refusal]
      ['weight', '9999', '9', '99999', null],
      ['weight', '99999', '.999', '99999.999', null],
      ['weight', '99999', '9', '99999', 'أقصى وزن 99,999.999 كجم'],
      // a weight is kept to the gram: a fourth decimal is refused, the text kept
      ['weight', '99999.99', '99', '99999.999', GRAMS],
      ['weight', '12', '.3456', '12.345', GRAMS],
      ['weight', '0', '0.0004', '0.000', GRAMS],
      ['weight', '0', '.0005', '0.000', GRAMS],
      ['weight', '99990', 50, '99990', 'أقصى وزن 99,999.999 كجم'],
      ['weight', '99940', 50, '99990.00', null],
      // a step keeps two decimals: 99,999.999 would be kept as 100,000.00
      ['weight', '99949.999', 50, '99949.999', 'أقصى وزن 99,999.999 كجم'],
      ['weight', '99949.99', 50, '99999.99', null],
      ['factor', '99', '.9', '99.9', null],
      ['factor', '99', '9', '99', 'أقصى معامل 99.9'],
      ['factor', '99.9', '1', '99.9', 'أقصى معامل 99.9'],
    ];
    for (const [field, start, keys, want, refusal] of cases) {
      const p = receivingPage();
      p.chooseItem(field === 'factor' ? 'لبن' : 'قمح');
      p.click(field === 'factor' ? 'slot-factor' : 'slot-weight');
      p.S.values[field] = start;
      if (typeof keys === 'number') p.click(p.$('slot-weight').querySelector(`button[data-add-w="${keys}"]`));
      else p.pad(keys);
      const what = `${field} ${start} + ${keys}`;
      assert.equal(p.S.values[field], want, what);
      assert.deepEqual(p.dialogs.map((d) => d.text), refusal ? [refusal] : [], what);
    }
  });

  await t.test('a kg item closes the factor slot to pointer and keys alike; the factor text is kept', () => {
    const p = receivingPage();
    p.chooseItem('لبن');
    p.click('slot-factor');
    p.pad('7');
    p.chooseItem('قمح');
    assert.equal(p.S.activeField, 'weight');
    assert.ok(p.$('slot-factor').classList.contains('disabled'));
    assert.equal(p.$('factorPlus').disabled, true, 'not reachable by Tab and Enter either');
    assert.ok([...p.$('factorPresets').querySelectorAll('button')].every((b) => b.disabled));
    p.A.stepFactor(1);
    p.A.setFactorPreset('8.0');
    p.A.setActive('factor');
    assert.equal(p.S.values.factor, '7');
    assert.equal(p.S.activeField, 'weight');
    p.chooseItem('لبن');
    assert.equal(p.$('display-factor').textContent, '7', 'the factor comes back with the factor item');
    assert.equal(p.$('factorPlus').disabled, false);
  });

  await t.test('a click on the rate slot or on a button inside a slot does not move the pad', () => {
    const p = receivingPage();
    p.chooseItem('لبن');
    p.click('slot-rate');
    assert.equal(p.S.activeField, 'weight');
    p.click('scaleConnectBtn');
    assert.equal(p.S.activeField, 'weight');
    p.click('slot-factor');
    assert.equal(p.$('activeFieldName').textContent, 'المعامل');
    assert.ok(p.$('slot-factor').classList.contains('active') && !p.$('slot-weight').classList.contains('active'));
  });
});

test('manual weight while a scale is connected', () => {
  const LOCK = ['الوزن من الميزان فقط', 'لا تملك صلاحية إدخال الوزن يدوياً'];
  const cases = [
    // [connected, manual_weight, locked, tag for a typed weight]
    [false, undefined, false, ''],
    [false, false, false, ''],
    [true, undefined, false, 'يدوي'],
    [true, true, false, 'يدوي'],
    [true, false, true, 'يدوي'],
  ];
  for (const [connected, manual, locked, tag] of cases) {
    const what = `connected ${connected}, manual_weight ${manual}`;
    const abilities = manual === undefined ? {} : { manual_weight: manual };
    const p = receivingPage({ abilities, scale: { connected } });
    p.chooseItem('لبن');
    p.S.values.weight = '12.5';
    p.A.setWeightSource('scale');
    assert.equal(p.A.weightLocked(), locked, what);
    assert.equal(p.$('weightSourceTag').textContent, connected ? 'من الميزان' : '', what + ': tag of a reading');

    p.pad('7');
    p.pad('C');
    p.A.addWeight(10);
    if (locked) {
      assert.equal(p.S.values.weight, '12.5', what + ': unchanged');
      assert.equal(p.S.weightSource, 'scale');
      assert.equal(p.dialogs.length, 3);
      for (const d of p.dialogs) assert.deepEqual([d.title, d.text], LOCK);
      // the factor still takes the pad
      p.click('slot-factor');
      p.pad('6');
      assert.equal(p.S.values.factor, '6');
    } else {
      assert.equal(p.S.values.weight, '10.00', what);
      assert.equal(p.$('weightSourceTag').textContent, tag, what + ': tag of a typed weight');
      assert.equal(p.dialogs.length, 0);
    }
  }
});

test('cash, abilities, the lab fields and clearing', async (t) => {
  await t.test('the cash field: typed text recomputes, shortcuts replace, a text the save refuses is refused at the field', () => {
    const p = receivingPage({ factorPrice: 12 });
    p.A.selectSupplier(p.supplier(3));
    p.chooseItem('لبن');
    p.pad('100');
    p.click('slot-factor');
    p.pad('1');
    assert.equal(p.$('grandTotal').textContent, '1,200.00');
    p.click(p.$('cashSection').querySelector('button[data-cash="2000"]'));
    assert.equal(p.$('cashInput').value, '2000');
    assert.equal(p.$('newBal').textContent, '-300.00');
    const NOT_A_NUMBER = (t) => `الصرف النقدي «${t}» ليس رقماً صالحاً — اكتب الرقم بالأرقام الإنجليزية وبدون فواصل أو حروف (مثال 1500 أو 12.5)`;
    const cases = [
      // [typed, new balance shown (500 + 1,200 − cash), the field's message]
      ['-50', '—', 'الصرف النقدي لا يكون بالسالب — اكتب المبلغ المصروف للمورد (صفر أو أكثر)'],
      ['\u221250', '—', 'الصرف النقدي لا يكون بالسالب — اكتب المبلغ المصروف للمورد (صفر أو أكثر)'],
      ['12abc', '—', NOT_A_NUMBER('12abc')],
      ['1,234.50', '—', NOT_A_NUMBER('1,234.50')],
      ['١٠٠', '—', NOT_A_NUMBER('١٠٠')],
      ['100000000', '—', 'الصرف النقدي أكبر من الحد المسموح 99,999,999.99 ج.م'],
      ['99999999.995', '—', 'الصرف النقدي أكبر من الحد المسموح 99,999,999.99 ج.م'],
      ['99999999.99', '-99,998,299.99', ''],
      ['1234.50', '465.50', ''],
      ['1.005', '1,698.99', ''],
      [' 7 ', '1,693.00', ''],
      ['', '1,700.00', ''],
      ['0', '1,700.00', ''],
    ];
    for (const [typed, balance, message] of cases) {
      p.type('cashInput', typed);
      assert.equal(p.$('newBal').textContent, balance, `"${typed}": the balance`);
      assert.equal(p.$('cashError').hidden, message === '', `"${typed}": the message shows`);
      if (message) assert.equal(p.$('cashError').textContent, message, `"${typed}": the message`);
      assert.equal(p.$('cashInput').getAttribute('aria-invalid'), message ? 'true' : null, `"${typed}": marked`);
      const refusal = p.A.checkEntry(p.A.readEntryForSave());
      assert.equal(refusal ? refusal.text : '', message, `"${typed}": the save's refusal is the field's message`);
    }
  });

  await t.test('without cash_payout the section hides and the cash is zeroed', () => {
    const p = receivingPage();
    p.A.selectSupplier(p.supplier(3));
    p.type('cashInput', '300');
    assert.equal(p.$('newBal').textContent, '200.00');
    p.A.applyAbilities({ cash_payout: false });
    assert.equal(p.$('cashSection').hidden, true);
    assert.equal(p.$('cashInput').value, '0');
    assert.equal(p.$('newBal').textContent, '500.00');
  });

  await t.test('the lab switch shows and hides its fields, which keep their texts', () => {
    const p = receivingPage();
    assert.equal(p.$('labFields').hidden, true);
    p.$('labToggle').checked = true;
    p.$('labToggle').dispatchEvent(new p.w.Event('change', { bubbles: true }));
    assert.equal(p.$('labFields').hidden, false);
    p.$('labAcid').value = '0.14';
    p.$('labToggle').checked = false;
    p.$('labToggle').dispatchEvent(new p.w.Event('change', { bubbles: true }));
    assert.equal(p.$('labFields').hidden, true);
    assert.equal(p.$('labAcid').value, '0.14');
  });

  await t.test('clearing keeps supplier, item and lab fields, and puts the pad back on the weight', () => {
    const p = receivingPage();
    p.A.selectSupplier(p.supplier(3));
    p.chooseItem('لبن');
    p.pad('55');
    p.click('slot-factor');
    p.pad('6');
    p.type('cashInput', '20');
    p.$('labToggle').checked = true;
    p.$('labImp').value = 'رمل';
    p.click('btnResetEntry');
    assert.deepEqual([p.S.values.weight, p.S.values.factor, p.$('cashInput').value], ['0', '0', '0']);
    assert.equal(p.S.activeField, 'weight');
    assert.equal(p.S.currentSupplier.id, 3);
    assert.equal(p.S.currentItem.name, 'لبن');
    assert.equal(p.$('labToggle').checked, true);
    assert.equal(p.$('labImp').value, 'رمل');
    assert.equal(p.$('grandTotal').textContent, '0.00');
  });
});

test('the screen before any catalog', () => {
  const p = receivingPage({ items: [], suppliers: [] });
  assert.match(p.$('itemButtons').textContent, /^لا توجد أصناف — اعمل مزامنة/);
  assert.ok(p.$('slot-factor').classList.contains('disabled'));
  assert.equal(p.$('formulaText').textContent, '—');
  assert.equal(p.$('pricingModeTag').textContent, '—');
  for (const id of ['grandTotal', 'prevBal', 'newBal', 'ctxBal', 'display-rate']) assert.equal(p.$(id).textContent, '0.00', id);
  p.pad('5');
  assert.equal(p.$('grandTotal').textContent, '0.00');
});

test('the whole page starts from a kept catalog with every script and nothing throws', async () => {
  const errors = [];
  const w = loadPage(PAGE_SCRIPTS, {
    html: BODY,
    beforeScripts(win) {
      win.addEventListener('error', (e) => errors.push(e.error || e.message));
      win.console.error = (...a) => errors.push(a.join(' '));
      win.indexedDB = new IDBFactory();
      win.fetch = () => Promise.reject(new TypeError('Failed to fetch'));
      win.localStorage.setItem('vosk-receive-session-v1', JSON.stringify(SESSION));
      win.localStorage.setItem('vosk-receive-catalog-v1', JSON.stringify({
        items: [{ id: 1, name: 'قمح', has_factor: false, unit_price: 9 }],
        suppliers: [{ id: 3, code: 'S3', name: 'سيد', balance: 50 }],
        settings: { purchase_receiving_factor_price: 2 },
        base: BASE, user_id: USER.id, synced_at: '2024-01-01T00:00:00.000Z',
        boot: { company_name: 'شركة النخيل', abilities: {} },
      }));
    },
  });
  // start-up runs on its own (main.js) through the kept catalog's database and an 80 ms
  // focus timer: wait for its outcome rather than for a fixed time
  const $ = (id) => w.document.getElementById(id);
  try {
    await waitFor(() => w.document.activeElement === $('supplierSearch'), 'the focus in the supplier search', 5000);
    assert.deepEqual(errors, []);
    assert.ok($('appShell').classList.contains('ready'));
    assert.equal($('itemButtons').querySelector('.item-name').textContent, 'قمح');
    assert.match($('receiptNo').textContent, /^#RC-[A-Z2-9]{3}-\d{6}-0001$/);
    assert.equal($('rateLabel').textContent, 'سعر الوحدة (مزامَن من الصنف)');
    assert.equal(w.document.activeElement, $('supplierSearch'));
  } finally {
    w.close();
  }
});
