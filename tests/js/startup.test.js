'use strict';
// The start of the page: which screen shows, what the bootstrap answer does, answers that
// come too late, the start-up tail, and a whole offline-first round against the tenant server.
const test = require('./helpers/bounded-test');
const assert = require('node:assert/strict');
const { IDBFactory } = require('fake-indexeddb');
const { loadPage, BODY, PAGE_SCRIPTS, withoutScaleControl } = require('./helpers/page');
const { scriptedFetch, installClock } = require('./helpers/api-env');
const { provideScale } = require('./helpers/capabilities');
const { dyingDatabase } = require('./helpers/dying-database');
const { startServer } = require('../../tools/tenant-server/server.js');

// everything but the script that starts the page, so each test starts it itself
// the scale is stood in for below, and the update flow is the test's recorder (its own tests are in
// updater.test.js)
const SCRIPTS = withoutScaleControl(PAGE_SCRIPTS.filter((s) => s !== 'js/app/main.js' && s !== 'js/app/update-ui.js'));

const BASE = 'https://acme.example';
const USER = { id: 5, name: 'منى', email: 'mona@acme.example' };
const BOOT = { company_name: 'شركة النخيل', abilities: { cash_payout: false }, settings: { purchase_receiving_factor_price: 3 } };
const PULL = { items: [{ id: 1, name: 'قمح', has_factor: false, unit_price: 10 }], suppliers: [], has_more_items: false, has_more_suppliers: false };

const { turn: tick, waitFor, settled } = require('./helpers/wait');
const windows = [];
test.after(() => windows.forEach((w) => w.close()));

function deferred() {
  let resolve;
  const promise = new Promise((r) => { resolve = r; });
  return { promise, resolve };
}

/**
 * A page over a scripted server. `bootstrap` answers "/bootstrap": an object (200), a
 * number (that status with a JSON message), an Error (no connection) or a function of the call.
 */
function bootPage({ session, catalog, bootstrap = BOOT, login, url, init, before, database, host, indexedDB, storage } = {}) {
  const fetch = scriptedFetch((call) => {
    const p = call.path.replace('/api/receive-app', '');
    let answer = { '/bootstrap': bootstrap, '/sync/pull': PULL, '/login': login }[p];
    if (typeof answer === 'function') return answer(call);
    if (answer instanceof Error) return answer;
    if (typeof answer === 'number') return { status: answer, body: { message: 'الحساب موقوف' } };
    return { status: 200, body: answer || {} };
  });
  const w = loadPage(SCRIPTS, {
    html: BODY,
    url,
    init,
    beforeScripts(win) {
      win.fetch = fetch;
      if (database) {
        win.indexedDB = database.document;
        database.installFrames(win);
      }
      if (host) win.invokeNative = host;
      if (session) win.localStorage.setItem('vosk-receive-session-v1', JSON.stringify(session));
      if (catalog) win.localStorage.setItem('vosk-receive-catalog-v1', JSON.stringify(catalog));
      if (before) before(win);
      if (indexedDB) win.indexedDB = indexedDB;
      for (const [k, v] of Object.entries(storage || {})) win.localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
    },
  });
  windows.push(w);
  const A = w.VoskReceiveApp;
  const calls = [];
  const record = (name) => (...args) => { calls.push([name, ...args]); };
  provideScale(w, {}, { refreshScaleButton: record('refreshScaleButton'), connectScale: record('connectScale') });
  A.provide('updater', { checkForUpdate: record('checkForUpdate') });
  for (const name of ['showNextReceiptNo', 'renderShiftLog', 'renderShiftChip']) {
    A[name] = record(name);
  }
  const dialogs = [];
  A.swalError = (title, text) => { dialogs.push([title, text]); return Promise.resolve({ value: true }); };
  const $ = (id) => w.document.getElementById(id);
  const screen = () => ($('gateDomain').classList.contains('open') ? 'domain'
    : $('gateLogin').classList.contains('open') ? 'login'
      : $('appShell').classList.contains('ready') ? 'shell' : 'none');
  const paths = () => fetch.calls.map((c) => c.path.replace('/api/receive-app', ''));
  return { w, A, $, fetch, calls, dialogs, screen, paths };
}

