'use strict';
// The real program with a simulated scale: a weight the scale gave stays on the entry only while
// the scale stands behind it. A fault line after a stable weight (every fault word the scale
// client knows) takes the weight off and the save is refused; a lost connection, an unplugged
// port and the stop button do the same, and the source tag goes with the connection; a typed
// weight stays through all of them. A line naming kilograms or grams is read in its own unit
// whatever unit is set, a line in any other unit is refused naming both, and a reading above the
// largest weight is refused, never filled. A port nobody listens on and a port another program
// holds are told in Arabic, the system's own text in the log.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { spawn } = require('node:child_process');

const { startServer } = require('../../tools/tenant-server/server.js');
const { startScaleSim } = require('../../tools/scale-sim/sim.js');
const { startTerminal, sleep } = require('./harness');
const { waitDialog, confirmDialog } = require('./dialogs');
const { logIn, openShift } = require('./steps');

const SCALE_STORE = 'vosk-receive-scale-settings-v1';
const ITEM = { id: 21, name: 'قمح بلدي', has_factor: false, unit_price: 10 };
const SUPPLIER = { id: 601, code: '7601', name: 'رضا عبد الستار', phone: '', balance: 0 };
const STORE = { id: 3, name: 'مخزن الحبوب' };
const CASH_BOX = { id: 2, name: 'صندوق الاستلام' };
const FAULT = { overload: 'الميزان يبلغ عن حمل زائد', underload: 'الميزان يبلغ عن حمل ناقص', error: 'الميزان يبلغ عن خطأ' };
const unitRefused = (unit, set) => `الميزان يرسل الوزن بوحدة ${unit} والوحدة المضبوطة ${set} — لم يُؤخذ الوزن`;
const overBound = (kg) => `وزن الميزان ${kg} كجم أكبر من الحد 99,999.999 كجم — لم يُؤخذ الوزن`;
const unmarked = (s) => s.replace(/[\u2066-\u2069]/g, '');

const settingsFor = (sim, extra = {}) => ({
  enabled: true,
  connection: sim.kind === 'tcp' ? 'tcp' : 'serial',
  port: sim.path || '',
  host: sim.kind === 'tcp' ? '127.0.0.1' : '',
  tcp_port: sim.kind === 'tcp' ? String(sim.port) : '',
  baud: '9600', data_bits: '8', parity: 'none', stop_bits: '1',
  unit: 'kg', decimals: '3', tare: '0', stable_only: true,
  ...extra,
});

const state = (term) =>
  term.exec(`return {
    weight: document.getElementById('display-weight').textContent,
    source: VoskReceiveApp.state.weightSource,
    tag: document.getElementById('weightSourceTag').textContent,
    status: document.getElementById('scaleStatus').textContent,
    connected: VoskReceiveScale.isConnected(),
  };`);

const waitState = (term, pred, what, timeoutMs = 8000, ...args) =>
  term.waitFor(pred, timeoutMs, ...args).catch(async (e) => {
    throw new Error(`${e.message}; waiting for ${what}; on screen: ${JSON.stringify(await state(term).catch(() => null))}`, { cause: e });
  });

const storeSettings = (term, settings) =>
  term.exec('localStorage.setItem(arguments[0], arguments[1]);', SCALE_STORE, JSON.stringify(settings));

// Connects the page to `sim` with these settings, whatever it was connected to before.
const connectTo = async (term, sim, extra = {}) => {
  await storeSettings(term, settingsFor(sim, extra));
  await term.execAsync(`const done = arguments[arguments.length - 1];
    (VoskReceiveScale.isConnected() ? VoskReceiveScale.stop() : Promise.resolve()).then(() => VoskReceiveApp.connectScale(false)).then(() => done(true));`);
  if (sim.kind === 'tcp') await sim.waitFor('peer', 'the terminal to connect');
  await waitState(term, () => VoskReceiveScale.isConnected(), 'the connect');
};

// A stable reading of `line` fills the weight `want`.
const scaleWeighs = async (term, sim, line, want) => {
  await sim.cmd(`send ${line}`);
  await waitState(term, (w) => document.getElementById('display-weight').textContent === w &&
    VoskReceiveApp.state.weightSource === 'scale', `the scale's ${want}`, 8000, want);
};

// The clerk types `digits` on the pad, over whatever the weight was.
const typeWeight = async (term, digits) => {
  await term.click('#numpad button[data-k="C"]');
  for (const k of digits) await term.click(`#numpad button[data-k="${k}"]`);
};

// Save is pressed: refused, with the missing weight named.
const saveRefusedForWeight = async (term, what) => {
  await term.click('#btnSave');
  const d = await waitDialog(term, 'بيانات ناقصة');
  assert.equal(d.text, 'أدخل الوزن الصافي', what);
  await confirmDialog(term);
  const outbox = JSON.parse((await term.localStorage('vosk-receive-outbox')) || '[]');
  assert.equal(outbox.length, 0, `${what}: nothing saved`);
};

