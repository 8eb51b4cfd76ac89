'use strict';
// The page as the clerk meets it against a tenant server: registering the company address and
// logging in by typing, the catalog coming down, the next start opening from the device's copy
// whether or not the server answers, a refused login sending the clerk back to the login gate
// without losing the device's data, and the sync button uploading what was saved offline.
//
// One login is typed in the first test; the later tests start from copies of that profile.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { startServer } = require('../../tools/tenant-server/server.js');
const { DEMO_EMAIL, DEMO_PASSWORD } = require('../../tools/tenant-server/seed.js');
const { startTerminal, copyProfile, KEYS } = require('./harness');
const { startSettled } = require('./steps');
const { waitDialog } = require('./dialogs');

const ORIGIN = 'mervolant://localhost';
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const NO_CONNECTION = 'تعذّر الاتصال بالخادم — تحقق من الرابط والإنترنت';

// More suppliers than one pull page holds (200), so the download has to page.
const COUNTS = { suppliers: 450, items: 30 };
// Not the seed's defaults, so what the page shows can only have come from this server's answers.
const FIXTURE = {
  company: 'شركة الدلتا للحاصلات الزراعية',
  user: { id: 7, name: 'سامح أمين المخزن' },
  abilities: { manual_weight: true, cash_payout: false, create_supplier: true, shift: true, price_override: false, statement: true },
};

// Where the page stands, read from its own layers and state.
function screenState() {
  const open = (id) => document.getElementById(id).classList.contains('open');
  return {
    domain: open('gateDomain'),
    login: open('gateLogin'),
    shell: document.getElementById('appShell').classList.contains('ready'),
  };
}
const SCREEN = `return (${screenState})()`;

// The header's company line is on screen (it is clipped with an ellipsis when long), but the
// driver's visibility check counts an RTL element clipped by its own overflow as hidden, and
// then answers its text as "". Read as the page renders it instead.
const companyShown = (term) => term.exec('return document.getElementById("hdrCompany").innerText');
const AT_SHELL = { domain: false, login: false, shell: true };

