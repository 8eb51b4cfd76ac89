'use strict';
// The company address, logging in and the local half of logging out.
const test = require('./helpers/bounded-test');
const assert = require('node:assert/strict');
const { loadPage, installFailingStorage, BODY, PAGE_SCRIPTS } = require('./helpers/page');
const { scriptedFetch } = require('./helpers/api-env');
const { IDBFactory } = require('fake-indexeddb');

const SCRIPTS = PAGE_SCRIPTS.filter((s) => s !== 'js/app/main.js');
const SESSION_KEY = 'vosk-receive-session-v1';
const BASE = 'https://acme.example';
const USER = { id: 5, name: 'منى', email: 'mona@acme.example' };
const BOOT = { company_name: 'شركة النخيل', abilities: {}, settings: {} };

const { waitFor, settled } = require('./helpers/wait');
const windows = [];
test.after(() => windows.forEach((w) => w.close()));

/** `answers` maps an endpoint to an object (200), a status, an Error or a function of the call. */
function loginPage({ session: stored, answers = {}, indexedDB } = {}) {
  const fetch = scriptedFetch((call) => {
    const p = call.path.replace('/api/receive-app', '');
    const a = {
      '/login': { token: 'tok', user: USER, abilities: {} },
      '/bootstrap': BOOT,
      '/sync/pull': { items: [], suppliers: [] },
      '/logout': {},
      ...answers,
    }[p];
    if (typeof a === 'function') return a(call);
    if (a instanceof Error) return a;
    if (typeof a === 'number') return { status: a, body: { message: 'بيانات الدخول غير صحيحة' } };
    return { status: 200, body: a };
  });
  const w = loadPage(SCRIPTS, {
    html: BODY,
    beforeScripts(win) {
      win.fetch = fetch;
      if (indexedDB) win.indexedDB = indexedDB;
      if (stored) win.localStorage.setItem(SESSION_KEY, JSON.stringify(stored));
    },
  });
  windows.push(w);
  const A = w.VoskReceiveApp;
  const dialogs = [];
  A.swalError = (title, text) => { dialogs.push([title, text]); return Promise.resolve({ value: true }); };
  A.swalSuccess = (title) => { dialogs.push([title]); return Promise.resolve({ value: true }); };
  A.swalMsg = (o) => { dialogs.push([o.title]); return Promise.resolve({ value: true }); };
  const $ = (id) => w.document.getElementById(id);
  const screen = () => ($('gateDomain').classList.contains('open') ? 'domain'
    : $('gateLogin').classList.contains('open') ? 'login'
      : $('appShell').classList.contains('ready') ? 'shell' : 'none');
  const session = () => JSON.parse(w.localStorage.getItem(SESSION_KEY) || '{}');
  const paths = () => fetch.calls.map((c) => c.path.replace('/api/receive-app', ''));
  const enter = (id) => {
    const ev = new w.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
    $(id).dispatchEvent(ev);
    return ev.defaultPrevented;
  };
  return { w, A, $, fetch, dialogs, screen, session, paths, enter };
}

