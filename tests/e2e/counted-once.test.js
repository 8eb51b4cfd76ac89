'use strict';
// The books on the real terminal against the tenant server: an upload whose answer is lost, a
// logout that leaves receipts behind for the next user, and a logout while the upload is held.
// Supplier 7502 starts at −80.25 and receives 3 kg at 17.50 (52.50): −27.75 wherever its balance
// is shown, printed or listed, never 24.75.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { startServer } = require('../../tools/tenant-server/server.js');
const { DEMO_PASSWORD } = require('../../tools/tenant-server/seed.js');
const { startTerminal, KEYS } = require('./harness');
const { waitDialog, confirmDialog, pressButton, dialogNow } = require('./dialogs');
const { logIn, openShift, chooseSupplier, enterDelivery, openSuppliersPage, submitNewSupplier } = require('./steps');

const USER = { id: 12, name: 'منى عبد الحميد', email: 'mona@mervolant.test' };
const OTHER = { id: 77, name: 'كريم سالم', email: 'karim@mervolant.test' };
const ITEM = { id: 11, name: 'ذرة صفراء', has_factor: false, unit_price: 17.5 };
const SUPPLIER = { id: 502, code: '7502', name: 'حسن عبد الفتاح الزيات', phone: '', balance: -80.25 };
const CASH_BOX = { id: 2, name: 'صندوق الاستلام' };
const STORE = { id: 3, name: 'مخزن الحبوب' };
const NEW_NAME = 'مورد الطريق الصحراوي';

function tenant(srv, user = USER) {
  srv.fixture({ user, items: [ITEM], suppliers: [SUPPLIER], cash_boxes: [CASH_BOX], stores: [STORE], factor_price: 3.15 });
}

