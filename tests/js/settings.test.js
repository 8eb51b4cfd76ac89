'use strict';
// The settings page as index.html defines it, with the real dialogs: opening and tabs, the
// pending block, the retry of rejected rows, logout and its questions, changing the company
// address, and storage that refuses a write on the way.
const test = require('node:test');
const assert = require('node:assert/strict');
const { loadPage, installFailingStorage, BODY, PAGE_SCRIPTS } = require('./helpers/page');
const { scriptedFetch } = require('./helpers/api-env');

const SCRIPTS = PAGE_SCRIPTS.filter((s) => s !== 'js/app/main.js');
const BASE = 'https://acme.example';
const USER = { id: 5, name: 'منى', email: 'mona@acme.example' };
const SESSION = { baseUrl: BASE, token: 'tok', user: USER, abilities: { price_override: true } };
const K = {
  session: 'vosk-receive-session-v1',
  outbox: 'vosk-receive-outbox',
  rejected: 'vosk-receive-rejected-v1',
  suppliers: 'vosk-receive-new-suppliers-v1',
  shifts: 'vosk-receive-shift-outbox-v1',
};
const PULL = {
  items: [{ id: 7, name: 'قمح', has_factor: false, unit_price: 17.5 }],
  suppliers: [{ id: 3, code: 'S3', name: 'سيد', phone: '', balance: 0 }],
  cash_boxes: [], stores: [], settings: { purchase_receiving_factor_price: 14 },
  has_more_items: false, has_more_suppliers: false,
};
const PUSH_OK = { accepted: 0, duplicates: 0, rejected: [], suppliers: [], supplier_errors: [], shifts: [], shift_errors: [] };

const tick = (ms = 0) => new Promise((r) => setTimeout(r, ms));
const windows = [];
test.after(() => windows.forEach((w) => w.close()));

const intake = (id, extra = {}) => ({ client_request_id: id, supplier_id: 3, supplier_client_id: null, shift_client_id: 's1',
  store_id: 1, item_id: 7, weight: 1, has_factor: false, factor: 0, unit_price: 17.5, factor_price: 14,
  price_source: 'server', cash_paid: 0, lab: null, receipt_no: 'RC-AAA-261216-' + id, received_at: '2026-12-16T10:00:00.000Z', ...extra });

/**
 * A page on the stored data given (`stored`: key → value), the server answering push, pull
 * and logout as given (an object: 200 with it; a number: that status; a function: the call).
 */
function page({ stored = {}, push = PUSH_OK, pull = PULL, logout = {}, session = SESSION } = {}) {
  const fetch = scriptedFetch((call) => {
    const p = call.path;
    const answer = p.endsWith('/sync/push') ? push : p.endsWith('/sync/pull') ? pull : p.endsWith('/logout') ? logout : 404;
    const a = typeof answer === 'function' ? answer(call) : answer;
    if (typeof a === 'number') return { status: a, body: { message: 'السيرفر وقع' } };
    return { status: 200, body: a };
  });
  const w = loadPage(SCRIPTS, {
    html: BODY,
    beforeScripts(win) {
      win.fetch = fetch;
      win.localStorage.setItem(K.session, JSON.stringify(session));
      for (const [k, v] of Object.entries(stored)) win.localStorage.setItem(k, JSON.stringify(v));
    },
  });
  windows.push(w);
  const A = w.VoskReceiveApp;
  if (typeof A.runInits === 'function') A.runInits();
  A.applyAbilities(session.abilities || {});
  A.applyPull(PULL);
  A.showApp();
  const $ = (id) => w.document.getElementById(id);
  const json = (k) => JSON.parse(w.localStorage.getItem(k) || 'null');
  const click = (id) => $(id).dispatchEvent(new w.MouseEvent('click', { bubbles: true, cancelable: true }));
  const requests = (end) => fetch.calls.filter((c) => c.path.endsWith(end));
  return { w, A, $, json, click, requests, fetch };
}

/** The title of the dialog on screen (not one on its way out), or null. */
function shownTitle(w) {
  const popup = w.document.querySelector('.swal2-container .swal2-popup');
  if (!popup || popup.classList.contains('swal2-hide')) return null;
  return w.Swal.getTitle().textContent;
}

