#!/usr/bin/env node
'use strict';
// Scale benchmark: the real program (the automation build) reading a simulated scale. It prints
// figures and never fails on a time.
//
//   DISPLAY=:99 node tools/bench/scale-bench.js [--seconds S]     (S: each flood's run, default 20)
//
//   (a) latency: a line's write on a pty (the stamp the simulator puts in the line just before
//       writing it) → the page's "scale-reading" handler of VoskReceiveScale, p50/p99, at 50
//       lines/s; beside it, in the same run, a bare read of the same pty by the simulator itself;
//   (b) a loopback TCP peer flooding at 1,000 and 100,000 lines/s and as fast as the terminal takes
//       them, with the page's listeners attached (the scale client's, the receiving screen's and
//       the benchmark's own): the lines/s the peer got written, the readings that reached the page
//       and their delay from the line's stamp, the latency of page calls made throughout (a page
//       call every 50 ms, timed in the page from the call to its answer), and the resident memory
//       of the terminal's own process and of its web process at the flood's start and end; then
//       the scale client's stop while the peer still floods. The same page calls with no scale
//       connected come first, for comparison.
// Build first with ./tools/build.sh --e2e.

const { startTerminal, sleep } = require('../../tests/e2e/harness.js');
const { runBench, percentile, table } = require('./bench-util.js');
const { startScaleSim } = require('../scale-sim/sim.js');

const argv = process.argv.slice(2);
const secondsAt = argv.indexOf('--seconds');
const FLOOD_S = secondsAt >= 0 ? Number(argv[secondsAt + 1]) : 20;
const FLOODS = [['1,000 lines/s', 1000], ['100,000 lines/s', 100000], ['as fast as taken', 0]];

// In the page: the scale client (loaded if the page has not), a recording reading handler, and a
// prober that makes one page call at a time, 50 ms apart, while it runs.
const INSTALL = `
  const done = arguments[arguments.length - 1];
  const go = () => {
    const rec = window.__scaleBench = { at: [], delay: [], calls: [], probing: false };
    VoskReceiveScale.onReading((r) => {
      const now = (performance.timeOrigin + performance.now()) * 1000;
      const m = /#(\\d+)/.exec(r.raw);
      if (m) { rec.at.push(now); rec.delay.push(now - Number(m[1])); }
    });
    rec.probe = async () => {
      rec.probing = true;
      while (rec.probing) {
        const t0 = performance.now();
        await window.invokeNative('scale_list_ports').catch(() => null);
        rec.calls.push(performance.now() - t0);
        await new Promise((r) => setTimeout(r, 50));
      }
    };
    done(true);
  };
  if (window.VoskReceiveScale) return go();
  const s = document.createElement('script');
  s.src = 'js/scale.js';
  s.onload = go;
  s.onerror = () => done(false);
  document.head.appendChild(s);`;

const RESET = 'const b = window.__scaleBench; b.at = []; b.delay = []; b.calls = []; return true;';

const CONNECT = `
  const done = arguments[arguments.length - 1];
  VoskReceiveScale.start(arguments[0]).then(() => done(null), (e) => done(String(e && e.message || e)));`;

const STOP = `
  const done = arguments[arguments.length - 1];
  window.__scaleBench.probing = false;
  VoskReceiveScale.stop().then(() => done(true));`;

const SUMMARY = 'const { at, delay, calls } = window.__scaleBench; return { at, delay, calls };';

const msOf = (us) => (Number.isFinite(us) ? `${(us / 1000).toFixed(2)} ms` : '—');
const msFig = (x) => (Number.isFinite(x) ? `${x.toFixed(1)} ms` : '—');
const mib = (x) => `${Math.round(x)} MiB`;

