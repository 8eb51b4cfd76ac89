'use strict';
// The real program with a TCP scale that does not answer: the packets to its address are dropped on
// loopback by a firewall table of this file's own, as a scale switched off on the network behaves.
// While "scale_start" waits for the connect, the page's other calls answer; the start still
// answers the time-out text at the connect limit; a stop made meanwhile wins at once; and the
// page's connect shows "connecting" meanwhile, then the failure and its dialog.
//
// Needs nft (the nftables package) and root, or, for anyone else, a user namespace: the file then
// runs again as root of a namespace of its own with a network of its own (unshare), whose
// loopback only it uses. The table is removed when the file ends, failed or not, and its name is
// this run's own, so runs side by side do not meet.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const crypto = require('node:crypto');

const SCALE_STORE = 'vosk-receive-scale-settings-v1';
const ADDRESS = '127.0.0.77';
const PORT = 4001;
const TIMED_OUT = `تعذر الاتصال بالميزان ${ADDRESS}:${PORT} — انتهت مهلة الاتصال`;
const SUPERSEDED = 'أُلغي الاتصال بالميزان قبل أن يتم';
const CONFIG = { connection: 'tcp', port: null, baud: 9600, data_bits: 8, parity: 'none', stop_bits: 1, host: ADDRESS, tcp_port: PORT };
// Generous for a loaded machine: a window held by the connect answers only when the connect ends (4 s).
const CALL_MS = 1000;
const CONNECT_LIMIT_MS = 4000;

const TABLE = `mervolant_e2e_${process.pid}_${crypto.randomBytes(3).toString('hex')}`;
// The system's tools, also where a user's PATH leaves out the sbin folders.
const SYSTEM_PATH = `${process.env.PATH}:/usr/sbin:/sbin`;
const system = (cmd, args) => spawnSync(cmd, args, { encoding: 'utf8', timeout: 10000, env: { ...process.env, PATH: SYSTEM_PATH } });
const nft = (...args) => system('nft', args);
const isRoot = typeof process.getuid !== 'function' || process.getuid() === 0;

const nftInstalled = () => {
  const v = nft('--version');
  return !v.error && v.status === 0;
};

// Not root: the whole file again, inside a user and network namespace of its own with loopback
// up, reporting to the same test runner on the same output (before anything of the tests is
// loaded here).
if (!isRoot && nftInstalled() && system('unshare', ['-rn', '--', 'true']).status === 0) {
  const r = spawnSync('unshare', ['-rn', '--', 'sh', '-c', 'ip link set lo up && exec "$@"', 'sh',
    process.execPath, ...process.execArgv, __filename], { stdio: 'inherit', env: { ...process.env, PATH: SYSTEM_PATH } });
  process.exit(r.status === null ? 1 : r.status);
}

const { startTerminal } = require('./harness');
const { waitDialog } = require('./dialogs');

function skipReason() {
  if (!nftInstalled()) return 'nft is not installed (Debian package nftables)';
  if (!isRoot) return 'dropping loopback packets with nft needs root, or user namespaces (unshare -rn), which this machine refuses';
  return false;
}

let tableMade = false;
function dropScalePackets() {
  for (const args of [
    ['add', 'table', 'inet', TABLE],
    ['add', 'chain', 'inet', TABLE, 'out', '{ type filter hook output priority 0; }'],
    ['add', 'rule', 'inet', TABLE, 'out', 'ip', 'daddr', ADDRESS, 'tcp', 'dport', String(PORT), 'drop'],
  ]) {
    const r = nft(...args);
    tableMade = true;
    if (r.error || r.status !== 0) throw new Error(`nft ${args.join(' ')} failed: ${r.error || r.stderr}`);
  }
}
function removeTable() {
  if (!tableMade) return;
  nft('delete', 'table', 'inet', TABLE);
  tableMade = false;
}
// Also when the runner is cut short.
process.on('exit', removeTable);

