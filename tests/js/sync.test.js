'use strict';
// Synchronisation: the outcome of every combination of upload, download and keeping the
// download, single flight, the report, and putting a catalog on the screen.
const test = require('./helpers/bounded-test');
const assert = require('node:assert/strict');
const { scriptedFetch, apiWindow } = require('./helpers/api-env');
const { provideSuppliersPage } = require('./helpers/capabilities');

const BASE = 'https://t.example';
const OVERRIDES_KEY = 'vosk-receive-price-overrides-v1';
const SCRIPTS = ['vendor/sweetalert2.min.js', 'js/api-store.js', 'js/api-catalog.js', 'js/answer-checks.js', 'js/api-client.js', 'js/local-history.js', 'js/receipt-numbers.js', 'js/receipt-journal.js', 'js/app/core.js', 'js/app/dialogs.js', 'js/app/storage.js',
  'js/app/shell.js', 'js/app/prices.js', 'js/app/sync.js', 'js/app/startup.js', 'js/app/receiving.js', 'js/app/picker.js'];
const HTML = '<button id="syncBtn"></button><span id="hdrConnDot" class="dot dot-online"></span>' +
  '<span id="hdrConnText">متصل</span><span id="factorPriceLabel"></span>';

const { turn: tick, waitFor, settled } = require('./helpers/wait');
const pulling = (fetch) => fetch.calls.some((c) => c.path.endsWith('/sync/pull'));
const windows = [];
test.after(() => windows.forEach((w) => w.close()));

function intake(id, supplierId) {
  return {
    client_request_id: id, supplier_id: supplierId, supplier_client_id: null, shift_client_id: 'sh1', store_id: 1,
    item_id: 1, weight: 10, has_factor: false, factor: 0, unit_price: 10, factor_price: 0, price_source: 'server',
    cash_paid: 0, lab: null, receipt_no: 'RC-AAA-240101-' + id, received_at: new Date().toISOString(),
  };
}

function historyRow(id, supplierId, amount, flags) {
  return { client_request_id: id, receipt_no: 'RC-' + id, received_at: new Date().toISOString(), supplier_id: supplierId,
    supplier_name: 'مورد', item_id: 1, amount, cash_paid: 0, ...flags };
}

const PULL_PAGE = {
  items: [{ id: 1, name: 'قمح', has_factor: false, unit_price: 10 }, { id: 2, name: 'لبن', has_factor: true, unit_price: 0 }],
  suppliers: [{ id: 5, code: 'S5', name: 'حسن', phone: '010', balance: 700, price_list_id: null }],
  cash_boxes: [{ id: 1, name: 'خزنة' }], stores: [{ id: 1, name: 'مخزن' }],
  settings: { purchase_receiving_factor_price: 2.75 },
  has_more_items: false, has_more_suppliers: false,
};
const PUSH_OK = { accepted: 1, duplicates: 0, rejected: [], suppliers: [], supplier_errors: [], shifts: [], shift_errors: [] };

/**
 * A page whose device holds: receipt r1 queued and not uploaded; receipt r0 uploaded by an
 * earlier synchronisation whose download failed; device prices; a kept catalog with an old
 * balance. `push` and `pull` answer the two endpoints: an object is sent as JSON with 200, a
 * number is a failing status, a function gets the call.
 */
