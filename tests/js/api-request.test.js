'use strict';
// The request path of VoskReceiveApi: URLs, headers, how answers and failures become
// the clerk's error texts, the time limit, the session and the endpoints' wire form.
const test = require('./helpers/bounded-test');
const assert = require('node:assert/strict');
const { apiWindow, scriptedFetch, SESSION_KEY } = require('./helpers/api-env');

const BASE = 'http://127.0.0.1:9';
const NO_CONNECTION = 'تعذّر الاتصال بالخادم — تحقق من الرابط والإنترنت';

function ok(body = {}) {
  return () => ({ status: 200, body });
}

test('URL joining: one "/" between the company address and the prefix, paths kept', async () => {
  const cases = [
    ['http://127.0.0.1:9', 'http://127.0.0.1:9/api/receive-app/ping'],
    ['http://127.0.0.1:9/', 'http://127.0.0.1:9/api/receive-app/ping'],
    ['http://127.0.0.1:9///', 'http://127.0.0.1:9/api/receive-app/ping'],
    ['https://127.0.0.1:9/t1', 'https://127.0.0.1:9/t1/api/receive-app/ping'],
    ['https://127.0.0.1:9/t1//', 'https://127.0.0.1:9/t1/api/receive-app/ping'],
  ];
  for (const [baseUrl, expected] of cases) {
    const fetch = scriptedFetch(ok());
    const w = apiWindow({ fetch, session: { baseUrl } });
    await w.VoskReceiveApi.ping();
    assert.equal(fetch.calls[0].url, expected, baseUrl);
  }
});

test('without a company address nothing is sent', async () => {
  for (const session of [undefined, {}, { baseUrl: '' }, { baseUrl: '///' }, { baseUrl: null }]) {
    const fetch = scriptedFetch(ok());
    const w = apiWindow({ fetch, session });
    await assert.rejects(w.VoskReceiveApi.bootstrap(), (e) => {
      assert.equal(e.message, 'رابط الشركة غير مسجّل');
      assert.equal(e.status, undefined);
      return true;
    });
    assert.equal(fetch.calls.length, 0);
  }
});

test('headers: JSON accept always, content type with a body, bearer whenever a token is stored', async () => {
  const cases = [
    { name: 'GET with token', token: 'tk1', call: (a) => a.bootstrap(), auth: 'Bearer tk1', ctype: undefined },
    { name: 'GET without token', token: null, call: (a) => a.bootstrap(), auth: undefined, ctype: undefined },
    { name: 'empty token', token: '', call: (a) => a.ping(), auth: undefined, ctype: undefined },
    { name: 'POST body', token: 'tk2', call: (a) => a.logout(), auth: 'Bearer tk2', ctype: 'application/json' },
    { name: 'login with a stale token', token: 'stale', call: (a) => a.login('a@b', 'pw', 'Mervolant-Desktop'), auth: 'Bearer stale', ctype: 'application/json' },
  ];
  for (const c of cases) {
    const fetch = scriptedFetch(ok({ token: 'new', user: { id: 1 }, abilities: {} }));
    const w = apiWindow({ fetch, session: { baseUrl: BASE, token: c.token } });
    await c.call(w.VoskReceiveApi);
    const h = fetch.calls[0].headers;
    assert.equal(h.Accept, 'application/json', c.name);
    assert.equal(h['X-Requested-With'], 'XMLHttpRequest', c.name);
    assert.equal(h.Authorization, c.auth, c.name);
    assert.equal(h['Content-Type'], c.ctype, c.name);
  }
});