test('the company address', async (t) => {
  const { A } = loginPage();

  await t.test('normalising what was typed', () => {
    const cases = [
      ['  acme.example// ', 'https://acme.example'],
      ['HTTP://X.Example/', 'http://x.example'],
      ['HTTPS://Acme.Example:443/T1/', 'https://acme.example/T1'],
      ['http://LOCALHOST:8080', 'http://localhost:8080'],
      ['http://127.0.0.1:8080', 'http://127.0.0.1:8080'],
      ['x.example/t1/', 'https://x.example/t1'],
      ['https://x.example/a/b//', 'https://x.example/a/b'],
      // the host name's trailing dot is the root of the name: the same company
      ['https://erp.example.com.', 'https://erp.example.com'],
      ['HTTP://ERP.Example.com..:8080/t1/', 'http://erp.example.com:8080/t1'],
      ['///', ''],
      ['   ', ''],
      [null, ''],
      [undefined, ''],
    ];
    for (const [typed, want] of cases) assert.equal(A.normalizeBaseUrl(typed), want, JSON.stringify(typed));
  });

  await t.test('an address the server\'s paths cannot follow is refused at the gate, in Arabic', () => {
    const cases = [
      ['https://', 'الرابط بلا اسم خادم'],
      ['http:///', 'الرابط بلا اسم خادم'],
      ['ftp://files.example.com', 'الرابط يبدأ بـ http:// أو https:// فقط'],
      ['https://x.example/?tenant=4', 'الرابط لا يقبل «?»'],
      ['x.example?', 'الرابط لا يقبل «?»'],
      ['https://x.example/#top', 'الرابط لا يقبل «#»'],
      ['http://u:p@host.example', 'الرابط لا يقبل اسم مستخدم أو كلمة مرور'],
      ['http://u@host.example', 'الرابط لا يقبل اسم مستخدم أو كلمة مرور'],
      ['https://https://erp.example.com', 'الرابط فيه «http://» أو «https://» مرتين'],
      ['http://http://127.0.0.1:8787', 'الرابط فيه «http://» أو «https://» مرتين'],
      ['HTTPS:///https:/erp.example.com', 'الرابط فيه «http://» أو «https://» مرتين'],
      ['https:/erp.example.com', 'بعد «http:» أو «https:» تأتي شرطتان «//»'],
      ['http:erp.example.com', 'بعد «http:» أو «https:» تأتي شرطتان «//»'],
      ['https//erp.example.com', 'اسم الخادم في الرابط اسم بروتوكول'],
      ['http://HTTPS/erp/', 'اسم الخادم في الرابط اسم بروتوكول'],
      ['https://.', 'الرابط بلا اسم خادم'],
    ];
    for (const [typed, said] of cases) {
      const p = loginPage();
      p.$('domainInput').value = typed;
      p.$('domainSaveBtn').click();
      assert.equal(p.dialogs.length, 1, typed);
      assert.equal(p.dialogs[0][0], 'رابط غير صالح', typed);
      assert.ok(p.dialogs[0][1].startsWith(said), `${typed}: ${p.dialogs[0][1]}`);
      assert.equal(p.w.localStorage.getItem(SESSION_KEY), null, typed);
      assert.equal(p.screen(), 'domain', typed);
    }
  });

  await t.test('the label that names the company until the server does', () => {
    const cases = [
      ['https://www.acme.example', 'acme.example'],
      ['https://WWW.Acme.example/t1', 'acme.example'],
      ['http://10.0.0.5:8080', '10.0.0.5:8080'],
      ['http://127.0.0.1:8788/', '127.0.0.1:8788'],
      ['https://www.acme.example:8443/t1', 'acme.example:8443'],
      // a scheme's own port is not written in the address
      ['https://acme.example:443', 'acme.example'],
      ['', '—'],
      ['not a url', 'not a url'],
    ];
    for (const [u, want] of cases) assert.equal(A.companyLabelFromUrl(u), want, u);
  });

  await t.test('saving refuses an empty or unreadable address and stores nothing', () => {
    for (const [typed, dialog] of [['//', ['رابط الشركة', 'أدخل رابط الشركة']], ['my company.example', ['رابط غير صالح', 'تحقق من صيغة الرابط ثم أعد المحاولة']]]) {
      const p = loginPage();
      p.$('domainInput').value = typed;
      p.$('domainSaveBtn').click();
      assert.deepEqual(p.dialogs, [dialog]);
      assert.equal(p.w.localStorage.getItem(SESSION_KEY), null);
      assert.equal(p.screen(), 'domain');
    }
  });

  await t.test('saving an address clears the login; another company\'s name does not stay with it', () => {
    for (const [typed, companyName] of [['acme.example/', 'شركة النخيل'], ['other.example', null]]) {
      const p = loginPage({ session: { baseUrl: BASE, token: 'tok', user: USER, abilities: {}, companyName: 'شركة النخيل' } });
      p.$('domainInput').value = typed;
      assert.equal(p.enter('domainInput'), true, 'Enter saves and does nothing else');
      const s = p.session();
      assert.equal(s.token, null);
      assert.equal(s.user, null);
      assert.equal(s.companyName, companyName, typed);
      assert.equal(p.$('domainInput').value, s.baseUrl);
      assert.equal(p.screen(), 'login');
      assert.equal(p.w.document.activeElement, p.$('loginEmail'));
      assert.equal(p.$('loginCompanyLabel').textContent, p.A.companyLabelFromUrl(s.baseUrl));
    }
  });

  await t.test('a storage that refuses the address says so and stays on the gate', () => {
    const p = loginPage();
    installFailingStorage(p.w).fail(SESSION_KEY);
    p.$('domainInput').value = 'acme.example';
    p.A.saveDomain();
    assert.equal(p.dialogs.length, 1);
    assert.equal(p.dialogs[0][0], 'تعذّر الحفظ على الجهاز');
    assert.match(p.dialogs[0][1], /تعذّر الحفظ على الجهاز/);
    assert.equal(p.screen(), 'domain');
  });

  await t.test('changing the address from the login gate fills the field and stores nothing yet', () => {
    const p = loginPage({ session: { baseUrl: BASE, token: null } });
    p.A.showGate('login');
    const before = p.w.localStorage.getItem(SESSION_KEY);
    p.$('changeDomainBtn').click();
    assert.equal(p.screen(), 'domain');
    assert.equal(p.$('domainInput').value, BASE);
    assert.equal(p.w.document.activeElement, p.$('domainInput'));
    assert.equal(p.w.localStorage.getItem(SESSION_KEY), before);
  });
});