function syncPage({ push = PUSH_OK, pull = PULL_PAGE, abilities = { price_override: true }, realDialogs = false, indexedDB } = {}) {
  const fetch = scriptedFetch((call) => {
    const answer = call.path.endsWith('/sync/push') ? push : call.path.endsWith('/sync/pull') ? pull : 404;
    if (typeof answer === 'function') return answer(call);
    if (typeof answer === 'number') return { status: answer, body: { message: 'السيرفر وقع' } };
    return { status: 200, body: answer };
  });
  const w = apiWindow({
    scripts: SCRIPTS,
    fetch,
    indexedDB,
    session: { baseUrl: BASE, token: 'tok', user: { id: 1, name: 'منى', email: 'm@x' } },
    before(win) {
      win.document.body.innerHTML = HTML;
      const ls = win.localStorage;
      ls.setItem('vosk-receive-outbox', JSON.stringify([intake('r1', 5)]));
      ls.setItem('vosk-receive-history-v1', JSON.stringify([
        historyRow('r1', 5, 100, { synced: false, balance_included: false }),
        historyRow('r0', 5, 200, { synced: true, balance_included: false }),
      ]));
      ls.setItem(OVERRIDES_KEY, JSON.stringify({ base: BASE, factor_price: 9, items: {} }));
      ls.setItem('vosk-receive-catalog-v1', JSON.stringify({
        items: [{ id: 1, name: 'قمح', has_factor: false, unit_price: 8 }],
        suppliers: [{ id: 5, code: 'S5', name: 'حسن', balance: 400 }],
        cash_boxes: [], stores: [], settings: {}, boot: null, base: BASE, user_id: 1, synced_at: 'old',
      }));
    },
  });
  windows.push(w);
  const A = w.VoskReceiveApp;
  A.state.abilities = abilities;
  const dialogs = [];
  const record = (kind) => (a, b, c) => {
    dialogs.push(kind === 'msg' ? { kind, ...a } : { kind, title: a, text: b, html: c });
    return Promise.resolve({ value: true });
  };
  if (!realDialogs) {
    A.swalMsg = record('msg');
    A.swalSuccess = record('success');
    A.swalError = record('error');
  }
  const applied = { supplierMaps: [] };
  applied.page = provideSuppliersPage(w, { applySupplierMap: (m) => applied.supplierMaps.push(m) });
  const H = w.VoskReceiveHistory;
  const row = (id) => H.load().find((r) => r.client_request_id === id);
  return { w, A, H, fetch, dialogs, applied, row, chip: () => w.document.getElementById('hdrConnText').textContent };
}

async function settle(p) {
  try {
    await p;
    return 'resolved';
  } catch (e) {
    return 'rejected';
  } finally {
    await settled(); // reports are shown once the screen is free
  }
}

test('outcomes: upload × download × keeping the download, silent and not', async () => {
  const cases = [
    // push, pull, kept, then: promise, chip, overrides stay, rows held in the balance (stored), kept catalog's
    // balance, the supplier's device rows still to add to the balance on screen, dialog [silent, not silent]
    { push: 'ok', pull: 'ok', kept: true, promise: 'resolved', chip: 'متصل', overrides: false, held: ['r0', 'r1'], catalogBal: 700, pending: 0, dialog: [null, 'success'] },
    { push: 'fail', pull: 'ok', kept: true, promise: 'resolved', chip: 'متصل', overrides: true, held: ['r0'], catalogBal: 700, pending: 100, dialog: ['warning', 'warning'] },
    { push: 'ok', pull: 'fail', kept: true, promise: 'rejected', chip: 'غير متصل', overrides: true, held: [], catalogBal: 400, pending: 300, dialog: [null, 'error'] },
    { push: 'fail', pull: 'fail', kept: true, promise: 'rejected', chip: 'غير متصل', overrides: true, held: [], catalogBal: 400, pending: 300, dialog: [null, 'error'] },
    // a download the device cannot keep is shown all the same; the stored marks stay for the
    // older kept catalog a restart shows, and this run counts the uploaded rows as held
    { push: 'ok', pull: 'ok', kept: false, promise: 'resolved', chip: 'متصل', overrides: true, held: [], catalogBal: 400, pending: 0, dialog: ['warning', 'warning'] },
    { push: 'fail', pull: 'ok', kept: false, promise: 'resolved', chip: 'متصل', overrides: true, held: [], catalogBal: 400, pending: 100, dialog: ['warning', 'warning'] },
  ];
  for (const c of cases) {
    for (const silent of [true, false]) {
      const what = `push ${c.push}, pull ${c.pull}, ${c.kept ? 'kept' : 'not kept'}, ${silent ? 'silent' : 'not silent'}`;
      const p = syncPage({ push: c.push === 'ok' ? PUSH_OK : 500, pull: c.pull === 'ok' ? PULL_PAGE : 500 });
      const { w, A, row, dialogs } = p;
      if (!c.kept) {
        w.VoskReceiveApi.saveCatalog = () => {
          throw new w.DOMException('The quota has been exceeded.', 'QuotaExceededError');
        };
      }
      A.applyPull(w.VoskReceiveApi.loadCatalog());
      const supplierBefore = A.state.suppliers[0];
      const outcome = await settle(A.runSync({ silent }));

      assert.equal(outcome, c.promise, what);
      assert.equal(p.chip(), c.chip, what);
      assert.equal(w.localStorage.getItem(OVERRIDES_KEY) !== null, c.overrides, what + ': overrides');
      const held = ['r0', 'r1'].filter((id) => row(id).balance_included === true);
      assert.deepEqual(held, c.held, what + ': rows held in the server balance');
      assert.equal(w.VoskReceiveApi.loadCatalog().suppliers[0].balance, c.catalogBal, what + ': kept catalog');
      // the screen shows every download, kept or not
      const shown = c.pull === 'ok';
      assert.equal(w.VoskReceiveHistory.pendingNetFor(5, 'pull'), c.pending, what + ': pending on screen');
      assert.equal(A.state.suppliers[0].bal, shown ? 700 : 400, what + ': balance on screen');
      assert.equal(A.state.items.length, shown ? 2 : 1, what + ': items on screen');
      if (!shown) assert.equal(A.state.suppliers[0], supplierBefore, what);

      const want = c.dialog[silent ? 0 : 1];
      const got = dialogs.map((d) => (d.kind === 'msg' ? d.icon : d.kind));
      assert.deepEqual(got, want ? [want] : [], what + ': dialogs');
      assert.equal(w.document.getElementById('syncBtn').classList.contains('sync-spin'), false, what);
      assert.equal(A.state.syncRunning, null, what);
    }
  }
});

