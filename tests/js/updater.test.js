'use strict';
// The page's update module and flow against a recording host bridge and dialog library.
const test = require('./helpers/bounded-test');
const assert = require('node:assert/strict');
const { loadPage } = require('./helpers/page');

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

// A page with the update module, the controller's helpers, a fake dialog library and, unless
// `bridge` is false, a host bridge whose calls the test answers.
function setup({ bridge = true, outbox = [], installBoundMs } = {}) {
  const calls = []; // {cmd, args, answer: deferred}
  const dialogs = []; // {opts, answer: deferred}
  const window = loadPage(['js/api-store.js', 'js/app/core.js', 'js/app/dialogs.js', 'js/updater.js'], {
    html: '<p id="updStatus">التطبيق يتحقق من وجود إصدار جديد عند الفتح</p><input id="settingsAppVersion" value="1.0.8">',
    beforeScripts(w) {
      w.Swal = {
        fire(opts) {
          const answer = deferred();
          dialogs.push({ opts, answer });
          if (typeof opts.onBeforeOpen === 'function') opts.onBeforeOpen();
          return answer.promise;
        },
        showLoading() { dialogs[dialogs.length - 1].loading = true; },
        isVisible() { return false; },
      };
      if (bridge) {
        w.invokeNative = (cmd, args) => {
          const answer = deferred();
          calls.push({ cmd, args, answer });
          return answer.promise;
        };
      }
      w.localStorage.setItem('vosk-receive-outbox', JSON.stringify(outbox));
    },
  });
  const App = window.VoskReceiveApp;
  const flow = window.VoskReceiveUpdater.createUpdateFlow({
    el: App.el,
    escHtml: App.escHtml,
    swalInfo: App.swalInfo,
    swalSuccess: App.swalSuccess,
    swalError: App.swalError,
    swalConfirmed: App.swalConfirmed,
    loadOutbox: () => JSON.parse(window.localStorage.getItem('vosk-receive-outbox') || '[]'),
    installBoundMs,
  });
  const status = () => window.document.getElementById('updStatus').textContent;
  return { window, flow, calls, dialogs, status };
}

test('the module calls each command with its name alone and passes the host text on', async () => {
  const { window, calls } = setup();
  const U = window.VoskReceiveUpdater;
  assert.equal(U.isAvailable(), true);
  const checked = U.check();
  assert.deepEqual(calls.map((c) => [c.cmd, c.args]), [['app_check_update', undefined]]);
  calls[0].answer.resolve({ version: '1.0.9', notes: null });
  assert.deepEqual(await checked, { version: '1.0.9', notes: null });

  const failed = U.check();
  calls[1].answer.reject('تعذر التحقق من التحديثات: x');
  await assert.rejects(failed, (r) => r === 'تعذر التحقق من التحديثات: x');

  // Two installs never both run: the second request gets the first one's call.
  const first = U.install();
  const second = U.install();
  assert.equal(calls.filter((c) => c.cmd === 'app_install_update').length, 1);
  calls[2].answer.reject('لا يوجد تحديث جديد');
  await assert.rejects(first, (r) => r === 'لا يوجد تحديث جديد');
  await assert.rejects(second, (r) => r === 'لا يوجد تحديث جديد');
  U.install();
  assert.equal(calls.filter((c) => c.cmd === 'app_install_update').length, 2, 'a new install after the first ended');
});

test('without the host bridge the check gives null, the install refuses and the flow stays silent', async () => {
  const { window, flow, dialogs, status } = setup({ bridge: false });
  const U = window.VoskReceiveUpdater;
  assert.equal(U.isAvailable(), false);
  assert.equal(await U.check(), null);
  await assert.rejects(U.install(), (e) => e.message === 'التحديث متاح داخل تطبيق الديسكتوب فقط');

  await flow.checkForUpdate(false);
  assert.equal(dialogs.length, 0);
  assert.equal(status(), 'التطبيق يتحقق من وجود إصدار جديد عند الفتح');
  flow.checkForUpdate(true);
  assert.equal(dialogs.length, 1);
  assert.equal(dialogs[0].opts.icon, 'info');
  assert.equal(dialogs[0].opts.title, 'التحديثات');
  assert.equal(dialogs[0].opts.text, 'التحديث التلقائي متاح داخل تطبيق الديسكتوب فقط');
  assert.equal(status(), 'التطبيق يتحقق من وجود إصدار جديد عند الفتح');
});