const cacheOf = (over = {}) => ({
  items: [{ id: 1, name: 'قمح مخزن', has_factor: false, unit_price: 9 }],
  suppliers: [{ id: 3, code: 'S3', name: 'سيد', balance: 50 }],
  cash_boxes: [{ id: 1, name: 'خزنة' }], stores: [], settings: { purchase_receiving_factor_price: 2 },
  synced_at: '2024-01-01T00:00:00.000Z', boot: { company_name: 'اسم محفوظ', abilities: { create_supplier: false } },
  base: BASE, user_id: USER.id, ...over,
});

test('start-up reads the machine\'s zone from the host before anything shows or stores a local day', async (t) => {
  // the engine runs in UTC; the host's table is Cairo's summer time of 2026
  const tz = process.env.TZ;
  process.env.TZ = 'UTC';
  t.after(() => { if (tz === undefined) delete process.env.TZ; else process.env.TZ = tz; });
  const now = Date.parse('2026-07-01T21:30:00Z'); // 00:30 on 2 July in Cairo
  const zone = deferred();
  const asked = [];
  const p = bootPage({
    session: { baseUrl: BASE, token: 'tok', user: USER },
    catalog: cacheOf(),
    bootstrap: () => new Promise(() => {}),
    init: false,
    before(win) {
      installClock(win, now);
      win.invokeNative = (cmd) => { asked.push(cmd); return cmd === 'local_time_zone' ? zone.promise : Promise.reject('not granted'); };
    },
  });
  const changes = [];
  p.A.on('day-changed', (e) => changes.push(e));
  p.A.start();
  await settled();
  assert.deepEqual(asked, ['local_time_zone']);
  assert.equal(p.screen(), 'domain', 'nothing is decided or shown before the zone is known');
  zone.resolve({ now, offset: 10800, changes: [{ at: Date.parse('2016-07-01T00:00:00Z'), offset: 7200 },
    { at: Date.parse('2026-04-23T22:00:00Z'), offset: 10800 }, { at: Date.parse('2026-10-29T21:00:00Z'), offset: 7200 }] });
  await waitFor(() => p.screen() === 'shell', 'the shell from the kept catalog');
  const cairo = (o) => new Intl.DateTimeFormat('ar-EG', { ...o, timeZone: 'Africa/Cairo' }).format(now);
  assert.equal(p.$('hdrDateTime').textContent, cairo({ weekday: 'short', year: 'numeric', month: 'short', day: 'numeric' }) +
    ' · ' + cairo({ hour: '2-digit', minute: '2-digit' }));
  assert.match(p.w.VoskReceiveHistory.peekReceiptNo(), /^RC-\w{3}-260702-0001$/);
  assert.deepEqual(changes, [], 'the clock read again in the machine\'s zone is no change of day');
});