async function latency(term) {
  const sim = await startScaleSim('pty', ['--stamp', '--every', '20', '--settle', '0']);
  const probe = (await sim.cmd('probe 500', 20000)).find((l) => l.startsWith('probe '));
  const [bareP50, bareP99] = probe.split(' ').slice(1).map(Number);
  await term.exec(RESET);
  const err = await term.execAsync(CONNECT, { connection: 'serial', port: sim.path, decimals: '3' });
  if (err) throw new Error(`the scale did not connect: ${err}`);
  await sim.cmd('stream');
  await sleep(10000);
  await sim.cmd('quiet');
  await sleep(300);
  const { delay } = await term.exec(SUMMARY);
  await term.execAsync(STOP);
  await sim.stop();
  console.log(`  (a) line written → page handler: p50 ${msOf(percentile(delay, 50))}, p99 ${msOf(percentile(delay, 99))} over ${delay.length} lines at 50 lines/s`);
  console.log(`      bare read of the same pty:   p50 ${msOf(bareP50)}, p99 ${msOf(bareP99)} over 500 lines`);
}

// Page calls with nothing connected, for as long as a flood runs.
async function idleCalls(term) {
  await term.exec(RESET);
  await term.exec('window.__scaleBench.probe(); return true;');
  await sleep(FLOOD_S * 1000);
  await term.execAsync(STOP);
  return (await term.exec(SUMMARY)).calls;
}

async function flood(term, rate) {
  const sim = await startScaleSim('tcp', ['--stamp']);
  await term.exec(RESET);
  const err = await term.execAsync(CONNECT, { connection: 'tcp', host: '127.0.0.1', tcp_port: String(sim.port), decimals: '3' });
  if (err) throw new Error(`the scale did not connect: ${err}`);
  await sim.waitFor('peer', 'the terminal to connect');
  await sim.cmd(`flood ${rate}`);
  await term.exec('window.__scaleBench.probe(); return true;');
  await sleep(1000);
  const start = term.residentMiB();
  let peak = start;
  for (let s = 1; s < FLOOD_S; s++) {
    await sleep(1000);
    const m = term.residentMiB();
    if (m.total > peak.total) peak = m;
  }
  const end = term.residentMiB();
  const t0 = Date.now();
  await term.execAsync(STOP);
  const stopMs = Date.now() - t0;
  const line = (await sim.cmd('quiet', 30000)).find((l) => l.startsWith('flooded '));
  const [lines, seconds] = line.split(' ').slice(1).map(Number);
  const { at, delay, calls } = await term.exec(SUMMARY);
  await sim.stop();
  const span = at.length > 1 ? (at[at.length - 1] - at[0]) / 1e6 : NaN;
  return { lines, seconds, readings: at.length, perSecond: at.length / span, delay, calls, start, peak, end, stopMs };
}

async function main() {
  const term = await startTerminal({});
  try {
    if (!(await term.execAsync(INSTALL))) throw new Error('js/scale.js did not load in the page');
    console.log('Scale benchmark (automation build)');
    await latency(term);

    const idle = await idleCalls(term);
    const rows = [['', 'lines/s', 'readings/s', 'reading delay p50 / p99', 'page call p50 / p99 / max', 'UI process', 'web process']];
    const callsOf = (c) => `${msFig(percentile(c, 50))} / ${msFig(percentile(c, 99))} / ${msFig(Math.max(...c))}`;
    const m0 = term.residentMiB();
    rows.push(['no scale', '—', '—', '—', callsOf(idle), mib(m0.ui), mib(m0.web)]);
    const stops = [];
    for (const [name, rate] of FLOODS) {
      const r = await flood(term, rate);
      stops.push(`${name} ${r.stopMs} ms`);
      rows.push([
        name,
        Math.round(r.lines / r.seconds).toLocaleString('en-US'),
        Math.round(r.perSecond).toLocaleString('en-US'),
        `${msOf(percentile(r.delay, 50))} / ${msOf(percentile(r.delay, 99))}`,
        callsOf(r.calls),
        `${mib(r.start.ui)} → ${mib(r.end.ui)} (peak ${mib(r.peak.ui)})`,
        `${mib(r.start.web)} → ${mib(r.end.web)} (peak ${mib(r.peak.web)})`,
      ]);
    }
    console.log(`  (b) a loopback TCP peer flooding for ${FLOOD_S} s each, page listeners attached:`);
    console.log(table(rows));
    console.log(`      the scale client's stop (its "scale_stop") at each flood's end, timed from outside: ${stops.join(', ')}`);
  } finally {
    await term.dispose();
  }
}

runBench(main);