test('logging in', async (t) => {
  const fill = (p, user, pass) => { p.$('loginEmail').value = user; p.$('loginPass').value = pass; };

  await t.test('refusals before anything is sent', async () => {
    const cases = [
      [{}, 'mona', 'pw', ['رابط الشركة', 'سجّل رابط الشركة أولاً'], 'domain'],
      [{ baseUrl: BASE }, '   ', 'pw', ['بيانات الدخول', 'أدخل المستخدم وكلمة المرور'], 'login'],
      [{ baseUrl: BASE }, 'mona', '', ['بيانات الدخول', 'أدخل المستخدم وكلمة المرور'], 'login'],
    ];
    for (const [session, user, pass, dialog, screen] of cases) {
      const p = loginPage({ session });
      p.A.showGate('login');
      fill(p, user, pass);
      await p.A.doLogin();
      assert.deepEqual(p.dialogs, [dialog]);
      assert.equal(p.screen(), screen);
      assert.deepEqual(p.paths(), []);
    }
  });

  await t.test('success: the user trimmed, the password as typed, the device named; then the shell and a synchronisation', async () => {
    const p = loginPage({ session: { baseUrl: BASE + '/' } });
    p.A.showGate('login');
    fill(p, '  mona  ', '  pw ');
    await p.A.doLogin();
    assert.deepEqual(p.paths(), ['/login', '/bootstrap', '/sync/pull']);
    assert.deepEqual(JSON.parse(p.fetch.calls[0].body), { email: 'mona', password: '  pw ', device_name: 'Mervolant-Desktop' });
    assert.equal(p.screen(), 'shell');
    assert.equal(p.$('hdrCompany').textContent, 'شركة النخيل');
    assert.equal(p.session().baseUrl, BASE, 'the address it logged in to, normalised');
    assert.equal(p.session().token, 'tok');
    assert.equal(p.w.VoskReceiveApi.loadCatalog().boot.company_name, 'شركة النخيل');
    assert.equal(p.$('loginBtn').disabled, false);
    assert.deepEqual(p.dialogs, []);
  });

  await t.test('receipts another user saved here are told once the login is done: one as well as several, none not at all', async () => {
    const theirs = (n) => Array.from({ length: n }, (_, i) => ({ client_request_id: 'o' + i, supplier_id: 3, item_id: 7, saved_by: 77 }));
    for (const [held, told] of [[0, null], [1, /^على هذا الجهاز 1 إيصال سجّلها مستخدم آخر/], [3, /^على هذا الجهاز 3 إيصال/]]) {
      const p = loginPage({ session: { baseUrl: BASE } });
      p.w.localStorage.setItem('vosk-receive-outbox', JSON.stringify(theirs(held)));
      const shown = [];
      p.A.swalMsg = (o) => { shown.push(o); return Promise.resolve({ value: true }); };
      p.A.showGate('login');
      fill(p, 'mona', 'pw');
      await p.A.doLogin();
      await settled();
      assert.equal(p.screen(), 'shell', String(held));
      if (!told) {
        assert.deepEqual(shown, []);
        continue;
      }
      await waitFor(() => shown.length === 1, 'the notice');
      assert.equal(shown[0].title, p.A.HELD_FOR_OTHERS_TEXT);
      assert.match(shown[0].text, told);
      assert.deepEqual(p.paths().filter((x) => x === '/sync/push'), [], 'nothing of theirs went up');
    }
  });

  await t.test('without a stored address the field\'s address is used', async () => {
    const p = loginPage();
    p.$('domainInput').value = 'acme.example';
    fill(p, 'mona', 'pw');
    await p.A.doLogin();
    assert.equal(p.fetch.calls[0].url, BASE + '/api/receive-app/login');
  });

  await t.test('failures go back to the login gate; a token already stored stays', async () => {
    const cases = [
      ['login refused', { '/login': 422 }, ['فشل الدخول', 'بيانات الدخول غير صحيحة\nHTTP 422'], undefined],
      ['bootstrap fails', { '/bootstrap': 500 }, ['فشل الدخول', 'بيانات الدخول غير صحيحة\nHTTP 500'], 'tok'],
      ['no connection', { '/login': new Error('Failed to fetch') }, ['فشل الدخول', 'تعذّر الاتصال بالخادم — تحقق من الرابط والإنترنت'], undefined],
    ];
    for (const [what, answers, dialog, token] of cases) {
      const p = loginPage({ session: { baseUrl: BASE }, answers });
      p.A.showGate('login');
      fill(p, 'mona', 'pw');
      await p.A.doLogin();
      assert.deepEqual(p.dialogs, [dialog], what);
      assert.equal(p.screen(), 'login', what);
      assert.equal(p.session().token, token, what);
      assert.equal(p.$('loginBtn').disabled, false, what);
    }
  });

  await t.test('a failed synchronisation after login shows its error; the clerk stays in the shell', async () => {
    const p = loginPage({ session: { baseUrl: BASE }, answers: { '/sync/pull': 500 } });
    fill(p, 'mona', 'pw');
    await p.A.doLogin();
    await waitFor(() => p.dialogs.length > 0, 'the synchronisation\'s error');
    assert.equal(p.screen(), 'shell');
    assert.deepEqual(p.dialogs, [['فشل المزامنة', 'بيانات الدخول غير صحيحة\nHTTP 500']]);
  });

  await t.test('Enter pressed twice makes one login; the button is disabled until the synchronisation ended', async () => {
    let release;
    const held = new Promise((r) => { release = r; });
    const p = loginPage({ session: { baseUrl: BASE }, answers: { '/sync/pull': () => held.then(() => ({ status: 200, body: {} })) } });
    p.A.showGate('login');
    fill(p, 'mona', 'pw');
    assert.equal(p.enter('loginPass'), true);
    assert.equal(p.enter('loginPass'), true);
    await waitFor(() => p.paths().includes('/sync/pull'), 'the synchronisation after the login');
    assert.equal(p.$('loginBtn').disabled, true);
    release();
    await waitFor(() => !p.A.state.loginBusy, 'the login ending');
    assert.equal(p.paths().filter((x) => x === '/login').length, 1);
    assert.equal(p.$('loginBtn').disabled, false);
    assert.equal(p.enter('loginEmail'), false, 'Enter in the user field does nothing of its own');
  });
});

