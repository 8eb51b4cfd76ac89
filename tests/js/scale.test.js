'use strict';
// The page's scale client against a stand-in host bridge: the config it sends, the conversion to
// kilograms, the stability rule, and its view of the connection.
const test = require('./helpers/bounded-test');
const assert = require('node:assert/strict');
const { loadPage } = require('./helpers/page');

const plain = (v) => JSON.parse(JSON.stringify(v));

// `answers[cmd]` is a function (args) → value or a promise; a thrown string becomes the rejection.
function scalePage({ bridge = true, answers = {}, listenFails = null } = {}) {
  const calls = [];
  const listeners = {};
  let listenCalls = 0;
  const w = loadPage(['js/scale.js'], {
    beforeScripts(window) {
      if (!bridge) return;
      window.invokeNative = (cmd, args) => {
        calls.push({ cmd, args: plain(args === undefined ? null : args) });
        const a = answers[cmd];
        if (!a) return Promise.resolve(null);
        try {
          return Promise.resolve(a(args));
        } catch (e) {
          return Promise.reject(e);
        }
      };
      window.listenNative = (event, handler) => {
        listenCalls += 1;
        if (listenFails) return Promise.reject(listenFails);
        listeners[event] = handler;
        return Promise.resolve(() => {});
      };
    },
  });
  const S = w.VoskReceiveScale;
  const readings = [];
  const statuses = [];
  S.onReading((r) => readings.push(plain(r)));
  S.onStatus((s) => statuses.push(plain(s)));
  const fire = (event, payload) => listeners[event]({ event, payload });
  return { w, S, calls, readings, statuses, fire, listenCount: () => listenCalls };
}

test('start sends all eight config keys, in order, read from the stored texts', async () => {
  const cases = [
    [{}, { connection: 'serial', port: null, baud: 9600, data_bits: 8, parity: 'none', stop_bits: 1, host: null, tcp_port: null }],
    [
      { connection: 'tcp', host: '192.168.1.50', tcp_port: '4001', baud: '19200.7', port: '' },
      { connection: 'tcp', port: null, baud: 19200, data_bits: 8, parity: 'none', stop_bits: 1, host: '192.168.1.50', tcp_port: 4001 },
    ],
    [
      { connection: 'TCP', port: '/dev/ttyUSB0', baud: 'abc', data_bits: '7', parity: 'odd', stop_bits: '2', tcp_port: '' },
      { connection: 'serial', port: '/dev/ttyUSB0', baud: 9600, data_bits: 7, parity: 'odd', stop_bits: 2, host: null, tcp_port: null },
    ],
    [{ baud: '0', data_bits: '0', stop_bits: ' 0', tcp_port: '0' }, { connection: 'serial', port: null, baud: 9600, data_bits: 8, parity: 'none', stop_bits: 1, host: null, tcp_port: null }],
  ];
  for (const [settings, config] of cases) {
    const { S, calls } = scalePage();
    await S.start(settings);
    assert.equal(calls.length, 1);
    assert.equal(calls[0].cmd, 'scale_start');
    assert.equal(JSON.stringify(calls[0].args), JSON.stringify({ config }), JSON.stringify(settings));
  }
});

test('readings convert to kilograms in decimal: unit, tare, then half-up rounding', async () => {
  const cases = [
    // unit, decimals, tare, weight → kg
    ['g', '2', '0', 12500, 12.5],
    ['kg', '1', '0.2', 25.47, 25.3],
    ['kg', '2', '0', 7.125, 7.13],
    ['kg', '2', '0', 12.345, 12.35],
    ['kg', '2', '0.2', 12.545, 12.35], // 12.545 − 0.2 is 12.344999… in binary
    ['kg', '2', '0', 1.005, 1.01],
    ['g', '2', '0', 8675, 8.68],
    ['kg', '7', '0', 1.23456, 1.235],
    ['kg', '', '0', 12.6, 13],
    [undefined, undefined, undefined, 12.4, 12],
    ['kg', '2', '0', -3, 0],
    ['kg', '2', '5', 4, 0],
    ['kg', '2', '0', null, 0],
    ['kg', '2', '0', 'abc', 0],
    ['kg', '2', '0', -0, 0],
    ['G', '2', '0', 12500, 12500],
    ['kg', '2', '0.5kg', 2, 1.5],
    ['kg', '2', 'abc', 2, 2],
    ['kg', '3', '0', 1e-7, 0],
    ['kg', '2', '0', 9999.999, 10000],
  ];
  for (const [unit, decimals, tare, weight, kg] of cases) {
    const { S, readings, fire } = scalePage();
    await S.start({ unit, decimals, tare });
    fire('scale-reading', { weight, stable: true, raw: 'x' });
    assert.equal(readings[0].kg, kg, `${unit} ${decimals} ${tare} ${weight}`);
    assert.ok(!Object.is(readings[0].kg, -0));
  }
});