test('answers: envelope, status and body decide between result and error text', async () => {
  const html = '<!DOCTYPE html><html><body>' + 'بوابة '.repeat(60) + '</body></html>';
  const cases = [
    { name: '200 object', status: 200, body: { a: 1 }, result: { a: 1 } },
    { name: '200 data envelope kept whole', status: 200, body: { success: true, data: { x: 1 } }, result: { success: true, data: { x: 1 } } },
    { name: '204 empty', status: 204, body: '', result: {} },
    { name: '200 empty body', status: 200, body: '', result: {} },
    { name: '200 success false', status: 200, body: { success: false, message: 'مرفوض' }, message: 'مرفوض\nHTTP 200', st: 200 },
    { name: '422 message', status: 422, body: { message: 'بيانات ناقصة' }, message: 'بيانات ناقصة\nHTTP 422', st: 422 },
    {
      name: '500 all fields',
      status: 500,
      body: { message: 'م', exception: 'E', file: 'f.php:3', error_type: 'T', detail: 'تفاصيل' },
      message: 'م\nالاستثناء: E\nالموضع: f.php:3\nالنوع: T\nتفاصيل\nHTTP 500',
      st: 500,
    },
    { name: '403 detail equal to message', status: 403, body: { message: 'ممنوع', detail: 'ممنوع' }, message: 'ممنوع\nHTTP 403', st: 403 },
    { name: '500 without fields', status: 500, body: {}, message: 'HTTP 500', st: 500 },
    { name: 'empty fields skipped', status: 500, body: { message: '', exception: null, detail: 'd' }, message: 'd\nHTTP 500', st: 500 },
    { name: '502 HTML', status: 502, body: html, message: 'استجابة غير صالحة من الخادم (HTTP 502)\n' + html.slice(0, 180), st: undefined },
    { name: '401 HTML has no status', status: 401, body: '<html>login</html>', message: 'استجابة غير صالحة من الخادم (HTTP 401)\n<html>login</html>', st: undefined },
    { name: '200 JSON null', status: 200, body: 'null', message: 'استجابة غير صالحة من الخادم (HTTP 200)\nnull', st: undefined },
    { name: '200 JSON list', status: 200, body: '[1,2]', message: 'استجابة غير صالحة من الخادم (HTTP 200)\n[1,2]', st: undefined },
  ];
  for (const c of cases) {
    const fetch = scriptedFetch(() => ({ status: c.status, body: c.body }));
    const w = apiWindow({ fetch, session: { baseUrl: BASE, token: 't' } });
    const p = w.VoskReceiveApi.bootstrap();
    if ('result' in c) {
      assert.deepEqual(JSON.parse(JSON.stringify(await p)), c.result, c.name);
      continue;
    }
    await assert.rejects(p, (e) => {
      assert.equal(e.message, c.message, c.name);
      assert.equal(e.status, c.st, c.name);
      if (c.st !== undefined) assert.deepEqual(JSON.parse(JSON.stringify(e.payload)), c.body, c.name);
      else assert.equal('payload' in e, false, c.name);
      return true;
    });
  }
});

test('failures without an answer: connection text for fetch failures, own text otherwise', async () => {
  const cases = [
    [new TypeError('Failed to fetch'), NO_CONNECTION],
    [new TypeError('NetworkError when attempting to fetch resource.'), NO_CONNECTION],
    [new TypeError('Load failed'), NO_CONNECTION],
    [new TypeError('fetch failed'), NO_CONNECTION],
    [new TypeError('FETCH FAILED'), NO_CONNECTION],
    [new Error('boom'), 'boom'],
    [new Error(''), 'خطأ غير معروف'],
  ];
  for (const [err, text] of cases) {
    const fetch = scriptedFetch(() => err);
    const w = apiWindow({ fetch, session: { baseUrl: BASE } });
    await assert.rejects(w.VoskReceiveApi.ping(), (e) => {
      assert.equal(e.message, text, err.message);
      assert.equal(e.status, undefined);
      return true;
    });
  }
});

test('an answer that breaks off while its body is read is a connection failure', async () => {
  const w = apiWindow({
    session: { baseUrl: BASE },
    before(w) {
      w.fetch = async () => ({ status: 200, text: () => Promise.reject(new TypeError('terminated')) });
    },
  });
  await assert.rejects(w.VoskReceiveApi.ping(), { message: NO_CONNECTION });
});

test('a server that never answers ends with the connection text after the time limit', { timeout: 10000 }, async () => {
  // One fetch honours the abort signal, the other ignores it: both must end.
  const honours = (url, init) => new Promise((_, reject) => {
    init.signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
  });
  const ignores = () => new Promise(() => {});
  for (const fetch of [honours, ignores]) {
    const w = apiWindow({ fetch, session: { baseUrl: BASE } });
    assert.equal(w.VoskReceiveApi.REQUEST_TIMEOUT_MS, 30000);
    w.VoskReceiveApi.REQUEST_TIMEOUT_MS = 40;
    const t0 = Date.now();
    await assert.rejects(w.VoskReceiveApi.bootstrap(), (e) => {
      assert.equal(e.message, NO_CONNECTION);
      assert.equal(e.status, undefined);
      return true;
    });
    assert.ok(Date.now() - t0 < 2000);
  }
});

test('endpoints: methods, paths and queries', async () => {
  const cases = [
    [(a) => a.pull(), 'GET', '/api/receive-app/sync/pull', 'after_item_id=0&after_supplier_id=0&limit=200'],
    [(a) => a.pull(0, 0, 0), 'GET', '/api/receive-app/sync/pull', 'after_item_id=0&after_supplier_id=0&limit=200'],
    [(a) => a.pull(15, '7', 50), 'GET', '/api/receive-app/sync/pull', 'after_item_id=15&after_supplier_id=7&limit=50'],
    [(a) => a.statement(7, '2024-01-01', '2024-01-31'), 'GET', '/api/receive-app/suppliers/7/statement', 'from=2024-01-01&to=2024-01-31'],
    [(a) => a.statement(7), 'GET', '/api/receive-app/suppliers/7/statement', 'from=&to='],
    [(a) => a.summary10d(12), 'GET', '/api/receive-app/suppliers/12/summary-10d', ''],
    [(a) => a.summary10d('a/b?c'), 'GET', '/api/receive-app/suppliers/a%2Fb%3Fc/summary-10d', ''],
    [(a) => a.bootstrap(), 'GET', '/api/receive-app/bootstrap', ''],
    [(a) => a.ping(), 'GET', '/api/receive-app/ping', ''],
    [(a) => a.logout(), 'POST', '/api/receive-app/logout', ''],
  ];
  for (const [call, method, path, query] of cases) {
    const fetch = scriptedFetch(ok());
    const w = apiWindow({ fetch, session: { baseUrl: BASE, token: 't' } });
    await call(w.VoskReceiveApi);
    const c = fetch.calls[0];
    assert.equal(c.method, method, path);
    assert.equal(c.path, path);
    assert.equal(c.query, query, path);
    if (method === 'GET') assert.equal(c.body, undefined, path);
  }
});

