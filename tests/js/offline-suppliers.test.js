'use strict';
// Suppliers created on this device: stored before they are listed, received from at once under
// their client id, joined to every catalog of their company address, and, once the server has
// created them, known by the server's id in the history, the queues, the shared list, the
// selection and the suppliers page. The whole page as index.html loads it.
const test = require('./helpers/bounded-test');
const assert = require('node:assert/strict');
const { installFailingStorage } = require('./helpers/page');
const { receivingPage, closeAll, BASE, USER, ITEMS, SUPPLIERS } = require('./helpers/receiving-page');
const { waitFor, settled } = require('./helpers/wait');
const { startServer } = require('../../tools/tenant-server/server');
const { DEMO_PASSWORD } = require('../../tools/tenant-server/seed');

test.after(closeAll);

const NEW_SUPPLIERS = 'vosk-receive-new-suppliers-v1';
const OUTBOX = 'vosk-receive-outbox';
const REJECTED = 'vosk-receive-rejected-v1';
const HISTORY = 'vosk-receive-history-v1';
const SESSION = 'vosk-receive-session-v1';
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const plain = (v) => JSON.parse(JSON.stringify(v));
const localIds = (p) => p.S.suppliers.filter((s) => s.local === true).map((s) => s.id);

async function receive(p, entry, weight) {
  p.A.selectSupplier(entry);
  p.chooseItem('قمح');
  p.pad('C');
  p.pad(weight);
  await p.A.saveReceipt();
  return p.historyRows()[0];
}

test('a new supplier is stored, then listed; the picker marks it and its receipts carry its client id', async () => {
  const p = receivingPage();
  const api = p.w.VoskReceiveApi;
  const listedAtWrite = [];
  const save = api.saveNewSuppliers;
  api.saveNewSuppliers = (list) => {
    listedAtWrite.push(localIds(p).length);
    return save(list);
  };
  const list = p.S.suppliers;
  const e = await p.A.addLocalSupplier({ name: 'مورد الطريق', phone: '0111', address: 'طنطا' });
  const stored = p.json(NEW_SUPPLIERS);

  assert.deepEqual(listedAtWrite, [0], 'stored before it joins the list');
  assert.equal(p.S.suppliers, list, 'the same list, changed in place');
  assert.equal(p.S.suppliers.at(-1), e);
  assert.match(stored[0].client_request_id, UUID);
  assert.deepEqual(Object.keys(stored[0]), ['client_request_id', 'base', 'name', 'phone', 'address', 'created_at']);
  assert.deepEqual({ ...stored[0], client_request_id: '', created_at: '' },
    { client_request_id: '', base: BASE, name: 'مورد الطريق', phone: '0111', address: 'طنطا', created_at: '' });
  assert.ok(Math.abs(Date.parse(stored[0].created_at) - Date.now()) < 5000);
  const cid = stored[0].client_request_id;
  assert.deepEqual(plain(e), { id: 'local:' + cid, client_request_id: cid, code: 'جديد', name: 'مورد الطريق', phone: '0111', bal: 0, local: true, error: null });

  p.type('supplierSearch', 'جديد');
  assert.deepEqual(p.suggestions(), ['(جديد) — مورد الطريق']);
  const row = await receive(p, e, '10');
  assert.match(p.$('supMeta').textContent, /جديد — لم يُرفع/);
  const [intake] = p.outbox();
  assert.deepEqual([intake.supplier_id, intake.supplier_client_id], [null, cid]);
  assert.deepEqual([row.supplier_id, row.supplier_code, row.amount], ['local:' + cid, 'جديد', 175]);
  assert.equal(p.$('prevBal').textContent, '175.00', 'its balance is its device receipts');
});

test('local entries join every catalog of their company address once, after the server entries', () => {
  const p = receivingPage();
  const api = p.w.VoskReceiveApi;
  const row = (cid, base, extra = {}) => ({ client_request_id: cid, base, name: 'م ' + cid, phone: '', address: '', created_at: '2024-01-01T00:00:00.000Z', ...extra });
  api.saveNewSuppliers([
    row('a', BASE),
    row('b', 'https://other.example'),
    row('c', ''),
    row('d', BASE + '/', { error: 'الاسم مكرر' }),
    { name: 'no id' },
  ]);
  const pull = { items: ITEMS, suppliers: SUPPLIERS, settings: {} };
  p.A.applyPull(pull);
  p.A.capability('suppliersPage').appendLocalSuppliers();
  assert.deepEqual(plain(p.S.suppliers.map((s) => String(s.id))), ['3', '4', 'local:a', 'local:c', 'local:d']);
  assert.equal(p.S.suppliers.at(-1).error, 'الاسم مكرر');

  p.w.localStorage.setItem(SESSION, JSON.stringify({ ...JSON.parse(p.w.localStorage.getItem(SESSION)), baseUrl: 'https://other.example' }));
  p.A.applyPull(pull);
  assert.deepEqual(plain(localIds(p)), ['local:b', 'local:c']);
  p.w.localStorage.setItem(SESSION, JSON.stringify({ ...JSON.parse(p.w.localStorage.getItem(SESSION)), baseUrl: BASE }));
  p.A.applyPull(pull);
  assert.deepEqual(plain(localIds(p)), ['local:a', 'local:c', 'local:d']);
});