test('the report', async (t) => {
  await t.test('a successful synchronisation names counts, the queue left and the dropped device prices', async () => {
    const { A, dialogs, w } = syncPage();
    await settle(A.runSync());
    assert.equal(dialogs.length, 1);
    assert.equal(dialogs[0].title, 'تمت المزامنة');
    assert.equal(dialogs[0].text, 'سحب — أصناف: 2 · موردين: 1\nرفع — مقبول: 1 · موردين جدد: 0 · متبقي بالطابور: 0\n' +
      'الأسعار المحلية اتلغت ورجعت أسعار السيرفر');
    assert.equal(w.localStorage.getItem(OVERRIDES_KEY), null);
  });

  await t.test('device prices are removed by a silent one too, without the line, also without the ability', async () => {
    for (const abilities of [{ price_override: true }, {}]) {
      const { A, dialogs, w } = syncPage({ abilities });
      await settle(A.runSync({ silent: true }));
      assert.equal(w.localStorage.getItem(OVERRIDES_KEY), null);
      assert.deepEqual(dialogs, []);
    }
  });

  await t.test('problems in their order, shown when silent too, with the text escaped', async () => {
    const push = {
      accepted: 0, duplicates: 0,
      rejected: [{ client_request_id: 'r1', message: 'الصنف غير موجود' }],
      supplier_errors: [{ client_request_id: 'x', message: 'الاسم <قصير>' }],
      shift_errors: [{ message: 'خزنة غير معروفة' }],
    };
    const { A, dialogs, w } = syncPage({ push });
    // refusals of suppliers and shifts come with the request that carries them
    w.VoskReceiveApi.saveNewSuppliers([{ client_request_id: 'x', name: 'اب', phone: '', address: '' }]);
    w.VoskReceiveApi.upsertShiftOutbox({ client_request_id: 'sh1', status: 'open' });
    await settle(A.runSync({ silent: true }));
    assert.equal(dialogs.length, 1);
    assert.equal(dialogs[0].title, 'تمت المزامنة مع ملاحظات');
    assert.equal(dialogs[0].icon, 'warning');
    const pre = w.document.createElement('div');
    pre.innerHTML = dialogs[0].html;
    assert.equal(pre.querySelector('b'), null);
    assert.deepEqual(pre.textContent.split('\n'), [
      'سحب — أصناف: 2 · موردين: 1',
      'رفع — مقبول: 0 · موردين جدد: 0 · متبقي بالطابور: 0',
      '',
      'عمليات رفضها السيرفر: 1 — التفاصيل في الإعدادات › بيانات لم تُرفع',
      'مورد جديد مرفوض: الاسم <قصير>',
      'وردية مرفوضة: خزنة غير معروفة',
    ]);
    assert.equal(w.VoskReceiveApi.loadRejected().length, 1);
    assert.equal(w.VoskReceiveHistory.load().find((r) => r.client_request_id === 'r1').synced, false,
      'a rejected row is not on the server');
  });

  await t.test('a setting the server sent in a bad form is named in Arabic', async () => {
    const { A, dialogs, w } = syncPage({ pull: { ...PULL_PAGE, settings: { purchase_receiving_factor_price: 'غالي' } } });
    await settle(A.runSync());
    const pre = w.document.createElement('div');
    pre.innerHTML = dialogs[0].html;
    const line = pre.textContent.split('\n').find((l) => l.startsWith('إعدادات من السيرفر'));
    assert.equal(line, 'إعدادات من السيرفر قيمتها غير صالحة بقيت على آخر قيمة سليمة: سعر المعامل (purchase_receiving_factor_price)');
  });

  await t.test('a failed upload says why; a full storage is said in Arabic', async () => {
    const { A, dialogs, w } = syncPage();
    const real = w.Storage.prototype.setItem;
    w.Storage.prototype.setItem = function (k, v) {
      if (k === 'vosk-receive-outbox') throw new w.DOMException('The quota has been exceeded.', 'QuotaExceededError');
      return real.call(this, k, v);
    };
    await settle(A.runSync({ silent: true }));
    const lines = w.document.createRange().createContextualFragment(dialogs[0].html).textContent.split('\n');
    assert.match(lines[1], /^رفع — مقبول: 0 · موردين جدد: 0 · متبقي بالطابور: 1$/);
    assert.match(lines[3], /^الرفع فشل: تعذّر الحفظ على الجهاز/);
    assert.doesNotMatch(lines[3], /quota/i);
  });

  await t.test('a refused write of the history fails the synchronisation and is said even when silent', async () => {
    const { A, dialogs, w } = syncPage();
    const real = w.Storage.prototype.setItem;
    w.Storage.prototype.setItem = function (k, v) {
      if (k === 'vosk-receive-history-v1') throw new w.DOMException('The quota has been exceeded.', 'QuotaExceededError');
      return real.call(this, k, v);
    };
    assert.equal(await settle(A.runSync({ silent: true })), 'rejected');
    assert.equal(dialogs.length, 1);
    assert.equal(dialogs[0].title, 'فشل المزامنة');
    assert.match(dialogs[0].text, /^تعذّر الحفظ على الجهاز/);
  });

  await t.test('the queue left counts a receipt saved while the synchronisation ran', async () => {
    let release;
    const held = new Promise((r) => { release = r; });
    const { A, dialogs, w, fetch } = syncPage({ pull: () => held.then(() => ({ status: 200, body: PULL_PAGE })) });
    const run = A.runSync();
    await waitFor(() => pulling(fetch), 'the download');
    const api = w.VoskReceiveApi;
    api.saveOutbox(api.loadOutbox().concat([intake('r2', 5)]));
    release();
    await settle(run);
    assert.match(dialogs[0].text, /^رفع — مقبول: 1 · موردين جدد: 0 · متبقي بالطابور: 1$/m);
    assert.deepEqual([...api.loadOutbox().map((r) => r.client_request_id)], ['r2']);
  });
});