/** The dialog on screen, once it has the given title; bounded. */
async function dialog(w, title, ms = 3000) {
  const end = Date.now() + ms;
  for (;;) {
    const shown = shownTitle(w);
    if (shown === title) return { title, text: w.Swal.getContent().textContent };
    if (Date.now() > end) throw new Error(`no dialog "${title}" (showing: ${shown})`);
    await tick(5);
  }
}

async function noDialog(w, ms = 3000) {
  const end = Date.now() + ms;
  while (w.document.querySelector('.swal2-container')) {
    if (Date.now() > end) throw new Error('a dialog stays: ' + shownTitle(w));
    await tick(5);
  }
}

const escape = (w) => w.Swal.getPopup().dispatchEvent(new w.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
const loggedIn = (p) => p.json(K.session).token === 'tok';

test('opening shows the general tab with the stored address, user, device tag and version', async () => {
  const p = page();
  p.A.openSettingsPage();
  assert.ok(p.$('settingsPage').classList.contains('open'));
  assert.equal(p.$('settingsBaseUrl').textContent, BASE);
  assert.equal(p.$('settingsUserName').value, 'منى');
  assert.match(p.$('settingsDeviceTag').value, /^[A-Z0-9]{3}$/);
  assert.equal(p.$('settingsDeviceTag').value, p.w.VoskReceiveHistory.deviceTag());
  // the build writes the program's version over this mark, from the same setting the host uses
  assert.equal(p.$('settingsAppVersion').value, '@MERVOLANT_VERSION@');
  const active = () => [...p.w.document.querySelectorAll('.settings-panel.active')].map((e) => e.id);
  assert.deepEqual(active(), ['settingsTabGeneral']);

  const seen = [];
  p.A.on('settings-opened', (x) => seen.push(x.tab));
  p.click('settingsBackBtn');
  assert.equal(p.$('settingsPage').classList.contains('open'), false);
  p.A.openSettingsPage('prices');
  assert.deepEqual(active(), ['settingsTabPrices']);
  p.click('settingsBackBtn');
  p.A.applyAbilities({ price_override: false });
  p.A.openSettingsPage('prices');
  assert.deepEqual(active(), ['settingsTabGeneral'], 'the prices tab is not offered without the ability');
  assert.deepEqual(seen, ['prices', 'general']);

  const bare = page({ session: { baseUrl: '' } });
  bare.A.openSettingsPage();
  assert.equal(bare.$('settingsBaseUrl').textContent, '—');
  assert.equal(bare.$('settingsUserName').value, '—');
});

test('the pending block counts and lists what the server has not received, as text', () => {
  const rejected = Array.from({ length: 60 }, (_, i) => ({ ...intake('x' + i), receipt_no: i === 0 ? '' : 'RC-' + i,
    reject_message: '<b>الصنف</b> موقوف' }));
  const p = page({ stored: {
    [K.outbox]: [intake('a'), intake('b')],
    [K.suppliers]: [{ client_request_id: 'n1', name: '<img src=x onerror=alert(1)>', error: 'الاسم مكرر' }, { client_request_id: 'n2', name: 'علي', error: null }],
    [K.rejected]: rejected,
  } });
  p.A.openSettingsPage();
  const lines = [...p.$('pendingInfo').children].map((d) => d.textContent);
  assert.deepEqual(lines.slice(0, 4), [
    'عمليات في الطابور: 2',
    'موردين جدد لم يُرفعوا: 2',
    '• <img src=x onerror=alert(1)>: الاسم مكرر',
    'عمليات مرفوضة: 60',
  ]);
  assert.equal(lines.length, 4 + 50);
  assert.equal(lines[4], '• x0: <b>الصنف</b> موقوف', 'a row without a receipt number goes by its request id');
  assert.equal(lines[5], '• RC-1: <b>الصنف</b> موقوف');
  assert.equal(p.$('pendingInfo').querySelectorAll('img, i').length, 0);
  assert.equal(p.$('pendingInfo').querySelectorAll('b').length, 3, 'only the counts are bold');
  assert.equal(p.$('rejectedRetryBtn').disabled, false);

  const none = page();
  none.A.openSettingsPage();
  assert.equal(none.$('rejectedRetryBtn').disabled, true);
});

test('retrying rejected rows queues them again and uploads; a full storage moves none and says so', async () => {
  const rows = [intake('r1', { reject_message: 'x' }), intake('r2', { reject_message: 'y' })];
  const p = page({ stored: { [K.rejected]: rows }, push: (call) => ({ ...PUSH_OK, accepted: JSON.parse(call.body).intakes.length }) });
  p.A.openSettingsPage();
  await p.A.retryRejectedRows();
  const sent = JSON.parse(p.requests('/sync/push')[0].body).intakes;
  assert.deepEqual(sent.map((r) => r.client_request_id), ['r1', 'r2']);
  assert.ok(sent.every((r) => !('reject_message' in r)));
  assert.deepEqual([p.json(K.outbox), p.json(K.rejected)], [[], []]);
  assert.equal(p.$('pendingInfo').children[0].textContent, 'عمليات في الطابور: 0');
  assert.equal(p.$('rejectedRetryBtn').disabled, true);
  await dialog(p.w, 'تمت المزامنة');

  const full = page({ stored: { [K.outbox]: [intake('q1')], [K.rejected]: rows } });
  installFailingStorage(full.w).fail(K.outbox);
  full.A.openSettingsPage();
  full.click('rejectedRetryBtn');
  const d = await dialog(full.w, 'تعذّر الحفظ على الجهاز');
  assert.match(d.text, /ممتلئة/);
  assert.deepEqual(full.json(K.rejected), rows);
  assert.deepEqual(full.json(K.outbox).map((r) => r.client_request_id), ['q1']);
  assert.equal(full.requests('/sync/push').length, 0);
});

test('logout asks by the pending count and keeps every queued row', async (t) => {
  const pending = {
    [K.outbox]: [intake('a'), intake('b'), intake('c')],
    [K.suppliers]: [{ client_request_id: 'n1', name: 'علي', phone: '', address: '' }],
    [K.rejected]: [intake('z', { reject_message: 'x' })],
  };

  await t.test('Escape in the pending question keeps the clerk logged in', async () => {
    const p = page({ stored: pending });
    p.A.openSettingsPage();
    p.click('settingsLogoutBtn');
    const d = await dialog(p.w, 'تسجيل الخروج');
    assert.equal(d.text, 'يوجد 4 عنصر لم يُرفع بعد (عمليات / موردين / ورديات). ماذا تريد؟');
    escape(p.w);
    await noDialog(p.w);
    assert.ok(loggedIn(p));
    assert.ok(p.$('settingsPage').classList.contains('open'));
    assert.equal(p.requests('/logout').length, 0);
  });

  await t.test('"اخرج بدون مزامنة" logs out at once and leaves the rows queued', async () => {
    const p = page({ stored: pending, logout: 500 });
    p.A.openSettingsPage();
    p.$('loginPass').value = 'old';
    p.click('settingsLogoutBtn');
    await dialog(p.w, 'تسجيل الخروج');
    p.w.Swal.clickCancel();
    await p.A.whenDialogsIdle();
    for (let i = 0; i < 100 && loggedIn(p); i++) await tick(5);
    const s = p.json(K.session);
    assert.deepEqual([s.token, s.user, s.abilities, s.baseUrl], [null, null, null, BASE]);
    assert.equal(p.requests('/logout').length, 1, 'the server was asked, and its refusal did not stop the logout');
    assert.equal(p.requests('/sync/push').length, 0);
    assert.equal(p.json(K.outbox).length, 3);
    assert.equal(p.json(K.suppliers).length, 1);
    assert.equal(p.json(K.rejected).length, 1);
    assert.equal(p.$('settingsPage').classList.contains('open'), false);
    assert.ok(p.$('gateLogin').classList.contains('open'));
    assert.equal(p.$('loginEmail').value, USER.email);
    assert.equal(p.$('loginPass').value, '');
    assert.equal(p.w.document.activeElement, p.$('loginPass'));
    assert.equal(p.$('settingsLogoutBtn').disabled, false);
  });

  await t.test('"زامن ثم اخرج" with the server unreachable stays logged in and says so', async () => {
    const p = page({ stored: pending, push: 500, pull: 500 });
    p.A.openSettingsPage();
    p.click('settingsLogoutBtn');
    await dialog(p.w, 'تسجيل الخروج');
    p.w.Swal.clickConfirm();
    const d = await dialog(p.w, 'لم يتم الخروج');
    assert.equal(d.text, 'فشلت المزامنة — لم يتم تسجيل الخروج');
    assert.ok(loggedIn(p));
    assert.equal(p.json(K.outbox).length, 3);
    assert.equal(p.requests('/logout').length, 0);
  });

  await t.test('"زامن ثم اخرج" that uploads everything logs out', async () => {
    const p = page({ stored: pending, push: (call) => {
      const b = JSON.parse(call.body);
      return { ...PUSH_OK, accepted: b.intakes.length,
        suppliers: (b.suppliers || []).map((s) => ({ client_request_id: s.client_request_id, id: 90, code: 'N90', name: s.name })) };
    } });
    p.A.openSettingsPage();
    p.click('settingsLogoutBtn');
    await dialog(p.w, 'تسجيل الخروج');
    p.w.Swal.clickConfirm();
    for (let i = 0; i < 200 && loggedIn(p); i++) await tick(5);
    assert.equal(p.json(K.session).token, null);
    assert.deepEqual([p.json(K.outbox), p.json(K.suppliers)], [[], []]);
    assert.ok(p.$('gateLogin').classList.contains('open'));
  });

  await t.test('a synchronisation that leaves data behind: its report first, then why logout did not happen', async () => {
    const p = page({ stored: pending, push: (call) => {
      const b = JSON.parse(call.body);
      return { ...PUSH_OK, accepted: b.intakes.length,
        supplier_errors: (b.suppliers || []).map((s) => ({ client_request_id: s.client_request_id, message: 'الاسم <b>مكرر</b>' })) };
    } });
    p.A.openSettingsPage();
    p.click('settingsLogoutBtn');
    await dialog(p.w, 'تسجيل الخروج');
    p.w.Swal.clickConfirm();
    const report = await dialog(p.w, 'تمت المزامنة مع ملاحظات');
    assert.match(report.text, /مورد جديد مرفوض: الاسم <b>مكرر<\/b>/);
    await tick(50);
    assert.equal(shownTitle(p.w), 'تمت المزامنة مع ملاحظات', 'the report stays until the clerk closes it');
    p.w.Swal.clickConfirm();
    const d = await dialog(p.w, 'لم يتم الخروج');
    assert.equal(d.text, 'المزامنة لم ترفع كل البيانات — راجع «بيانات لم تُرفع» ثم أعد المحاولة');
    assert.ok(loggedIn(p));
    assert.equal(p.$('pendingInfo').children[2].textContent, '• علي: الاسم <b>مكرر</b>');
  });

  await t.test('rejected rows alone ask the plain question; "إلغاء" keeps the login', async () => {
    const p = page({ stored: { [K.rejected]: pending[K.rejected] } });
    p.A.openSettingsPage();
    p.click('settingsLogoutBtn');
    const d = await dialog(p.w, 'تسجيل الخروج');
    assert.equal(d.text, 'تسجيل الخروج من هذا الحساب؟ البيانات تبقى محفوظة على الجهاز.');
    p.w.Swal.clickCancel();
    await noDialog(p.w);
    assert.ok(loggedIn(p));
    p.click('settingsLogoutBtn');
    await dialog(p.w, 'تسجيل الخروج');
    p.w.Swal.clickConfirm();
    for (let i = 0; i < 100 && loggedIn(p); i++) await tick(5);
    assert.equal(p.json(K.session).token, null);
  });

  await t.test('a session that cannot be written: the error shows and the clerk stays logged in', async () => {
    const p = page({ stored: pending });
    p.A.openSettingsPage();
    installFailingStorage(p.w).fail(K.session);
    p.click('settingsLogoutBtn');
    await dialog(p.w, 'تسجيل الخروج');
    p.w.Swal.clickCancel();
    const d = await dialog(p.w, 'لم يتم الخروج');
    assert.match(d.text, /ممتلئة/);
    assert.ok(loggedIn(p));
    assert.equal(p.$('gateLogin').classList.contains('open'), false);
    assert.equal(p.json(K.outbox).length, 3);
    assert.equal(p.$('settingsLogoutBtn').disabled, false);
  });
});

test('changing the company address asks first (a new login needs the server), then ends the login only and opens the domain gate on the stored address', async () => {
  const p = page({ stored: { [K.outbox]: [intake('a')] } });
  p.A.openSettingsPage();
  // the question: «رجوع» leaves the login as it is
  p.click('settingsChangeDomain');
  let d = await dialog(p.w, 'تغيير رابط الشركة');
  assert.match(d.text, /ينتهي تسجيل الدخول/);
  assert.match(d.text, /يحتاج الاتصال بسيرفر الشركة/);
  p.w.Swal.clickCancel();
  await noDialog(p.w);
  assert.ok(loggedIn(p));
  assert.ok(p.$('settingsPage').classList.contains('open'));
  assert.equal(p.$('gateDomain').classList.contains('open'), false);

  p.click('settingsChangeDomain');
  d = await dialog(p.w, 'تغيير رابط الشركة');
  assert.doesNotMatch(d.text, /في الطابور/, 'no question about pending data');
  p.w.Swal.clickConfirm();
  await noDialog(p.w);
  for (let end = Date.now() + 3000; !p.$('gateDomain').classList.contains('open') && Date.now() < end;) await tick(5);
  const s = p.json(K.session);
  assert.deepEqual([s.token, s.user, s.baseUrl], [null, null, BASE]);
  assert.ok(p.$('gateDomain').classList.contains('open'));
  assert.equal(p.$('domainInput').value, BASE);
  assert.equal(p.$('settingsPage').classList.contains('open'), false);
  assert.equal(p.json(K.outbox).length, 1);
});

test('rows of another company address: shown by address, not counted by logout, and told at the address change', async () => {
  const OTHER = 'https://other.example';
  const p = page({ stored: {
    [K.outbox]: [intake('a'), intake('b', { base: OTHER })],
    [K.suppliers]: [{ client_request_id: 'n1', base: BASE, name: 'علي' }, { client_request_id: 'n2', base: OTHER, name: '<b>سعد</b>' }],
    [K.shifts]: [{ client_request_id: 'sh1', closed_at: null, base: OTHER }],
  } });
  const lines = () => [...p.$('pendingInfo').children].map((d) => d.textContent);
  p.A.openSettingsPage();
  assert.deepEqual(lines(), [
    'عمليات في الطابور: 1',
    'موردين جدد لم يُرفعوا: 1',
    'عمليات مرفوضة: 0',
    'بانتظار شركة أخرى ' + OTHER + ': عمليات: 1 · موردين جدد: 1 · ورديات: 1',
  ]);
  assert.equal(p.$('pendingInfo').querySelector('bdi').getAttribute('dir'), 'ltr');
  assert.equal(p.A.pendingLogoutCount(), 2, 'only what this company\'s server can take');

  // the change: what was made here stays this company's, and the clerk is told so
  p.$('loginPass').value = 'كلمة سر شركة أ';
  p.click('settingsChangeDomain');
  await dialog(p.w, 'تغيير رابط الشركة');
  p.w.Swal.clickConfirm();
  await noDialog(p.w);
  for (let end = Date.now() + 3000; !p.$('gateDomain').classList.contains('open') && Date.now() < end;) await tick(5);
  p.$('domainInput').value = OTHER;
  p.A.saveDomain();
  assert.equal(p.$('loginPass').value, '', 'the password typed for the other company does not go to this one');
  const d = await dialog(p.w, 'بيانات لم تُرفع لشركة أخرى');
  assert.match(d.text, new RegExp(BASE.replace(/\./g, '\\.') + ': عمليات: 1 · موردين جدد: 1 · ورديات: 0'));
  assert.ok(p.$('gateLogin').classList.contains('open'));
  p.w.Swal.clickConfirm();
  await noDialog(p.w);
  // the cursor goes to the login once the dialog has given the focus back
  for (let end = Date.now() + 3000; p.w.document.activeElement !== p.$('loginEmail') && Date.now() < end;) await tick(5);
  assert.equal(p.w.document.activeElement, p.$('loginEmail'));
  assert.deepEqual(p.json(K.outbox).map((r) => [r.client_request_id, r.base]), [['a', BASE], ['b', OTHER]]);

  p.A.openSettingsPage();
  assert.deepEqual(lines(), [
    'عمليات في الطابور: 1',
    'موردين جدد لم يُرفعوا: 1',
    'عمليات مرفوضة: 0',
    'بانتظار شركة أخرى ' + BASE + ': عمليات: 1 · موردين جدد: 1 · ورديات: 0',
  ]);
  assert.equal(p.A.pendingLogoutCount(), 3);
  assert.equal(p.json(K.suppliers).length, 2, 'nothing is deleted');
});