test('a new supplier the storage refuses is not listed, the clerk is told, and nothing else is lost', async () => {
  const p = receivingPage();
  const fail = installFailingStorage(p.w);
  p.w.localStorage.setItem(NEW_SUPPLIERS, JSON.stringify([{ client_request_id: 'old', base: BASE, name: 'قديم', phone: '', address: '', created_at: 'x' }]));
  const before = [OUTBOX, HISTORY, NEW_SUPPLIERS].map((k) => p.w.localStorage.getItem(k));
  const count = p.S.suppliers.length;
  fail.fail(NEW_SUPPLIERS);
  await assert.rejects(p.A.addLocalSupplier({ name: 'مورد', phone: '', address: '' }), { name: 'StorageWriteError' });
  assert.equal(p.S.suppliers.length, count);

  // through the page's form
  p.A.capability('suppliersPage').open();
  const done = p.w.VoskReceiveSuppliersPage.newSupplierForm();
  await waitFor(() => p.$('nsName'), 'the form');
  p.$('nsName').value = 'مورد ثان';
  p.w.Swal.clickConfirm();
  assert.equal(await done, null);
  assert.equal(p.S.suppliers.length, count);
  assert.equal(p.$('spList').querySelectorAll('tr[data-idx]').length, count);
  assert.equal(p.dialogs.length, 1);
  assert.equal(p.dialogs[0].kind, 'error');
  assert.match(p.dialogs[0].text, /تعذّر الحفظ على الجهاز/);
  fail.heal();
  assert.deepEqual([OUTBOX, HISTORY, NEW_SUPPLIERS].map((k) => p.w.localStorage.getItem(k)), before);
  // nor does the next start bring either back: their durable records were taken back
  const next = receivingPage({ indexedDB: p.w.indexedDB });
  await next.A.replayJournal();
  assert.deepEqual(plain(next.w.VoskReceiveApi.loadNewSuppliers()), []);
});

test('a new supplier the clerk was told is saved comes back at the next start when local storage lost it', async () => {
  const p = receivingPage();
  const e = await p.A.addLocalSupplier({ name: 'مورد الطريق', phone: '0111', address: '' });
  // the kill: a new page on the same browser database, without the local storage of the first
  const next = receivingPage({ indexedDB: p.w.indexedDB });
  await next.A.replayJournal();
  next.A.applyPull({ items: ITEMS, suppliers: SUPPLIERS, settings: {} });
  assert.deepEqual(plain(next.w.VoskReceiveApi.loadNewSuppliers()), plain(p.w.VoskReceiveApi.loadNewSuppliers()));
  assert.deepEqual(plain(next.S.suppliers.at(-1)), plain(e));
});

test('a supplier the server created, whose renaming a kill cut short, is named by its id at the next start', async () => {
  const p = receivingPage();
  const e = await p.A.addLocalSupplier({ name: 'مورد الطريق', phone: '0111', address: '' });
  await receive(p, e, '5');
  const cid = e.client_request_id;
  await p.w.VoskReceiveJournal.markSuppliersCreated({ [cid]: { client_request_id: cid, id: 77, code: 'C77' } });
  // the kill: the upload had taken the supplier off the list, the queued receipt still names it
  const next = receivingPage({
    indexedDB: p.w.indexedDB,
    before(w) {
      w.localStorage.setItem(OUTBOX, JSON.stringify(p.outbox()));
      w.localStorage.setItem(HISTORY, JSON.stringify(p.historyRows()));
    },
  });
  assert.equal((await next.A.replayJournal()).error, null);
  assert.deepEqual(next.outbox().map((x) => [x.supplier_id, x.supplier_client_id ?? null]), [[77, null]]);
  assert.deepEqual(next.historyRows().map((x) => [x.supplier_id, x.supplier_code]), [[77, 'C77']]);
});

