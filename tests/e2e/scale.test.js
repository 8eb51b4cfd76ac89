'use strict';
// The real program with a simulated scale: over a pty (a serial scale) and over loopback TCP, a
// stable reading fills the weight and an unstable one does not; a clerk without manual_weight
// cannot type a weight while the scale is connected; the saved receipt carries the scale's
// weight; a load put on while a page or a dialog covers the screen reaches the weight only once
// it closes, and then without another line from the scale; a restart of the connection from the page keeps the lock; unplugging the scale shows
// on the button; an overload, underload or error line shows on the status line, never fills the
// weight and takes the scale's weight off; a peer flooding as fast as it can leaves page calls
// answering, memory flat and the stop prompt, and its last reading reaches the page; and the
// window still closes with exit code 0 while a reader runs.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { startServer } = require('../../tools/tenant-server/server.js');
const { startScaleSim } = require('../../tools/scale-sim/sim.js');
const { startTerminal, sleep } = require('./harness');
const { waitDialog, confirmDialog } = require('./dialogs');
const { logIn, openShift, openSuppliersPage } = require('./steps');

const SCALE_STORE = 'vosk-receive-scale-settings-v1';
const ITEM = { id: 21, name: 'قمح بلدي', has_factor: false, unit_price: 10 };
const SUPPLIER = { id: 601, code: '7601', name: 'رضا عبد الستار', phone: '', balance: 0 };
const STORE = { id: 3, name: 'مخزن الحبوب' };
const CASH_BOX = { id: 2, name: 'صندوق الاستلام' };

const settingsFor = (sim, extra = {}) => ({
  enabled: true,
  connection: sim.kind === 'tcp' ? 'tcp' : 'serial',
  port: sim.path || '',
  host: sim.kind === 'tcp' ? '127.0.0.1' : '',
  tcp_port: sim.kind === 'tcp' ? String(sim.port) : '',
  baud: '9600', data_bits: '8', parity: 'none', stop_bits: '1',
  unit: 'kg', decimals: '2', tare: '0', stable_only: true,
  ...extra,
});

const state = (term) =>
  term.exec(`return {
    weight: document.getElementById('display-weight').textContent,
    source: VoskReceiveApp.state.weightSource,
    tag: document.getElementById('weightSourceTag').textContent,
    status: document.getElementById('scaleStatus').textContent,
    statusClass: document.getElementById('scaleStatus').className,
    button: document.getElementById('scaleConnectBtn').textContent,
    buttonDisabled: document.getElementById('scaleConnectBtn').disabled,
    connected: VoskReceiveScale.isConnected(),
    dialog: VoskReceiveApp.isDialogOpen(),
  };`);

const waitState = (term, pred, what, timeoutMs = 8000, ...args) =>
  term.waitFor(pred, timeoutMs, ...args).catch(async (e) => {
    // A driver call that timed out fails with an error whose message cannot be changed.
    throw new Error(`${e.message}; waiting for ${what}; on screen: ${JSON.stringify(await state(term).catch(() => null))}`, { cause: e });
  });


// Connects the page to `sim` with these settings, whatever it was connected to before.
const connectTo = async (term, sim, extra = {}) => {
  await term.exec('localStorage.setItem(arguments[0], arguments[1]);', SCALE_STORE, JSON.stringify(settingsFor(sim, extra)));
  await term.execAsync(`const done = arguments[arguments.length - 1];
    (VoskReceiveScale.isConnected() ? VoskReceiveScale.stop() : Promise.resolve()).then(() => VoskReceiveApp.connectScale(false)).then(() => done(true));`);
  if (sim.kind === 'tcp') await sim.waitFor('peer', 'the terminal to connect');
  await waitState(term, () => VoskReceiveScale.isConnected(), 'the connect');
};