describe('the weight on the entry is one the scale stands behind', { timeout: 300000 }, () => {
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
      abilities: { manual_weight: true, cash_payout: true, create_supplier: true, shift: true },
    });
    term = await startTerminal({});
    await logIn(term, srv.url);
    await openShift(term, { store: STORE.id, box: CASH_BOX.id });
    await term.waitFor(() => !VoskReceiveApp.state.syncRunning, 15000).catch(() => null);
    // the supplier and the item of every save below
    await term.type('#supplierSearch', SUPPLIER.code);
    await term.waitFor(() => document.querySelector('#supplierSuggest.open button'), 5000);
    await term.click(`#supplierSuggest button[data-id="${SUPPLIER.id}"]`);
    const idx = await term.exec('return VoskReceiveApp.state.items.findIndex((i) => i.name === arguments[0])', ITEM.name);
    await term.click(`#itemButtons button[data-idx="${idx}"]`);
  });
  after(async () => {
    if (term) await term.dispose();
    for (const s of sims) await s.stop();
    if (srv) await srv.close();
  });

  test('a fault line after a stable weight takes the weight off and the save is refused; a typed weight stays', async () => {
    const tcp = await sim('tcp');
    await connectTo(term, tcp);
    const cases = [
      // line, what the status says
      ['ST,GS,-OL-', FAULT.overload],
      ['OL,GS,+9999.99kg', FAULT.overload],
      ['ST,GS,OL', FAULT.overload],
      ['ST,GS,+99999.9kg OVERLOAD', FAULT.overload],
      ['OVER', FAULT.overload],
      ['UL', FAULT.underload],
      ['ST,GS,-UL-', FAULT.underload],
      ['UNDERLOAD', FAULT.underload],
      ['Err 5', FAULT.error],
      ['ST,GS,ERROR', FAULT.error],
    ];
    for (const [line, status] of cases) {
      await scaleWeighs(term, tcp, 'ST,GS,+0012.500kg', '12.5');
      assert.equal((await state(term)).tag, 'من الميزان');
      await tcp.cmd(`send ${line}`);
      await waitState(term, (want) => document.getElementById('scaleStatus').textContent === want, `the fault of ${line}`, 8000, status);
      const s = await state(term);
      assert.deepEqual([s.weight, s.tag, s.connected], ['0', 'من الميزان', true], line);
      await saveRefusedForWeight(term, line);
    }

    // a weight the clerk typed is the clerk's: a fault does not touch it
    await typeWeight(term, '7');
    for (const [line, status] of cases) {
      await tcp.cmd(`send ${line}`);
      await waitState(term, (want) => document.getElementById('scaleStatus').textContent === want, `the fault of ${line}`, 8000, status);
      const s = await state(term);
      assert.deepEqual([s.weight, s.source, s.tag], ['7', 'manual', 'يدوي'], `typed, then ${line}`);
      // an unsettled reading, which fills nothing, between faults: the next fault shows on its own
      await tcp.cmd('send US,GS,+0001.000kg');
      await waitState(term, () => document.getElementById('scaleStatus').textContent === '1 كجم …', 'the unsettled reading');
      assert.equal((await state(term)).weight, '7');
    }
    await typeWeight(term, '0');
  });

  test('a lost connection, an unplugged port and the stop take the scale weight off and the tag with them; a typed weight stays', async () => {
    const cases = [
      // the link, what ends it, whose weight
      ['tcp', 'hang-up', 'scale'],
      ['tcp', 'hang-up', 'typed'],
      ['pty', 'unplugged', 'scale'],
      ['pty', 'unplugged', 'typed'],
      ['tcp', 'stop button', 'scale'],
      ['tcp', 'stop button', 'typed'],
      ['pty', 'stop button', 'scale'],
    ];
    for (const [kind, end, whose] of cases) {
      const what = `${kind}, ${end}, ${whose} weight`;
      const s0 = await sim(kind);
      await connectTo(term, s0);
      await scaleWeighs(term, s0, 'ST,GS,+0031.250kg', '31.25');
      if (whose === 'typed') await typeWeight(term, '45');
      const tag = (await state(term)).tag;
      assert.equal(tag, whose === 'scale' ? 'من الميزان' : 'يدوي', what);
      if (end === 'stop button') {
        await term.click('#scaleConnectBtn');
        await waitState(term, () => document.getElementById('scaleStatus').textContent === 'غير متصل', 'the stop');
      } else {
        await s0.cmd('disconnect');
        await waitState(term, () => document.getElementById('scaleStatus').textContent.startsWith('انقطع: '), 'the loss');
      }
      await waitState(term, () => !VoskReceiveScale.isConnected(), 'the disconnect');
      const s = await state(term);
      assert.deepEqual([s.weight, s.tag], [whose === 'scale' ? '0' : '45', ''], what);
      if (whose === 'scale') await saveRefusedForWeight(term, what);
      await typeWeight(term, '0');
      await s0.stop();
    }
  });

  test('kilograms and grams are read in the unit the line names; another unit and a weight past the bound are refused', async () => {
    const cases = [
      // unit set, line, weight on the entry, status
      ['kg', 'ST,GS,+0012.500kg', '12.5', '12.5 كجم'],
      ['kg', 'ST,GS,+12500 g', '12.5', '12.5 كجم'],
      ['kg', 'ST,GS,+0012.500', '12.5', '12.5 كجم'],
      ['kg', 'ST,GS,+0027.560lb', '0', unitRefused('lb', 'كجم')],
      ['kg', 'ST,GS,440.9 oz', '0', unitRefused('oz', 'كجم')],
      ['kg', 'ST,GS,+0.000kg', '0', '0 كجم'],
      ['kg', 'ST,GS,-0005.000kg', '0', '0 كجم'],
      ['kg', 'ST,GS,-10 lb', '0', unitRefused('lb', 'كجم')],
      ['kg', 'ST,GS,99999.999kg', '99999.999', '99,999.999 كجم'],
      ['kg', 'ST,GS,100000.000kg', '0', overBound('100,000')],
      ['kg', 'ST,GS,10000000kg', '0', overBound('10,000,000')],
      ['kg', 'ST,GS,10000000 g', '10000', '10,000 كجم'],
      ['kg', 'ST,GS,10000000 lb', '0', unitRefused('lb', 'كجم')],
      ['g', 'ST,GS,+12500g', '12.5', '12.5 كجم'],
      ['g', 'ST,GS,+0012.500kg', '12.5', '12.5 كجم'],
      ['g', 'ST,GS,+12500', '12.5', '12.5 كجم'],
      ['g', 'ST,GS,27.56 lb', '0', unitRefused('lb', 'جرام')],
      ['g', 'ST,GS,0 g', '0', '0 كجم'],
      ['g', 'ST,GS,-5000 g', '0', '0 كجم'],
      ['g', 'ST,GS,-5000', '0', '0 كجم'],
      ['g', 'ST,GS,10000000', '10000', '10,000 كجم'],
      ['g', 'ST,GS,10000000kg', '0', overBound('10,000,000')],
    ];
    for (const unit of ['kg', 'g']) {
      const tcp = await sim('tcp');
      await connectTo(term, tcp, { unit });
      const known = unit === 'kg' ? 'ST,GS,+0003.000' : 'ST,GS,+3000';
      for (const [, line, weight, status] of cases.filter((c) => c[0] === unit)) {
        const what = `${line} with ${unit} set`;
        await scaleWeighs(term, tcp, known, '3');
        await tcp.cmd(`send ${line}`);
        await waitState(term, (want) => document.getElementById('scaleStatus').textContent === want, what, 8000, status);
        const s = await state(term);
        assert.equal(s.weight, weight, what);
        assert.equal(s.connected, true, what);
        if (weight === '0') await saveRefusedForWeight(term, what);
      }
    }
  });

  test('a port nobody listens on and a port another program holds are told in Arabic; the system text goes to the log', async () => {
    // a TCP port just closed: nobody listens on it
    const closed = await new Promise((resolve) => {
      const s = net.createServer().listen(0, '127.0.0.1', () => {
        const { port } = s.address();
        s.close(() => resolve(port));
      });
    });
    const pty = await sim('pty');
    const holder = spawn('flock', ['--exclusive', '--nonblock', pty.path, 'sleep', '120'], { stdio: 'ignore' });
    try {
      await sleep(300); // the lock taken
      const cases = [
        // settings, what the clerk reads, the system's words in the log
        [{ ...settingsFor({ kind: 'tcp', port: closed }) },
          `تعذر الاتصال بالميزان 127.0.0.1:${closed} — رُفض الاتصال — لا يستقبل أحد على هذا العنوان والمنفذ`, /Connection refused/],
        [{ ...settingsFor(pty) }, `تعذر فتح المنفذ ${pty.path} — مستخدم الآن من برنامج آخر`, /Resource temporarily unavailable/],
        [{ ...settingsFor({ kind: 'pty', path: '/dev/ttyMERVOLANT-NONE' }) },
          'تعذر فتح المنفذ /dev/ttyMERVOLANT-NONE — غير موجود على الجهاز — تأكد من التوصيل والاسم', /No such file or directory/],
      ];
      for (const [settings, said, system] of cases) {
        if (await term.exec('return VoskReceiveScale.isConnected()')) {
          await term.click('#scaleConnectBtn');
          await waitState(term, () => !VoskReceiveScale.isConnected(), 'the stop');
        }
        await storeSettings(term, settings);
        const logged = term.stderr.length;
        await term.click('#scaleConnectBtn');
        const d = await waitDialog(term, 'تعذّر الاتصال بالميزان', 10000);
        assert.equal(unmarked(d.text), said);
        await confirmDialog(term);
        assert.equal((await state(term)).status, 'فشل الاتصال');
        const log = term.stderr.slice(logged).split('\n').filter((l) => l.startsWith('mervolant: '));
        assert.equal(log.length, 1, log.join('\n'));
        assert.ok(log[0].startsWith(`mervolant: ${said} [`), log[0]);
        assert.match(log[0], system);
      }
    } finally {
      holder.kill();
    }
  });
});
