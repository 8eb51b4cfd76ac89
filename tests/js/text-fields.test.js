'use strict';
// The receiving screen's text fields at the edge of empty: an edit that empties a field or puts
// the first text into an empty one is made by the page (the engine would redraw the whole window
// for it), with the text, caret and input event the engine's own edit gives; every other edit is
// left to the engine. A script's value for a focused field is set with the document's selection
// let go first.
const test = require('node:test');
const assert = require('node:assert/strict');
const { receivingPage, closeAll } = require('./helpers/receiving-page');

test.after(closeAll);

test('which edits the page makes itself, and the text they give', () => {
  const p = receivingPage();
  const cases = [
    // [text, selection start, end, inputType, data, text after (null: the engine's edit)]
    ['', 0, 0, 'insertText', 'م', 'م'],
    ['', 0, 0, 'insertFromPaste', '1004', '1004'],
    ['', 0, 0, 'insertFromPaste', 'سيد\r\nعلي\n1', 'سيد علي 1'],
    ['', 0, 0, 'insertReplacementText', 'سيد', 'سيد'],
    ['', 0, 0, 'insertText', null, null],
    ['', 0, 0, 'insertCompositionText', 'م', null],
    ['م', 1, 1, 'insertText', 'ح', null],
    ['محمد', 0, 4, 'insertText', 'x', null], // all of it replaced: the engine keeps its text node
    ['م', 1, 1, 'deleteContentBackward', null, ''],
    ['م', 0, 0, 'deleteContentBackward', null, null], // nothing before the caret
    ['م', 0, 0, 'deleteContentForward', null, ''],
    ['م', 1, 1, 'deleteContentForward', null, null],
    ['مح', 2, 2, 'deleteContentBackward', null, null],
    ['محمد', 0, 4, 'deleteContentBackward', null, ''],
    ['محمد', 0, 4, 'deleteWordForward', null, ''],
    ['محمد', 1, 4, 'deleteContentBackward', null, null],
    ['محمد', 0, 4, 'deleteByCut', null, null], // the clipboard takes it: the engine's
    ['محمد', 0, 4, 'deleteByDrag', null, null],
    ['x', 1, 1, 'deleteWordBackward', null, ''],
    ['x', 1, 1, 'deleteSoftLineBackward', null, ''],
    ['😀', 2, 2, 'deleteContentBackward', null, ''], // one character in two code units
    ['مُ', 2, 2, 'deleteContentBackward', null, null], // a letter and its mark: a Backspace may take the mark only
    ['', 0, 0, 'deleteContentBackward', null, null],
    ['x', 1, 1, 'historyUndo', null, null],
  ];
  for (const [text, start, end, type, data, want] of cases) {
    assert.equal(p.A.edgeEditText(text, start, end, type, data), want, JSON.stringify([text, start, end, type, data]));
  }
});

/*
 * The field's value, with the number of ranges the document's selection held at each moment a
 * script set it (the engine redraws the whole window when a focused field's value is set while
 * the selection is in it).
 */
function watchValue(w, input) {
  const proto = Object.getOwnPropertyDescriptor(w.HTMLInputElement.prototype, 'value');
  const ranges = [];
  Object.defineProperty(input, 'value', {
    configurable: true,
    get() { return proto.get.call(this); },
    set(v) {
      ranges.push(w.getSelection().rangeCount);
      proto.set.call(this, v);
    },
  });
  return ranges;
}

/* The document's selection inside the field's card, as the engine's caret in the field would hold it. */
function selectAround(w, input) {
  const r = w.document.createRange();
  r.selectNodeContents(input.parentElement);
  w.getSelection().removeAllRanges();
  w.getSelection().addRange(r);
}

function edit(w, input, inputType, data = null, extra = {}) {
  const ev = new w.InputEvent('beforeinput', { bubbles: true, cancelable: true, inputType, data, ...extra });
  input.dispatchEvent(ev);
  return ev;
}