test('outcomes of a check, from start-up and from the button', async () => {
  const cases = [
    { what: 'no update at start-up', manual: false, answer: ['resolve', null], status: 'أنت على آخر إصدار (1.0.8)', dialog: null },
    { what: 'no update by the button', manual: true, answer: ['resolve', null], status: 'أنت على آخر إصدار (1.0.8)',
      dialog: { icon: 'success', title: 'التحديثات', text: 'أنت على آخر إصدار' } },
    { what: 'failed check at start-up', manual: false, answer: ['reject', 'تعذر التحقق من التحديثات: timeout'],
      status: 'تعذّر التحقق من التحديثات', dialog: null },
    { what: 'failed check by the button', manual: true, answer: ['reject', 'تعذر التحقق من التحديثات: timeout'],
      status: 'تعذّر التحقق من التحديثات', dialog: { icon: 'error', title: 'التحديثات', text: 'تعذر التحقق من التحديثات: timeout' } },
  ];
  for (const c of cases) {
    const { flow, calls, dialogs, status } = setup();
    const done = flow.checkForUpdate(c.manual);
    assert.equal(status(), 'جاري التحقق…', c.what);
    calls[0].answer[c.answer[0]](c.answer[1]);
    await done;
    assert.equal(status(), c.status, c.what);
    if (!c.dialog) {
      assert.equal(dialogs.length, 0, c.what);
    } else {
      assert.equal(dialogs.length, 1, c.what);
      for (const k of Object.keys(c.dialog)) assert.equal(dialogs[0].opts[k], c.dialog[k], `${c.what}: ${k}`);
    }
  }
});

test('the offer shows version and notes as text and counts the receipts not yet uploaded', async () => {
  const cases = [
    { notes: 'Fixes <b>bold</b> & "quotes"\nsecond line', outbox: [],
      html: 'Fixes &lt;b&gt;bold&lt;/b&gt; &amp; &quot;quotes&quot;\nsecond line' },
    { notes: null, outbox: [{}, {}, {}],
      html: 'تحديث Mervolant<div class="rc-note">على الجهاز 3 عملية لم تُرفع — محفوظة ولن تُمسح بالتحديث</div>' },
    { notes: '', outbox: [], html: 'تحديث Mervolant' },
  ];
  for (const c of cases) {
    const { window, flow, calls, dialogs, status } = setup({ outbox: c.outbox });
    const done = flow.checkForUpdate(false);
    calls[0].answer.resolve({ version: '1.0.9<img src=x>', notes: c.notes });
    await flush();
    assert.equal(status(), 'متاح إصدار جديد: 1.0.9<img src=x>');
    const o = dialogs[0].opts;
    assert.equal(o.icon, 'info');
    assert.equal(o.titleText, 'إصدار جديد 1.0.9<img src=x>');
    assert.equal(o.title, undefined, 'the version never goes into a markup field');
    assert.equal(o.html, c.html);
    assert.deepEqual([o.showCancelButton, o.confirmButtonText, o.cancelButtonText, o.reverseButtons], [true, 'تحديث الآن', 'لاحقاً', true]);
    // Rendered, the notes read as the characters they are; a line break is a space.
    const box = window.document.createElement('div');
    box.innerHTML = o.html;
    assert.equal(box.querySelector('img'), null);
    if (c.notes) assert.match(box.textContent, /^Fixes <b>bold<\/b> & "quotes"\nsecond line$/);
    // Declined (cancel, Escape, outside click): nothing more happens.
    dialogs[0].answer.resolve({ dismiss: 'cancel' });
    await done;
    assert.equal(dialogs.length, 1);
    assert.equal(calls.length, 1);
    assert.equal(status(), 'متاح إصدار جديد: 1.0.9<img src=x>');
  }
});

async function offerAndConfirm(s) {
  const done = s.flow.checkForUpdate(false);
  s.calls[s.calls.length - 1].answer.resolve({ version: '1.0.9', notes: 'n' });
  await flush();
  s.dialogs[s.dialogs.length - 1].answer.resolve({ value: true });
  await flush();
  return done;
}

