'use strict';
// A clerk's day on the real program against the tenant server, driven through the screen:
// log in, open a shift, receive a delivery by the kilogram and one by factor with cash paid
// out, upload both and find them on the server with every field; save a third while the
// server is down, restart, and see it kept and uploaded; close the shift and check its sums.
//
// The tests are the steps of one day and run in order on one profile and one server; each
// step does its clicking first and checks afterwards, so a wrong figure in one step still
// leaves the next steps something to work on.
//
// The weights and prices are chosen so that the products sit on a half cent in decimal but
// just below it in binary (0.49 × 17.5 is held as 8.57499…, 54.2 × 6.5 × 3.15 as
// 1109.74499…). Money is rounded as the server rounds it, ×100 in 64-bit floating point,
// to the nearest integer, ÷100, so these give 8.57 and 1109.74; any other rounding shows
// up as a cent between the screen, the device's history and the server.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { startServer } = require('../../tools/tenant-server/server.js');
const { startTerminal, KEYS } = require('./harness');
const { waitDialog, confirmDialog } = require('./dialogs');
const { logIn, openShift } = require('./steps');

const ARROW_DOWN = '\uE015';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const ISO_MS = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;
const NO_CONNECTION = 'تعذّر الاتصال بالخادم — تحقق من الرابط والإنترنت';

const USER = { id: 12, name: 'منى عبد الحميد' };
const FACTOR_PRICE = 3.15;
const ITEMS = {
  corn: { id: 11, name: 'ذرة صفراء', has_factor: false, unit_price: 17.5 },
  milk: { id: 12, name: 'لبن جاموسي', has_factor: true, unit_price: 0 },
  wheat: { id: 13, name: 'قمح بلدي', has_factor: false, unit_price: 13.75 },
};
// 504's phone holds 7503, so that code finds two suppliers.
const SUPPLIERS = {
  hassan: { id: 501, code: '7501', name: 'حسن عبد الفتاح الزيات', phone: '01012345678', balance: 1250.4 },
  fatma: { id: 502, code: '7502', name: 'فاطمة سالم البنا', phone: '', balance: -80.25 },
  mahmoud: { id: 503, code: '7503', name: 'محمود حسن الشرقاوي', phone: '01198765432', balance: 312.6 },
  souad: { id: 504, code: '7504', name: 'سعاد يوسف القاضي', phone: '01575035555', balance: 0 },
};
const CASH_BOX = { id: 2, name: 'صندوق الاستلام' };
const STORE = { id: 3, name: 'مخزن الحبوب' };
const OPENING_CASH = 5000;
const COUNTED_CASH = 3480.5;

const FIXTURE = {
  user: USER,
  items: Object.values(ITEMS),
  suppliers: Object.values(SUPPLIERS),
  factor_price: FACTOR_PRICE,
};

// The three deliveries of the day, as the clerk enters them.
const KG = { supplier: SUPPLIERS.hassan, item: ITEMS.corn, weight: '0.49', cash: 0, lab: null };
const FACTOR = {
  supplier: SUPPLIERS.fatma,
  item: ITEMS.milk,
  weight: '54.2',
  factor: '6.5',
  cash: 500,
  lab: { acid: '0.14', density: '1.031', impurities: 'بدون شوائب' },
};
const OFFLINE = { supplier: SUPPLIERS.mahmoud, item: ITEMS.corn, weight: '20', cash: 1000, lab: null };

// The Intake as the page must queue and send it: these fields in this order.
function expectedIntake(d, saved, shift) {
  return {
    client_request_id: saved.id,
    supplier_id: d.supplier.id,
    supplier_client_id: null,
    shift_client_id: shift.client_request_id,
    store_id: STORE.id,
    item_id: d.item.id,
    weight: Number(d.weight),
    has_factor: d.item.has_factor,
    factor: d.item.has_factor ? Number(d.factor) : 0,
    unit_price: d.item.has_factor ? 0 : d.item.unit_price,
    factor_price: FACTOR_PRICE,
    price_source: 'server',
    cash_paid: d.cash,
    lab: d.lab,
    receipt_no: saved.no,
    received_at: saved.at,
  };
}