test('one synchronisation at a time', async (t) => {
  await t.test('two presses make one upload, one download and one dialog', async () => {
    const { A, fetch, dialogs, w } = syncPage();
    const btn = w.document.getElementById('syncBtn');
    btn.click();
    btn.click();
    const first = A.state.syncRunning;
    assert.equal(A.runSync({ silent: true }), first, 'a later call joins the running one');
    assert.ok(btn.classList.contains('sync-spin'));
    await settle(first);
    assert.deepEqual(fetch.calls.map((c) => c.path.replace('/api/receive-app', '')), ['/sync/push', '/sync/pull']);
    assert.equal(dialogs.length, 1);
    assert.equal(btn.classList.contains('sync-spin'), false);
    await settle(A.runSync({ silent: true }));
    // nothing is left to upload, so the next one only downloads
    assert.equal(fetch.calls.length, 3, 'the next call starts a new one');
    assert.match(fetch.calls[2].path, /\/sync\/pull$/);
  });

  await t.test('a silent report does not take the place of a dialog a flow awaits', async () => {
    const { w, A } = syncPage({ push: 500, realDialogs: true });
    let saved;
    A.swalSuccess('تم الحفظ', 'حُفظ على الجهاز').then((r) => { saved = r; });
    const title = () => w.Swal.getTitle() && w.Swal.getTitle().textContent;
    await waitFor(() => title() === 'تم الحفظ', 'the flow\'s dialog');
    await A.runSync({ silent: true });
    await settled();
    assert.equal(w.Swal.getTitle().textContent, 'تم الحفظ');
    w.Swal.clickConfirm();
    await waitFor(() => saved && title() === 'تمت المزامنة مع ملاحظات', 'the report after the flow\'s dialog');
    assert.equal(A.swalConfirmed(saved), true);
    assert.equal(w.Swal.getTitle().textContent, 'تمت المزامنة مع ملاحظات');
  });
});

