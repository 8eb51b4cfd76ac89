'use strict';
// Two companies on one terminal, on two tenant servers with the same supplier ids: what was saved
// under company A while its server was unreachable (a receipt, its shift, a new supplier) never
// reaches company B after the clerk changes the address to B and logs in there; the address change
// says that A's rows wait on the device, and the settings page lists them under A's address. When
// A's address is set again, all of it goes up to A, once, and nothing was deleted on the way.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { startServer } = require('../../tools/tenant-server/server.js');
const { DEMO_EMAIL, DEMO_PASSWORD } = require('../../tools/tenant-server/seed.js');
const { startTerminal, KEYS } = require('./harness');
const { waitDialog, pressConfirm, confirmDialog } = require('./dialogs');
const { logIn, openShift, enterDelivery, openSuppliersPage, submitNewSupplier } = require('./steps');

const NEW = { name: 'مورد شركة أ الجديد', phone: '01099998888' };

/* The settings page's pending block, line by line. Runs in the page. */
function pendingLines() {
  return [...document.getElementById('pendingInfo').children].map((d) => d.textContent);
}

describe('rows queued under one company address go up only to that address', { timeout: 300000 }, () => {
  let a;
  let b;
  let term;
  const made = {};

  const pushes = (srv) =>
    srv.requests().filter((r) => !r.preflight && r.path === '/api/receive-app/sync/push').map((r) => JSON.parse(r.body));
  const queuesEmpty = () =>
    term.waitFor(() => !VoskReceiveApp.state.syncRunning && VoskReceiveApi.loadOutbox().length === 0 &&
      VoskReceiveApi.loadNewSuppliers().length === 0 && VoskReceiveApi.loadShiftOutbox().length === 0, 20000);

  /* ⚙ › "تغيير رابط الشركة", the new address typed; gives the dialog the change shows, or null. */
  const changeAddress = async (url) => {
    await term.click('#settingsBtn');
    await term.waitFor(() => document.getElementById('settingsPage').classList.contains('open'), 5000);
    await term.click('#settingsChangeDomain');
    await waitDialog(term, 'تغيير رابط الشركة');
    await pressConfirm(term);
    await term.waitFor(() => document.getElementById('gateDomain').classList.contains('open'), 5000);
    await term.clear('#domainInput');
    await term.type('#domainInput', url);
    await term.click('#domainSaveBtn');
    // the login gate, without the password typed for the other company
    await term.waitFor(() => document.getElementById('gateLogin').classList.contains('open') &&
      document.getElementById('loginPass').value === '', 5000);
    const told = await term.waitFor(() => (window.Swal.isVisible() ? window.Swal.getTitle().textContent : 'none'), 3000);
    if (told === 'none') return null;
    const d = await waitDialog(term, told);
    await confirmDialog(term);
    // the cursor is in the login's first field once the dialog is gone
    await term.waitFor(() => document.activeElement === document.getElementById('loginEmail'), 5000);
    return d;
  };
  const logInHere = async () => {
    await term.clear('#loginEmail');
    await term.type('#loginEmail', DEMO_EMAIL);
    await term.type('#loginPass', DEMO_PASSWORD + KEYS.ENTER);
    await term.waitFor(() => document.getElementById('appShell').classList.contains('ready') &&
      !VoskReceiveApp.state.loginBusy && !VoskReceiveApp.state.syncRunning, 20000);
  };

  before(async () => {
    a = await startServer({ port: 0, suppliers: 10, items: 4 });
    b = await startServer({ port: 0, suppliers: 10, items: 4 });
    term = await startTerminal({});
  });
  after(async () => {
    if (term) await term.dispose();
    if (a) await a.close();
    if (b) await b.close();
  });

  test('under A with its server unreachable: a shift, a receipt and a new supplier wait on the device', async () => {
    await logIn(term, a.url);
    a.fault({ path: '/sync/push', kind: 'status500', times: 1000 });
    // the opening's synchronisation could not upload, and says so: its report may take the screen
    // as soon as the opening dialog has left it
    made.shift = await openShift(term, { opening: 500, confirm: pressConfirm });
    assert.match((await waitDialog(term, 'تمت المزامنة مع ملاحظات', 20000)).text, /الرفع فشل/);
    await confirmDialog(term);
    await enterDelivery(term, 3, 12);
    await term.click('#btnSave');
    made.receiptNo = (await waitDialog(term, 'تم الحفظ')).rows.find((r) => r[0] === 'رقم الإيصال')[1];
    await confirmDialog(term);
    await openSuppliersPage(term);
    await submitNewSupplier(term, NEW);
    await waitDialog(term, 'تم الحفظ على الجهاز');
    await confirmDialog(term);
    made.supplier = await term.exec('return VoskReceiveApi.loadNewSuppliers()[0]');
    await term.click('#spBackBtn');
    await term.waitFor(() => !VoskReceiveApp.state.syncRunning, 20000);
    const q = await term.exec('return [VoskReceiveApi.loadOutbox().length, VoskReceiveApi.loadNewSuppliers().length, VoskReceiveApi.loadShiftOutbox().length]');
    assert.deepEqual(q, [1, 1, 1]);
    assert.deepEqual(a.snapshot().intakes, []);
    made.balanceB = b.snapshot().suppliers.find((s) => s.id === 3).balance;
  });

  test('the change to B says what waits for A; B gets none of it, and the settings page lists it under A', async () => {
    const told = await changeAddress(b.url);
    assert.ok(told, 'the change tells the clerk');
    assert.equal(told.title, 'بيانات لم تُرفع لشركة أخرى');
    assert.ok(told.text.includes(`${a.url}: عمليات: 1 · موردين جدد: 1 · ورديات: 1`), told.text);
    await logInHere();
    // one more synchronisation, from the button: still nothing of A
    await term.click('#syncBtn');
    await waitDialog(term, 'تمت المزامنة', 20000);
    await confirmDialog(term);

    const onB = b.snapshot();
    assert.deepEqual([onB.intakes.length, onB.new_suppliers.length, onB.shifts.length], [0, 0, 0]);
    assert.equal(onB.suppliers.find((s) => s.id === 3).balance, made.balanceB, 'B\'s supplier of the same id is untouched');
    for (const body of pushes(b)) {
      assert.deepEqual([body.intakes, body.suppliers || [], body.shifts || []], [[], [], []], 'nothing of A in an upload to B');
    }
    const page = await term.exec(`return {
      listed: VoskReceiveApp.state.suppliers.some((s) => s.name === arguments[0]),
      shift: VoskReceiveApp.currentShift(),
      history: VoskReceiveHistory.load().map((r) => r.receipt_no) };`, NEW.name);
    assert.deepEqual(page, { listed: false, shift: null, history: [made.receiptNo] });

    await term.click('#settingsBtn');
    await term.waitFor(() => document.getElementById('settingsPage').classList.contains('open'), 5000);
    const lines = await term.exec(`return (${pendingLines})()`);
    assert.deepEqual(lines, [
      'عمليات في الطابور: 0',
      'موردين جدد لم يُرفعوا: 0',
      'عمليات مرفوضة: 0',
      `بانتظار شركة أخرى ${a.url}: عمليات: 1 · موردين جدد: 1 · ورديات: 1`,
    ]);
    await term.click('#settingsBackBtn');
  });

  test('A\'s address set again: all of A goes up to A, once; B still has none of it', async () => {
    a.clearFaults();
    a.clearRequests();
    assert.equal(await changeAddress(a.url), null, 'nothing waits for another company now');
    await logInHere();
    await queuesEmpty();

    const onA = a.snapshot();
    assert.deepEqual(onA.intakes.map((x) => [x.receipt_no, x.shift_client_id]), [[made.receiptNo, made.shift.client_request_id]]);
    assert.deepEqual(onA.new_suppliers.map((x) => x.client_request_id), [made.supplier.client_request_id]);
    assert.deepEqual(onA.shifts.map((x) => x.client_request_id), [made.shift.client_request_id]);
    const sent = pushes(a);
    assert.equal(sent.flatMap((x) => x.intakes).length, 1, 'the receipt went up once');
    assert.ok(sent.flatMap((x) => [...x.intakes, ...(x.shifts || [])]).every((r) => !('base' in r)), 'rows go up as the server knows them');
    const page = await term.exec(`return {
      listed: VoskReceiveApp.state.suppliers.filter((s) => s.name === arguments[0]).map((s) => [s.local === true, typeof s.id]),
      shift: VoskReceiveApp.currentShift() && VoskReceiveApp.currentShift().client_request_id,
      history: VoskReceiveHistory.load().map((r) => [r.receipt_no, r.synced]) };`, NEW.name);
    assert.deepEqual(page, { listed: [[false, 'number']], shift: made.shift.client_request_id, history: [[made.receiptNo, true]] });
    const onB = b.snapshot();
    assert.deepEqual([onB.intakes.length, onB.new_suppliers.length, onB.shifts.length], [0, 0, 0]);
  });
});