test('stability: the device mark wins, else three equal converted readings', async () => {
  const { S, readings, fire } = scalePage();
  await S.start({ decimals: '2' });
  const seq = [
    [5, null, false],
    [5, undefined, false],
    [5, null, true],
    [6, null, false],
    [12.341, null, false],
    [12.344, null, false],
    [12.343, null, true], // all three are 12.34 at two decimals
    [7, true, true],
    [7, false, false],
    [7, null, true], // flagged readings count towards the window
  ];
  for (const [weight, stable] of seq) fire('scale-reading', { weight, stable, raw: String(weight) });
  assert.deepEqual(readings.map((r) => r.stable), seq.map((s) => s[2]));

  // A flag on the very first reading after a start decides at once; start and stop empty the window.
  await S.start({});
  fire('scale-reading', { weight: 1, stable: true });
  fire('scale-reading', { weight: 1 });
  fire('scale-reading', { weight: 1, stable: false });
  await S.stop();
  fire('scale-reading', { weight: 1 });
  fire('scale-reading', { weight: 1 });
  fire('scale-reading', {});
  assert.deepEqual(readings.slice(-6).map((r) => [r.stable, r.raw]), [[true, ''], [false, ''], [false, ''], [false, ''], [false, ''], [false, '']]);
});

test('a reading in place of lines never sent: the run of equal lines it stands for', async () => {
  const { S, readings, fire } = scalePage();
  await S.start({ decimals: '2' });
  const seq = [
    // weight, repeats → stable
    [5, undefined, false],
    [5, 3, true], // three equal lines in a row, two never sent
    [6, 1, false], // a change among the lines never sent: nothing older counts
    [6, undefined, false],
    [6, undefined, true],
    [7, 2, false],
    [7, undefined, true],
    [8, 40, true],
    [8, 0, true], // not a count: an ordinary reading
    [9, 'x', false],
  ];
  for (const [weight, repeats] of seq) fire('scale-reading', { weight, stable: null, raw: String(weight), repeats });
  assert.deepEqual(readings.map((r) => r.stable), seq.map((s) => s[2]));
});

test('overload, underload and error readings are never a weight and break a run of equal ones', async () => {
  const { S, readings, fire } = scalePage();
  await S.start({ decimals: '2' });
  fire('scale-reading', { weight: 5, stable: null, raw: '5' });
  fire('scale-reading', { weight: 5, stable: null, raw: '5' });
  for (const fault of ['overload', 'underload', 'error']) {
    fire('scale-reading', { weight: 9999.99, stable: true, raw: 'OL,GS,+9999.99kg', fault });
  }
  fire('scale-reading', { weight: 5, stable: null, raw: '5' });
  fire('scale-reading', { weight: 5, stable: null, raw: '5' });
  fire('scale-reading', { weight: 5, stable: null, raw: '5' });
  assert.deepEqual(readings.slice(2, 5), ['overload', 'underload', 'error'].map((fault) => ({ kg: 0, stable: false, raw: 'OL,GS,+9999.99kg', fault })));
  assert.deepEqual(readings.slice(5).map((r) => [r.stable, 'fault' in r]), [[false, false], [false, false], [true, false]]);
});

