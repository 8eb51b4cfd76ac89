#!/usr/bin/env node
'use strict';
// Scale benchmark: the real program (the automation build) reading a simulated serial scale on a
// pty. It prints figures and never fails on a time.
//
//   DISPLAY=:99 node tools/bench/scale-bench.js [--seconds S]     (S: the sustained run, default 60)
//
//   (a) latency: a line's write on the pty (the stamp the simulator puts in the line just before
//       writing it) → the page's "scale-reading" handler of VoskReceiveScale, p50/p99; beside it,
//       in the same run, a bare read of the same pty by the simulator itself (write → read back);
//   (b) throughput: rising line rates for 10 s each, then the highest one without backlog for S
//       seconds; backlog shows as a delay that grows from the first seconds to the last ones.
// Build first with ./tools/build.sh --e2e.

const { startTerminal } = require('../../tests/e2e/harness.js');
const { runBench } = require('./bench-util.js');
const { startScaleSim } = require('../scale-sim/sim.js');

const argv = process.argv.slice(2);
const secondsAt = argv.indexOf('--seconds');
const SUSTAIN_S = secondsAt >= 0 ? Number(argv[secondsAt + 1]) : 60;
const RATES = [100, 500, 1000, 2000, 5000, 10000];
const STEP_S = 10;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// In the page: the scale client (loaded if the page has not), a recording reading handler.
const INSTALL = `
  const done = arguments[arguments.length - 1];
  const go = () => {
    const rec = window.__scaleBench = { at: [], delay: [] };
    VoskReceiveScale.onReading((r) => {
      const now = (performance.timeOrigin + performance.now()) * 1000;
      const m = /#(\\d+)/.exec(r.raw);
      if (m) { rec.at.push(now); rec.delay.push(now - Number(m[1])); }
    });
    done(true);
  };
  if (window.VoskReceiveScale) return go();
  const s = document.createElement('script');
  s.src = 'js/scale.js';
  s.onload = go;
  s.onerror = () => done(false);
  document.head.appendChild(s);`;

const CONNECT = `
  const done = arguments[arguments.length - 1];
  window.__scaleBench.at = []; window.__scaleBench.delay = [];
  VoskReceiveScale.start({ connection: 'serial', port: arguments[0], decimals: '3' })
    .then(() => done(null), (e) => done(String(e && e.message || e)));`;

const SUMMARY = `
  const { at, delay } = window.__scaleBench;
  const q = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s.length ? s[Math.min(s.length - 1, Math.floor(p * s.length))] : NaN; };
  const window_ = (from, to) => delay.filter((_, i) => at[i] >= from && at[i] < to);
  const t0 = at[0], t1 = at[at.length - 1];
  const span = arguments[0] * 1e6;
  return {
    n: delay.length,
    p50: q(delay, 0.5), p99: q(delay, 0.99),
    first: q(window_(t0, t0 + span), 0.5), last: q(window_(t1 - span, t1 + 1), 0.5),
    seconds: (t1 - t0) / 1e6,
  };`;

const ms = (us) => (Number.isFinite(us) ? `${(us / 1000).toFixed(2)} ms` : '—');

async function main() {
  const term = await startTerminal({});
  try {
    if (!(await term.execAsync(INSTALL))) throw new Error('js/scale.js did not load in the page');

    // (a) latency, with the bare read of the same pty first.
    const sim = await startScaleSim('pty', ['--stamp', '--every', '20', '--settle', '0']);
    const probe = (await sim.cmd('probe 500', 20000)).find((l) => l.startsWith('probe '));
    const [bareP50, bareP99] = probe.split(' ').slice(1).map(Number);
    const err = await term.execAsync(CONNECT, sim.path);
    if (err) throw new Error(`the scale did not connect: ${err}`);
    await sim.cmd('stream');
    await sleep(10000);
    await sim.cmd('quiet');
    await sleep(300);
    const lat = await term.exec(SUMMARY, 2);
    await sim.stop();
    console.log('Scale benchmark (pty, automation build)');
    console.log(`  (a) line written → page handler: p50 ${ms(lat.p50)}, p99 ${ms(lat.p99)} over ${lat.n} lines at 50 lines/s`);
    console.log(`      bare read of the same pty:   p50 ${ms(bareP50)}, p99 ${ms(bareP99)} over 500 lines`);

    // (b) throughput.
    let best = null;
    const rows = [];
    const run = async (rate, seconds) => {
      const burst = Math.max(1, Math.round(rate / 100));
      const s = await startScaleSim('pty', ['--stamp', '--every', '10', '--burst', String(burst), '--settle', '0']);
      const e = await term.execAsync(CONNECT, s.path);
      if (e) throw new Error(`the scale did not connect: ${e}`);
      await s.cmd('stream');
      await sleep(seconds * 1000);
      await s.cmd('quiet');
      await sleep(1000);
      const r = await term.exec(SUMMARY, 2);
      await s.stop();
      const sent = burst * 100 * seconds;
      const backlog = !(r.last < r.first + 50000) || r.n < sent * 0.95;
      return { rate: burst * 100, seconds, ...r, backlog };
    };
    for (const rate of RATES) {
      const r = await run(rate, STEP_S);
      rows.push(r);
      if (r.backlog) break;
      best = r.rate;
    }
    console.log('  (b) rate (lines/s)  received  p50        p99        first 2 s  last 2 s   backlog');
    const show = (r) =>
      console.log(`      ${String(r.rate).padEnd(18)}  ${String(r.n).padEnd(8)}  ${ms(r.p50).padEnd(9)}  ${ms(r.p99).padEnd(9)}  ${ms(r.first).padEnd(9)}  ${ms(r.last).padEnd(9)}  ${r.backlog ? 'yes' : 'no'}`);
    rows.forEach(show);
    if (best) {
      const r = await run(best, SUSTAIN_S);
      console.log(`      sustained ${SUSTAIN_S} s at ${best} lines/s:`);
      show(r);
    }
  } finally {
    await term.dispose();
  }
}

runBench(main);