/* The row as the outbox keeps it: the server's row and, on the device only, the user who saved it. */
function queuedIntake(d, saved, shift) {
  return { ...expectedIntake(d, saved, shift), saved_by: USER.id };
}

// ---- reading the page ---------------------------------------------------------------------------

const text = (id) => `document.getElementById(${JSON.stringify(id)}).textContent`;

/** The entry and settlement figures as the screen shows them. */
async function figures(term) {
  const out = {};
  for (const id of ['formulaText', 'grandTotal', 'prevBal', 'newBal', 'ctxBal', 'receiptNo']) out[id] = await term.text(`#${id}`);
  Object.assign(
    out,
    await term.exec(`return { weight: ${text('display-weight')}, factor: ${text('display-factor')},
      cash: document.getElementById('cashInput').value, supplier: ${text('supName')}, today: ${text('ctxToday')} };`),
  );
  return out;
}

const stored = (term, key) => term.localStorage(key).then((v) => (v === null ? null : JSON.parse(v)));



// ---- driving the screen -----------------------------------------------------------------------

async function pressPad(term, digits) {
  for (const k of digits) await term.click(`#numpad button[data-k="${k}"]`);
}

async function chooseItem(term, name) {
  const idx = await term.exec('return VoskReceiveApp.state.items.findIndex((i) => i.name === arguments[0])', name);
  assert.ok(idx >= 0, `no item button for ${name}`);
  await term.click(`#itemButtons button[data-idx="${idx}"]`);
}

async function suggestions(term) {
  await term.waitFor(() => document.querySelector('#supplierSuggest.open button'), 5000).catch(async (e) => {
    const why = await term.exec(`return { search: document.getElementById('supplierSearch').value,
      focus: document.activeElement && (document.activeElement.id || document.activeElement.tagName),
      list: document.getElementById('supplierSuggest').outerHTML.slice(0, 300) }`).catch(() => null);
    e.message += `; ${JSON.stringify(why)}`;
    throw e;
  });
  return term.exec(`return [...document.querySelectorAll('#supplierSuggest button')]
    .map((b) => [b.getAttribute('data-id'), b.textContent]);`);
}

const suggestion = (s) => [String(s.id), `#${s.code} — ${s.name}`];

/**
 * Presses save and confirms the success dialog. Gives what the dialog showed, the moment
 * bounds of the press, and the id, number and time of the receipt from the device's history.
 */
async function save(term) {
  const from = Date.now();
  await term.click('#btnSave');
  const dialog = await waitDialog(term, 'تم الحفظ');
  const to = Date.now();
  await confirmDialog(term);
  await term.waitFor(() => !VoskReceiveApp.state.isSaving && document.getElementById('display-weight').textContent === '0', 5000);
  // The next delivery starts in the supplier search, once the dialog has handed the focus back.
  await term.waitFor(() => !document.querySelector('.swal2-container') && document.activeElement === document.getElementById('supplierSearch'), 3000);
  const [row] = await stored(term, 'vosk-receive-history-v1');
  return { dialog, from, to, row, id: row.client_request_id, no: row.receipt_no, at: row.received_at };
}

const syncIdle = (term, timeoutMs = 15000) =>
  term.waitFor(
    () => !VoskReceiveApp.state.syncRunning && VoskReceiveApi.loadOutbox().length === 0 && VoskReceiveApi.loadShiftOutbox().length === 0,
    timeoutMs,
  );

// -------------------------------------------------------------------------------------------------

