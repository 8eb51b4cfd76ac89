'use strict';
// Starts scale-sim in control mode for tests and benchmarks, and drives it line by line.
//
//   const sim = await startScaleSim('pty');          // or 'tcp'; sim.path / sim.port
//   await sim.cmd('send ST,GS,+0012.500kg');          // resolves once the simulator has written it
//   await sim.stop();                                 // also when its stdin closes, it ends
//
// Every wait is bounded. The binary is $MERVOLANT_SCALE_SIM or build/src/scale/scale-sim.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '../..');

function simBinary() {
  const p = process.env.MERVOLANT_SCALE_SIM || path.join(ROOT, 'build/src/scale/scale-sim');
  if (!fs.existsSync(p)) throw new Error(`${p} is missing: build first with ./tools/build.sh`);
  return p;
}

async function startScaleSim(kind, extraArgs = [], { timeoutMs = 5000 } = {}) {
  const child = spawn(simBinary(), [`--${kind}`, '--control', ...extraArgs], { stdio: ['pipe', 'pipe', 'pipe'] });
  const lines = [];
  const waiters = new Set();
  let buf = '';
  let stderr = '';
  let exited = false;
  const check = () => {
    for (const w of [...waiters]) {
      const i = lines.findIndex((l, k) => k >= w.from && w.pred(l));
      if (i >= 0) {
        waiters.delete(w);
        clearTimeout(w.timer);
        w.resolve(lines[i]);
      } else if (exited) {
        waiters.delete(w);
        clearTimeout(w.timer);
        w.reject(new Error(`scale-sim exited while waiting for ${w.what}: ${stderr}`));
      }
    }
  };
  child.stdout.on('data', (d) => {
    buf += d.toString();
    let nl;
    while ((nl = buf.indexOf('\n')) >= 0) {
      lines.push(buf.slice(0, nl));
      buf = buf.slice(nl + 1);
    }
    check();
  });
  child.stderr.on('data', (d) => { stderr += d.toString(); });
  child.on('exit', () => { exited = true; check(); });
  child.stdin.on('error', () => {});

  // Resolves with the first line from `from` on that satisfies pred.
  const waitLine = (pred, what, from = 0, ms = timeoutMs) =>
    new Promise((resolve, reject) => {
      const w = { pred, what, from, resolve, reject };
      w.timer = setTimeout(() => {
        waiters.delete(w);
        reject(new Error(`scale-sim: timed out after ${ms} ms waiting for ${what}`));
      }, ms);
      waiters.add(w);
      check();
    });

  const ready = await waitLine((l) => l.startsWith('ready '), 'ready');
  const parts = ready.split(' ');
  const sim = {
    kind,
    pid: child.pid,
    path: kind === 'pty' ? parts[2] : null,
    port: kind === 'tcp' ? Number(parts[3]) : null,
    lines,
    /** Sends one command; resolves with its "ok" line (and the lines it printed before). */
    async cmd(text, ms = timeoutMs) {
      const from = lines.length;
      const verb = text.split(' ')[0];
      child.stdin.write(text + '\n');
      await waitLine((l) => l === `ok ${verb}`, `ok ${verb}`, from, ms);
      return lines.slice(from);
    },
    /** Waits for a line the simulator prints on its own ("peer"). */
    waitFor(pred, what, ms = timeoutMs, from = 0) {
      return waitLine(typeof pred === 'string' ? (l) => l === pred : pred, what, from, ms);
    },
    async stop() {
      if (exited) return;
      child.stdin.end();
      const gone = new Promise((r) => child.once('exit', r));
      const t = setTimeout(() => child.kill('SIGKILL'), 2000);
      await gone;
      clearTimeout(t);
    },
  };
  return sim;
}

module.exports = { startScaleSim, simBinary };
