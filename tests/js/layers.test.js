'use strict';
// What covers the screens holds them: with the real dialog library, a dialog or an open page
// makes everything else in the body inert and keeps Tab and Shift+Tab going round its own
// controls; nothing is held once it closes, and a scale reading does not reach a covered
// receiving screen.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage } = require('./helpers/page');
const { turn: tick, waitFor } = require('./helpers/wait');

const SCRIPTS = ['vendor/sweetalert2.min.js', 'js/api-store.js', 'js/api-catalog.js', 'js/answer-checks.js', 'js/api-client.js', 'js/app/core.js', 'js/app/dialogs.js'];
const HTML = '<div id="appShell"><input id="behind"><button id="save" type="button">حفظ</button></div>' +
  '<section id="settingsPage" class="page-layer"><button id="back" type="button">رجوع</button>' +
  '<input id="a"><input id="gone" hidden><button id="off" type="button" disabled>x</button>' +
  '<input type="radio" name="r" id="r1"><input type="radio" name="r" id="r2" checked><input id="z" tabindex="-1"><select id="last"></select></section>' +
  '<section id="suppliersPage" class="page-layer"><input id="spSearch"></section>';

const windows = [];
test.after(() => windows.forEach((w) => w.close()));

function page() {
  const w = loadPage(SCRIPTS, { html: HTML });
  windows.push(w);
  const $ = (id) => w.document.getElementById(id);
  const inert = () => [...w.document.body.children].filter((e) => e.hasAttribute('inert')).map((e) => e.id || e.className);
  const tab = (shift) => {
    const ev = new w.KeyboardEvent('keydown', { key: 'Tab', shiftKey: !!shift, bubbles: true, cancelable: true });
    (w.document.activeElement || w.document.body).dispatchEvent(ev);
    return ev.defaultPrevented;
  };
  return { w, $, inert, tab, A: w.VoskReceiveApp };
}

test('an open page holds the body, takes the focus from behind and cycles Tab both ways over its stops', async () => {
  const p = page();
  p.$('save').focus();
  p.$('settingsPage').classList.add('open');
  await tick();
  assert.deepEqual(p.inert(), ['appShell', 'suppliersPage']);
  assert.equal(p.w.document.activeElement, p.$('back'), 'the focus left behind goes to the page');
  assert.deepEqual([...p.A.tabStops(p.$('settingsPage'))].map((e) => e.id), ['back', 'a', 'r2', 'last'],
    'hidden, disabled, tabindex -1 and the unchecked radio of a group are no stops');
  const cases = [
    // [from, shift, to]
    ['back', true, 'last'],
    ['last', false, 'back'],
    ['a', false, 'r2'],
    ['r2', true, 'a'],
    ['behind', false, 'back'],
    ['behind', true, 'last'],
  ];
  for (const [from, shift, to] of cases) {
    p.$(from).focus();
    if (p.w.document.activeElement !== p.$(from)) p.w.document.activeElement.blur();
    assert.equal(p.tab(shift), true);
    assert.equal(p.w.document.activeElement.id, to, `${from} ${shift ? 'Shift+Tab' : 'Tab'}`);
  }

  // the suppliers page over it is the one that holds; closing both frees everything
  p.$('suppliersPage').classList.add('open');
  await tick();
  assert.deepEqual(p.inert(), ['appShell', 'settingsPage']);
  assert.equal(p.w.document.activeElement, p.$('spSearch'));
  p.$('suppliersPage').classList.remove('open');
  p.$('settingsPage').classList.remove('open');
  await tick();
  assert.deepEqual(p.inert(), []);
  assert.equal(p.A.isScreenCovered(), false);
  p.$('save').focus();
  assert.equal(p.tab(false), false, 'with nothing open, Tab is the engine\'s');
});

test('a dialog holds the page under it as well, and lets go before the library hands the focus back', async () => {
  const p = page();
  p.$('settingsPage').classList.add('open');
  await tick();
  const shown = p.A.swalMsg({ title: 'تم الحفظ', text: 'x' });
  await tick();
  assert.deepEqual(p.inert(), ['appShell', 'settingsPage', 'suppliersPage']);
  assert.equal(p.A.isScreenCovered(), true);
  p.w.Swal.clickConfirm();
  await shown;
  await waitFor(() => !p.w.document.querySelector('.swal2-container'), 'the dialog to go');
  assert.deepEqual(p.inert(), ['appShell', 'suppliersPage'], 'the page under it holds again');
});
