'use strict';
// Suppliers on the real program against the tenant server, driven through the screen: a
// supplier created on the suppliers page while the server is down is received from at once,
// survives a restart, and after the next synchronisation everything on the device and on the
// server refers to the server's supplier; then a statement joins the server's rows with the
// receipts this device has not uploaded yet, in order, with the right closing balance. Under the
// pointer, the highlighted row and a new supplier's row keep their own colours.
//
// The steps run in order on one profile and one server.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { startServer } = require('../../tools/tenant-server/server.js');
const { startTerminal, KEYS } = require('./harness');
const { waitDialog, confirmDialog } = require('./dialogs');
const { logIn, openShift } = require('./steps');

const USER = { id: 21, name: 'سامي' };
const ITEM = { id: 31, name: 'قمح بلدي', has_factor: false, unit_price: 12.5 };
const HASSAN = { id: 601, code: '8601', name: 'حسن الدمياطي', phone: '01011112222', balance: 1000 };
const OTHER = { id: 602, code: '8602', name: 'كريم البنا', phone: '', balance: 0 };
const CASH_BOX = { id: 2, name: 'صندوق الاستلام' };
const STORE = { id: 3, name: 'مخزن الحبوب' };
const NEW = { name: 'مورد الطريق الجديد', phone: '01234567890', address: 'كفر الشيخ' };

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// ---- reading and driving the page -------------------------------------------------------------



const syncIdle = (term, timeoutMs = 15000) =>
  term.waitFor(
    () => !VoskReceiveApp.state.syncRunning && VoskReceiveApi.loadOutbox().length === 0 && VoskReceiveApi.loadShiftOutbox().length === 0,
    timeoutMs,
  );

async function pressPad(term, digits) {
  for (const k of digits) await term.click(`#numpad button[data-k="${k}"]`);
}

async function chooseItem(term) {
  const idx = await term.exec('return VoskReceiveApp.state.items.findIndex((i) => i.name === arguments[0])', ITEM.name);
  assert.ok(idx >= 0, `no item button for ${ITEM.name}`);
  await term.click(`#itemButtons button[data-idx="${idx}"]`);
}

/* Weight (and cash) for the selected supplier; saves and confirms; gives the history row. */
async function receive(term, weight, cash = 0) {
  await chooseItem(term);
  await pressPad(term, weight);
  if (cash) {
    await term.clear('#cashInput');
    await term.type('#cashInput', String(cash));
  }
  await term.click('#btnSave');
  await waitDialog(term, 'تم الحفظ');
  await confirmDialog(term);
  await term.waitFor(() => !VoskReceiveApp.state.isSaving && document.getElementById('display-weight').textContent === '0', 5000);
  return term.exec('return VoskReceiveHistory.load()[0]');
}

async function openSuppliersPage(term) {
  await term.click('#suppliersBtn');
  await term.waitFor(() => document.getElementById('suppliersPage').classList.contains('open') &&
    document.activeElement === document.getElementById('spSearch'), 5000);
}

async function searchPage(term, q) {
  await term.clear('#spSearch');
  await term.type('#spSearch', q);
  return term.exec(`return [...document.querySelectorAll('#spList tr[data-idx]')].map((tr) => [...tr.cells].map((c) => c.innerText.trim()))`);
}

/* Opens the statement of the list's first row and waits for it to be drawn. */
async function statementOfFirst(term) {
  await term.click('#spList tr[data-idx="0"] td:nth-child(3)');
  return statementShown(term);
}

/* The statement pane once its statement is drawn. */
async function statementShown(term) {
  await term.waitFor(() => {
    const b = document.getElementById('spLoadBtn');
    return b && !b.disabled && document.getElementById('spNote').textContent !== '';
  }, 10000);
  return term.exec(`return {
    head: document.querySelector('#spStatement .sp-head .muted').innerText,
    note: document.getElementById('spNote').textContent,
    rows: [...document.querySelectorAll('#spRows tr')].map((tr) => ({
      pending: tr.classList.contains('is-pending'), cells: [...tr.cells].map((c) => c.innerText.trim()) })),
    totals: [...document.querySelectorAll('#spTotals b')].map((b) => b.textContent) };`);
}

/* Rests the driver's pointer on the element, dx and dy from its centre. */
async function pointAt(term, selector, dx = 0, dy = 0) {
  const at = await term.exec(`const b = document.querySelector(arguments[0]).getBoundingClientRect();
    return [b.left + b.width / 2 + arguments[1], b.top + b.height / 2 + arguments[2]].map(Math.round);`, selector, dx, dy);
  await term.call('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
    actions: [{ type: 'pointerMove', duration: 0, origin: 'viewport', x: at[0], y: at[1] }] }] });
}