test('durable copies: one an earlier run could not queue goes with this upload; those the server has go', async () => {
  const { IDBFactory } = require('fake-indexeddb');
  const db = new IDBFactory();
  // an earlier run: r1 (queued, as the page holds it) and r2, whose outbox row a kill lost
  const earlier = apiWindow({ scripts: SCRIPTS, indexedDB: db });
  const J0 = earlier.VoskReceiveJournal;
  await J0.open();
  for (const id of ['r1', 'r2']) {
    await J0.record({ client_request_id: id, receipt_no: 'RC-AAA-240101-' + id, saved_at: new Date().toISOString(),
      intake: intake(id, 5), history: historyRow(id, 5, 50, {}) });
  }
  earlier.close();

  const bodies = [];
  const p = syncPage({ indexedDB: db, push: (call) => { bodies.push(JSON.parse(call.body)); return { status: 200, body: { ...PUSH_OK, accepted: 2 } }; } });
  await p.A.replayJournal(); // what the start does
  assert.deepEqual([...p.w.VoskReceiveApi.loadOutbox().map((r) => r.client_request_id)], ['r1', 'r2']);
  assert.equal(p.w.VoskReceiveJournal.size(), 2);
  await settle(p.A.runSync({ silent: true }));
  assert.deepEqual(bodies.map((b) => b.intakes.map((r) => r.client_request_id)), [['r1', 'r2']], 'each sent once');
  assert.equal(p.w.VoskReceiveJournal.size(), 2, 'the synced marks are not on the disk yet: the durable copies stay');
  assert.deepEqual([...p.w.VoskReceiveHistory.load().filter((r) => r.client_request_id === 'r2').map((r) => r.synced)], [true]);

  // the next start reads the synced marks from the disk: the server has both, their copies go
  const next = restartedPage(p.w, db);
  const r = await next.A.replayJournal();
  assert.deepEqual([r.queued, r.added, r.trimmed], [0, 0, 2]);
  assert.equal(next.w.VoskReceiveJournal.size(), 0);
  assert.deepEqual([...next.w.VoskReceiveApi.loadOutbox()], []);
});

// A window on the same browser database whose local storage holds `from`'s (a window) or the
// given texts (key → text): the start after a kill that left local storage so.
function restartedPage(from, db) {
  const texts = {};
  if (from && typeof from.localStorage === 'object') {
    for (let i = 0; i < from.localStorage.length; i++) {
      const k = from.localStorage.key(i);
      texts[k] = from.localStorage.getItem(k);
    }
  } else Object.assign(texts, from);
  const fetch = scriptedFetch(() => ({ status: 200, body: PUSH_OK }));
  const w = apiWindow({
    scripts: SCRIPTS,
    fetch,
    indexedDB: db,
    before(win) {
      win.document.body.innerHTML = HTML;
      for (const [k, v] of Object.entries(texts)) win.localStorage.setItem(k, v);
    },
  });
  windows.push(w);
  return { w, A: w.VoskReceiveApp, fetch };
}