test('the supplier search: its first key and its last Backspace, the list following each', () => {
  const p = receivingPage();
  const input = p.$('supplierSearch');
  input.focus();
  const ranges = watchValue(p.w, input);
  const inputs = [];
  input.addEventListener('input', (ev) => inputs.push([ev.inputType, input.value]));

  selectAround(p.w, input);
  let ev = edit(p.w, input, 'insertText', 'ع');
  assert.equal(ev.defaultPrevented, true);
  assert.equal(input.value, 'ع');
  assert.deepEqual([input.selectionStart, input.selectionEnd], [1, 1], 'the caret after the text');
  assert.deepEqual(ranges, [0], 'the selection was let go before the value changed');
  assert.deepEqual(inputs, [['insertText', 'ع']]);
  assert.deepEqual(p.suggestions(), ['#S3 — سيد علي'], 'the list follows the page\'s own edit');
  assert.equal(p.w.document.activeElement, input, 'the field keeps the focus');

  // an edit inside the text is the engine's: nothing done here
  ev = edit(p.w, input, 'insertText', 'ل');
  assert.equal(ev.defaultPrevented, false);
  assert.equal(input.value, 'ع');

  input.setSelectionRange(1, 1);
  selectAround(p.w, input);
  ev = edit(p.w, input, 'deleteContentBackward');
  assert.equal(ev.defaultPrevented, true);
  assert.equal(input.value, '');
  assert.deepEqual(ranges, [0, 0]);
  assert.deepEqual(inputs.at(-1), ['deleteContentBackward', '']);
  assert.ok(!p.$('supplierSuggest').classList.contains('open'), 'emptied, the list closes');

  // an input method's composition and an edit that cannot be cancelled stay the engine's
  for (const extra of [{ isComposing: true }, { cancelable: false }]) {
    ev = edit(p.w, input, 'insertText', 'م', extra);
    assert.equal(ev.defaultPrevented, false, JSON.stringify(extra));
    assert.equal(input.value, '');
  }
  assert.equal(inputs.length, 2);
});

test('the cash paid: emptied and typed again, the settlement follows; presets and a reset set it with the selection let go', () => {
  const p = receivingPage();
  const cash = p.$('cashInput');
  cash.focus();
  const ranges = watchValue(p.w, cash);
  let recalcs = 0;
  const recalc = p.A.recalc;
  p.A.recalc = (...a) => { recalcs++; return recalc(...a); };

  cash.setSelectionRange(0, cash.value.length);
  assert.equal(edit(p.w, cash, 'deleteContentBackward').defaultPrevented, true);
  assert.equal(cash.value, '');
  assert.equal(edit(p.w, cash, 'insertText', '5').defaultPrevented, true);
  assert.equal(cash.value, '5');
  assert.equal(recalcs, 2, 'each edit recalculates the settlement');

  const preset = p.$('cashSection').querySelector('button[data-cash]');
  selectAround(p.w, cash);
  p.click(preset);
  assert.equal(cash.value, preset.dataset.cash);
  selectAround(p.w, cash);
  p.A.resetEntry();
  assert.equal(cash.value, '0');
  assert.deepEqual(ranges, [0, 0, 0, 0]);
  assert.deepEqual([cash.selectionStart, cash.selectionEnd], [1, 1]);
});

test('a value set by a script: on the focused field with the selection let go, on any other as it is', () => {
  const p = receivingPage();
  const input = p.$('supplierSearch');
  const ranges = watchValue(p.w, input);

  // the pick by Enter empties the search while it has the focus
  input.focus();
  p.type('supplierSearch', 'K44');
  selectAround(p.w, input);
  p.key('supplierSearch', 'Enter');
  assert.equal(p.S.currentSupplier.id, 4);
  assert.equal(input.value, '');
  assert.equal(ranges.at(-1), 0);

  // a field without the focus: the value only, whatever is selected elsewhere stays
  p.$('cashInput').focus();
  selectAround(p.w, p.$('cashInput'));
  p.A.setFieldText(input, 'abc');
  assert.equal(input.value, 'abc');
  assert.equal(p.w.getSelection().rangeCount, 1);
  assert.equal(p.w.document.activeElement, p.$('cashInput'));
});