/* The row's colours as drawn, and whether the pointer is on it. */
const rowLook = (term, idx) => term.exec(`const tr = document.querySelector('#spList tr[data-idx="' + arguments[0] + '"]');
  const s = getComputedStyle(tr);
  return { hover: tr.matches(':hover'), active: tr.classList.contains('is-active'), background: s.backgroundColor, color: s.color };`, idx);

async function suggestions(term, q) {
  await term.clear('#supplierSearch');
  await term.type('#supplierSearch', q);
  await term.waitFor(() => document.querySelector('#supplierSuggest.open button'), 5000);
  return term.exec(`return [...document.querySelectorAll('#supplierSuggest button')].map((b) => [b.getAttribute('data-id'), b.textContent]);`);
}

// -------------------------------------------------------------------------------------------------

describe('suppliers created offline, and statements', { timeout: 240000 }, () => {
  let srv;
  let term;
  const got = {};

  const up = async (carried) => {
    srv = srv ? await srv.bringBack() : await startServer({ port: 0, suppliers: 0, items: 0 });
    if (carried) Object.assign(srv.tenant, carried);
    else srv.fixture({ user: USER, items: [ITEM], suppliers: [HASSAN, OTHER], cash_boxes: [CASH_BOX], stores: [STORE] });
  };
  const down = async () => {
    const data = { ...srv.tenant };
    await srv.takeDown();
    return data;
  };
  const need = (...keys) => {
    for (const k of keys) assert.ok(got[k] !== undefined, `an earlier step did not leave ${k}`);
  };

  before(() => up());
  after(async () => {
    if (term) await term.dispose();
    if (srv) await srv.close();
  });

  test('log in and open a shift', async () => {
    term = await startTerminal({});
    await logIn(term, srv.url);
    await openShift(term, { store: STORE.id, box: CASH_BOX.id, opening: 5000 });
    await syncIdle(term);
    got.shift = await term.localStorage('vosk-receive-shift-v1');
    assert.ok(got.shift);
  });

  test('with the server down, a supplier is created on the suppliers page and received from at once', async () => {
    need('shift');
    got.carried = await down();
    await openSuppliersPage(term);
    await term.click('#spNewBtn');
    await waitDialog(term, 'مورد جديد');
    await term.type('#nsName', NEW.name);
    await term.type('#nsPhone', NEW.phone);
    await term.type('#nsAddress', NEW.address);
    await term.click('.swal2-confirm');
    const ok = await waitDialog(term, 'تم الحفظ على الجهاز');
    await confirmDialog(term);
    const page = await term.exec(`return {
      stored: VoskReceiveApi.loadNewSuppliers(),
      last: [...document.querySelectorAll('#spList tr[data-idx]')].pop().innerText,
      note: document.getElementById('spNote').textContent };`);
    await term.click('#spPickBtn');
    await term.waitFor(() => !document.getElementById('suppliersPage').classList.contains('open'), 5000);
    const card = await term.exec(`return [document.getElementById('supName').textContent, document.getElementById('supMeta').innerText]`);
    const row = await receive(term, '40');
    const outbox = await term.exec('return VoskReceiveApi.loadOutbox()');
    const offered = await suggestions(term, 'الطريق');

    assert.equal(ok.text, 'المورد هيترفع للسيرفر مع المزامنة الجاية ويقدر يستلم منه من دلوقتي');
    assert.equal(page.stored.length, 1);
    const ns = page.stored[0];
    got.cid = ns.client_request_id;
    assert.match(ns.client_request_id, UUID);
    assert.deepEqual({ ...ns, client_request_id: '', created_at: '' },
      { client_request_id: '', base: srv.url, name: NEW.name, phone: NEW.phone, address: NEW.address, created_at: '' });
    assert.match(page.last, /مورد الطريق الجديد[\s\S]*جديد — لم يُرفع/);
    assert.equal(page.note, 'مورد جديد لم يُرفع بعد — عمليات هذا الجهاز فقط');
    assert.equal(card[0], NEW.name);
    assert.match(card[1], /جديد — لم يُرفع/);
    assert.equal(row.supplier_id, `local:${got.cid}`);
    assert.equal(row.supplier_code, 'جديد');
    assert.equal(row.amount, 500);
    assert.deepEqual(outbox.map((r) => [r.supplier_id, r.supplier_client_id, r.receipt_no]), [[null, got.cid, row.receipt_no]]);
    assert.deepEqual(offered, [[`local:${got.cid}`, `(جديد) — ${NEW.name}`]]);
    got.receipt = row;
  });

  test('under the pointer, the highlighted row stays primary with white text, and a new supplier\'s row stays yellow', async () => {
    need('cid');
    await openSuppliersPage(term);
    const listed = await term.exec(`return [...document.querySelectorAll('#spList tr[data-idx]')].map((tr) => tr.cells[2].innerText.trim())`);
    assert.deepEqual(listed, [HASSAN.name, OTHER.name, `${NEW.name} جديد — لم يُرفع`]);
    const ACTIVE = { background: 'rgb(25, 118, 210)', color: 'rgb(255, 255, 255)' };
    const PENDING = { background: 'rgb(254, 243, 199)', color: 'rgb(62, 39, 35)' };
    const PLAIN_HOVER = { background: 'rgba(25, 118, 210, 0.12)', color: 'rgb(62, 39, 35)' };

    // the click leaves the pointer on the row it highlighted; it may rest anywhere on it
    await term.click('#spList tr[data-idx="0"] td:nth-child(3)');
    const width = await term.exec(`return document.querySelector('#spList tr[data-idx="0"]').getBoundingClientRect().width`);
    const seen = [await rowLook(term, 0)];
    for (const dx of [-width / 2 + 3, -width / 4, width / 4, width / 2 - 3]) {
      await pointAt(term, '#spList tr[data-idx="0"]', dx, 0);
      seen.push(await rowLook(term, 0));
    }
    await pointAt(term, '#spList tr[data-idx="0"] td:nth-child(5)', 0, 0);
    seen.push(await rowLook(term, 0));
    for (const look of seen) assert.deepEqual(look, { hover: true, active: true, ...ACTIVE });

    // the new supplier's row, and the highlighted one with the pointer gone from it
    await pointAt(term, '#spList tr[data-idx="2"]');
    assert.deepEqual([await rowLook(term, 2), await rowLook(term, 0)],
      [{ hover: true, active: false, ...PENDING }, { hover: false, active: true, ...ACTIVE }]);
    // a plain row takes the hover tint
    await pointAt(term, '#spList tr[data-idx="1"]');
    assert.deepEqual(await rowLook(term, 1), { hover: true, active: false, ...PLAIN_HOVER });
    await term.click('#spBackBtn');
  });

  test('after a restart and a synchronisation the server has the supplier and the receipt under its id', async () => {
    need('cid', 'receipt', 'carried');
    assert.equal(await term.close(), 0);
    term = await startTerminal({ profile: term.profile });
    await term.waitFor(() => document.getElementById('appShell').classList.contains('ready'), 10000);
    // still down: the kept catalog and the stored supplier are back
    await term.waitFor(() => !VoskReceiveApp.state.syncRunning, 20000);
    const kept = await term.exec('return VoskReceiveApp.state.suppliers.map((s) => String(s.id))');
    if (await term.exec('return VoskReceiveApp.isDialogOpen()')) await confirmDialog(term);

    // the suppliers page is left on the new supplier's statement, the device's record
    await openSuppliersPage(term);
    await searchPage(term, 'الطريق');
    const before = await statementOfFirst(term);
    await term.click('#spBackBtn');

    // the clerk has the new supplier selected when the synchronisation maps it
    const picked = await suggestions(term, 'الطريق');
    await term.click('#supplierSuggest button[data-id]');

    await up(got.carried);
    await term.click('#syncBtn');
    await waitDialog(term, 'تمت المزامنة', 20000);
    await confirmDialog(term);
    await syncIdle(term);

    const snap = srv.snapshot();
    const created = snap.new_suppliers.find((s) => s.client_request_id === got.cid);
    const device = await term.exec(`return {
      history: VoskReceiveHistory.load().map((r) => [r.receipt_no, String(r.supplier_id), r.supplier_code]),
      stored: VoskReceiveApi.loadNewSuppliers().length,
      list: VoskReceiveApp.state.suppliers.filter((s) => String(s.id).indexOf('local:') === 0).length,
      selected: VoskReceiveApp.state.currentSupplier && [String(VoskReceiveApp.state.currentSupplier.id), VoskReceiveApp.state.currentSupplier.code] };`);
    const offered = await suggestions(term, 'الطريق');
    await openSuppliersPage(term);
    // opened again, the pane left on the device's record shows the server's supplier
    const pane = await statementShown(term);
    const listed = await searchPage(term, 'الطريق');
    const stmt = await statementOfFirst(term);

    assert.deepEqual(kept, [String(HASSAN.id), String(OTHER.id), `local:${got.cid}`]);
    assert.equal(before.note, 'مورد جديد لم يُرفع بعد — عمليات هذا الجهاز فقط');
    assert.match(before.head, /^#جديد/);
    assert.deepEqual(picked, [[`local:${got.cid}`, `(جديد) — ${NEW.name}`]]);
    assert.ok(created, 'the server created the supplier');
    assert.deepEqual([created.name, created.phone, created.address], [NEW.name, NEW.phone, NEW.address]);
    const intake = snap.intakes.find((r) => r.client_request_id === got.receipt.client_request_id);
    assert.ok(intake, 'the server has the receipt');
    assert.equal(intake.supplier_id, created.id);
    assert.equal(snap.suppliers.find((s) => s.id === created.id).balance, 500);

    assert.deepEqual(device.history, [[got.receipt.receipt_no, String(created.id), String(created.code)]]);
    assert.deepEqual([device.stored, device.list], [0, 0]);
    assert.deepEqual(device.selected, [String(created.id), String(created.code)]);
    assert.deepEqual(offered, [[String(created.id), `#${created.code} — ${NEW.name}`]]);
    assert.equal(listed.length, 1);
    assert.deepEqual(listed[0].slice(1), [String(created.code), NEW.name, NEW.phone, '500.00']);
    assert.deepEqual(pane, { ...stmt, head: `#${created.code} · ${NEW.phone} · المستحق له: 500.00` });
    assert.equal(stmt.note, 'من قيود الحسابات (كل استلام مرفوع = فاتورة مشتريات)');
    assert.deepEqual(stmt.rows.slice(1).map((r) => [r.pending, r.cells[2], r.cells[3], r.cells[5], r.cells[6]]),
      [[false, `فاتورة مشتريات\n${ITEM.name} · 40 كجم`, got.receipt.receipt_no, '500.00', '500.00']]);
    assert.equal(stmt.totals[3], '500.00');
    await term.click('#spBackBtn');
  });

  test('a statement shows the server rows, then this device\'s receipts not yet uploaded, with the closing balance', async () => {
    need('shift');
    // one receipt reaches the server, two more stay on the device
    await term.clear('#supplierSearch');
    await term.type('#supplierSearch', HASSAN.code + KEYS.ENTER);
    const up1 = await receive(term, '8'); // 100.00
    await term.click('#syncBtn');
    await waitDialog(term, 'تمت المزامنة', 20000);
    await confirmDialog(term);
    await syncIdle(term);
    const d1 = await receive(term, '2'); // 25.00
    const d2 = await receive(term, '4', 30); // 50.00, 30 paid out
    await openSuppliersPage(term);
    await searchPage(term, HASSAN.code);
    const stmt = await statementOfFirst(term);
    const today = await term.exec('return VoskReceiveFormat.localDay(new Date())');
    const before = await term.exec('return VoskReceiveApp.MONEY(arguments[0])', HASSAN.balance);

    assert.equal(stmt.note, 'من قيود الحسابات (كل استلام مرفوع = فاتورة مشتريات) + عمليات الجهاز غير المرفوعة (مظللة)');
    assert.deepEqual(stmt.rows, [
      { pending: false, cells: ['', stmt.rows[0].cells[1], 'رصيد أول المدة', before] },
      { pending: false, cells: ['1', today, `فاتورة مشتريات\n${ITEM.name} · 8 كجم`, up1.receipt_no, '—', '100.00', '1,100.00'] },
      { pending: true, cells: ['2', today, `استلام (على الجهاز)\n${ITEM.name} · 2 كجم`, d1.receipt_no, '—', '25.00', '1,125.00'] },
      { pending: true, cells: ['3', today, `استلام (على الجهاز)\n${ITEM.name} · 4 كجم`, d2.receipt_no, '—', '50.00', '1,175.00'] },
      { pending: true, cells: ['4', today, 'صرف نقدي (على الجهاز)', d2.receipt_no, '30.00', '—', '1,145.00'] },
    ]);
    assert.deepEqual(stmt.totals, [before, '30.00', '175.00', '1,145.00']);
    await term.click('#spBackBtn');
    assert.equal(await term.close(), 0);
    term = null;
  });
});