test("a line's own unit: kilograms and grams read in it, any other refused; a weight above the bound refused", async () => {
  const cases = [
    // set unit, the line's unit, weight → kg, or the refusal
    ['kg', 'g', 12500, { kg: 12.5 }],
    ['g', 'kg', 12.5, { kg: 12.5 }],
    ['g', undefined, 12500, { kg: 12.5 }],
    ['kg', 'kg', 0, { kg: 0 }],
    ['kg', 'kg', -5, { kg: 0 }],
    ['kg', 'g', 1e7, { kg: 10000 }],
    ['kg', 'kg', 99999.999, { kg: 99999.999 }],
    ['kg', 'kg', 100000, { fault: 'limit', kg: 100000 }],
    ['kg', 'kg', 1e7, { fault: 'limit', kg: 1e7 }],
    ['g', undefined, 1e11, { fault: 'limit', kg: 1e8 }],
    ['kg', 'lb', 27.56, { fault: 'unit', unit: 'lb', kg: 0 }],
    ['kg', 'lb', 0, { fault: 'unit', unit: 'lb', kg: 0 }],
    ['g', 'oz', -1, { fault: 'unit', unit: 'oz', kg: 0 }],
  ];
  for (const [set, unit, weight, want] of cases) {
    const { S, readings, fire } = scalePage();
    await S.start({ unit: set, decimals: '3' });
    fire('scale-reading', { weight, stable: true, raw: 'line', unit });
    const r = readings[0];
    const what = `${set} ${unit} ${weight}`;
    assert.equal(r.kg, want.kg, what);
    assert.equal(r.fault, want.fault, what);
    assert.equal(r.unit, want.unit, what);
    assert.equal(r.stable, !want.fault, what);
  }
  // a refused reading breaks a run of equal ones, as a fault does
  const { S, readings, fire } = scalePage();
  await S.start({ decimals: '2' });
  for (const unit of ['kg', 'kg', 'lb', 'kg', 'kg', 'kg']) fire('scale-reading', { weight: 5, stable: null, raw: '5', unit });
  assert.deepEqual(readings.map((r) => r.stable), [false, false, false, false, false, true]);
});

test('connection view: start, events, stop and failures', async () => {
  let stopFails = false;
  const { S, statuses, fire, calls } = scalePage({
    answers: {
      scale_start: (a) => {
        if (a.config.port === 'BAD') throw 'تعذر فتح المنفذ BAD — No such file or directory';
        return null;
      },
      scale_stop: () => {
        if (stopFails) throw 'stop refused';
        return null;
      },
    },
  });
  assert.equal(S.isConnected(), false);
  await S.start({ port: '/dev/ttyUSB0' });
  assert.equal(S.isConnected(), true);
  assert.deepEqual(statuses, [{ connected: true, error: null }]);

  fire('scale-status', { connected: false, error: 'انقطع الاتصال بالميزان' });
  assert.equal(S.isConnected(), false);
  fire('scale-status', { connected: true, error: '' });
  assert.equal(S.isConnected(), true);
  fire('scale-status', undefined);
  assert.deepEqual(statuses.slice(1), [
    { connected: false, error: 'انقطع الاتصال بالميزان' },
    { connected: true, error: null },
    { connected: false, error: null },
  ]);

  // A failed start passes the host's text on as it is, sends no status and keeps the view.
  await S.start({ port: '/dev/ttyUSB0' });
  const before = statuses.length;
  const err = await S.start({ port: 'BAD' }).then(() => assert.fail('resolved'), (e) => e);
  assert.equal(err, 'تعذر فتح المنفذ BAD — No such file or directory');
  assert.equal(S.isConnected(), true);
  assert.equal(statuses.length, before);

  // stop: disconnected at once, one status after the host answered, even when it refused.
  stopFails = true;
  const p = S.stop();
  assert.equal(S.isConnected(), false);
  assert.equal(statuses.length, before);
  await p;
  assert.deepEqual(statuses.slice(before), [{ connected: false, error: null }]);
  assert.deepEqual(calls.map((c) => c.cmd), ['scale_start', 'scale_start', 'scale_start', 'scale_stop']);
});