describe('the terminal with a scale', { timeout: 240000 }, () => {
  let srv;
  let term;
  const sims = [];

  const sim = async (kind) => {
    const s = await startScaleSim(kind);
    sims.push(s);
    return s;
  };

  before(async () => {
    srv = await startServer({ port: 0, suppliers: 0, items: 0 });
    srv.fixture({
      items: [ITEM],
      suppliers: [SUPPLIER],
      cash_boxes: [CASH_BOX],
      stores: [STORE],
      abilities: { manual_weight: false, cash_payout: true, create_supplier: true, shift: true },
    });
  });
  after(async () => {
    if (term) await term.dispose();
    for (const s of sims) await s.stop();
    if (srv) await srv.close();
  });

  test('an enabled serial scale connects at start, behind the login gate too', async () => {
    const pty = await sim('pty');
    term = await startTerminal({});
    await term.exec('localStorage.setItem(arguments[0], arguments[1]);', SCALE_STORE, JSON.stringify(settingsFor(pty)));
    // The stored settings count from the next start of the page.
    await term.reload();
    await term.waitFor(() => document.readyState === 'complete' && window.VoskReceiveScale, 15000);
    await waitState(term, () => VoskReceiveScale.isConnected(), 'the silent connect');
    assert.equal((await state(term)).status, 'متصل');

    await logIn(term, srv.url);
    // A shift, for saving later.
    await openShift(term, { store: STORE.id, box: CASH_BOX.id });
    await term.waitFor(() => !VoskReceiveApp.state.syncRunning && VoskReceiveShift.current(), 15000).catch(() => null);
    const s = await state(term);
    assert.equal(s.connected, true);
    assert.equal(s.button, 'فصل الميزان');
    assert.equal(s.buttonDisabled, false);
  });

  test('over the pty an unstable reading shows but does not fill; a stable one fills', async () => {
    const pty = sims[0];
    await pty.cmd('send US,GS,+0018.400kg');
    await waitState(term, () => document.getElementById('scaleStatus').textContent === '18.4 كجم …', 'the unstable reading');
    let s = await state(term);
    assert.equal(s.weight, '0');
    assert.match(s.statusClass, /is-unstable/);

    await pty.cmd('split ST,GS,+0018.450kg'); // written in two pieces
    await waitState(term, () => document.getElementById('display-weight').textContent === '18.45', 'the stable reading');
    s = await state(term);
    assert.equal(s.source, 'scale');
    assert.equal(s.tag, 'من الميزان');
    assert.equal(s.status, '18.45 كجم');
    assert.match(s.statusClass, /is-on/);
  });

  test('without manual_weight the pad is refused while connected, and the saved receipt has the scale weight', async () => {
    await term.click('#numpad button[data-k="5"]');
    await waitDialog(term, 'الوزن من الميزان فقط');
    await confirmDialog(term);
    assert.equal((await state(term)).weight, '18.45');

    await term.type('#supplierSearch', SUPPLIER.code);
    await term.waitFor(() => document.querySelector('#supplierSuggest.open button'), 5000);
    await term.click(`#supplierSuggest button[data-id="${SUPPLIER.id}"]`);
    const idx = await term.exec('return VoskReceiveApp.state.items.findIndex((i) => i.name === arguments[0])', ITEM.name);
    await term.click(`#itemButtons button[data-idx="${idx}"]`);
    await term.click('#btnSave');
    await waitDialog(term, 'تم الحفظ');
    await confirmDialog(term);
    await term.waitFor(() => !VoskReceiveApp.state.isSaving && document.getElementById('display-weight').textContent === '0', 5000);
    const outbox = JSON.parse(await term.localStorage('vosk-receive-outbox'));
    assert.equal(outbox[outbox.length - 1].weight, 18.45);

    // The same load still on the scale does not refill the weight; a new load does.
    await sims[0].cmd('send ST,GS,+0018.450kg');
    await waitState(term, () => document.getElementById('scaleStatus').textContent === '18.45 كجم', 'the repeated reading');
    assert.equal((await state(term)).weight, '0');
    await sims[0].cmd('send ST,GS,+0007.250kg');
    await waitState(term, () => document.getElementById('display-weight').textContent === '7.25', 'the new load');
  });

  test('restarting the connection from the page keeps it connected and the lock on', async () => {
    const pty = sims[0];
    // A start that replaces the running reader, then a stop and a start back to back (as saving
    // the scale settings does), several times.
    for (let i = 0; i < 3; i++) {
      await term.execAsync(`const done = arguments[arguments.length - 1];
        const s = VoskReceiveApp.loadScaleSettings();
        VoskReceiveScale.start(s).then(() => VoskReceiveScale.stop()).then(() => VoskReceiveApp.connectScale(true)).then(() => done(true), (e) => done(String(e)));`);
    }
    await pty.cmd('send ST,GS,+0009.500kg');
    await waitState(term, () => document.getElementById('display-weight').textContent === '9.5', 'a reading after the restarts');
    // Late news of the replaced readers has had its chance to arrive by now.
    await pty.cmd('send ST,GS,+0009.750kg');
    await waitState(term, () => document.getElementById('display-weight').textContent === '9.75', 'the next reading');
    const s = await state(term);
    assert.equal(s.connected, true);
    assert.equal(s.button, 'فصل الميزان');
    assert.equal(s.status, '9.75 كجم');
    await term.click('#numpad button[data-k="5"]');
    await waitDialog(term, 'الوزن من الميزان فقط');
    await confirmDialog(term);
  });

  test('a load put on the scale while a page or a dialog covers the screen fills the weight once it closes', async () => {
    const pty = sims[0];
    const cases = [
      // what covers the screen, how the clerk opens it and closes it, the load put on meanwhile
      ['the settings page', async () => {
        await term.click('#settingsBtn');
        await term.waitFor(() => document.getElementById('settingsPage').classList.contains('open'), 5000);
      }, () => term.click('#settingsBackBtn'), '11.25'],
      ['the suppliers page', () => openSuppliersPage(term), () => term.click('#spBackBtn'), '12.5'],
      ["today's purchases", async () => {
        await term.click('#seeMoreBtn');
        await waitDialog(term, 'مشتريات اليوم');
      }, () => confirmDialog(term), '13.75'],
    ];
    for (const [what, open, close, kg] of cases) {
      const before = (await state(term)).weight;
      await open();
      await pty.cmd(`send ST,GS,+${kg.padStart(8, '0')}kg`);
      await waitState(term, (k) => document.getElementById('scaleStatus').textContent === `${k} كجم`, `${what}: the reading on the status line`, 8000, kg);
      assert.equal((await state(term)).weight, before, `${what}: nothing reaches the screen under it`);
      await close();
      await waitState(term, (k) => !document.querySelector('.swal2-container, .page-layer.open') &&
        document.getElementById('display-weight').textContent === k, `${what}: the weight once it closed`, 8000, kg);
      assert.equal((await state(term)).source, 'scale', what);
    }
  });

  test('unplugging the serial scale shows the loss on the status and the button', async () => {
    await sims[0].cmd('disconnect');
    await waitState(term, () => !VoskReceiveScale.isConnected() && document.getElementById('scaleStatus').textContent.startsWith('انقطع: '), 'the loss');
    const s = await state(term);
    assert.match(s.statusClass, /is-error/);
    assert.equal(s.button, 'اتصال بالميزان');
    assert.equal(s.buttonDisabled, false);
    // Without a connected scale the clerk types the weight.
    await term.click('#numpad button[data-k="C"]');
    await term.click('#numpad button[data-k="3"]');
    assert.equal((await state(term)).weight, '3');
    assert.equal((await state(term)).source, 'manual');
  });

  test('over TCP: the button connects, unstable readings do not fill, stable ones do, the button disconnects', async () => {
    const tcp = await sim('tcp');
    await term.exec('localStorage.setItem(arguments[0], arguments[1]);', SCALE_STORE, JSON.stringify(settingsFor(tcp)));
    await term.click('#scaleConnectBtn');
    await tcp.waitFor('peer', 'the terminal to connect');
    await waitState(term, () => VoskReceiveScale.isConnected() && document.getElementById('scaleStatus').textContent === 'متصل', 'the connect');
    await tcp.cmd('send US,GS,+0042.000kg');
    await waitState(term, () => document.getElementById('scaleStatus').textContent === '42 كجم …', 'the unstable reading');
    assert.equal((await state(term)).weight, '3');
    await tcp.cmd('burst 3 GROSS 42.10 kg'); // no mark: three equal readings count as stable
    await waitState(term, () => document.getElementById('display-weight').textContent === '42.1', 'the steady reading');

    await term.click('#scaleConnectBtn');
    await waitState(term, () => !VoskReceiveScale.isConnected() && document.getElementById('scaleStatus').textContent === 'غير متصل', 'the disconnect');
    const s = await state(term);
    assert.equal(s.button, 'اتصال بالميزان');
    assert.equal(s.source, 'manual');
    assert.equal(s.tag, '');
  });

  test('over TCP an overload, underload or error line is never a weight and takes the weight off, stable-only on or off', async () => {
    const tcp = await sim('tcp');
    await connectTo(term, tcp, { stable_only: false });
    await tcp.cmd('send ST,GS,+0021.500kg');
    await waitState(term, () => document.getElementById('display-weight').textContent === '21.5', 'a weight before the faults');
    const cases = [
      // stable_only, lines, status
      [false, ['OL,GS,+9999.99kg'], 'الميزان يبلغ عن حمل زائد'],
      [false, ['ST,GS,+99999.9kg OVERLOAD'], 'الميزان يبلغ عن حمل زائد'],
      [false, ['UL'], 'الميزان يبلغ عن حمل ناقص'],
      [false, ['Err 5', 'Err 5', 'Err 5'], 'الميزان يبلغ عن خطأ'],
      [true, ['Err 5', 'Err 5', 'Err 5'], 'الميزان يبلغ عن خطأ'],
      [true, ['ST,GS,-OL-'], 'الميزان يبلغ عن حمل زائد'],
    ];
    for (const [stableOnly, lines, status] of cases) {
      // Read at every reading.
      await term.exec('localStorage.setItem(arguments[0], arguments[1]);', SCALE_STORE, JSON.stringify(settingsFor(tcp, { stable_only: stableOnly })));
      // The same weight again first, so that the fault's own text shows.
      await tcp.cmd('send ST,GS,+0021.500kg');
      await waitState(term, () => document.getElementById('scaleStatus').textContent === '21.5 كجم', 'the weight line');
      assert.equal((await state(term)).weight, '21.5');
      for (const l of lines) await tcp.cmd(`send ${l}`);
      await waitState(term, (want) => document.getElementById('scaleStatus').textContent === want, `the fault of ${lines[0]}`, 8000, status);
      const s = await state(term);
      assert.match(s.statusClass, /is-error/, lines[0]);
      // the scale no longer stands behind the weight it gave: it goes off the entry
      assert.equal(s.weight, '0', `${lines[0]} with stable-only ${stableOnly}`);
      assert.equal(s.connected, true);
    }
  });

  test('a scale flooding as fast as it can: page calls answer, memory stays flat, the last reading arrives, the stop answers', async (t) => {
    const tcp = await sim('tcp');
    await connectTo(term, tcp);
    // Generous bounds: a terminal that queues every line for the page leaves calls unanswered for
    // tens of seconds and grows by gigabytes within seconds.
    const CALL_MS = 3000;
    const GROWTH_MIB = 300;
    const timed = async (what, work) => {
      const t0 = Date.now();
      let timer;
      const late = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what} got no answer in ${CALL_MS} ms`)), CALL_MS); });
      try {
        return { value: await Promise.race([work(), late]), ms: Date.now() - t0 };
      } finally {
        clearTimeout(timer);
      }
    };

    await tcp.cmd('flood');
    await waitState(term, () => /^10\.\d+ كجم$/.test(document.getElementById('scaleStatus').textContent), 'flooded readings');
    const before = term.residentMiB();
    const calls = [];
    for (let i = 0; i < 12; i++) {
      const call = await timed('a page call during the flood', () => term.invoke('scale_list_ports'));
      assert.equal(call.value.ok, true, JSON.stringify(call.value));
      calls.push(call.ms);
      await sleep(250);
    }
    const after = term.residentMiB();
    const sent = (await tcp.cmd('quiet')).find((l) => l.startsWith('flooded '));
    const mib = (m) => `UI ${Math.round(m.ui)}, web ${Math.round(m.web)}, all ${Math.round(m.total)} MiB`;
    t.diagnostic(`${sent}; page calls ${calls.join(', ')} ms; memory ${mib(before)} → ${mib(after)}`);
    assert.ok(after.total - before.total < GROWTH_MIB, `memory grew from ${mib(before)} to ${mib(after)}`);
    assert.ok(Number(sent.split(' ')[1]) > 10000, sent);
    await tcp.cmd('send ST,GS,+0042.420kg');
    await waitState(term, () => document.getElementById('scaleStatus').textContent === '42.42 كجم' && document.getElementById('display-weight').textContent === '42.42', 'the last reading', 15000);

    await tcp.cmd('flood');
    await waitState(term, () => /^10\.\d+ كجم$/.test(document.getElementById('scaleStatus').textContent), 'the flood again');
    const stop = await timed('"scale_stop" during the flood', () => term.invoke('scale_stop'));
    assert.equal(stop.value.ok, true);
    t.diagnostic(`"scale_stop" answered in ${stop.ms} ms`);
    await waitState(term, () => document.getElementById('scaleStatus').textContent === 'غير متصل', 'the reader gone');
    await tcp.cmd('quiet');
  });

  test('the window closes with exit code 0 while a reader is reading', async () => {
    const tcp = await sim('tcp');
    await term.exec('localStorage.setItem(arguments[0], arguments[1]);', SCALE_STORE, JSON.stringify(settingsFor(tcp)));
    await term.click('#scaleConnectBtn');
    await tcp.waitFor('peer', 'the terminal to connect');
    await waitState(term, () => VoskReceiveScale.isConnected(), 'the connect');
    await tcp.cmd('stream');
    await waitState(term, () => /كجم/.test(document.getElementById('scaleStatus').textContent), 'streamed readings');
    assert.equal(await term.close(), 0);
    term = null;
  });
});
