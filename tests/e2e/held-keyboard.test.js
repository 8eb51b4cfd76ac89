'use strict';
// The real program against the tenant server: every kind of dialog, and each full-window page
// over the receiving screen (settings, suppliers), holds the keyboard. Tab and Shift+Tab go round
// inside it, and Enter pressed where they lead reaches nothing behind it: no receipt is saved
// from behind the close-shift dialog or the settings page; a page left by its button, Enter or
// Escape gives the keyboard back to the receiving screen's search. The counted cash of a closing is
// refused below zero at its field; Enter while an input method composes confirms no dialog.

const { describe, test, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');

const { startServer } = require('../../tools/tenant-server/server.js');
const { DEMO_EMAIL, DEMO_PASSWORD } = require('../../tools/tenant-server/seed.js');
const { startTerminal, KEYS } = require('./harness');
const { waitDialog, pressConfirm, confirmDialog } = require('./dialogs');
const { openShift, chipShift, enterDelivery, openSuppliersPage, resizeWindow } = require('./steps');

const SHIFT_KEY = '\uE008';

/* Presses Tab (Shift+Tab when `back`) as the keyboard does, to whatever has the focus. */
function tab(term, back) {
  const keys = back
    ? [{ type: 'keyDown', value: SHIFT_KEY }, { type: 'keyDown', value: KEYS.TAB }, { type: 'keyUp', value: KEYS.TAB }, { type: 'keyUp', value: SHIFT_KEY }]
    : [{ type: 'keyDown', value: KEYS.TAB }, { type: 'keyUp', value: KEYS.TAB }];
  return term.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: keys }] });
}