test('a kill after an upload that takes local storage back to before the save: the next start does not hand the number out again', async () => {
  const { IDBFactory } = require('fake-indexeddb');
  const db = new IDBFactory();
  const p = syncPage({ indexedDB: db });
  await p.A.replayJournal(); // the start
  const H = p.w.VoskReceiveHistory;
  const J = p.w.VoskReceiveJournal;
  H.deviceTag();
  const disk = {}; // local storage as it reached the disk before the save
  for (let i = 0; i < p.w.localStorage.length; i++) disk[p.w.localStorage.key(i)] = p.w.localStorage.getItem(p.w.localStorage.key(i));

  // the save: the durable record, then the counter, the outbox and the history
  const no = H.takeReceiptNo();
  const row = { ...intake('r2', 5), receipt_no: no };
  await J.record({ client_request_id: 'r2', receipt_no: no, intake: row, history: { ...historyRow('r2', 5, 50, {}), receipt_no: no } });
  p.w.VoskReceiveApi.appendOutbox(row);
  H.add({ ...historyRow('r2', 5, 50, {}), receipt_no: no });
  J.markPlaced('r2');
  await settle(p.A.runSync({ silent: true }));
  assert.equal(p.row('r2').synced, true, 'uploaded');

  const next = restartedPage(disk, db);
  assert.equal(next.w.VoskReceiveHistory.peekReceiptNo(), no, 'local storage alone would hand it out again');
  await next.A.replayJournal();
  const H2 = next.w.VoskReceiveHistory;
  assert.deepEqual([...H2.load().filter((r) => r.receipt_no === no).map((r) => r.client_request_id)], ['r2'], 'its history row is back');
  assert.notEqual(H2.peekReceiptNo(), no);
  assert.equal(Number(H2.peekReceiptNo().split('-').pop()), Number(no.split('-').pop()) + 1, 'the next number is past it');
});

test('guards around the upload and the download', async (t) => {
  await t.test('suppliers created by an upload that failed later still get their server ids', async () => {
    let n = 0;
    const push = () => {
      n += 1;
      if (n === 1) {
        return { status: 200, body: { ...PUSH_OK, accepted: 1, suppliers: [{ client_request_id: 'ns1', id: 77, code: 'C77', name: 'جديد' }] } };
      }
      return { status: 500, body: { message: 'انقطع' } };
    };
    const { w, A, applied } = syncPage({ push });
    const api = w.VoskReceiveApi;
    api.saveNewSuppliers([{ client_request_id: 'ns1', name: 'جديد', phone: '', address: '' }]);
    api.saveOutbox(Array.from({ length: 60 }, (_, i) => intake('q' + i, 5)));
    await settle(A.runSync({ silent: true }));
    assert.equal(applied.supplierMaps.length, 1);
    assert.equal(applied.supplierMaps[0].ns1.id, 77);
  });

  await t.test('a download that arrives after the company address changed is dropped', async () => {
    let pulled;
    const gate = new Promise((r) => { pulled = r; });
    const { w, A, dialogs, row, fetch } = syncPage({ pull: () => gate.then(() => ({ status: 200, body: PULL_PAGE })) });
    const run = A.runSync();
    await waitFor(() => pulling(fetch), 'the download');
    w.VoskReceiveApi.saveSession({ baseUrl: 'https://other.example', token: null, user: null });
    pulled();
    assert.equal(await settle(run), 'rejected');
    assert.equal(A.state.items.length, 0);
    assert.equal(w.localStorage.getItem('vosk-receive-catalog-v1').includes('"balance":700'), false);
    assert.equal(row('r1').balance_included, false);
    assert.equal(dialogs[0].title, 'فشل المزامنة');
  });

  await t.test('a throw while applying the download counts as a failed synchronisation', async () => {
    const { A, dialogs, chip } = syncPage();
    A.renderItems = () => { throw new Error('رسم الأصناف فشل'); };
    assert.equal(await settle(A.runSync()), 'rejected');
    assert.equal(chip(), 'غير متصل');
    assert.deepEqual(dialogs.map((d) => [d.title, d.text]), [['فشل المزامنة', 'رسم الأصناف فشل']]);
  });
});