// In the page: "scale_start" to the silent scale, and `then` (a command) sent `afterMs` later;
// each answer with how long it took from its own sending.
const START_THEN = `
  const [config, then, afterMs] = arguments;
  const done = arguments[arguments.length - 1];
  const timed = (cmd, args) => {
    const t0 = performance.now();
    return Promise.resolve()
      .then(() => window.invokeNative(cmd, args))
      .then((value) => ({ ok: true, value: value === undefined ? null : value }), (e) => ({ ok: false, error: String(e && e.message || e) }))
      .then((a) => ({ ...a, ms: Math.round(performance.now() - t0) }));
  };
  const start = timed('scale_start', { config });
  new Promise((r) => setTimeout(r, afterMs))
    .then(() => timed(then))
    .then((other) => start.then((s) => done({ start: s, other })));`;

describe('the terminal with a TCP scale that does not answer', { skip: skipReason(), timeout: 120000 }, () => {
  let term;

  before(async () => {
    dropScalePackets();
    term = await startTerminal({});
  });
  after(async () => {
    try {
      if (term) await term.dispose();
    } finally {
      removeTable();
    }
  });

  test('while the start waits for the connect a page call answers, and the start answers the time-out at the limit', async (t) => {
    const r = await term.execAsync(START_THEN, CONFIG, 'scale_list_ports', 50);
    t.diagnostic(`"scale_list_ports" sent 50 ms after "scale_start" answered in ${r.other.ms} ms; "scale_start" answered in ${r.start.ms} ms`);
    assert.equal(r.other.ok, true, JSON.stringify(r.other));
    assert.ok(r.other.ms < CALL_MS, `the port list waited ${r.other.ms} ms for the connect`);
    assert.deepEqual({ ok: r.start.ok, error: r.start.error }, { ok: false, error: TIMED_OUT });
    assert.ok(r.start.ms >= CONNECT_LIMIT_MS - 100 && r.start.ms < CONNECT_LIMIT_MS + 3000, `the start answered after ${r.start.ms} ms`);
  });

  test('a stop made while the connect waits wins at once: the start answers that it was superseded', async (t) => {
    const r = await term.execAsync(START_THEN, CONFIG, 'scale_stop', 50);
    t.diagnostic(`"scale_stop" sent 50 ms after "scale_start" answered in ${r.other.ms} ms; "scale_start" answered in ${r.start.ms} ms`);
    assert.deepEqual({ ok: r.other.ok, value: r.other.value }, { ok: true, value: null });
    assert.ok(r.other.ms < CALL_MS, `the stop waited ${r.other.ms} ms`);
    assert.deepEqual({ ok: r.start.ok, error: r.start.error }, { ok: false, error: SUPERSEDED });
    assert.ok(r.start.ms < 50 + CALL_MS, `the superseded start answered after ${r.start.ms} ms`);
  });

  test('a connect of the page: connecting while the window answers, then the failure and its dialog', async (t) => {
    const settings = { enabled: true, connection: 'tcp', host: ADDRESS, tcp_port: String(PORT), port: '' };
    await term.exec('localStorage.setItem(arguments[0], arguments[1]);', SCALE_STORE, JSON.stringify(settings));
    // as the connect button does when not connected
    await term.exec('VoskReceiveApp.connectScale(false);');
    const t0 = Date.now();
    const during = await term.exec('return [document.getElementById("scaleStatus").textContent, document.getElementById("scaleConnectBtn").disabled]');
    const driverMs = Date.now() - t0;
    t.diagnostic(`the window answered the driver ${driverMs} ms into the connect`);
    assert.ok(driverMs < CALL_MS + 1000, `the window answered the driver after ${driverMs} ms`);
    assert.deepEqual(during, ['جاري الاتصال…', true]);
    const d = await waitDialog(term, 'تعذّر الاتصال بالميزان', CONNECT_LIMIT_MS + 8000);
    assert.equal(d.text.replace(/[\u2066-\u2069]/g, ''), TIMED_OUT);
    const after = await term.exec('return [document.getElementById("scaleStatus").textContent, VoskReceiveScale.isConnected()]');
    assert.deepEqual(after, ['فشل الاتصال', false]);
  });
});