test('which screen start-up shows', async (t) => {
  await t.test('no company address: the domain gate, and nothing is asked of the server', async () => {
    const p = bootPage();
    await p.A.start();
    assert.equal(p.screen(), 'domain');
    assert.deepEqual(p.paths(), []);
  });

  await t.test('an address without a token: the login gate with the stored company name or the address\'s label', async () => {
    for (const [companyName, label] of [['شركة النخيل', 'شركة النخيل'], [undefined, 'acme.example']]) {
      const p = bootPage({ session: { baseUrl: BASE, companyName } });
      await p.A.start();
      assert.equal(p.screen(), 'login');
      assert.equal(p.$('loginCompanyLabel').textContent, label);
      assert.equal(p.$('domainInput').value, BASE);
      assert.deepEqual(p.paths(), []);
    }
  });

  await t.test('a kept catalog opens the shell before the server answers', async () => {
    const answer = deferred();
    const p = bootPage({ session: { baseUrl: BASE, token: 'tok', user: USER }, catalog: cacheOf(), bootstrap: () => answer.promise });
    const decided = p.A.start();
    await waitFor(() => p.screen() === 'shell' && p.paths().length === 1, 'the shell from the kept catalog');
    assert.equal(p.screen(), 'shell');
    assert.equal(p.$('hdrCompany').textContent, 'اسم محفوظ');
    assert.equal(p.A.can('create_supplier'), false, 'the kept abilities apply');
    assert.equal(p.A.state.items[0].name, 'قمح مخزن');
    assert.equal(p.A.state.FACTOR_PRICE, 2);
    assert.deepEqual(p.paths(), ['/bootstrap']);

    answer.resolve({ status: 200, body: { success: true, data: BOOT } });
    await decided;
    await waitFor(() => p.paths().length === 2 && !p.A.state.syncRunning, 'the silent synchronisation');
    assert.equal(p.$('hdrCompany').textContent, 'شركة النخيل');
    assert.equal(p.A.state.canCashPayout, false);
    assert.equal(p.A.can('create_supplier'), true, 'the live answer replaces the kept one');
    assert.equal(p.A.state.FACTOR_PRICE, 3);
    assert.equal(p.w.VoskReceiveApi.loadCatalog().boot.company_name, 'شركة النخيل', 'the answer is kept');
    assert.deepEqual(p.paths(), ['/bootstrap', '/sync/pull'], 'then a silent synchronisation');
    assert.deepEqual(p.dialogs, []);
  });

  await t.test('a kept catalog of another user opens the shell without its abilities', async () => {
    const p = bootPage({
      session: { baseUrl: 'https://www.acme.example', token: 'tok', user: { id: 6 } },
      catalog: cacheOf({ base: 'https://www.acme.example', user_id: 5, boot: { company_name: 'X', abilities: { shift: false } } }),
      bootstrap: () => new Promise(() => {}),
    });
    p.A.start();
    await waitFor(() => p.screen() === 'shell', 'the shell');
    assert.equal(p.$('hdrCompany').textContent, 'acme.example');
    assert.equal(p.A.can('shift'), true);
    assert.equal(p.A.state.items.length, 1);
  });

  await t.test('a kept catalog of another address counts as none: the domain gate waits for the answer', async () => {
    const p = bootPage({
      session: { baseUrl: BASE, token: 'tok', user: USER },
      catalog: cacheOf({ base: 'https://old.example' }),
      bootstrap: () => new Promise(() => {}),
    });
    p.A.start();
    await waitFor(() => p.paths().length === 1, 'the start-up question');
    await settled();
    assert.equal(p.screen(), 'domain');
    assert.equal(p.A.state.items.length, 0);
  });
});

test('what the start-up bootstrap answer does', async () => {
  const cases = [
    // [what, has cache, answer, screen, token kept, dialogs, chip]
    ['401 with a cache', true, 401, 'login', false, [], 'متصل'],
    ['403 with a cache', true, 403, 'login', false, [['لا يمكن الدخول', 'الحساب موقوف\nHTTP 403']], 'متصل'],
    ['401 without a cache', false, 401, 'login', false, [], 'متصل'],
    ['no connection with a cache', true, new Error('Failed to fetch'), 'shell', true, [], 'غير متصل'],
    ['HTML answer with a cache', true, () => ({ status: 401, body: '<html>proxy</html>' }), 'shell', true, [], 'غير متصل'],
    ['no connection without a cache', false, new Error('Failed to fetch'), 'login', true,
      [['تعذّر الاتصال', 'لا توجد بيانات محفوظة على الجهاز بعد — اتصل بالإنترنت وسجّل الدخول أول مرة']], 'غير متصل'],
    ['500 without a cache', false, 500, 'login', true,
      [['تعذّر الاتصال', 'لا توجد بيانات محفوظة على الجهاز بعد — اتصل بالإنترنت وسجّل الدخول أول مرة']], 'غير متصل'],
  ];
  for (const [what, hasCache, answer, screen, tokenKept, dialogs, chip] of cases) {
    const p = bootPage({ session: { baseUrl: BASE, token: 'tok', user: USER }, catalog: hasCache ? cacheOf() : undefined, bootstrap: answer });
    await p.A.start();
    assert.equal(p.screen(), screen, what);
    assert.equal(p.w.VoskReceiveApi.loadSession().token === 'tok', tokenKept, what + ': token');
    assert.deepEqual(p.dialogs, dialogs, what + ': dialogs');
    assert.equal(p.$('hdrConnText').textContent, chip, what + ': chip');
    assert.deepEqual(p.paths(), ['/bootstrap'], what + ': no synchronisation');
  }
});