test('a confirmed offer shows the busy dialog and installs; a failure is told as text', async () => {
  const s = setup();
  const done = offerAndConfirm(s);
  await flush();
  const busy = s.dialogs[1];
  assert.equal(busy.opts.title, 'جاري تنزيل التحديث…');
  assert.equal(busy.opts.allowOutsideClick, false);
  assert.equal(busy.opts.showConfirmButton, false);
  assert.equal(busy.loading, true);
  const install = s.calls.find((c) => c.cmd === 'app_install_update');
  assert.ok(install, 'the install starts without waiting for the busy dialog');
  install.answer.reject('فشل تنزيل/تثبيت التحديث: The signature verification failed');
  await done;
  const err = s.dialogs[2].opts;
  assert.deepEqual([err.icon, err.title, err.text], ['error', 'فشل التحديث', 'فشل تنزيل/تثبيت التحديث: The signature verification failed']);
  assert.equal(s.status(), 'متاح إصدار جديد: 1.0.9');
});

test('two confirmed offers run one install and report its failure once', async () => {
  const s = setup();
  // The start-up check and the button both find the update.
  const a = s.flow.checkForUpdate(false);
  const b = s.flow.checkForUpdate(true);
  s.calls[0].answer.resolve({ version: '1.0.9', notes: null });
  s.calls[1].answer.resolve({ version: '1.0.9', notes: null });
  await flush();
  const offers = s.dialogs.filter((d) => d.opts.titleText);
  assert.equal(offers.length, 2);
  offers[0].answer.resolve({ value: true });
  await flush();
  offers[1].answer.resolve({ value: true });
  await flush();
  const installs = s.calls.filter((c) => c.cmd === 'app_install_update');
  assert.equal(installs.length, 1);
  installs[0].answer.reject('لا يوجد تحديث جديد');
  await Promise.all([a, b]);
  const errors = s.dialogs.filter((d) => d.opts.icon === 'error');
  assert.equal(errors.length, 1);
  assert.equal(errors[0].opts.text, 'لا يوجد تحديث جديد');
});

test('the busy dialog does not spin forever when the host never answers', async () => {
  const s = setup({ installBoundMs: 30 });
  await offerAndConfirm(s);
  const until = Date.now() + 2000;
  while (!s.dialogs.some((d) => d.opts.icon === 'error') && Date.now() < until) await flush();
  const err = s.dialogs[s.dialogs.length - 1].opts;
  assert.equal(err.icon, 'error');
  assert.equal(err.title, 'فشل التحديث');
  assert.match(err.text, /البرنامج ما زال يعمل/);
});

// The whole page as index.html loads it, not started, with a host that answers each command as
// `answer(cmd)` says and records the names called; closed when the test `t` ends, passed or not.
function wholePage(t, answer, outbox = null) {
  const { PAGE_SCRIPTS, BODY } = require('./helpers/page');
  const calls = [];
  const window = loadPage(PAGE_SCRIPTS.filter((s) => s !== 'js/app/main.js'), {
    html: BODY,
    beforeScripts(w) {
      w.invokeNative = (cmd) => {
        calls.push(cmd);
        return Promise.resolve(answer(cmd));
      };
      if (outbox) w.localStorage.setItem('vosk-receive-outbox', JSON.stringify(outbox));
    },
  });
  t.after(async () => {
    window.Swal.close();
    // The page answers the dialog's close (its observer of the root's classes) before the window
    // and its document go.
    await new Promise((resolve) => setImmediate(resolve));
    window.close();
  });
  return { window, calls };
}

test('the page provides the update flow; its offer reads the outbox and shows the notes as text', async (t) => {
  const { window, calls } = wholePage(t, () => ({ version: '1.0.9', notes: 'a <i>b</i>' }),
    [{ client_request_id: 'r1' }, { client_request_id: 'r2' }]);
  const updater = window.VoskReceiveApp.capability('updater');
  assert.ok(updater, 'the updater capability is provided');
  updater.checkForUpdate(false);
  const doc = window.document;
  const until = Date.now() + 3000;
  // the dialog library writes a text title through innerText, which jsdom keeps as a plain property
  const title = () => doc.querySelector('.swal2-title') && doc.querySelector('.swal2-title').innerText;
  while (!title() && Date.now() < until) await flush();
  assert.deepEqual(calls, ['app_check_update']);
  assert.equal(title(), 'إصدار جديد 1.0.9');
  assert.equal(doc.querySelector('.swal2-title').children.length, 0);
  const content = doc.querySelector('#swal2-content');
  assert.equal(content.querySelector('i'), null, 'the notes are not markup');
  assert.equal(content.textContent, 'a <i>b</i>على الجهاز 2 عملية لم تُرفع — محفوظة ولن تُمسح بالتحديث');
  assert.equal(doc.querySelector('.swal2-confirm').textContent, 'تحديث الآن');
});