test('login: body in key order, session merged on success, nothing stored on failure', async () => {
  const answer = { success: true, token: 'T9', user: { id: 5, name: 'أمينة', email: 'a@b' }, abilities: { shift: true } };
  let fetch = scriptedFetch(ok(answer));
  let w = apiWindow({ fetch, session: { baseUrl: BASE, token: null, companyName: 'شركة' } });
  const res = await w.VoskReceiveApi.login('a@b', ' pw ', 'Mervolant-Desktop');
  assert.equal(fetch.calls[0].body, '{"email":"a@b","password":" pw ","device_name":"Mervolant-Desktop"}');
  assert.equal(res.token, 'T9');
  assert.deepEqual(JSON.parse(w.localStorage.getItem(SESSION_KEY)), {
    baseUrl: BASE, token: 'T9', companyName: 'شركة', user: answer.user, abilities: answer.abilities,
  });

  fetch = scriptedFetch(ok(answer));
  w = apiWindow({ fetch, session: { baseUrl: BASE } });
  await w.VoskReceiveApi.login('a@b', 'pw');
  assert.equal(JSON.parse(fetch.calls[0].body).device_name, 'Mervolant');

  fetch = scriptedFetch(() => ({ status: 422, body: { success: false, message: 'بيانات الدخول غير صحيحة' } }));
  w = apiWindow({ fetch, session: { baseUrl: BASE, token: 'old' } });
  const before = w.localStorage.getItem(SESSION_KEY);
  await assert.rejects(w.VoskReceiveApi.login('a@b', 'x', 'D'), { message: 'بيانات الدخول غير صحيحة\nHTTP 422', status: 422 });
  assert.equal(w.localStorage.getItem(SESSION_KEY), before);
});

test('logout completes whatever happens', async () => {
  const failures = [() => new TypeError('fetch failed'), () => ({ status: 500, body: {} }), () => ({ status: 200, body: '<html>' })];
  for (const f of failures) {
    const w = apiWindow({ fetch: scriptedFetch(f), session: { baseUrl: BASE, token: 't' } });
    assert.equal(await w.VoskReceiveApi.logout(), undefined);
  }
  const w = apiWindow({ fetch: scriptedFetch(ok()), session: {} });
  assert.equal(await w.VoskReceiveApi.logout(), undefined);
});

test('session: unreadable values read as empty, merge keeps absent keys and takes nulls', () => {
  for (const raw of ['null', 'not json', '[1]', '"text"', '7']) {
    const w = apiWindow({ before: (w) => w.localStorage.setItem(SESSION_KEY, raw) });
    assert.deepEqual({ ...w.VoskReceiveApi.loadSession() }, {}, raw);
  }
  const w = apiWindow({ session: { baseUrl: BASE, token: 't', user: { id: 1 }, companyName: 'ش' } });
  const merged = w.VoskReceiveApi.saveSession({ token: null, user: null, abilities: null });
  assert.deepEqual({ ...merged }, { baseUrl: BASE, token: null, user: null, companyName: 'ش', abilities: null });
  assert.deepEqual(JSON.parse(w.localStorage.getItem(SESSION_KEY)), { ...merged });
  assert.deepEqual({ ...w.VoskReceiveApi.saveSession() }, { ...merged });
  w.VoskReceiveApi.clearSession();
  assert.equal(w.localStorage.getItem(SESSION_KEY), null);
});

test('each call uses the token in force when it starts', async () => {
  let release;
  const fetch = scriptedFetch((call, n) => (n === 1 ? new Promise((r) => { release = () => r({ status: 200, body: {} }); }) : { status: 200, body: {} }));
  const w = apiWindow({ fetch, session: { baseUrl: BASE, token: 'first' } });
  const a = w.VoskReceiveApi.bootstrap();
  w.VoskReceiveApi.saveSession({ token: 'second' });
  await w.VoskReceiveApi.ping();
  release();
  await a;
  assert.deepEqual(fetch.calls.map((c) => c.headers.Authorization), ['Bearer first', 'Bearer second']);
});