test('a bootstrap answer that arrives too late is dropped', async () => {
  const late = [
    ['after a logout', (p) => p.A.finishLogoutLocal()],
    ['after a change of address', (p) => { p.$('domainInput').value = 'other.example'; p.A.saveDomain(); }],
    ['while the clerk is on the domain gate', (p) => p.A.openDomainGate()],
  ];
  for (const [what, act] of late) {
    for (const [outcome, answer] of [['success', { status: 200, body: BOOT }], ['401', { status: 401, body: { message: 'x' } }]]) {
      const gate = deferred();
      const p = bootPage({ session: { baseUrl: BASE, token: 'tok', user: USER }, bootstrap: () => gate.promise });
      const decided = p.A.start();
      await waitFor(() => p.paths().length === 1, 'the start-up question');
      act(p);
      const screenBefore = p.screen();
      const sessionBefore = p.w.localStorage.getItem('vosk-receive-session-v1');
      gate.resolve(answer);
      await decided;
      await settled();
      assert.equal(p.screen(), screenBefore, `${what}, ${outcome}: screen`);
      assert.equal(p.w.localStorage.getItem('vosk-receive-session-v1'), sessionBefore, `${what}, ${outcome}: session`);
      assert.equal(p.w.VoskReceiveApi.loadCatalog(), null, `${what}, ${outcome}: nothing kept`);
      assert.deepEqual(p.paths(), ['/bootstrap'], `${what}, ${outcome}: no synchronisation`);
      assert.deepEqual(p.dialogs, []);
    }
  }

  // a new login made while the start-up answer waited keeps its own token
  const gate = deferred();
  let n = 0;
  const p = bootPage({
    session: { baseUrl: BASE, token: 'old', user: USER },
    bootstrap: () => { n += 1; return n === 1 ? gate.promise : { status: 200, body: BOOT }; },
    login: { token: 'new', user: USER, abilities: {} },
  });
  const decided = p.A.start();
  await waitFor(() => p.paths().length === 1, 'the start-up question');
  p.A.openDomainGate();
  p.A.saveDomain();
  p.$('loginEmail').value = 'mona';
  p.$('loginPass').value = 'pw';
  await p.A.doLogin();
  gate.resolve({ status: 401, body: { message: 'Unauthenticated.' } });
  await decided;
  await settled();
  assert.equal(p.w.VoskReceiveApi.loadSession().token, 'new');
  assert.equal(p.screen(), 'shell');
});

test('a start after the page process ended tells the clerk once; any other start says nothing', async () => {
  const PAGE = 'http://localhost/index.html';
  const kept = { session: { baseUrl: BASE, token: 'tok', user: USER }, catalog: cacheOf(), bootstrap: () => new Promise(() => {}) };
  for (const [name, opts, told] of [
    ['loaded again after the end', { ...kept, url: `${PAGE}?restarted=1` }, true],
    ['the same at the company address gate', { url: `${PAGE}?restarted=1` }, true],
    ['an ordinary start', kept, false],
    ['another value of the mark', { ...kept, url: `${PAGE}?restarted=0` }, false],
  ]) {
    const p = bootPage(opts);
    const notices = [];
    p.A.swalInfo = (title, text) => { notices.push([title, text]); return Promise.resolve({ value: true }); };
    p.A.start();
    await waitFor(() => p.screen() !== 'none', `${name}: a screen`);
    await settled();
    assert.deepEqual(notices.map((n) => n[0]), told ? ['أُعيد تشغيل الشاشة'] : [], name);
    if (told) {
      assert.match(notices[0][1], /كل ما حُفظ على الجهاز باقٍ/, name);
      assert.match(notices[0][1], /لم يُحفظ فقد ضاع/, name);
      // a reload of this page starts without the mark
      assert.equal(p.w.location.href, PAGE, name);
    }
  }
});