describe('a receiving day on the terminal', { timeout: 240000 }, () => {
  let srv;
  let term;
  const day = { saved: {} }; // what the steps found out, for the later steps

  const up = async (carried) => {
    srv = srv ? await srv.bringBack() : await startServer({ port: 0, suppliers: 0, items: 0 });
    if (carried) Object.assign(srv.tenant, carried); // the server comes back with its data
    else srv.fixture(FIXTURE);
  };
  const down = async () => {
    const data = { ...srv.tenant };
    await srv.takeDown();
    return data;
  };
  const pushBodies = () =>
    srv.requests().filter((r) => !r.preflight && r.path === '/api/receive-app/sync/push').map((r) => JSON.parse(r.body));
  const serverBalance = (s) => srv.snapshot().suppliers.find((x) => x.id === s.id).balance;
  const need = (...keys) => {
    for (const k of keys) assert.ok(day[k] !== undefined, `an earlier step did not leave ${k}`);
  };

  before(() => up());
  after(async () => {
    if (term) await term.dispose();
    if (srv) await srv.close();
  });

  test('the clerk logs in and the catalog comes down', async () => {
    term = await startTerminal({});
    await logIn(term, srv.url);

    // The receipt number's parts come from the device: its tag, and its own calendar.
    day.tag = await term.localStorage('vosk-receive-device-tag');
    day.date = await term.exec('return VoskReceiveFormat.localDay(new Date()).slice(2).replace(/-/g, "")');
    day.number = (n) => `RC-${day.tag}-${day.date}-${String(n).padStart(4, '0')}`;

    const page = await term.exec(`return {
      items: [...document.querySelectorAll('#itemButtons .item-name')].map((e) => e.textContent),
      suppliers: VoskReceiveApp.state.suppliers.map((s) => s.id),
      dialog: VoskReceiveApp.isDialogOpen() };`);
    assert.match(day.tag, /^[A-HJ-NP-Z2-9]{3}$/);
    assert.deepEqual(page, {
      items: Object.values(ITEMS).map((i) => i.name),
      suppliers: Object.values(SUPPLIERS).map((s) => s.id),
      dialog: false,
    });
    assert.equal(await term.text('#receiptNo'), `#${day.number(1)}`);
    assert.equal(await term.text('#hdrUserShift'), `${USER.name} · لا توجد وردية`);
    assert.equal(await term.text('#factorPriceLabel'), '3.15 ج.م');
  });

  test('a shift is opened from the chip with a cash box, a store and the opening cash', async () => {
    need('tag');
    await openShift(term, { store: STORE.id, box: CASH_BOX.id, opening: OPENING_CASH });
    await syncIdle(term);

    const shift = await stored(term, 'vosk-receive-shift-v1');
    day.shift = shift;
    const time = await term.exec('return VoskReceiveApp.fmtTime(arguments[0])', shift.opened_at);
    assert.equal(await term.text('#hdrUserShift'), `${USER.name} · وردية مفتوحة ${time}`);
    assert.equal(await term.text('#ctxShift'), `${CASH_BOX.name} · ${time}`);
    assert.match(shift.client_request_id, UUID);
    assert.match(shift.opened_at, ISO_MS);
    assert.deepEqual(
      { ...shift, client_request_id: '', opened_at: '' },
      {
        client_request_id: '', base: srv.url, user_id: USER.id, user_name: USER.name,
        cash_box_id: CASH_BOX.id, cash_box_name: CASH_BOX.name, store_id: STORE.id, store_name: STORE.name,
        opening_cash: OPENING_CASH, opened_at: '', device_tag: day.tag,
      },
    );
    // The silent synchronisation after the opening told the server.
    const onServer = srv.snapshot().shifts.map(({ versions, updated_at, ...row }) => row);
    assert.deepEqual(onServer, [{
      client_request_id: shift.client_request_id, cash_box_id: CASH_BOX.id, opening_cash: OPENING_CASH,
      opened_at: shift.opened_at, closed_at: null, counted_cash: null, device_tag: day.tag, notes: '',
    }]);
  });

  test('a delivery by the kilogram: supplier found by name, weight on the pad, saved as the first number', async () => {
    need('shift');
    const d = KG;
    await term.type('#supplierSearch', 'حسن');
    const offered = await suggestions(term);
    await term.click(`#supplierSuggest button[data-id="${d.supplier.id}"]`);
    await chooseItem(term, d.item.name);
    await pressPad(term, d.weight);
    const entered = await figures(term);
    // 0.49 × 17.5 is held as 8.57499…: rounded once, as the server rounds it, to 8.57, shown
    // everywhere; 1,250.40 + 8.57 after it
    const live = { total: '8.57', after: '1,258.97' };
    const saved = await save(term);
    day.saved.kg = saved;
    const after = await figures(term);
    const outbox = await stored(term, 'vosk-receive-outbox');

    // Both suppliers with the name in it, in list order, nobody else.
    assert.deepEqual(offered, [suggestion(SUPPLIERS.hassan), suggestion(SUPPLIERS.mahmoud)]);
    assert.deepEqual(entered, {
      formulaText: '0.49 × 17.50 ج.م/كجم', grandTotal: live.total, prevBal: '1,250.40', newBal: live.after, ctxBal: '1,250.40',
      // the clerk's 0.49 shows as the number it is
      receiptNo: `#${day.number(1)}`, weight: '0.49', factor: '0', cash: '0', supplier: d.supplier.name, today: '0 · 0.00',
    });

    assert.equal(saved.no, day.number(1));
    assert.match(saved.id, UUID);
    assert.match(saved.at, ISO_MS);
    assert.ok(Date.parse(saved.at) >= saved.from - 5 && Date.parse(saved.at) <= saved.to + 5, `saved at ${saved.at}`);
    assert.equal(saved.dialog.lead, 'حُفظ على الجهاز ويُرفع مع المزامنة');
    // The screen, the dialog and the stored row all carry the one rounded amount.
    assert.deepEqual(saved.dialog.rows, [
      ['رقم الإيصال', day.number(1)], ['المورد', d.supplier.name], ['الصنف', d.item.name], ['الإجمالي', `${live.total} ج.م`],
      // a first start prints through the print dialog (silent printing is off by default)
      ['الطباعة', 'فُتحت نافذة الطباعة'],
    ]);

    // Queued exactly as it will be sent, and kept in the device's history beside it.
    assert.deepEqual(outbox, [queuedIntake(d, saved, day.shift)]);
    assert.deepEqual(Object.keys(outbox[0]), Object.keys(queuedIntake(d, saved, day.shift)));
    assert.deepEqual(saved.row, {
      client_request_id: saved.id, receipt_no: saved.no, received_at: saved.at, user_id: USER.id,
      shift_client_id: day.shift.client_request_id, supplier_id: d.supplier.id, supplier_code: d.supplier.code,
      supplier_name: d.supplier.name, item_id: d.item.id, item_name: d.item.name, has_factor: false, weight: 0.49,
      factor: null, rate: 17.5, amount: 8.57, cash_paid: 0, synced: false, balance_included: false,
    });

    // Ready for the next delivery of the same supplier, whose balance now holds this one.
    assert.deepEqual(after, {
      formulaText: '0.00 × 17.50 ج.م/كجم', grandTotal: '0.00', prevBal: '1,258.97', newBal: '1,258.97', ctxBal: '1,258.97',
      receiptNo: `#${day.number(2)}`, weight: '0', factor: '0', cash: '0', supplier: d.supplier.name, today: '1 · 8.57',
    });
    const log = await term.exec('return [...document.querySelectorAll("#shiftLog .log-item")].map((e) => e.innerText)');
    assert.equal(log.length, 1);
    assert.match(log[0], /#7501 حسن عبد الفتاح الزيات[\s\S]*لم يُرفع[\s\S]*8\.57/);
  });

  test('a delivery by factor with a lab sample and a cash payout: supplier found by code and Enter', async () => {
    need('shift');
    const d = FACTOR;
    await term.type('#supplierSearch', d.supplier.code);
    const offered = await suggestions(term);
    await term.type('#supplierSearch', KEYS.ENTER); // the only entry is taken
    await chooseItem(term, d.item.name);
    await pressPad(term, d.weight);
    await term.click(`#factorPresets button[data-preset="${d.factor}"]`);
    await term.click('#labToggle');
    await term.type('#labAcid', d.lab.acid);
    await term.type('#labDens', d.lab.density);
    await term.type('#labImp', d.lab.impurities);
    await term.clear('#cashInput');
    await term.type('#cashInput', String(d.cash));
    const entered = await figures(term);
    // 54.2 × 6.5 × 3.15 is held as 1109.74499…: rounded once to 1,109.74; -80.25 + 1,109.74 − 500 after it
    const live = { total: '1,109.74', after: '529.49' };
    const saved = await save(term);
    day.saved.factor = saved;
    const after = await figures(term);
    const lab = await term.exec(`return { on: document.getElementById('labToggle').checked,
      texts: ['labAcid', 'labDens', 'labImp'].map((id) => document.getElementById(id).value) };`);
    const outbox = await stored(term, 'vosk-receive-outbox');

    assert.deepEqual(offered, [suggestion(d.supplier)]);
    assert.deepEqual(entered, {
      formulaText: '54.20 × 6.5 × 3.15', grandTotal: live.total, prevBal: '-80.25', newBal: live.after, ctxBal: '-80.25',
      receiptNo: `#${day.number(2)}`, weight: '54.2', factor: '6.5', cash: '500', supplier: d.supplier.name, today: '1 · 8.57',
    });
    assert.equal(saved.no, day.number(2));
    assert.deepEqual(saved.dialog.rows, [
      ['رقم الإيصال', day.number(2)], ['المورد', d.supplier.name], ['الصنف', d.item.name], ['الإجمالي', `${live.total} ج.م`],
      ['الطباعة', 'فُتحت نافذة الطباعة'],
    ]);
    assert.deepEqual(outbox.map((r) => r.receipt_no), [day.number(1), day.number(2)]);
    assert.deepEqual(outbox[1], queuedIntake(d, saved, day.shift));
    assert.deepEqual(
      { amount: saved.row.amount, cash_paid: saved.row.cash_paid, factor: saved.row.factor, rate: saved.row.rate },
      { amount: 1109.74, cash_paid: 500, factor: 6.5, rate: FACTOR_PRICE },
    );
    // -80.25 + 1109.74 − 500
    assert.deepEqual(after, {
      formulaText: '0.00 × 0.0 × 3.15', grandTotal: '0.00', prevBal: '529.49', newBal: '529.49', ctxBal: '529.49',
      receiptNo: `#${day.number(3)}`, weight: '0', factor: '0', cash: '0', supplier: d.supplier.name, today: '2 · 1,118.31',
    });
    assert.deepEqual(lab, { on: true, texts: Object.values(d.lab) }, 'the sample switch and its texts stay for the next receipt');
  });

  test('the sync button uploads both receipts with every field; the balances move by amount less cash', async () => {
    const { kg, factor } = day.saved;
    assert.ok(kg && factor, 'both deliveries must have been saved');
    srv.clearRequests();
    await term.click('#syncBtn');
    const report = await waitDialog(term, 'تمت المزامنة', 15000);
    await confirmDialog(term);
    await syncIdle(term);
    const page = await term.exec(`return {
      history: VoskReceiveHistory.load().map((r) => [r.receipt_no, r.synced, r.balance_included]),
      pending: document.querySelectorAll('#shiftLog .pending').length };`);
    const shown = await figures(term);

    assert.match(report.text, /مقبول: 2 /);
    const sent = [expectedIntake(KG, kg, day.shift), expectedIntake(FACTOR, factor, day.shift)];
    assert.deepEqual(pushBodies().map((b) => b.intakes), [sent]);
    assert.deepEqual(
      srv.snapshot().intakes.map(({ accepted_at, ...row }) => row),
      [{ ...sent[0], amount: 8.57, user_id: USER.id }, { ...sent[1], amount: 1109.74, user_id: USER.id }],
    );
    // 1,250.40 + 8.57 and -80.25 + 1,109.74 − 500
    assert.deepEqual([serverBalance(KG.supplier), serverBalance(FACTOR.supplier)], [1258.97, 529.49]);

    assert.deepEqual(page, { history: [[day.number(2), true, true], [day.number(1), true, true]], pending: 0 });
    // The downloaded balance is the one the screen already showed.
    assert.deepEqual([shown.supplier, shown.prevBal, shown.today], [FACTOR.supplier.name, '529.49', '2 · 1,118.31']);
  });

  test('a receipt saved while the server is down stays queued, and the sync button says it failed', async () => {
    need('shift');
    const d = OFFLINE;
    day.carried = await down();
    // The code is entered on the touch pad, which floats beside the search and must be reachable
    // by a click (the driver refuses a click on a covered or clipped key). The code of one supplier
    // is in the phone of another: both are offered, the arrow keys choose.
    await term.click('#supplierPadBtn');
    for (const k of d.supplier.code) await term.click(`#supplierPadKeys button[data-sk="${k}"]`);
    await term.click('#supplierPadClose');
    assert.equal(await term.exec('return document.getElementById("supplierSearch").value'), d.supplier.code);
    const offered = await suggestions(term);
    await term.type('#supplierSearch', ARROW_DOWN + KEYS.ENTER);
    await chooseItem(term, d.item.name);
    await pressPad(term, d.weight);
    await term.click('#labToggle'); // no sample this time
    await term.click(`#cashSection button[data-cash="${d.cash}"]`);
    const entered = await figures(term);
    const saved = await save(term);
    day.saved.offline = saved;
    await term.click('#syncBtn');
    const failed = await waitDialog(term, 'فشل المزامنة', 20000);
    await confirmDialog(term);
    const page = await term.exec(`return { outbox: VoskReceiveApi.loadOutbox(), conn: ${text('hdrConnText')},
      history: VoskReceiveHistory.load().map((r) => [r.receipt_no, r.synced]) };`);
    const shown = await figures(term);
    assert.equal(await term.close(), 0);

    assert.deepEqual(offered, [suggestion(SUPPLIERS.mahmoud), suggestion(SUPPLIERS.souad)]);
    assert.deepEqual(
      [entered.supplier, entered.cash, entered.prevBal, entered.newBal, entered.formulaText],
      [d.supplier.name, '1000', '312.60', '-337.40', '20.00 × 17.50 ج.م/كجم'],
    );
    assert.equal(saved.no, day.number(3));
    assert.deepEqual(saved.dialog.rows.slice(-2), [['الإجمالي', '350.00 ج.م'], ['الطباعة', 'فُتحت نافذة الطباعة']]);
    assert.equal(failed.text, NO_CONNECTION);
    assert.deepEqual(page.outbox, [queuedIntake(d, saved, day.shift)]);
    assert.equal(page.conn, 'غير متصل');
    assert.deepEqual(page.history, [[day.number(3), false], [day.number(2), true], [day.number(1), true]]);
    assert.deepEqual([shown.prevBal, shown.receiptNo, shown.today], ['-337.40', `#${day.number(4)}`, '3 · 1,468.31']);
  });

  test('a restart keeps the history, the numbering and the open shift; its synchronisation uploads the kept receipt', async () => {
    need('carried');
    const saved = day.saved.offline;
    assert.ok(saved, 'the offline receipt must have been saved');
    if (term.running) await term.kill(); // a step that failed half-way may have left it open
    await up(day.carried);
    // The bootstrap is held, so nothing is uploaded before the kept state has been looked at.
    srv.fault({ path: '/bootstrap', kind: 'hold' });
    term = await startTerminal({ profile: term.profile });
    await term.waitFor(() => document.getElementById('appShell').classList.contains('ready'), 10000);
    const kept = await term.exec(`return {
      history: VoskReceiveHistory.load().map((r) => r.receipt_no),
      outbox: VoskReceiveApi.loadOutbox().map((r) => r.client_request_id),
      shift: VoskReceiveApp.currentShift() && VoskReceiveApp.currentShift().client_request_id,
      log: [...document.querySelectorAll('#shiftLog .log-item')].map((e) => e.innerText) };`);
    const shown = await figures(term);
    const chip = await term.text('#hdrUserShift');
    const held = srv.snapshot().held;

    srv.release();
    await syncIdle(term);
    const after = await term.exec('return VoskReceiveHistory.load().map((r) => r.synced)');

    assert.equal(held, 1);
    assert.deepEqual(kept.history, [day.number(3), day.number(2), day.number(1)]);
    assert.deepEqual(kept.outbox, [saved.id]);
    assert.equal(kept.shift, day.shift.client_request_id);
    assert.match(chip, /· وردية مفتوحة /);
    assert.equal(shown.receiptNo, `#${day.number(4)}`);
    assert.equal(shown.today, '3 · 1,468.31');
    assert.equal(kept.log.length, 3);
    assert.match(kept.log[0], /#7503 محمود حسن الشرقاوي[\s\S]*لم يُرفع/);

    assert.deepEqual(pushBodies().map((b) => b.intakes), [[expectedIntake(OFFLINE, saved, day.shift)]]);
    const { accepted_at, ...last } = srv.snapshot().intakes.at(-1);
    assert.deepEqual(last, { ...expectedIntake(OFFLINE, saved, day.shift), amount: 350, user_id: USER.id });
    assert.equal(srv.snapshot().intakes.length, 3);
    assert.equal(serverBalance(OFFLINE.supplier), -337.4);
    assert.deepEqual(after, [true, true, true]);
  });

  test('closing the shift shows its totals, reports them and closes the shift row on the server', async () => {
    need('shift');
    await term.click('#hdrUserShift');
    const dialog = await waitDialog(term, 'تقفيل الوردية');
    const prefilled = await term.exec('return document.getElementById("shCounted").value');
    await term.clear('#shCounted');
    await term.type('#shCounted', String(COUNTED_CASH));
    const from = Date.now();
    await confirmDialog(term);
    await syncIdle(term);
    const to = Date.now();
    const chip = await term.text('#hdrUserShift');
    const pill = await term.text('#ctxShift');
    const last = await stored(term, 'vosk-receive-last-shift-v1');
    // The closing report as it goes to the printer, laid out in the page.
    const report = await term.exec(`const box = document.createElement('div');
      box.innerHTML = VoskReceiveShift.zReportHtml(arguments[0].shift, arguments[0].totals, '');
      document.body.appendChild(box);
      const rows = [...box.querySelectorAll('tr')].map((tr) => [...tr.cells].map((c) => c.innerText.trim()));
      box.remove();
      return rows;`, last);

    // 8.57 + 1109.74 + 350; cash 500 + 1000 out of 5000
    const rows = Object.fromEntries(dialog.rows);
    assert.deepEqual(
      ['الصندوق', 'عدد العمليات', 'إجمالي القيمة', 'نقدية البداية', 'صرف نقدي', 'النقدية المتوقعة في الدرج'].map((k) => [k, rows[k]]),
      [['الصندوق', CASH_BOX.name], ['عدد العمليات', '3'], ['إجمالي القيمة', '1,468.31 ج.م'], ['نقدية البداية', '5,000.00'],
        ['صرف نقدي', '1,500.00'], ['النقدية المتوقعة في الدرج', '3,500.00']],
    );
    assert.equal(prefilled, '3500.00');
    assert.equal(chip, `${USER.name} · لا توجد وردية`);
    assert.equal(pill, 'مقفولة');

    assert.equal(last.shift.client_request_id, day.shift.client_request_id);
    assert.equal(last.shift.counted_cash, COUNTED_CASH);
    assert.ok(Date.parse(last.shift.closed_at) >= from - 5 && Date.parse(last.shift.closed_at) <= to + 5);
    const { weight, ...sums } = last.totals;
    assert.ok(Math.abs(weight - 74.69) < 1e-9, `weight ${weight}`);
    assert.deepEqual(sums, { count: 3, amount: 1468.31, cash: 1500, pending: 0, expected: 3500 });
    const reported = Object.fromEntries(report);
    assert.deepEqual(
      ['المحطة', 'الصندوق', 'المخزن', 'عدد العمليات', 'إجمالي الوزن', 'إجمالي القيمة', 'نقدية البداية', 'صرف نقدي',
        'النقدية المتوقعة', 'النقدية المعدودة', 'الفرق'].map((k) => reported[k]),
      [day.tag, CASH_BOX.name, STORE.name, '3', '74.69 كجم', '1,468.31', '5,000.00', '1,500.00', '3,500.00', '3,480.50', '-19.50'],
    );

    const onServer = srv.snapshot().shifts.map(({ versions, updated_at, ...row }) => row);
    assert.deepEqual(onServer, [{
      client_request_id: day.shift.client_request_id, cash_box_id: CASH_BOX.id, opening_cash: OPENING_CASH,
      opened_at: day.shift.opened_at, closed_at: last.shift.closed_at, counted_cash: COUNTED_CASH, device_tag: day.tag, notes: '',
    }]);
    assert.equal(await term.close(), 0);
    term = null;
  });
});