test('the update card: its button asks the host and its status line says the outcome', async (t) => {
  const { window, calls } = wholePage(t, () => null);
  const doc = window.document;
  assert.equal(doc.getElementById('updStatus').textContent, 'التطبيق يتحقق من وجود إصدار جديد عند الفتح');
  doc.getElementById('updCheckBtn').click();
  const version = doc.getElementById('settingsAppVersion').value;
  const until = Date.now() + 3000;
  while (doc.getElementById('updStatus').textContent !== `أنت على آخر إصدار (${version})` && Date.now() < until) await flush();
  assert.deepEqual(calls, ['app_check_update']);
  assert.equal(doc.getElementById('updStatus').textContent, `أنت على آخر إصدار (${version})`);
});

test('the start report: the host completes an update or says which one failed', async () => {
  const cases = [
    { what: 'no update to complete', answer: ['resolve', null], dialog: null, status: 'التطبيق يتحقق من وجود إصدار جديد عند الفتح', checks: true },
    { what: 'back after an update that could not start', answer: ['resolve', { failed_version: '1.0.9' }],
      dialog: { icon: 'error', title: 'فشل التحديث', text: 'تعذّر تشغيل الإصدار 1.0.9 على هذا الجهاز، فعاد البرنامج إلى الإصدار 1.0.8' },
      status: 'تعذّر تشغيل الإصدار 1.0.9 على هذا الجهاز، فعاد البرنامج إلى الإصدار 1.0.8', checks: false },
    { what: 'the new version could not take the installed name', answer: ['reject', 'فشل تنزيل/تثبيت التحديث: cannot put the new version in place of /x: Permission denied (os error 13)'],
      dialog: { icon: 'error', title: 'فشل التحديث', text: 'فشل تنزيل/تثبيت التحديث: cannot put the new version in place of /x: Permission denied (os error 13)' },
      status: 'التطبيق يتحقق من وجود إصدار جديد عند الفتح', checks: false },
  ];
  for (const c of cases) {
    const s = setup();
    const reported = s.flow.reportStart();
    assert.equal(s.flow.reportStart(), reported, `${c.what}: told once per page`);
    assert.deepEqual(s.calls.map((x) => [x.cmd, x.args]), [['app_page_shown', undefined]], c.what);
    // The start-up check waits for the report, so that it never offers the version that just failed.
    const startupCheck = s.flow.checkForUpdate(false);
    await flush();
    assert.equal(s.calls.length, 1, `${c.what}: no check before the report`);
    s.calls[0].answer[c.answer[0]](c.answer[1]);
    await reported;
    await flush();
    if (c.dialog) {
      assert.equal(s.dialogs.length, 1, c.what);
      for (const k of Object.keys(c.dialog)) assert.equal(s.dialogs[0].opts[k], c.dialog[k], `${c.what}: ${k}`);
    } else {
      assert.equal(s.dialogs.length, 0, c.what);
    }
    assert.deepEqual(s.calls.map((x) => x.cmd), c.checks ? ['app_page_shown', 'app_check_update'] : ['app_page_shown'], c.what);
    if (c.checks) s.calls[1].answer.resolve(null);
    await startupCheck;
    if (!c.checks) assert.equal(s.status(), c.status, c.what);
    // The button checks whatever the report said.
    const manual = s.flow.checkForUpdate(true);
    assert.equal(s.calls[s.calls.length - 1].cmd, 'app_check_update', c.what);
    s.calls[s.calls.length - 1].answer.resolve(null);
    await manual;
  }

  // Outside the program there is nobody to tell.
  const none = setup({ bridge: false });
  assert.equal(await none.flow.reportStart(), false);
  assert.equal(none.dialogs.length, 0);
});

test('the page reports its start once the start-up decision is taken', async (t) => {
  const { window, calls } = wholePage(t, (cmd) => (cmd === 'app_page_shown' ? { failed_version: '1.0.9' } : null));
  const App = window.VoskReceiveApp;
  App.runInits();
  assert.deepEqual(calls, [], 'nothing is said before the page has started');
  App.emit('started');
  assert.deepEqual(calls, ['app_page_shown']);
  const doc = window.document;
  const until = Date.now() + 3000;
  const title = () => doc.querySelector('.swal2-title') && doc.querySelector('.swal2-title').textContent;
  while (!title() && Date.now() < until) await flush();
  assert.equal(title(), 'فشل التحديث');
  assert.match(doc.querySelector('#swal2-content').textContent, /تعذّر تشغيل الإصدار 1\.0\.9 على هذا الجهاز/);
});