test('a browser database that does not open at start (a full disk): the host is told and the start goes no further', async () => {
  const kept = { session: { baseUrl: BASE, token: 'tok', user: USER }, catalog: cacheOf(), bootstrap: () => new Promise(() => {}) };
  for (const [name, opens, answer, told, goesOn] of [
    ['it does not open: the host ends the terminal', false, 'null', true, false],
    ['it does not open, and the host refuses: the start goes on', false, 'refused', true, true],
    ['it does not open, and there is no host: the start goes on', false, null, false, true],
    ['it opens', true, 'null', false, true],
  ]) {
    const database = dyingDatabase();
    if (!opens) database.kill({ framesDead: true });
    const calls = [];
    const host = answer === null ? undefined : (cmd) => {
      calls.push(cmd);
      return answer === 'null' ? Promise.resolve(null) : Promise.reject('the page has already started');
    };
    const p = bootPage({ ...kept, database, host });
    const started = p.A.start();
    if (goesOn) {
      await started;
      await waitFor(() => p.screen() === 'shell', `${name}: the shell`);
    } else {
      // the host is asked for the machine's zone first; the storage call follows the journal's open
      await waitFor(() => calls.includes('app_storage_unavailable'), `${name}: the host told`);
      await new Promise((r) => setTimeout(r, 50));
      await settled();
    }
    assert.deepEqual(calls.filter((c) => c === 'app_storage_unavailable'), told ? ['app_storage_unavailable'] : [], name);
    // a start that goes no further asks nothing of the server and runs none of its tail
    assert.equal(p.paths().includes('/bootstrap'), goesOn, `${name}: the bootstrap`);
    assert.equal(p.calls.some((c) => c[0] === 'showNextReceiptNo'), goesOn, `${name}: the start's tail`);
  }
});

test('a restart names the receipts saved just before the page ended, so that none is entered twice', async (t) => {
  const PAGE = 'http://localhost/index.html';
  const kept = { session: { baseUrl: BASE, token: 'tok', user: USER }, catalog: cacheOf(), bootstrap: () => new Promise(() => {}) };
  const at = new Date().toISOString();
  const receipt = (n, supplier, amount) => {
    const id = 'id-' + n;
    const no = 'RC-K7Q-250310-000' + n;
    return {
      id, no,
      intake: { client_request_id: id, supplier_id: 3, item_id: 1, weight: 10, receipt_no: no, received_at: at },
      history: { client_request_id: id, receipt_no: no, received_at: at, supplier_id: 3, supplier_name: supplier, amount, cash_paid: 0, synced: false },
    };
  };
  const a = receipt(1, 'سيد <b>علي</b>', 1205.5);
  const b = receipt(2, 'كريم', 80);
  const OUTBOX = 'vosk-receive-outbox';
  const HISTORY = 'vosk-receive-history-v1';
  const MARK = 'vosk-receive-unconfirmed-save-v1';
  const cases = [
    // [name, journalled, local storage, restarted, the numbers named (null: the plain notice; false: no notice)]
    ['put back from the journal', [a], {}, true, [a.no]],
    ['queued, its saved dialog never closed', [b], { [OUTBOX]: [b.intake], [HISTORY]: [b.history], [MARK]: b.id }, true, [b.no]],
    ['one of each', [a, b], { [OUTBOX]: [b.intake], [HISTORY]: [b.history], [MARK]: b.id }, true, [a.no, b.no]],
    ['saved and confirmed', [b], { [OUTBOX]: [b.intake], [HISTORY]: [b.history] }, true, null],
    ['a mark naming nothing the device holds', [], { [MARK]: 'id-9' }, true, null],
    ['an ordinary start names nothing', [a], { [MARK]: b.id, [OUTBOX]: [b.intake], [HISTORY]: [b.history] }, false, false],
  ];
  for (const [name, journalled, storage, restarted, named] of cases) {
    await t.test(name, async () => {
      const idb = new IDBFactory();
      const first = bootPage({ indexedDB: idb });
      await first.w.VoskReceiveJournal.open();
      for (const r of journalled) {
        await first.w.VoskReceiveJournal.record({ client_request_id: r.id, receipt_no: r.no, saved_at: at, intake: r.intake, history: r.history });
      }
      const p = bootPage({ ...kept, indexedDB: idb, storage, url: restarted ? `${PAGE}?restarted=1` : PAGE });
      const notices = [];
      p.A.swalInfo = (title, text, html) => { notices.push({ title, text, html }); return Promise.resolve({ value: true }); };
      p.A.start();
      await waitFor(() => p.screen() === 'shell', 'the shell');
      await settled();
      assert.equal(p.w.localStorage.getItem(MARK), null, 'every start takes the mark');
      if (named === false) {
        assert.deepEqual(notices, []);
        return;
      }
      assert.equal(notices.length, 1);
      const n = notices[0];
      assert.equal(n.title, 'أُعيد تشغيل الشاشة');
      if (named === null) {
        assert.match(n.text, /لم يُحفظ فقد ضاع/);
        assert.equal(n.html, undefined);
        return;
      }
      const box = p.w.document.createElement('div');
      box.innerHTML = n.html;
      const rows = [...box.querySelectorAll('tr')].map((tr) => [...tr.cells].map((c) => c.textContent));
      const all = { [a.no]: a, [b.no]: b };
      assert.deepEqual(rows, named.map((no) => [no, all[no].history.supplier_name, p.w.VoskReceiveFormat.money(all[no].history.amount) + ' ج.م']));
      assert.match(box.textContent, /لا تُدخلها مرة أخرى/);
      assert.match(box.textContent, /لم يُحفظ فقد ضاع/, 'what was only typed is still said to be gone');
      // each is in the history once
      const history = JSON.parse(p.w.localStorage.getItem(HISTORY) || '[]').map((r) => r.receipt_no);
      for (const no of named) assert.equal(history.filter((x) => x === no).length, 1, no);
    });
  }
});