test('logging out', async (t) => {
  await t.test('the local half keeps the address and the company, clears the login and opens the gate', async () => {
    const p = loginPage({ session: { baseUrl: BASE, token: 'tok', user: USER, abilities: { shift: true }, companyName: 'شركة النخيل' } });
    p.A.showApp(BOOT);
    p.$('loginPass').value = 'old';
    await p.A.doLogout();
    assert.deepEqual(p.paths(), ['/logout']);
    assert.deepEqual(p.session(), { baseUrl: BASE, token: null, user: null, abilities: null, companyName: 'شركة النخيل' });
    assert.equal(p.screen(), 'login');
    assert.equal(p.$('loginEmail').value, USER.email);
    assert.equal(p.$('loginPass').value, '');
    assert.equal(p.w.document.activeElement, p.$('loginPass'));
    assert.equal(p.$('loginCompanyLabel').textContent, 'شركة النخيل');
  });

  await t.test('a server that cannot be reached does not stop it; the typed name stays without a user', async () => {
    const p = loginPage({ session: { baseUrl: BASE, token: 'tok' }, answers: { '/logout': new Error('Failed to fetch') } });
    p.$('loginEmail').value = 'typed@acme.example';
    await p.A.doLogout();
    assert.equal(p.screen(), 'login');
    assert.equal(p.session().token, null);
    assert.equal(p.$('loginEmail').value, 'typed@acme.example');
    assert.equal(p.$('loginCompanyLabel').textContent, 'acme.example');
  });
});