function pressKey(term, key) {
  return term.call('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }] });
}

/*
 * Counts the Tab keys the page has been handed, from now on. A key's focus move is done within
 * its own event's dispatch, so once the page has counted a key, a later turn reads where it led.
 */
function countTabs() {
  if (!window.__tabsSeen) {
    window.__tabsSeen = { n: 0 };
    window.addEventListener('keydown', (e) => { if (e.key === 'Tab' || e.keyCode === 9) window.__tabsSeen.n++; }, true);
  }
  window.__tabsSeen.n = 0;
}

/* Where the focus is after the n-th Tab: inside the layer (a selector), and what it is. */
async function focusAfter(term, n, layer) {
  await term.waitFor((k) => window.__tabsSeen.n >= k, 5000, n);
  return term.execAsync(`const done = arguments[arguments.length - 1];
    setTimeout(() => {
      const a = document.activeElement;
      const box = document.querySelector(arguments[0]);
      done({ inside: !!(box && a && box.contains(a)),
        what: a ? a.tagName.toLowerCase() + (a.id ? '#' + a.id : '') + ' «' + (a.textContent || a.value || '').trim().slice(0, 30) + '»' : 'nothing' });
    }, 0);`, layer);
}

/*
 * Shift+Tab ×6 and then Tab ×6: gives null when the focus stayed inside `layer` after every key,
 * else where it went at the first key that let it out (no key is pressed after that one).
 */
async function leakOf(term, layer, what) {
  await term.exec(`(${countTabs})()`);
  const keys = [true, true, true, true, true, true, false, false, false, false, false, false];
  for (let i = 0; i < keys.length; i++) {
    await tab(term, keys[i]);
    const at = await focusAfter(term, i + 1, layer);
    if (!at.inside) return `${what}: after ${keys[i] ? 'Shift+Tab' : 'Tab'} no. ${(i % 6) + 1} the focus is on ${at.what}, outside`;
  }
  return null;
}

const DIALOG = '.swal2-popup';

async function dismissDialog(term) {
  await term.exec('if (window.Swal && Swal.isVisible()) Swal.close();');
  await term.waitFor(() => !document.querySelector('.swal2-container'), 5000);
  await term.execAsync('VoskReceiveApp.whenFocusReturned().then(() => arguments[arguments.length - 1](true));');
}

const pageOpen = (id) => `document.getElementById(${JSON.stringify(id)}).classList.contains('open')`;

async function openSettings(term) {
  await term.click('#settingsBtn');
  await term.waitFor(pageOpen('settingsPage'), 5000);
}

async function closePages(term) {
  await term.exec(`for (const [page, back] of [['suppliersPage', 'spBackBtn'], ['settingsPage', 'settingsBackBtn']]) {
    if (document.getElementById(page).classList.contains('open')) document.getElementById(back).click();
  }`);
  await term.waitFor(() => !document.querySelector('.page-layer.open'), 5000);
}

const receiptsHeld = async (term, srv) => ({
  last: await term.localStorage('vosk-receive-last-receipt-v1'),
  server: srv.snapshot().intakes.length,
});

describe('dialogs and pages hold the keyboard', { timeout: 300000 }, () => {
  let srv;
  let term;

  before(async () => {
    srv = await startServer({ port: 0 });
    term = await startTerminal({});
  });
  after(async () => {
    if (term) await term.dispose();
    if (srv) await srv.close();
  });
  // each step from the receiving screen, whatever the step before left open
  beforeEach(async () => {
    if (!term || !(await term.exec("return document.getElementById('appShell').classList.contains('ready')"))) return;
    await dismissDialog(term);
    await closePages(term);
  });

  test('the login error dialog', async () => {
    await term.type('#domainInput', srv.url);
    await term.click('#domainSaveBtn');
    await term.waitFor(() => document.getElementById('gateLogin').classList.contains('open'));
    await term.type('#loginEmail', DEMO_EMAIL);
    await term.type('#loginPass', 'not the password' + KEYS.ENTER);
    await waitDialog(term, 'فشل الدخول', 15000);
    const leak = await leakOf(term, DIALOG, 'login error');
    await dismissDialog(term);
    await term.clear('#loginEmail');
    await term.clear('#loginPass');
    await term.waitFor(() => !document.querySelector('.swal2-container'));
    await term.type('#loginEmail', DEMO_EMAIL);
    await term.type('#loginPass', DEMO_PASSWORD + KEYS.ENTER);
    await term.waitFor(() => document.getElementById('appShell').classList.contains('ready') && !VoskReceiveApp.state.loginBusy &&
      !VoskReceiveApp.state.syncRunning, 20000);
    assert.equal(leak, null);
  });

  test('every kind of dialog over the receiving screen, and the pages', async () => {
    const cases = [
      // what, how it opens, the layer that must keep the focus, how the test leaves it
      // first: no shift is open yet
      ['open shift', async () => {
        await term.click('#hdrUserShift');
        await waitDialog(term, 'فتح وردية');
      }, DIALOG, dismissDialog],
      ['logout', async () => { await openSettings(term); await term.click('#settingsLogoutBtn'); await waitDialog(term, 'تسجيل الخروج', 15000); }, DIALOG, dismissDialog],
      ['update check', async () => { await openSettings(term); await term.click('#updCheckBtn'); await waitDialog(term, 'التحديثات', 15000); }, DIALOG, dismissDialog],
      ['prices saved', async () => {
        await openSettings(term);
        await term.click('[data-settings-tab="prices"]');
        await term.waitFor('document.querySelector("#prcTableWrap input[data-item-id]")', 5000);
        await term.click('#prcSaveBtn');
        await waitDialog(term, 'تم الحفظ');
      }, DIALOG, dismissDialog],
      ['today\'s purchases', async () => { await term.click('#seeMoreBtn'); await waitDialog(term, 'مشتريات اليوم'); }, DIALOG, dismissDialog],
      ['the 10-day summary', async () => {
        await enterDelivery(term, 3, 1);
        await term.click('#openSummary');
        await term.waitFor(() => window.Swal.isVisible() && /ملخص آخر 10 أيام/.test(window.Swal.getTitle().textContent), 15000);
      }, DIALOG, dismissDialog],
      ['the restart notice', async () => { await term.exec('VoskReceiveApp.showRestartNotice([])'); await waitDialog(term, 'أُعيد تشغيل الشاشة'); }, DIALOG, dismissDialog],
      ['new supplier', async () => { await openSuppliersPage(term); await term.click('#spNewBtn'); await waitDialog(term, 'مورد جديد'); }, DIALOG, dismissDialog],
      ['close shift', async () => { await term.click('#hdrUserShift'); await waitDialog(term, 'تقفيل الوردية'); }, DIALOG, dismissDialog],
      ['the settings page', async () => { await openSettings(term); }, '#settingsPage', () => {}],
      ['the suppliers page', async () => { await openSuppliersPage(term); }, '#suppliersPage', () => {}],
    ];
    const leaks = [];
    for (const [what, open, layer, leave] of cases) {
      if (what !== 'open shift' && !(await term.exec(`return (${chipShift})()`))) await openShift(term, { opening: 0 });
      await open();
      const leak = await leakOf(term, layer, what);
      if (leak) leaks.push(leak);
      await leave(term);
      await closePages(term);
    }
    assert.deepEqual(leaks, []);
  });

  test('a page left by its button, by Enter on it or by Escape gives the keyboard back to the receiving screen', async () => {
    const pages = {
      settings: { open: () => openSettings(term), back: '#settingsBackBtn' },
      suppliers: { open: () => openSuppliersPage(term), back: '#spBackBtn' },
      "the suppliers page's statement": {
        open: async () => {
          await openSuppliersPage(term);
          await term.waitFor(() => document.querySelector('#spList tr[data-idx="0"]'), 5000);
          await term.click('#spList tr[data-idx="0"] td:nth-child(3)');
          await term.waitFor(() => document.getElementById('spPickBtn'), 5000);
        },
        back: '#spPickBtn',
      },
    };
    const cases = [
      // the page, how the clerk leaves it
      ['settings', 'click'],
      ['settings', 'Enter'],
      ['suppliers', 'click'],
      ['suppliers', 'Enter'],
      ['suppliers', 'Escape'],
      ["the suppliers page's statement", 'click'],
    ];
    const lost = [];
    for (const [page, how] of cases) {
      if (!(await term.exec(`return (${chipShift})()`))) await openShift(term, { opening: 0 });
      const { open, back } = pages[page];
      await open();
      if (how === 'click') await term.click(back);
      if (how === 'Enter') {
        await term.exec('document.querySelector(arguments[0]).focus()', back);
        await pressKey(term, KEYS.ENTER);
      }
      if (how === 'Escape') await pressKey(term, KEYS.ESCAPE);
      await term.waitFor(() => !document.querySelector('.page-layer.open'), 5000);
      // the search takes the focus once the page has gone
      const at = await term.waitFor(() => document.activeElement === document.getElementById('supplierSearch') && 'the search', 3000)
        .catch(() => term.exec('const a = document.activeElement; return a ? a.tagName.toLowerCase() + (a.id ? "#" + a.id : "") : "nothing"'));
      if (at !== 'the search') lost.push(`${page}, ${how}: the focus on ${at}`);
    }
    assert.deepEqual(lost, []);
  });

  test('Shift+Tab twice and Enter from the close-shift dialog and from the settings page save nothing', async () => {
    const saved = [];
    for (const from of ['close shift', 'settings page']) {
      if (!(await term.exec(`return (${chipShift})()`))) await openShift(term, { opening: 0 });
      await enterDelivery(term, 3, 12);
      const held = await receiptsHeld(term, srv);
      if (from === 'close shift') {
        await term.click('#hdrUserShift');
        await waitDialog(term, 'تقفيل الوردية');
      } else {
        await openSettings(term);
        await term.exec("document.getElementById('settingsBackBtn').focus()");
      }
      const layer = from === 'close shift' ? DIALOG : '#settingsPage';
      await term.exec(`(${countTabs})()`);
      await tab(term, true);
      await tab(term, true);
      await term.waitFor(() => window.__tabsSeen.n >= 2, 5000);
      // what Enter presses: a button takes its click before the key comes up
      await term.exec(`if (!window.__enter) {
          window.addEventListener('keyup', (e) => { if (e.key === 'Enter') window.__enter.ups++; }, true);
          window.addEventListener('click', (e) => {
            const held = document.querySelector(window.__enter.layer);
            if (!held || !held.contains(e.target)) window.__enter.behind.push(e.target.id || e.target.tagName);
          }, true);
        }
        window.__enter = { layer: arguments[0], ups: 0, behind: [] };`, layer);
      await pressKey(term, KEYS.ENTER);
      const behind = (await term.waitFor(() => window.__enter.ups >= 1 && window.__enter, 5000)).behind;
      const now = await receiptsHeld(term, srv);
      if (behind.length || JSON.stringify(now) !== JSON.stringify(held)) saved.push(`${from}: Enter pressed ${JSON.stringify(behind)}, ${JSON.stringify(now)}`);
      await dismissDialog(term);
      await closePages(term);
      await term.exec('VoskReceiveApp.resetEntry()');
    }
    assert.deepEqual(saved, []);
  });

  test('the counted cash of a closing: «-200» and a text are refused at the field with the reason; the shift stays open', async () => {
    if (!(await term.exec(`return (${chipShift})()`))) await openShift(term, { opening: 0 });
    const cases = [
      ['-200', 'النقدية المعدودة لا تكون بالسالب — اكتب ما في الدرج فعلاً (صفر أو أكثر)'],
      ['مئتان', 'النقدية المعدودة «مئتان» ليست رقماً صالحاً — اكتب الرقم بالأرقام وبدون حروف (مثال 1500 أو 12.5)'],
    ];
    for (const [typed, reason] of cases) {
      await term.click('#hdrUserShift');
      await waitDialog(term, 'تقفيل الوردية');
      await term.clear('#shCounted');
      await term.type('#shCounted', typed);
      await pressConfirm(term);
      const shown = await term.waitFor(() => {
        const e = document.getElementById('shCountedError');
        return e && !e.hidden && { reason: e.textContent, invalid: document.getElementById('shCounted').getAttribute('aria-invalid') };
      }, 5000);
      assert.deepEqual(shown, { reason, invalid: 'true' }, typed);
      assert.equal(await term.exec('return window.Swal.getTitle().textContent'), 'تقفيل الوردية', typed);
      await dismissDialog(term);
      assert.ok(await term.exec(`return (${chipShift})()`), 'the shift stays open');
    }
    assert.equal(srv.snapshot().shifts.filter((s) => Number(s.counted_cash) < 0).length, 0);
  });

  test('Enter while an input method composes confirms no dialog', async () => {
    // the closing dialog confirms with Enter from its field, unless an input method holds the key
    if (!(await term.exec(`return (${chipShift})()`))) await openShift(term, { opening: 0 });
    await term.click('#hdrUserShift');
    await waitDialog(term, 'تقفيل الوردية');
    await term.click('#shCounted');
    const cases = [['composing', { isComposing: true }], ['key 229', { keyCode: 229 }], ['composing, key 229', { isComposing: true, keyCode: 229 }]];
    for (const [what, init] of cases) {
      const answer = await term.execAsync(`const done = arguments[arguments.length - 1];
        const f = document.getElementById('shCounted');
        const ev = new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true, isComposing: !!arguments[0].isComposing });
        if (arguments[0].keyCode) Object.defineProperty(ev, 'keyCode', { get: () => arguments[0].keyCode });
        f.dispatchEvent(ev);
        setTimeout(() => done({ open: Swal.isVisible() && Swal.getTitle().textContent, changing: VoskReceiveApp.state.shiftChanging }), 300);`, init);
      assert.deepEqual(answer, { open: 'تقفيل الوردية', changing: false }, what);
    }
    await dismissDialog(term);
    assert.ok(await term.exec(`return (${chipShift})()`), 'the shift stays open');
  });

  test('a control reached by Tab on the settings page is wholly in view, on every tab, at 1024 and 1366 × 768', async () => {
    /* Whether the focused control's box is inside the window and every box that clips it; else what cuts it. Runs in the page. */
    function cutBy() {
      const a = document.activeElement;
      if (!a || a === document.body) return 'no focus';
      const r = a.getBoundingClientRect();
      const name = (n) => n.tagName.toLowerCase() + (n.id ? '#' + n.id : '') + (n.className ? '.' + String(n.className).split(' ')[0] : '');
      const out = (top, bottom, left, right) => r.top < top - 1 || r.bottom > bottom + 1 || r.left < left - 1 || r.right > right + 1;
      if (out(0, innerHeight, 0, innerWidth)) return name(a) + ' cut by the window: ' + JSON.stringify([r.top, r.bottom, innerHeight]);
      for (let n = a.parentElement; n && n !== document.body; n = n.parentElement) {
        const cs = getComputedStyle(n);
        if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
        const b = n.getBoundingClientRect();
        const top = b.top + n.clientTop;
        const left = b.left + n.clientLeft;
        if (out(top, top + n.clientHeight, left, left + n.clientWidth)) {
          return name(a) + ' cut by ' + name(n) + ': ' + JSON.stringify([r.top, r.bottom, top, top + n.clientHeight]);
        }
      }
      return null;
    }
    const cuts = [];
    for (const [width, height] of [[1024, 768], [1366, 768]]) {
      await resizeWindow(term, width, height);
      for (const tabName of ['general', 'print', 'scale']) {
        await openSettings(term);
        assert.equal(await term.exec('return document.querySelector(arguments[0]).hidden', `[data-settings-tab="${tabName}"]`), false, tabName);
        await term.click(`[data-settings-tab="${tabName}"]`);
        await term.waitFor((t) => document.querySelector(`[data-settings-tab="${t}"]`).classList.contains('active'), 5000, tabName);
        await term.exec("document.querySelector('.settings-body').scrollTop = 0; document.getElementById('settingsBackBtn').focus();");
        const stops = await term.exec(`return [...document.getElementById('settingsPage').querySelectorAll('button, input, select, textarea, a[href]')]
          .filter((e) => !e.disabled && e.tabIndex >= 0 && e.type !== 'hidden' && e.getClientRects().length).length`);
        await term.exec(`(${countTabs})()`);
        for (let i = 1; i <= stops; i++) {
          await tab(term, false);
          await term.waitFor((k) => window.__tabsSeen.n >= k, 5000, i);
          const cut = await term.execAsync(`const done = arguments[arguments.length - 1];
            requestAnimationFrame(() => done((${cutBy})()));`);
          if (cut) cuts.push(`${width}×${height} ${tabName}, Tab ${i}: ${cut}`);
        }
        await closePages(term);
      }
    }
    assert.deepEqual(cuts, []);
  });

  // last: a server brought back remembers no login
  test('the new-supplier dialog with the server down', async () => {
    await srv.takeDown();
    await openSuppliersPage(term);
    await term.click('#spNewBtn');
    await waitDialog(term, 'مورد جديد');
    assert.equal(await leakOf(term, DIALOG, 'new supplier, the server down'), null);
    await dismissDialog(term);
    await closePages(term);
  });
});