test('the start-up tail runs whichever screen shows, without waiting for the server', async () => {
  for (const session of [undefined, { baseUrl: BASE }, { baseUrl: BASE, token: 'tok', user: USER }]) {
    const p = bootPage({ session, bootstrap: () => new Promise(() => {}) });
    const delays = [];
    const realTimeout = p.w.setTimeout.bind(p.w);
    p.w.setTimeout = (fn, ms, ...a) => {
      delays.push(ms);
      return realTimeout(fn, ms === 5000 ? 0 : ms, ...a);
    };
    p.A.start();
    await waitFor(() => p.calls.some((c) => c[0] === 'checkForUpdate'), 'the update check');
    assert.deepEqual(p.calls.map((c) => c.join(':')), [
      'showNextReceiptNo', 'renderShiftLog', 'refreshScaleButton', 'connectScale:true', 'checkForUpdate:false',
    ], JSON.stringify(session));
    assert.ok(delays.includes(5000), 'the update check waits five seconds');
  }
});

test('offline first against the tenant server: log in, synchronise, start again without the server', async (t) => {
  const server = await startServer({ port: 0, suppliers: 30, items: 6 });
  let serverUp = true;
  t.after(() => serverUp && server.close());
  const idb = new IDBFactory();
  const nodeFetch = (url, init = {}) => fetch(url, { ...init, signal: undefined });
  const open = (carry) => {
    const w = loadPage(PAGE_SCRIPTS.filter((s) => s !== 'js/app/main.js'), {
      html: BODY,
      beforeScripts(win) {
        win.fetch = nodeFetch;
        win.indexedDB = idb;
        for (const [k, v] of Object.entries(carry || {})) win.localStorage.setItem(k, v);
      },
    });
    windows.push(w);
    return w;
  };

  const w1 = open();
  const A1 = w1.VoskReceiveApp;
  await A1.start();
  const $1 = (id) => w1.document.getElementById(id);
  $1('domainInput').value = server.url + '/';
  $1('domainSaveBtn').click();
  assert.ok($1('gateLogin').classList.contains('open'));
  $1('loginEmail').value = 'demo@mervolant.test';
  $1('loginPass').value = 'demo1234';
  await A1.doLogin();
  assert.ok($1('appShell').classList.contains('ready'));
  assert.equal(A1.state.items.length, 6);
  assert.equal(A1.state.suppliers.length, 30);
  assert.equal($1('hdrCompany').textContent, 'شركة وادي النخيل للألبان والحاصلات');
  await w1.VoskReceiveApi.flushCatalogStore();
  const carry = {};
  for (let i = 0; i < w1.localStorage.length; i++) carry[w1.localStorage.key(i)] = w1.localStorage.getItem(w1.localStorage.key(i));
  w1.close();

  await server.close();
  serverUp = false;
  const w2 = open(carry);
  const A2 = w2.VoskReceiveApp;
  const shown = [];
  A2.swalError = (title) => { shown.push(title); return Promise.resolve({}); };
  await A2.start();
  const $2 = (id) => w2.document.getElementById(id);
  assert.ok($2('appShell').classList.contains('ready'), 'the shell opens from the kept catalog');
  assert.equal(A2.state.suppliers.length, 30);
  assert.equal($2('hdrCompany').textContent, 'شركة وادي النخيل للألبان والحاصلات');
  assert.equal($2('hdrConnText').textContent, 'غير متصل');
  assert.deepEqual(shown, []);
});