/* Saves the delivery on the screen and confirms; gives the receipt number. */
async function save(term) {
  const no = (await term.text('#receiptNo')).replace(/^#/, '');
  await term.click('#btnSave');
  await waitDialog(term, 'تم الحفظ');
  await confirmDialog(term);
  await term.waitFor(() => !VoskReceiveApp.state.isSaving && document.getElementById('display-weight').textContent === '0', 5000);
  return no;
}

/* The first item priced by the kilogram and a weight, for the supplier selected. */
async function enterWeight(term, weight) {
  const idx = await term.exec('return VoskReceiveApp.state.items.findIndex((i) => !i.hasFactor && i.unitPrice > 0)');
  await term.click(`#itemButtons button[data-idx="${idx}"]`);
  for (const k of String(weight)) await term.click(`#numpad button[data-k="${k}"]`);
}

/* The picker's entries for a search, as the clerk reads them. */
async function suggestions(term, query) {
  await term.click('#supplierSearch');
  await term.clear('#supplierSearch');
  await term.type('#supplierSearch', query);
  await term.waitFor(() => document.querySelector('#supplierSuggest.open'), 5000);
  const got = await term.exec(`return [...document.querySelectorAll('#supplierSuggest button[data-id]')].map((b) => b.textContent)`);
  await term.type('#supplierSearch', KEYS.ESCAPE);
  await term.clear('#supplierSearch');
  return got;
}

/* The supplier's card balance, once it is selected. */
async function cardBalance(term, id, code) {
  await chooseSupplier(term, code, id, { clear: true });
  return term.text('#supMeta .sup-bal b');
}

/* The statement rows of a supplier that name a receipt number, from the suppliers page. */
async function statementRows(term, code, receiptNo) {
  await openSuppliersPage(term);
  await term.type('#spSearch', code + KEYS.ENTER);
  await term.waitFor(() => {
    const rows = document.getElementById('spRows');
    return rows && !rows.querySelector('.sp-empty') && rows.querySelectorAll('tr').length > 0;
  }, 15000);
  const rows = await term.exec(`return [...document.querySelectorAll('#spRows tr')].map((tr) => tr.innerText.trim())
    .filter((t) => t.includes(arguments[0]))`, receiptNo);
  await term.type('#spSearch', KEYS.ESCAPE);
  await term.waitFor(() => !document.getElementById('suppliersPage').classList.contains('open'), 5000);
  return rows;
}

/* Presses the sync button and waits for its dialog; gives its title and text, and closes it. */
async function syncNow(term) {
  await term.waitFor(() => !VoskReceiveApp.state.syncRunning && !document.querySelector('.swal2-container'), 20000);
  await term.click('#syncBtn');
  await term.waitFor(() => !VoskReceiveApp.state.syncRunning, 90000);
  const d = await term.waitFor(`(${dialogNow})()`, 10000);
  await confirmDialog(term);
  return d;
}

describe('an upload whose answer is lost counts each receipt once', { timeout: 300000 }, () => {
  // [answers lost in a row, what the sync button's dialog says]
  const cases = [
    [1, 'تمت المزامنة'],
    [2, 'فشل المزامنة'],
  ];
  for (const [lost, title] of cases) {
    test(`${lost} answer(s) lost: the card, the statement, the printed previous balance and the picker`, async (t) => {
      const srv = await startServer({ port: 0, suppliers: 0, items: 0 });
      t.after(() => srv.close());
      tenant(srv);
      const term = await startTerminal({ t });
      await logIn(term, srv.url, { email: USER.email, password: DEMO_PASSWORD });
      await openShift(term, { store: STORE.id, box: CASH_BOX.id, opening: 0 });
      // a receipt for the supplier, and one for a supplier made on the device
      await enterDelivery(term, SUPPLIER.id, '3', SUPPLIER.code);
      const no = await save(term); // 52.50
      await openSuppliersPage(term);
      await submitNewSupplier(term, { name: NEW_NAME });
      await waitDialog(term, 'تم الحفظ على الجهاز');
      await confirmDialog(term);
      await term.click('#spPickBtn');
      await term.waitFor(() => !document.getElementById('suppliersPage').classList.contains('open'), 5000);
      await enterWeight(term, '2');
      await save(term); // 35.00

      srv.fault({ path: '/sync/push', kind: 'commit_then_drop', times: lost });
      const report = await syncNow(term);
      const seen = {
        report: report.title,
        onServer: srv.snapshot().intakes.length,
        card: await cardBalance(term, SUPPLIER.id, SUPPLIER.code),
        statement: (await statementRows(term, SUPPLIER.code, no)).length,
        listed: (await suggestions(term, NEW_NAME)).length,
      };
      // the next receipt's previous balance, as printed, with the server out of reach
      await srv.takeDown();
      await enterDelivery(term, SUPPLIER.id, '1', SUPPLIER.code);
      await save(term);
      const receipt = JSON.parse(await term.localStorage('vosk-receive-last-receipt-v1'));
      seen.printedPrevious = receipt.prev_balance;
      seen.cardOffline = await term.text('#prevBal');
      assert.deepEqual(seen, { report: title, onServer: 2, card: '-27.75', statement: 1, listed: 1, printedPrevious: -27.75, cardOffline: '-10.25' });
      await term.close();
    });
  }
});

describe('logout and the user who saved', { timeout: 300000 }, () => {
  let srv;
  before(async () => {
    srv = await startServer({ port: 0, suppliers: 0, items: 0 });
  });
  after(async () => {
    if (srv) await srv.close();
  });

  test('receipts left at logout wait for the user who saved them; the next user is told, and uploads only their own', async (t) => {
    srv.reset({ suppliers: 0, items: 0 });
    tenant(srv, USER);
    const term = await startTerminal({ t });
    await logIn(term, srv.url, { email: USER.email, password: DEMO_PASSWORD });
    await openShift(term, { store: STORE.id, box: CASH_BOX.id, opening: 0 });
    const mine = [];
    for (const w of ['3', '1']) {
      await enterDelivery(term, SUPPLIER.id, w, SUPPLIER.code);
      mine.push(await save(term));
    }
    // logout without synchronising
    await term.click('#settingsBtn');
    await term.click('#settingsLogoutBtn');
    await waitDialog(term, 'تسجيل الخروج');
    await pressButton(term, '.swal2-cancel');
    await term.waitFor(() => document.getElementById('gateLogin').classList.contains('open'), 10000);

    // user 77 of the same company logs in (the server knows one user at a time)
    srv.fixture({ user: { ...OTHER } });
    await term.clear('#loginEmail');
    await term.type('#loginEmail', OTHER.email);
    await term.type('#loginPass', DEMO_PASSWORD + KEYS.ENTER);
    const told = await waitDialog(term, 'إيصالات مستخدم آخر بانتظار دخوله', 30000);
    assert.match(told.text, /2 إيصال/);
    await confirmDialog(term);
    await openShift(term, { store: STORE.id, box: CASH_BOX.id, opening: 0 });
    await enterDelivery(term, SUPPLIER.id, '2', SUPPLIER.code);
    const theirs = await save(term);
    await syncNow(term);
    const byUser = () => srv.snapshot().intakes.map((r) => [r.receipt_no, r.user_id]);
    assert.deepEqual(byUser(), [[theirs, OTHER.id]]);
    // the settings page counts them apart; logout asks about nothing of them
    await term.click('#settingsBtn');
    assert.match(await term.text('#pendingInfo'), /إيصالات مستخدم آخر بانتظار دخوله: 2/);
    await term.click('#settingsLogoutBtn');
    const q = await waitDialog(term, 'تسجيل الخروج');
    assert.equal(q.confirm, 'تسجيل الخروج');
    await pressButton(term, '.swal2-confirm');
    await term.waitFor(() => document.getElementById('gateLogin').classList.contains('open'), 10000);

    // user 12 again: their two go up as theirs
    srv.fixture({ user: { ...USER } });
    await term.clear('#loginEmail');
    await term.type('#loginEmail', USER.email);
    await term.type('#loginPass', DEMO_PASSWORD + KEYS.ENTER);
    await term.waitFor(() => document.getElementById('appShell').classList.contains('ready') && !VoskReceiveApp.state.loginBusy &&
      !VoskReceiveApp.state.syncRunning, 30000);
    assert.deepEqual(byUser().sort(), [[theirs, OTHER.id], ...mine.map((n) => [n, USER.id])].sort());
    await term.close();
  });

  /* A logs out with "اخرج بدون مزامنة" from the settings page and waits for the login gate. */
  async function logOutWithoutSync(term) {
    await term.click('#settingsBtn');
    await term.click('#settingsLogoutBtn');
    await waitDialog(term, 'تسجيل الخروج');
    await pressButton(term, '.swal2-cancel');
    await term.waitFor(() => document.getElementById('gateLogin').classList.contains('open'), 10000);
  }

  /* Logs in on the login gate as `user` (the server is made to know that user first). */
  async function logInAs(term, user) {
    srv.fixture({ user: { ...user } });
    await term.clear('#loginEmail');
    await term.type('#loginEmail', user.email);
    await term.type('#loginPass', DEMO_PASSWORD + KEYS.ENTER);
    await term.waitFor(() => document.getElementById('appShell').classList.contains('ready'), 30000);
  }

  const settled = (term) => term.waitFor(() => !VoskReceiveApp.state.loginBusy && !VoskReceiveApp.state.syncRunning, 60000);
  const byUser = () => srv.snapshot().intakes.map((r) => r.user_id);

  test('a logout without synchronising stops its upload: the next user\'s login never finishes it, and all 120 go up as the saver\'s', async (t) => {
    srv.reset({ suppliers: 0, items: 0 });
    tenant(srv, USER);
    const term = await startTerminal({ t });
    await logIn(term, srv.url, { email: USER.email, password: DEMO_PASSWORD });
    await openShift(term, { store: STORE.id, box: CASH_BOX.id, opening: 0 });
    await enterDelivery(term, SUPPLIER.id, '1', SUPPLIER.code);
    await save(term);
    // 119 more receipts of the same clerk queued beside it
    await term.exec(`const api = VoskReceiveApi; const [row] = api.loadOutbox();
      const more = []; for (let i = 2; i <= 120; i++) more.push({ ...row, client_request_id: row.client_request_id + '-' + i, receipt_no: row.receipt_no + '-' + i });
      api.saveOutbox(api.loadOutbox().concat(more)); return true;`);
    assert.equal(await term.exec('return VoskReceiveApi.loadOutbox().length'), 120);

    // the server takes the first 50 and holds its answer: the upload is under way
    srv.fault({ path: '/sync/push', kind: 'hold' });
    await term.click('#syncBtn');
    await term.waitFor(() => !!VoskReceiveApp.state.syncRunning, 5000);
    const deadline = Date.now() + 20000;
    while (srv.snapshot().held < 1 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    assert.equal(srv.snapshot().held, 1);
    await logOutWithoutSync(term);
    // the upload stopped with the logout, and says nothing over the gate
    assert.equal(await term.exec('return !!VoskReceiveApp.state.syncRunning'), false);
    assert.equal(await term.exec(`return (${dialogNow})()`), null);

    await logInAs(term, OTHER);
    srv.release();
    await settled(term);
    const told = await waitDialog(term, 'إيصالات مستخدم آخر بانتظار دخوله', 30000);
    assert.match(told.text, /120 إيصال/);
    await confirmDialog(term);
    assert.deepEqual([...new Set(byUser())], [USER.id], 'nothing under the second login');
    assert.equal(byUser().length, 50);

    await term.click('#settingsBtn');
    await term.click('#settingsLogoutBtn');
    await waitDialog(term, 'تسجيل الخروج');
    await pressButton(term, '.swal2-confirm');
    await term.waitFor(() => document.getElementById('gateLogin').classList.contains('open'), 10000);
    await logInAs(term, USER);
    await settled(term);
    await term.waitFor(() => VoskReceiveApi.loadOutbox().length === 0, 30000);
    assert.deepEqual({ count: byUser().length, users: [...new Set(byUser())] }, { count: 120, users: [USER.id] });
    await term.close();
  });

  test('receipts of a user who never returns go up under this login from the settings page, after a confirmation that names whose they are', async (t) => {
    srv.reset({ suppliers: 0, items: 0 });
    tenant(srv, USER);
    const term = await startTerminal({ t });
    await logIn(term, srv.url, { email: USER.email, password: DEMO_PASSWORD });
    await openShift(term, { store: STORE.id, box: CASH_BOX.id, opening: 0 });
    const theirs = [];
    for (const w of ['3', '1']) {
      await enterDelivery(term, SUPPLIER.id, w, SUPPLIER.code);
      theirs.push(await save(term));
    }
    await logOutWithoutSync(term);
    await logInAs(term, OTHER);
    await settled(term);
    await waitDialog(term, 'إيصالات مستخدم آخر بانتظار دخوله', 30000);
    await confirmDialog(term);

    await term.click('#settingsBtn');
    assert.match(await term.text('#pendingInfo'), /إيصالات مستخدم آخر بانتظار دخوله: 2/);
    const ask = async () => {
      await term.click('#heldUploadBtn');
      return waitDialog(term, 'رفع إيصالات مستخدم آخر باسمك');
    };
    const q = await ask();
    assert.ok(q.text.includes(USER.name) && q.text.includes(OTHER.name), q.text);
    assert.equal(q.confirm, 'ارفعها باسمي');
    // cancelled: nothing goes up, and they still wait
    await pressButton(term, '.swal2-cancel');
    await term.exec('return new Promise((r) => setTimeout(r, 1000))');
    assert.deepEqual(srv.snapshot().intakes, []);
    assert.match(await term.text('#pendingInfo'), /بانتظار دخوله: 2/);

    await ask();
    await pressButton(term, '.swal2-confirm');
    await term.waitFor(() => !VoskReceiveApp.state.syncRunning && VoskReceiveApi.loadOutbox().length === 0, 30000);
    const d = await term.waitFor(`(${dialogNow})()`, 10000);
    assert.equal(d.title, 'تمت المزامنة');
    await confirmDialog(term);
    assert.deepEqual(srv.snapshot().intakes.map((r) => [r.receipt_no, r.user_id]).sort(), theirs.map((n) => [n, OTHER.id]).sort());
    assert.doesNotMatch(await term.text('#pendingInfo'), /بانتظار دخوله/);
    assert.equal(await term.displayed('#heldUploadBtn'), false);
    await term.close();
  });

  test('"زامن ثم اخرج" while the upload is held: the wait shows, a second logout cannot start, and the outcome is the one said', async (t) => {
    srv.reset({ suppliers: 0, items: 0 });
    tenant(srv, USER);
    const term = await startTerminal({ t });
    await logIn(term, srv.url, { email: USER.email, password: DEMO_PASSWORD });
    await openShift(term, { store: STORE.id, box: CASH_BOX.id, opening: 0 });
    await enterDelivery(term, SUPPLIER.id, '3', SUPPLIER.code);
    const no = await save(term);
    srv.fault({ path: '/sync/push', kind: 'hold' });
    await term.click('#settingsBtn');
    await term.click('#settingsLogoutBtn');
    await waitDialog(term, 'تسجيل الخروج');
    await pressButton(term, '.swal2-confirm');
    await waitDialog(term, 'جارٍ المزامنة قبل الخروج');
    await term.waitFor(() => VoskReceiveApp.state.syncRunning && document.getElementById('settingsLogoutBtn').disabled, 10000);
    // the logout button cannot be reached under the wait, and does nothing if pressed
    await assert.rejects(term.click('#settingsLogoutBtn'));
    assert.equal(await term.exec('return VoskReceiveApp.askLogout()'), 'busy');
    await term.waitFor(() => document.querySelector('.swal2-title') && document.querySelector('.swal2-title').textContent === 'جارٍ المزامنة قبل الخروج', 3000);
    // the held answer arrives: everything went up, so the logout happens, and nothing says it did not
    assert.equal(srv.release(), 1);
    await term.waitFor(() => document.getElementById('gateLogin').classList.contains('open'), 20000);
    await term.exec('return new Promise((r) => setTimeout(r, 1500))');
    const shown = await term.exec(`return (${dialogNow})()`);
    assert.ok(!shown || shown.title !== 'لم يتم الخروج', `on the login gate: ${JSON.stringify(shown)}`);
    assert.deepEqual(srv.snapshot().intakes.map((r) => r.receipt_no), [no]);
    await term.close();
  });
});