describe('the page against the tenant server', { timeout: 120000 }, () => {
  let srv;
  let tokens; // the server's sessions, carried over when it comes back
  let loggedIn = null; // the profile the first test logged in on, once it has

  const up = async () => {
    srv = srv ? await srv.bringBack() : await startServer({ port: 0, ...COUNTS });
    srv.fixture(FIXTURE);
    if (tokens) for (const [k, v] of tokens) srv.tenant.tokens.set(k, v);
    tokens = srv.tenant.tokens;
  };
  const down = () => srv.takeDown();

  before(up);
  after(() => srv && srv.close());

  const needLogin = () => assert.ok(loggedIn, 'the first test did not leave a logged-in profile');
  const recorded = (p) => srv.requests().filter((r) => !r.preflight && r.path === `/api/receive-app${p}`);

  test('first start: the address and the login are typed, the catalog comes down', async (t) => {
    const term = await startTerminal({ t });
    assert.deepEqual(await term.exec(SCREEN), { domain: true, login: false, shell: false });

    await term.type('#domainInput', srv.url);
    await term.click('#domainSaveBtn');
    await term.waitFor(() => document.getElementById('gateLogin').classList.contains('open'));
    // the host with its port: two companies on one host differ by it
    assert.equal(await term.text('#loginCompanyLabel'), `127.0.0.1:${srv.port}`);

    await term.type('#loginEmail', DEMO_EMAIL);
    await term.type('#loginPass', DEMO_PASSWORD + KEYS.ENTER);
    await term.waitFor(
      () => document.getElementById('appShell').classList.contains('ready') && !VoskReceiveApp.state.loginBusy,
      15000,
    );
    assert.deepEqual(await term.exec(SCREEN), AT_SHELL);
    assert.equal(await companyShown(term), FIXTURE.company);
    assert.match(await term.text('#hdrUserShift'), new RegExp(`^${FIXTURE.user.name} · `));
    assert.equal(await term.displayed('#cashSection'), false, 'no cash payout without the ability');

    const page = await term.exec(`
      const api = VoskReceiveApi, S = VoskReceiveApp.state;
      return api.flushCatalogStore().then((kept) => {
        const c = api.loadCatalog();
        return {
          session: api.loadSession(),
          abilities: S.abilities, canCashPayout: S.canCashPayout, factorPrice: S.FACTOR_PRICE,
          shown: { suppliers: S.suppliers.length, items: S.items.length },
          kept,
          catalog: c && { base: c.base, supplierIds: c.suppliers.map((s) => s.id), items: c.items.length,
                          cashBoxes: c.cash_boxes.length, company: c.boot && c.boot.company_name },
          inLocalStorage: localStorage.getItem(api.CATALOG_KEY) !== null,
          dialog: VoskReceiveApp.isDialogOpen(),
        };
      });`);
    const { session } = page;
    assert.equal(session.baseUrl, srv.url);
    assert.ok(srv.tenant.tokens.has(session.token), 'the stored token is not one the server issued');
    assert.deepEqual(session.user, { id: FIXTURE.user.id, name: FIXTURE.user.name, email: DEMO_EMAIL });
    assert.deepEqual(session.abilities, FIXTURE.abilities);
    assert.equal(session.companyName, FIXTURE.company);
    assert.deepEqual(page.abilities, FIXTURE.abilities);
    assert.equal(page.canCashPayout, false);
    assert.equal(page.factorPrice, 2.75);

    assert.deepEqual(page.shown, { suppliers: COUNTS.suppliers, items: COUNTS.items });
    assert.equal(page.kept, true, 'the catalog did not reach the browser database');
    assert.deepEqual(page.catalog, {
      base: srv.url,
      supplierIds: Array.from({ length: COUNTS.suppliers }, (_, i) => i + 1),
      items: COUNTS.items,
      cashBoxes: 3,
      company: FIXTURE.company,
    });
    assert.equal(page.inLocalStorage, false, 'the catalog belongs in IndexedDB, not in the queues\' quota');
    assert.equal(page.dialog, false, 'the synchronisation after a login reports nothing when all went well');

    assert.equal(recorded('/sync/pull').length, 3, 'pull pages');
    const origins = [...new Set(srv.requests().map((r) => r.origin))];
    assert.deepEqual(origins, [ORIGIN]);

    assert.equal(await term.close(), 0);
    loggedIn = term.profile;
  });

  describe('the next start opens the shell from the kept catalog', () => {
    const cases = [
      {
        name: 'with the server stopped',
        arrange: down,
        restore: up,
        check: async (term) => {
          await term.waitFor(() => document.getElementById('hdrConnText').textContent === 'غير متصل');
          assert.equal(await term.exec('return VoskReceiveApp.isDialogOpen()'), false, 'an offline start with a catalog is no error');
        },
      },
      {
        // A start that waited for the server would sit here until its request timed out.
        name: 'while the server holds its answer',
        arrange: () => srv.fault({ path: '/bootstrap', kind: 'hold' }),
        restore: () => srv.release(),
        check: async () => assert.equal(srv.snapshot().held, 1, 'the bootstrap should still be waiting'),
      },
    ];
    for (const c of cases) {
      test(c.name, async (t) => {
        needLogin();
        await c.arrange();
        try {
          const term = await startTerminal({ t, profile: copyProfile(loggedIn) });
          await term.waitFor(() => document.getElementById('appShell').classList.contains('ready'), 3000);
          assert.deepEqual(await term.exec(SCREEN), AT_SHELL);
          assert.equal(await companyShown(term), FIXTURE.company);
          assert.match(await term.text('#hdrUserShift'), new RegExp(`^${FIXTURE.user.name} · `));
          assert.deepEqual(
            await term.exec('const S = VoskReceiveApp.state; return [S.suppliers.length, S.items.length, S.abilities];'),
            [COUNTS.suppliers, COUNTS.items, FIXTURE.abilities],
          );
          await c.check(term);
        } finally {
          await c.restore();
        }
      });
    }
  });

  // The shell from the kept catalog takes presses before the server has answered; the answer and
  // the synchronisation after it draw the shift chip again, here while the clerk holds it down.
  test('a press on the shift chip that the start\'s answer and synchronisation come in under opens the shift', async (t) => {
    needLogin();
    srv.clearRequests();
    srv.fault({ path: '/bootstrap', kind: 'hold' });
    let term;
    try {
      term = await startTerminal({ t, profile: copyProfile(loggedIn) });
      await term.waitFor(() => document.getElementById('appShell').classList.contains('ready'), 3000);
      await term.press('#hdrUserShift');
    } finally {
      srv.release();
    }
    await term.waitFor(startSettled, 15000);
    assert.ok(recorded('/sync/pull').length > 0, 'the start\'s synchronisation ran while the chip was held');
    await term.release();
    const d = await waitDialog(term, 'فتح وردية');
    assert.equal(d.confirm, 'فتح الوردية');
  });

  test('a 401 on the bootstrap returns to the login gate: the token goes, the device keeps the rest', async (t) => {
    needLogin();
    const profile = copyProfile(loggedIn);

    // An offline start (no synchronisation follows it) to leave a receipt waiting on the device.
    await down();
    let stored;
    try {
      const first = await startTerminal({ t, profile });
      await first.waitFor(() => document.getElementById('hdrConnText').textContent === 'غير متصل');
      stored = await first.exec(`
        const id = VoskReceiveApi.makeClientId('local-');
        VoskReceiveApi.saveOutbox(VoskReceiveApi.loadOutbox().concat([{ client_request_id: id, supplier_id: 3, item_id: 1 }]));
        VoskReceiveHistory.add({ client_request_id: id, supplier_id: 3, amount: 115, cash_paid: 0 });
        return { id, session: VoskReceiveApi.loadSession() };`);
      assert.equal(await first.close(), 0);
    } finally {
      await up();
    }

    srv.fault({ path: '/bootstrap', method: 'GET', kind: 'status500', status: 401 });
    const term = await startTerminal({ t, profile });
    await term.waitFor(() => document.getElementById('gateLogin').classList.contains('open'), 5000);
    assert.deepEqual(await term.exec(SCREEN), { domain: false, login: true, shell: false });
    assert.equal(await term.text('#loginCompanyLabel'), FIXTURE.company);
    assert.deepEqual(recorded('/bootstrap').map((r) => r.fault), ['status500'], 'one refused bootstrap');

    const after401 = await term.exec(`
      const api = VoskReceiveApi;
      const c = api.loadCatalog();
      return { session: api.loadSession(), outbox: api.loadOutbox().map((r) => r.client_request_id),
               history: VoskReceiveHistory.load().map((r) => [r.client_request_id, r.synced]),
               catalogSuppliers: c && c.suppliers.length };`);
    assert.deepEqual(after401.session, { ...stored.session, token: null });
    assert.deepEqual(after401.outbox, [stored.id]);
    assert.deepEqual(after401.history, [[stored.id, false]]);
    assert.equal(after401.catalogSuppliers, COUNTS.suppliers);
    assert.deepEqual(recorded('/sync/push'), [], 'nothing is uploaded under a refused login');
  });

  test('a receipt saved while the server is down uploads with the sync button once it is back', async (t) => {
    needLogin();
    await down();
    let term;
    let queued;
    try {
      term = await startTerminal({ t, profile: copyProfile(loggedIn) });
      await term.waitFor(() => document.getElementById('hdrConnText').textContent === 'غير متصل');

      // Queued through the page's own modules, the way its save flow does: a shift, a new
      // supplier and a receipt, each under an id the page makes.
      queued = await term.exec(`
        const api = VoskReceiveApi, S = VoskReceiveApp.state;
        const at = new Date().toISOString();
        const shift = api.makeClientId('shift-'), supplier = api.makeClientId('sup-'), receipt = api.makeClientId('local-');
        api.upsertShiftOutbox({ client_request_id: shift, cash_box_id: 1, store_id: 1, opening_cash: 0, opened_at: at,
                                closed_at: null, counted_cash: null });
        api.saveNewSuppliers([{ client_request_id: supplier, base: api.loadSession().baseUrl, name: 'مورد جديد من المحطة',
                                phone: '01012345678', address: '', created_at: at }]);
        const item = S.items[0];
        api.saveOutbox(api.loadOutbox().concat([{
          client_request_id: receipt, supplier_id: 3, supplier_client_id: null, shift_client_id: shift, store_id: 1,
          item_id: item.id, weight: 10, has_factor: false, factor: 0, unit_price: item.unitPrice, factor_price: 2.75,
          price_source: 'server', cash_paid: 0, lab: null, receipt_no: VoskReceiveHistory.takeReceiptNo(), received_at: at }]));
        VoskReceiveHistory.add({ client_request_id: receipt, received_at: at, supplier_id: 3, item_id: item.id,
                                 amount: 10 * item.unitPrice, cash_paid: 0 });
        return { shift, supplier, receipt, more: [1, 2, 3].map(() => api.makeClientId('local-')) };`);
      const ids = [queued.shift, queued.supplier, queued.receipt, ...queued.more];
      for (const id of ids) assert.match(id, UUID);
      assert.equal(new Set(ids).size, ids.length, 'ids repeat');

      await term.click('#syncBtn');
      await term.waitFor(() => document.querySelector('.swal2-popup .swal2-title'), 10000);
      assert.equal(await term.text('.swal2-title'), 'فشل المزامنة');
      assert.equal(await term.text('.swal2-html-container, .swal2-content'), NO_CONNECTION);
      assert.deepEqual(await term.exec('return VoskReceiveApi.loadOutbox().map((r) => r.client_request_id)'), [queued.receipt]);
    } catch (e) {
      await up();
      throw e;
    }

    await up();
    await term.click('.swal2-confirm');
    await term.waitFor(() => !VoskReceiveApp.isDialogOpen());
    await term.click('#syncBtn');
    await term.waitFor(() => document.querySelector('.swal2-popup .swal2-title'), 10000);
    assert.equal(await term.text('.swal2-title'), 'تمت المزامنة');

    const page = await term.exec(`
      const api = VoskReceiveApi;
      return { outbox: api.loadOutbox().length, shifts: api.loadShiftOutbox().length, newSuppliers: api.loadNewSuppliers().length,
               history: VoskReceiveHistory.load().map((r) => [r.client_request_id, r.synced]),
               conn: document.getElementById('hdrConnText').textContent };`);
    assert.deepEqual(page, { outbox: 0, shifts: 0, newSuppliers: 0, history: [[queued.receipt, true]], conn: 'متصل' });

    const pushes = recorded('/sync/push');
    assert.equal(pushes.length, 1);
    const body = JSON.parse(pushes[0].body);
    assert.deepEqual(
      {
        intakes: body.intakes.map((r) => [r.client_request_id, r.shift_client_id]),
        suppliers: body.suppliers.map((s) => s.client_request_id),
        shifts: body.shifts.map((s) => s.client_request_id),
      },
      { intakes: [[queued.receipt, queued.shift]], suppliers: [queued.supplier], shifts: [queued.shift] },
    );
    assert.deepEqual(srv.snapshot().intakes.map((r) => r.client_request_id), [queued.receipt]);

    // Preflights included: the server sees the page's own origin on everything it is sent.
    const seen = srv.requests();
    assert.ok(seen.some((r) => r.preflight), 'no preflight recorded');
    assert.deepEqual([...new Set(seen.map((r) => r.origin))], [ORIGIN]);
    assert.equal(pushes[0].headers.authorization, `Bearer ${await term.exec('return VoskReceiveApi.loadSession().token')}`);
  });
});