test('the supplier map: history, list entry in place, selection and the statement supplier take the server id', async () => {
  const p = receivingPage();
  const page = p.w.VoskReceiveSuppliersPage;
  const a = await p.A.addLocalSupplier({ name: 'أ', phone: '', address: '' });
  const b = await p.A.addLocalSupplier({ name: 'ب', phone: '012', address: '' });
  await receive(p, a, '2');
  await receive(p, b, '4');
  // a supplier of another company address: in the history, not in the list
  const hist = p.historyRows();
  hist.push({ ...hist[0], client_request_id: 'elsewhere', supplier_id: 'local:zz' });
  p.w.localStorage.setItem(HISTORY, JSON.stringify(hist));
  p.A.capability('suppliersPage').open();
  const rowOf = (name) => [...p.$('spList').querySelectorAll('tr[data-idx]')].find((tr) => tr.textContent.includes(name));
  rowOf('ب').dispatchEvent(new p.w.MouseEvent('click', { bubbles: true }));
  await waitFor(() => p.$('spNote').textContent !== '', 'b\'s statement');
  const list = p.S.suppliers;
  const ia = list.indexOf(a);
  const ib = list.indexOf(b);
  const card = p.$('supMeta').innerHTML;

  p.A.capability('suppliersPage').applySupplierMap({
    [a.client_request_id]: { client_request_id: a.client_request_id, id: 70, code: '', name: 'أ', phone: null },
    [b.client_request_id]: { client_request_id: b.client_request_id, id: 71, code: 'S71', name: 'ب (السيرفر)', phone: '012' },
    zz: { client_request_id: 'zz', id: 72, code: 'S72' },
  });

  assert.equal(p.S.suppliers, list);
  assert.deepEqual(plain(list[ia]), { id: 70, code: '70', name: 'أ', phone: '', bal: 0 });
  assert.deepEqual(plain(list[ib]), { id: 71, code: 'S71', name: 'ب (السيرفر)', phone: '012', bal: 0 });
  assert.equal(p.S.currentSupplier, list[ib], 'the selection is the mapped entry');
  assert.equal(p.$('supMeta').innerHTML, card, 'without drawing the card');
  const byId = Object.fromEntries(p.historyRows().map((r) => [r.client_request_id, [r.supplier_id, r.supplier_code]]));
  assert.deepEqual(Object.values(byId).sort(), [[70, 'جديد'], [71, 'S71'], [72, 'S72']].sort());
  // the statement shown was b's: taking it over for receiving hands the server's entry
  p.$('spPickBtn').dispatchEvent(new p.w.MouseEvent('click', { bubbles: true }));
  assert.equal(p.S.currentSupplier.id, 71);
  assert.equal(page.isOpen(), false);

  // a selected local supplier that the list does not hold is deselected
  const c = await p.A.addLocalSupplier({ name: 'ج', phone: '', address: '' });
  p.A.selectSupplier(c);
  list.splice(list.indexOf(c), 1);
  p.A.applySupplierMap({ [c.client_request_id]: { id: 73, code: 'S73' } });
  assert.equal(p.S.currentSupplier, null);
  p.A.applySupplierMap(null);
  p.A.applySupplierMap({});
});

test('against the tenant server: created offline, uploaded, and known by the server id everywhere after one sync', async () => {
  const srv = await startServer({ port: 0, suppliers: 0, items: 0 });
  try {
    srv.fixture({ user: USER, items: ITEMS, suppliers: SUPPLIERS, cash_boxes: [{ id: 1, name: 'خزنة' }], stores: [{ id: 2, name: 'مخزن' }] });
    const p = receivingPage({
      session: { baseUrl: srv.url },
      before: (win) => { win.fetch = fetch; win.scrollTo = () => {}; },
    });
    await p.w.VoskReceiveApi.login(USER.email, DEMO_PASSWORD, 'Mervolant-Desktop');
    const e = await p.A.addLocalSupplier({ name: 'مورد الطريق', phone: '0122', address: 'طنطا' });
    const cid = e.client_request_id;
    const r1 = await receive(p, e, '10');
    const r2 = await receive(p, e, '2');
    // r2 was refused by an earlier upload and waits in the rejected list under the local supplier
    const [q1, q2] = p.outbox();
    p.w.localStorage.setItem(OUTBOX, JSON.stringify([q1]));
    p.w.localStorage.setItem(REJECTED, JSON.stringify([{ ...q2, reject_message: 'مؤقت' }]));
    const list = p.S.suppliers;

    await p.A.runSync({ silent: true });

    const created = srv.snapshot().new_suppliers.find((s) => s.client_request_id === cid);
    assert.ok(created, 'the server created it');
    const intake = srv.snapshot().intakes.find((r) => r.client_request_id === r1.client_request_id);
    assert.equal(intake.supplier_id, created.id);
    assert.deepEqual(p.json(NEW_SUPPLIERS), []);
    assert.deepEqual(p.outbox(), []);
    assert.deepEqual(p.json(REJECTED).map((r) => [r.client_request_id, r.supplier_id, r.supplier_client_id]), [[r2.client_request_id, created.id, null]]);
    assert.deepEqual(p.historyRows().map((r) => [r.supplier_id, r.supplier_code]), [[created.id, created.code], [created.id, created.code]]);
    assert.equal(p.S.suppliers, list);
    assert.deepEqual(plain(localIds(p)), []);
    assert.equal(String(p.S.currentSupplier.id), String(created.id));
    assert.equal(p.S.currentSupplier.code, String(created.code));
    // the server balance holds r1; r2 (rejected) still counts as this device's
    assert.equal(p.$('prevBal').textContent, '210.00');
    p.type('supplierSearch', 'الطريق');
    assert.deepEqual(p.suggestions(), [`#${created.code} — مورد الطريق`]);
  } finally {
    await srv.close();
  }
});

