'use strict';
// Printing on the real terminal while the print scheduler does not answer: its own cupsd stopped
// with SIGSTOP, a loopback address that takes connections and never answers, and one whose accept
// queue is full. While a print and the printer list wait, the page keeps calling another command
// and every call is answered at once; both fail within seconds, naming the scheduler. Each case
// starts its own terminal, as CUPS_SERVER is read at start.

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const net = require('node:net');

const { startTerminal } = require('./harness');
const { startCups, canRunCupsd } = require('./cups-sandbox');

const skip = canRunCupsd() ? false : 'needs root, cupsd, cups-pdf and poppler-utils';
const SCHEDULER = /^تعذر الاتصال بخدمة الطباعة \(CUPS\): /;
// A call that takes this long is held by the window, not answered.
const STUCK_MS = 5000;
// Far below the print's own 90 s: a scheduler that does not answer fails the print at its limits.
const FAILS_WITHIN_MS = 30000;

/*
 * Starts a silent print and the printer list and, until both settle, calls `probe` every 250 ms,
 * timing each answer in the page. Stops at the first call that gets no answer within STUCK_MS.
 */
const PRINT_WHILE_CALLING = `
  const done = arguments[arguments.length - 1];
  const [printer, probe, stuckMs] = arguments;
  const t0 = Date.now();
  const settled = {};
  const call = (key, cmd, args) => window.invokeNative(cmd, args)
    .then(() => ({ ok: true }), (e) => ({ ok: false, error: String(e) }))
    .then((r) => { settled[key] = Object.assign(r, { ms: Date.now() - t0 }); });
  call('print', 'print_receipt_silent', { printer, copies: 1 });
  call('list', 'list_printers');
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  (async () => {
    const calls = [];
    while (!settled.print || !settled.list) {
      const s = Date.now();
      const answered = await Promise.race([
        window.invokeNative(probe).then(() => true, () => true),
        pause(stuckMs).then(() => false),
      ]);
      calls.push(answered ? Date.now() - s : null);
      if (!answered) break;
      await pause(250);
    }
    done({ print: settled.print, list: settled.list, calls });
  })();`;

async function printWhileCalling(term, printer) {
  await term.call('POST', '/timeouts', { script: 120000 });
  return term.call('POST', '/execute/async', { script: PRINT_WHILE_CALLING, args: [printer, 'scale_list_ports', STUCK_MS] }, 130000);
}

function assertWindowAnsweredAndBothFailedFast(r) {
  assert.ok(r.calls.length >= 2, `the page kept calling while the print waited: ${JSON.stringify(r)}`);
  assert.ok(r.calls.every((ms) => ms !== null && ms < 2000), `every call answered at once: ${JSON.stringify(r.calls)}`);
  for (const key of ['print', 'list']) {
    assert.ok(r[key], `the ${key} answered: ${JSON.stringify(r)}`);
    assert.equal(r[key].ok, false, key);
    assert.match(r[key].error, SCHEDULER, key);
    assert.ok(r[key].ms < FAILS_WITHIN_MS, `the ${key} failed in ${r[key].ms} ms`);
  }
}

// A loopback port that takes connections and never answers; its sockets stay open.
async function silentServer() {
  const sockets = new Set();
  const server = net.createServer((s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    address: `127.0.0.1:${server.address().port}`,
    close: () => { for (const s of sockets) s.destroy(); server.close(); },
  };
}

// A loopback port whose accept queue is full: a child listens with a backlog of one and never
// accepts (its event loop is blocked), and we fill the queue until a connect no longer completes.
async function fullBacklog() {
  const child = spawn(process.execPath, ['-e', `
    const s = require('node:net').createServer();
    s.listen({ port: 0, host: '127.0.0.1', backlog: 1 }, () => {
      process.stdout.write(s.address().port + '\\n');
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0);
    });`], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    child.stdout.once('data', (d) => resolve(Number(String(d).trim())));
    child.once('exit', (code) => reject(new Error(`the listener exited with ${code}`)));
  });
  const fillers = [];
  const connects = () => new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    fillers.push(s);
    s.on('error', () => {});
    const timer = setTimeout(() => resolve(false), 300);
    s.once('connect', () => { clearTimeout(timer); resolve(true); });
  });
  let filled = false;
  for (let i = 0; i < 16 && !filled; i++) filled = !(await connects());
  const close = () => { for (const s of fillers) s.destroy(); child.kill('SIGKILL'); };
  if (!filled) {
    close();
    throw new Error('the accept queue did not fill');
  }
  return { address: `127.0.0.1:${port}`, close };
}

describe('printing while the print scheduler does not answer', { skip, timeout: 300000 }, () => {
  test('its own scheduler stopped after a good print: calls answer, the print and the list fail fast, and it prints again once it runs', async (t) => {
    const cups = await startCups({ t });
    cups.addPdf('Receipt80', '80x200');
    const term = await startTerminal({ env: cups.env, t });
    assert.deepEqual(await term.invoke('print_receipt_silent', { printer: 'Receipt80', copies: 1 }), { ok: true, value: null });

    cups.pause();
    try {
      assertWindowAnsweredAndBothFailedFast(await printWhileCalling(term, 'Receipt80'));
    } finally {
      cups.resume();
    }
    assert.deepEqual(await term.invoke('print_receipt_silent', { printer: 'Receipt80', copies: 1 }), { ok: true, value: null });
  });

  for (const [what, listen] of [['takes connections and never answers', silentServer], ['has a full accept queue', fullBacklog]]) {
    test(`a scheduler address that ${what}: calls answer, the print and the list fail fast`, async (t) => {
      const peer = await listen();
      t.after(() => peer.close());
      const term = await startTerminal({ env: { CUPS_SERVER: peer.address }, t });
      assertWindowAnsweredAndBothFailedFast(await printWhileCalling(term, 'Receipt80'));
    });
  }
});