describe('one company address, however it is spelled', { timeout: 300000 }, () => {
  let srv;
  let term;

  before(async () => {
    srv = await startServer({ port: 0, suppliers: 10, items: 4 });
    term = await startTerminal({});
  });
  after(async () => {
    if (term) await term.dispose();
    if (srv) await srv.close();
  });

  test('odd addresses are refused at the gate, in Arabic, and nothing is kept', async () => {
    const cases = [
      ['https://', 'الرابط بلا اسم خادم'],
      ['ftp://files.example.com', 'الرابط يبدأ بـ http:// أو https:// فقط'],
      ['https://erp.example.com/?tenant=4', 'الرابط لا يقبل «?»'],
      ['https://erp.example.com/#top', 'الرابط لا يقبل «#»'],
      ['http://u:p@erp.example.com', 'الرابط لا يقبل اسم مستخدم أو كلمة مرور'],
    ];
    for (const [typed, said] of cases) {
      await term.clear('#domainInput');
      await term.type('#domainInput', typed);
      await term.click('#domainSaveBtn');
      const d = await waitDialog(term, 'رابط غير صالح');
      assert.ok(d.text.startsWith(said), `${typed}: ${d.text}`);
      await confirmDialog(term);
      assert.equal(await term.exec('return VoskReceiveApi.loadSession().baseUrl || null'), null, typed);
      assert.equal(await term.exec('return document.getElementById("gateDomain").classList.contains("open")'), true, typed);
    }
    // an address without a scheme still gets "https://"
    await term.clear('#domainInput');
    await term.type('#domainInput', 'ERP.Example.com/');
    await term.click('#domainSaveBtn');
    await term.waitFor(() => document.getElementById('gateLogin').classList.contains('open'), 5000);
    assert.equal(await term.exec('return VoskReceiveApi.loadSession().baseUrl'), 'https://erp.example.com');
    await term.exec('VoskReceiveApp.openDomainGate(); return true;');
    await term.clear('#domainInput');
  });

  test('the address set again in other capitals: what waits uploads, and the synchronisation counts it', async () => {
    const port = new URL(srv.url).port;
    await logIn(term, `http://localhost:${port}`);
    srv.fault({ path: '/sync/push', kind: 'status500', times: 1000 });
    await openShift(term, { opening: 0, confirm: pressConfirm });
    await waitDialog(term, 'تمت المزامنة مع ملاحظات', 20000);
    await confirmDialog(term);
    await enterDelivery(term, 3, 12);
    await term.click('#btnSave');
    const receiptNo = (await waitDialog(term, 'تم الحفظ')).rows.find((r) => r[0] === 'رقم الإيصال')[1];
    await confirmDialog(term);
    srv.clearFaults();

    await term.click('#settingsBtn');
    await term.waitFor(() => document.getElementById('settingsPage').classList.contains('open'), 5000);
    await term.click('#settingsChangeDomain');
    await waitDialog(term, 'تغيير رابط الشركة');
    await pressConfirm(term);
    await term.waitFor(() => document.getElementById('gateDomain').classList.contains('open'), 5000);
    await term.clear('#domainInput');
    await term.type('#domainInput', `HTTP://LOCALHOST:${port}/`);
    await term.click('#domainSaveBtn');
    await term.waitFor(() => document.getElementById('gateLogin').classList.contains('open'), 5000);
    await term.exec('return new Promise((r) => setTimeout(r, 800))');
    assert.equal(await term.exec('return window.Swal.isVisible() ? window.Swal.getTitle().textContent : null'), null,
      'no other company is named');
    await term.clear('#loginEmail');
    await term.type('#loginEmail', DEMO_EMAIL);
    await term.type('#loginPass', DEMO_PASSWORD + KEYS.ENTER);
    await term.waitFor(() => document.getElementById('appShell').classList.contains('ready') &&
      !VoskReceiveApp.state.loginBusy && !VoskReceiveApp.state.syncRunning, 20000);

    await term.click('#syncBtn');
    const report = await waitDialog(term, 'تمت المزامنة', 20000);
    await confirmDialog(term);
    assert.match(report.text, /متبقي بالطابور: 0/);
    const onServer = srv.snapshot();
    assert.deepEqual(onServer.intakes.map((x) => x.receipt_no), [receiptNo]);
    assert.equal(onServer.shifts.length, 1);
    const left = await term.exec('return [VoskReceiveApi.loadOutbox().length, VoskReceiveApi.loadShiftOutbox().length, VoskReceiveApi.waitingElsewhere().length]');
    assert.deepEqual(left, [0, 0, 0]);
  });
});