test('printing a statement: not available without a printer; a printer gets the HTML; its failure is said', async () => {
  const { providePrinter } = require('./helpers/capabilities');
  const run = async (printer) => {
    const p = receivingPage({
      abilities: { statement: false },
      before: (win) => { win.scrollTo = () => {}; },
    });
    const printed = [];
    if (printer) providePrinter(p.w, { printHtml: (html) => { printed.push(html); return printer(); } });
    p.A.capability('suppliersPage').open();
    p.$('spList').querySelector('tr[data-idx="0"]').dispatchEvent(new p.w.MouseEvent('click', { bubbles: true }));
    await waitFor(() => p.$('spNote').textContent !== '', 'the statement');
    p.$('spPrintBtn').dispatchEvent(new p.w.MouseEvent('click', { bubbles: true }));
    await settled();
    return { printed, dialogs: p.dialogs };
  };
  const none = await run(null);
  assert.deepEqual(none.dialogs, [{ kind: 'error', title: 'طباعة الكشف', text: 'الطباعة غير متاحة على هذا الجهاز' }]);
  const ok = await run(() => Promise.resolve({ mode: 'dialog' }));
  assert.equal(ok.printed.length, 1);
  assert.match(ok.printed[0], /كشف حساب مورد[\s\S]*سيد علي/);
  assert.deepEqual(ok.dialogs, []);
  const failed = await run(() => Promise.reject('الطابعة غير متصلة'));
  assert.deepEqual(failed.dialogs, [{ kind: 'error', title: 'فشلت الطباعة', text: 'الطابعة غير متصلة' }]);
});

test('an upload that fails after the server created the supplier still maps it everywhere', async () => {
  const srv = await startServer({ port: 0, suppliers: 0, items: 0 });
  try {
    srv.fixture({ user: USER, items: ITEMS, suppliers: SUPPLIERS, cash_boxes: [{ id: 1, name: 'خزنة' }], stores: [{ id: 2, name: 'مخزن' }] });
    let pushes = 0;
    const p = receivingPage({
      session: { baseUrl: srv.url },
      before: (win) => {
        win.scrollTo = () => {};
        // the second upload request (the 51st receipt) never reaches the server, nor its resend
        win.fetch = (url, init) => {
          if (String(url).endsWith('/sync/push') && [2, 3].includes(++pushes)) return Promise.reject(new TypeError('Failed to fetch'));
          return fetch(url, init);
        };
      },
    });
    await p.w.VoskReceiveApi.login(USER.email, DEMO_PASSWORD, 'Mervolant-Desktop');
    const e = await p.A.addLocalSupplier({ name: 'مورد الطريق', phone: '', address: '' });
    const r = await receive(p, e, '10');
    const [mine] = p.outbox();
    const filler = Array.from({ length: 50 }, (_, i) => ({ ...mine, client_request_id: `fill-${i}`, supplier_id: 3, supplier_client_id: null, receipt_no: `F-${i}` }));
    p.w.localStorage.setItem(OUTBOX, JSON.stringify([mine, ...filler]));

    // the upload's last answer is lost: the download waits for the next upload's answer
    const pulls = () => srv.requests().filter((q) => q.path.endsWith('/sync/pull')).length;
    const pulled = pulls();
    await assert.rejects(p.A.runSync({ silent: true }), (e) => e.inDoubt === true);
    assert.equal(pulls(), pulled);

    const created = srv.snapshot().new_suppliers[0];
    assert.ok(created);
    assert.equal(pushes, 3);
    assert.deepEqual(plain(p.historyRows().map((h) => [h.client_request_id, h.supplier_id, h.supplier_code])), [[r.client_request_id, created.id, String(created.code)]]);
    assert.equal(String(p.S.currentSupplier.id), String(created.id));
    assert.deepEqual(plain(localIds(p)), []);
    assert.deepEqual(p.outbox().map((x) => x.client_request_id), ['fill-49']);
  } finally {
    await srv.close();
  }
});