// The token lives alone in a browser database of its own, which a logout deletes whole: local
// storage's write-ahead file would keep a replaced token readable on the disk.
test('the login\'s token is kept apart from the session record', async (t) => {
  const TOKEN_DB = 'vosk-receive-token-v1';
  const databases = async (idb) => (await idb.databases()).map((d) => d.name);
  const storedToken = (idb) => new Promise((resolve, reject) => {
    const r = idb.open(TOKEN_DB);
    r.onsuccess = () => {
      const db = r.result;
      const get = db.transaction('token').objectStore('token').get('token');
      get.onsuccess = () => { db.close(); resolve(get.result); };
      get.onerror = () => reject(get.error);
    };
    r.onerror = () => reject(r.error);
  });
  const fill = (p) => { p.$('loginEmail').value = 'mona'; p.$('loginPass').value = 'pw'; };

  await t.test('a login keeps it in its database, never in the record; the next start reads it from there', async () => {
    const idb = new IDBFactory();
    const p = loginPage({ session: { baseUrl: BASE }, indexedDB: idb });
    await p.A.bootGate();
    fill(p);
    await p.A.doLogin();
    assert.equal(p.screen(), 'shell');
    assert.equal(p.w.VoskReceiveApi.loadSession().token, 'tok');
    assert.equal('token' in p.session(), false, 'the session record holds no token');
    assert.equal((await storedToken(idb)).token, 'tok', 'on the disk once the login has answered');

    const next = loginPage({ session: p.session(), indexedDB: idb });
    await next.A.bootGate();
    assert.equal(next.screen(), 'shell');
    assert.equal(next.w.VoskReceiveApi.loadSession().token, 'tok');
  });

  await t.test('a logout deletes its database before the login gate shows', async () => {
    const idb = new IDBFactory();
    const p = loginPage({ session: { baseUrl: BASE }, indexedDB: idb });
    await p.A.bootGate();
    fill(p);
    await p.A.doLogin();
    let atTheGate = null;
    const showGate = p.A.showGate;
    p.A.showGate = (which) => { atTheGate = databases(idb); return showGate(which); };
    await p.A.doLogout();
    assert.equal(p.screen(), 'login');
    assert.equal((await atTheGate).includes(TOKEN_DB), false, 'gone when the gate shows');
    assert.equal((await databases(idb)).includes(TOKEN_DB), false);
    assert.equal(p.w.VoskReceiveApi.loadSession().token, null);

    const next = loginPage({ session: p.session(), indexedDB: idb });
    await next.A.bootGate();
    assert.equal(next.screen(), 'login', 'the next start asks for a login');
  });

  await t.test('a logout that cannot reach the server deletes it all the same', async () => {
    const idb = new IDBFactory();
    const p = loginPage({ session: { baseUrl: BASE }, indexedDB: idb, answers: { '/logout': new Error('Failed to fetch') } });
    await p.A.bootGate();
    fill(p);
    await p.A.doLogin();
    await p.A.doLogout();
    assert.equal((await databases(idb)).includes(TOKEN_DB), false);
  });

  await t.test('a token whose record a kill took back counts as no login, and goes', async () => {
    const idb = new IDBFactory();
    const p = loginPage({ session: { baseUrl: BASE }, indexedDB: idb });
    await p.A.bootGate();
    fill(p);
    await p.A.doLogin();
    assert.equal((await storedToken(idb)).token, 'tok');
    // the next start finds the token on the disk but the record as it was before the login
    const next = loginPage({ session: { baseUrl: BASE }, indexedDB: idb });
    await next.A.bootGate();
    assert.equal(next.screen(), 'login');
    assert.equal(next.w.VoskReceiveApi.loadSession().token, null);
    await next.w.VoskReceiveApi.tokenWritten();
    assert.equal((await databases(idb)).includes(TOKEN_DB), false);
  });

  await t.test('a token that an older version kept in the record moves into its database at start', async () => {
    const idb = new IDBFactory();
    const p = loginPage({ session: { baseUrl: BASE, token: 'old', user: USER, companyName: 'شركة النخيل' }, indexedDB: idb });
    await p.A.bootGate();
    assert.equal(p.screen(), 'shell');
    assert.equal(p.w.VoskReceiveApi.loadSession().token, 'old');
    const { tokenTag, ...rest } = p.session();
    assert.deepEqual(rest, { baseUrl: BASE, user: USER, companyName: 'شركة النخيل' }, 'the record without the token');
    assert.equal((await storedToken(idb)).token, 'old');
    assert.equal((await storedToken(idb)).tag, tokenTag, 'the record names the token kept');
    // the session is otherwise written as before, and reads as before
    p.w.VoskReceiveApi.saveSession({ companyName: 'شركة أخرى' });
    assert.deepEqual({ ...p.w.VoskReceiveApi.loadSession(), user: { ...p.w.VoskReceiveApi.loadSession().user } }, { baseUrl: BASE, token: 'old', user: USER, companyName: 'شركة أخرى' });
    const again = loginPage({ session: p.session(), indexedDB: idb });
    await again.A.bootGate();
    assert.equal(again.w.VoskReceiveApi.loadSession().token, 'old', 'and the next start finds it');
  });
});
