'use strict';
// The settings page on the real program against the tenant server: the version it shows is
// the program's own; a device price typed on the prices tab (in Arabic digits) prices the
// next receipt and is still there after a restart without the server; logout with that
// receipt pending asks what to do, and "زامن ثم اخرج" uploads it and returns to the login
// gate with nothing left queued.
//
// The tests are steps of one session on one profile and one server and run in order.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { startServer } = require('../../tools/tenant-server/server.js');
const { DEMO_EMAIL } = require('../../tools/tenant-server/seed.js');
const { startTerminal } = require('./harness');
const { waitDialog, confirmDialog } = require('./dialogs');
const { logIn, openShift } = require('./steps');

const VERSION = fs.readFileSync(path.join(__dirname, '../../CMakeLists.txt'), 'utf8').match(/project\(\w+ VERSION ([\d.]+)/)[1];

const ITEM = { id: 21, name: 'قمح بلدي', has_factor: false, unit_price: 13.75 };
const SUPPLIER = { id: 601, code: '7601', name: 'رضا عبد السلام', phone: '', balance: 100 };
const FIXTURE = {
  user: { id: 31, name: 'هالة منصور' },
  items: [ITEM, { id: 22, name: 'لبن', has_factor: true, unit_price: 0 }],
  suppliers: [SUPPLIER],
  factor_price: 3.5,
};
const STORE = 1;
const CASH_BOX = 1;

const stored = (term, key) => term.localStorage(key).then((v) => (v === null ? null : JSON.parse(v)));



const shellReady = () => document.getElementById('appShell').classList.contains('ready');

async function openSettings(term, tab) {
  await term.click('#settingsBtn');
  await term.waitFor(() => document.getElementById('settingsPage').classList.contains('open'));
  if (tab) {
    await term.click(`[data-settings-tab="${tab}"]`);
    await term.waitFor(`document.querySelector('[data-settings-tab="${tab}"]').classList.contains('active')`);
  }
}

describe('the settings page on the terminal', { timeout: 240000 }, () => {
  let srv;
  let term;
  let carried = null;
  const day = {};

  const up = async () => {
    srv = srv ? await srv.bringBack() : await startServer({ port: 0, suppliers: 0, items: 0 });
    if (carried) Object.assign(srv.tenant, carried);
    else srv.fixture(FIXTURE);
  };
  const down = async () => {
    carried = { ...srv.tenant };
    await srv.takeDown();
  };

  before(() => up());
  after(async () => {
    if (term) await term.dispose();
    if (srv) await srv.close();
  });

  test('a device price set on the prices tab prices the next receipt and survives a restart', async () => {
    term = await startTerminal({});
    await logIn(term, srv.url);

    await openSettings(term);
    const general = await term.exec(`return { version: document.getElementById('settingsAppVersion').value,
      base: document.getElementById('settingsBaseUrl').textContent, user: document.getElementById('settingsUserName').value,
      tag: document.getElementById('settingsDeviceTag').value, stored: localStorage.getItem('vosk-receive-device-tag') }`);
    assert.deepEqual(general, { version: VERSION, base: srv.url, user: FIXTURE.user.name, tag: general.stored, stored: general.stored });

    await term.click('[data-settings-tab="prices"]');
    const row = `#prcTableWrap input[data-item-id="${ITEM.id}"]`;
    await term.waitFor(`document.querySelector(${JSON.stringify(row)})`);
    await term.type(row, '١٩٫٢٥');
    await term.click('#prcSaveBtn');
    await waitDialog(term, 'تم الحفظ');
    await confirmDialog(term);
    await term.click('#settingsBackBtn');
    const marked = await term.exec(`return [...document.querySelectorAll('#itemButtons .item-sub')].map((e) => e.textContent)`);
    assert.match(marked[0], / · سعر محلي$/);
    assert.equal(await term.close(), 0);

    // a start without the server: nothing can drop the device price
    await down();
    term = await startTerminal({ profile: term.profile });
    await term.waitFor(shellReady, 10000);
    await openSettings(term, 'prices');
    const kept = await term.exec(`const i = document.querySelector(${JSON.stringify(row)});
      return [i.value, i.closest('tr').classList.contains('is-local')]`);
    assert.deepEqual(kept, ['19.25', true]);
    await term.click('#settingsBackBtn');

    // the next receipt: a shift, the supplier, the item and 2 kg on the pad
    await openShift(term, { store: STORE, box: CASH_BOX, opening: 0 });
    await term.waitFor(() => !VoskReceiveApp.state.syncRunning, 15000);
    await term.type('#supplierSearch', SUPPLIER.code);
    await term.waitFor(() => document.querySelector('#supplierSuggest.open button'), 5000).catch(async (e) => {
      const why = await term.exec(`return { search: document.getElementById('supplierSearch').value,
        focus: document.activeElement && (document.activeElement.id || document.activeElement.tagName),
        suppliers: VoskReceiveApp.state.suppliers.length }`).catch(() => null);
      e.message += `; ${JSON.stringify(why)}`;
      throw e;
    });
    await term.click(`#supplierSuggest button[data-id="${SUPPLIER.id}"]`);
    await term.click('#itemButtons button[data-idx="0"]');
    await term.click('#numpad button[data-k="2"]');
    assert.equal(await term.text('#formulaText'), '2.00 × 19.25 ج.م/كجم');
    await term.click('#btnSave');
    await waitDialog(term, 'تم الحفظ');
    await confirmDialog(term);
    const outbox = await stored(term, 'vosk-receive-outbox');
    assert.equal(outbox.length, 1);
    assert.deepEqual([outbox[0].item_id, outbox[0].unit_price, outbox[0].price_source, outbox[0].weight], [ITEM.id, 19.25, 'local', 2]);
    day.receipt = outbox[0];
  });

  test('logout with the receipt pending asks, and "زامن ثم اخرج" uploads it and returns to the login gate', async () => {
    assert.ok(day.receipt, 'the first step did not save a receipt');
    await up();
    await openSettings(term);
    const pending = await term.exec(`return VoskReceiveApi.loadOutbox().length + VoskReceiveApi.loadNewSuppliers().length +
      VoskReceiveApi.loadShiftOutbox().length`);
    assert.ok(pending >= 1);
    assert.equal(await term.exec(`return document.getElementById('pendingInfo').firstChild.textContent`), 'عمليات في الطابور: 1');
    await term.click('#settingsLogoutBtn');
    const { title, text, confirm, cancel } = await waitDialog(term, 'تسجيل الخروج');
    assert.deepEqual({ title, text, confirm, cancel }, {
      title: 'تسجيل الخروج',
      text: `يوجد ${pending} عنصر لم يُرفع بعد (عمليات / موردين / ورديات). ماذا تريد؟`,
      confirm: 'زامن ثم اخرج',
      cancel: 'اخرج بدون مزامنة',
    });
    await term.click('.swal2-confirm');
    await term.waitFor(() => document.getElementById('gateLogin').classList.contains('open') && !VoskReceiveApp.state.syncRunning, 20000);
    const after = await term.exec(`return { outbox: VoskReceiveApi.loadOutbox().length, shifts: VoskReceiveApi.loadShiftOutbox().length,
      session: VoskReceiveApi.loadSession(), email: document.getElementById('loginEmail').value,
      pass: document.getElementById('loginPass').value, focus: document.activeElement.id,
      settings: document.getElementById('settingsPage').classList.contains('open') }`);
    assert.deepEqual([after.outbox, after.shifts], [0, 0]);
    assert.deepEqual([after.session.token, after.session.user, after.session.baseUrl], [null, null, srv.url]);
    assert.deepEqual([after.email, after.pass, after.focus, after.settings], [DEMO_EMAIL, '', 'loginPass', false]);
    const onServer = srv.snapshot().intakes.find((r) => r.client_request_id === day.receipt.client_request_id);
    assert.ok(onServer, 'the receipt reached the server');
    assert.deepEqual([onServer.unit_price, onServer.price_source], [19.25, 'local']);
    assert.ok(srv.requests().some((r) => !r.preflight && r.path === '/api/receive-app/logout'));
    assert.equal(await term.close(), 0);
  });
});