test('the statement pane of a supplier the server created shows the server\'s supplier, code, balance and statement', async (t) => {
  const srv = await startServer({ port: 0, suppliers: 0, items: 0 });
  t.after(() => srv.close());
  srv.fixture({ user: USER, items: ITEMS, suppliers: SUPPLIERS, cash_boxes: [{ id: 1, name: 'خزنة' }], stores: [{ id: 2, name: 'مخزن' }] });

  const pane = (p) => ({
    meta: p.$('spStatement').querySelector('.sp-head .muted').textContent,
    note: p.$('spNote').textContent,
    rows: [...p.$('spRows').querySelectorAll('tr')].map((tr) => [...tr.cells].map((c) => c.textContent)),
  });
  const loaded = (p) => waitFor(() => p.$('spNote').textContent !== '' && p.$('spLoadBtn') && !p.$('spLoadBtn').disabled, 'the statement drawn');
  const click = (p, e) => e.dispatchEvent(new p.w.MouseEvent('click', { bubbles: true }));
  const page = (p) => p.A.capability('suppliersPage');

  // the pane the page left on the new supplier's record when the synchronisation maps it
  const cases = [
    ['the page open during the synchronisation', async (p) => {
      page(p).open();
      await p.A.runSync({ silent: true });
    }],
    ['the page opened again after it', async (p) => {
      await p.A.runSync({ silent: true });
      page(p).open();
    }],
    ['the page open, and the download after the upload failed', async (p) => {
      page(p).open();
      p.failPull = true;
      await p.A.runSync({ silent: true }).catch(() => {});
    }],
  ];
  let n = 0;
  for (const [name, sync] of cases) {
    await t.test(name, async () => {
      n += 1;
      const p = receivingPage({
        abilities: { statement: true },
        session: { baseUrl: srv.url },
        before: (win) => {
          win.scrollTo = () => {};
          win.fetch = (url, init) => (p.failPull && String(url).includes('/sync/pull') ? Promise.reject(new TypeError('Failed to fetch')) : fetch(url, init));
        },
      });
      await p.w.VoskReceiveApi.login(USER.email, DEMO_PASSWORD, 'Mervolant-Desktop');
      // created on the suppliers page, whose pane then shows its device record; taken for receiving
      page(p).open();
      const made = p.w.VoskReceiveSuppliersPage.newSupplierForm();
      await waitFor(() => p.$('nsName'), 'the form');
      p.$('nsName').value = 'مورد الطريق ' + n;
      p.$('nsPhone').value = '0122';
      p.w.Swal.clickConfirm();
      const e = await made;
      assert.deepEqual(pane(p), { meta: '#جديد · 0122 · المستحق له: 0.00', note: 'مورد جديد لم يُرفع بعد — عمليات هذا الجهاز فقط', rows: [['لا توجد حركات في الفترة']] });
      click(p, p.$('spPickBtn'));
      const receipt = await receive(p, e, '10'); // 175.00

      await sync(p);
      await loaded(p);

      const created = srv.snapshot().new_suppliers.find((s) => s.client_request_id === e.client_request_id);
      assert.ok(created, 'the server created it');
      const shown = pane(p);
      assert.equal(shown.meta, `#${created.code} · 0122 · المستحق له: 175.00`);
      assert.match(shown.note, /^من قيود الحسابات/);
      assert.deepEqual(shown.rows.slice(1).map((r) => [r[2], r[3], r[5], r[6]]),
        [[`فاتورة مشتريات${ITEMS[0].name} · 10 كجم`, receipt.receipt_no, '175.00', '175.00']]);
      const row = [...p.$('spList').querySelectorAll('tr[data-idx]')].find((tr) => tr.textContent.includes(e.name));
      assert.deepEqual([...row.cells].slice(1).map((c) => c.textContent), [String(created.code), e.name, '0122', '175.00']);
      // taking it over for receiving hands the server's supplier
      click(p, p.$('spPickBtn'));
      assert.deepEqual([String(p.S.currentSupplier.id), p.S.currentSupplier.code], [String(created.id), String(created.code)]);
    });
  }
});