test('a stop or a newer start made while a start waits for its answer wins, whatever that answer is', async () => {
  for (const hostAnswer of ['null', 'the superseded text', 'a failure']) {
    const held = [];
    const { S, calls, statuses } = scalePage({
      answers: {
        scale_start: (a) => (a.config.port === 'HELD' ? new Promise((resolve, reject) => held.push({ resolve, reject })) : null),
      },
    });
    const settle = () => {
      const h = held.shift();
      if (hostAnswer === 'null') h.resolve(null);
      else h.reject(hostAnswer === 'a failure' ? 'تعذر فتح المنفذ HELD — x' : 'أُلغي الاتصال بالميزان قبل أن يتم');
    };
    const outcome = (p) => p.then(() => 'resolved', (e) => (e && e.superseded ? 'superseded' : `rejected ${e}`));

    // A stop in the same turn as the start: the host gets the start first, then the stop.
    const first = outcome(S.start({ port: 'HELD' }));
    assert.equal(S.lastStartSuperseded(), false);
    const stopped = S.stop();
    assert.equal(S.lastStartSuperseded(), true, hostAnswer);
    await stopped;
    assert.deepEqual(calls.map((c) => c.cmd), ['scale_start', 'scale_stop'], hostAnswer);
    settle();
    assert.equal(await first, 'superseded', hostAnswer);
    assert.equal(S.isConnected(), false, hostAnswer);
    assert.deepEqual(statuses, [{ connected: false, error: null }], hostAnswer);

    // A newer start: only its own answer counts.
    const older = outcome(S.start({ port: 'HELD' }));
    await new Promise((r) => setImmediate(r));
    const newer = outcome(S.start({ port: '/dev/ttyUSB0' }));
    assert.equal(await newer, 'resolved', hostAnswer);
    settle();
    assert.equal(await older, 'superseded', hostAnswer);
    assert.equal(S.isConnected(), true, hostAnswer);
    assert.equal(S.lastStartSuperseded(), false, hostAnswer);
    assert.deepEqual(statuses.slice(1), [{ connected: true, error: null }], hostAnswer);
  }
});

test('events that arrive before the start answers are handled as they come', async () => {
  let release;
  const { S, fire, statuses, readings } = scalePage({ answers: { scale_start: () => new Promise((r) => { release = r; }) } });
  const started = S.start({ decimals: '2' });
  await new Promise((r) => setImmediate(r));
  fire('scale-status', { connected: true, error: null });
  fire('scale-reading', { weight: 2.5, stable: true, raw: 'ST 2.5' });
  assert.equal(S.isConnected(), true);
  release(null);
  await started;
  assert.deepEqual(statuses, [{ connected: true, error: null }, { connected: true, error: null }]);
  assert.deepEqual(readings, [{ kg: 2.5, stable: true, raw: 'ST 2.5' }]);
});

test('listeners are registered once; a failed registration fails every start', async () => {
  const ok = scalePage();
  await ok.S.start({});
  await ok.S.start({});
  assert.equal(ok.listenCount(), 2);

  const bad = scalePage({ listenFails: 'Command event.listen not allowed by ACL' });
  for (let i = 0; i < 2; i++) {
    const e = await bad.S.start({}).then(() => assert.fail('resolved'), (x) => x);
    assert.equal(e, 'Command event.listen not allowed by ACL');
  }
  assert.equal(bad.listenCount(), 2, 'registered once, both events');
  assert.equal(bad.calls.length, 0, 'scale_start never sent');
});

test('a handler that throws does not stop the others', async () => {
  const { S, fire, readings } = scalePage();
  const seen = [];
  S.onReading(() => { throw new Error('boom'); });
  S.onReading((r) => seen.push(r.kg));
  await S.start({});
  fire('scale-reading', { weight: 3 });
  assert.equal(readings.length, 1);
  assert.deepEqual(seen, [3]);
});

test('ports list and the page outside the program', async () => {
  const replies = [['/dev/ttyUSB0', '/dev/ttyS0'], null, { a: 1 }];
  let i = 0;
  const { S } = scalePage({ answers: { scale_list_ports: () => replies[i++] } });
  assert.deepEqual(plain(await S.listPorts()), ['/dev/ttyUSB0', '/dev/ttyS0']);
  assert.deepEqual(plain(await S.listPorts()), []);
  assert.deepEqual(plain(await S.listPorts()), []);
  const failing = scalePage({ answers: { scale_list_ports: () => { throw 'تعذر قراءة منافذ COM: x'; } } });
  assert.equal(await failing.S.listPorts().catch((e) => e), 'تعذر قراءة منافذ COM: x');

  const off = scalePage({ bridge: false });
  assert.equal(off.S.isAvailable(), false);
  const e = await off.S.start({}).then(() => assert.fail('resolved'), (x) => x);
  assert.equal(e.message, 'الميزان متاح داخل تطبيق الديسكتوب فقط');
  await off.S.stop();
  assert.deepEqual(off.statuses, []);
  assert.deepEqual(plain(await off.S.listPorts()), []);
  assert.equal(off.S.isConnected(), false);

  // Half a bridge is no bridge.
  const half = loadPage(['js/scale.js'], { beforeScripts: (w) => { w.invokeNative = () => Promise.resolve(null); } });
  assert.equal(half.VoskReceiveScale.isAvailable(), false);
});