test('putting a catalog on the screen', async (t) => {
  await t.test('the selection stays when still there, else falls back', () => {
    const { A } = syncPage();
    const selected = [];
    A.selectSupplier = (s) => { selected.push(s ? s.id : 'none'); A.state.currentSupplier = s || null; };
    A.state.currentItem = { id: '2' };
    A.state.currentSupplier = { id: '5' };
    A.applyPull(PULL_PAGE);
    assert.equal(A.state.currentItem.id, 2, 'the same id as a number');
    assert.equal(A.state.currentSupplier.id, 5, 'the same id as text');
    assert.equal(A.state.currentSupplier.bal, 700);

    A.state.currentItem = { id: 99 };
    A.state.currentSupplier = { id: 98 };
    A.applyPull(PULL_PAGE);
    assert.equal(A.state.currentItem.id, 1, 'a vanished item gives way to the first');
    assert.equal(A.state.currentSupplier, null, 'a vanished supplier leaves none selected');
    assert.deepEqual(selected, [5, 'none']);
  });

  await t.test('the lists stay the same arrays and are refilled; entries are made from the rows', () => {
    const { A, applied } = syncPage();
    const items = A.state.items;
    const suppliers = A.state.suppliers;
    let local = 0;
    applied.page.appendLocalSuppliers = () => { local += 1; };
    A.applyPull({
      items: [{ id: 3, name: 'ذرة', has_factor: 1, unit_price: '12.5' }],
      suppliers: [{ id: 8, code: '', name: 'سيد', balance: 'x' }, { id: 9, code: 0, name: 'علي', phone: '011', balance: -5, price_list_id: '4' }],
    });
    assert.equal(A.state.items, items);
    assert.equal(A.state.suppliers, suppliers);
    assert.deepEqual({ ...items[0] }, { id: 3, name: 'ذرة', hasFactor: false, unitPrice: 12.5 });
    assert.deepEqual(Object.keys(suppliers[0]), ['code', 'name', 'phone', 'bal', 'id', 'price_list_id']);
    assert.deepEqual({ ...suppliers[0] }, { code: '8', name: 'سيد', phone: '', bal: 0, id: 8, price_list_id: null });
    assert.deepEqual({ ...suppliers[1] }, { code: '0', name: 'علي', phone: '011', bal: -5, id: 9, price_list_id: 4 });
    assert.equal(local, 1);
  });

  await t.test('cash boxes, stores and the factor price stay when the catalog lacks them', () => {
    const { A } = syncPage({ abilities: {} });
    A.applyPull(PULL_PAGE);
    assert.equal(A.state.FACTOR_PRICE, 2.75);
    A.applyPull({ items: [], suppliers: [], settings: { purchase_receiving_factor_price: null } });
    assert.equal(A.state.cashBoxes.length, 1);
    assert.equal(A.state.stores.length, 1);
    assert.equal(A.state.FACTOR_PRICE, 2.75);
    A.applyPull({ items: [], suppliers: [], cash_boxes: [], stores: [] });
    assert.equal(A.state.cashBoxes.length, 0);
    assert.equal(A.state.stores.length, 0);
  });

  await t.test('the suppliers page redraws only while it is open', () => {
    const { A, applied } = syncPage();
    let redraws = 0;
    let open = false;
    Object.assign(applied.page, { isOpen: () => open, refresh: () => { redraws += 1; } });
    A.applyPull(PULL_PAGE);
    open = true;
    A.applyPull(PULL_PAGE);
    assert.equal(redraws, 1);
  });

  await t.test('a bootstrap answer applies price, company, abilities and shows the shell', () => {
    const { w, A } = syncPage({ abilities: {} });
    let shown = null;
    A.showApp = (boot) => { shown = boot; };
    const boot = { company_name: 'شركة النخيل', abilities: { cash_payout: false }, settings: { purchase_receiving_factor_price: '3.5' } };
    A.applyBootstrap(boot);
    assert.equal(A.state.FACTOR_PRICE, 3.5);
    assert.equal(w.VoskReceiveApi.loadSession().companyName, 'شركة النخيل');
    assert.equal(A.state.canCashPayout, false);
    assert.equal(shown, boot);
    A.applyBootstrap({ company_name: '' });
    assert.equal(w.VoskReceiveApi.loadSession().companyName, 'شركة النخيل', 'an empty name keeps the stored one');
    assert.equal(A.state.FACTOR_PRICE, 3.5);
  });
});
