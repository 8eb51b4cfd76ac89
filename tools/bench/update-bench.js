#!/usr/bin/env node
'use strict';
// Update benchmark: the real program (the automation build, as the end-to-end tests drive it)
// against the tests' own loopback HTTPS update server. It prints a table; it never fails on a time.
//
//   ./tools/build.sh --e2e
//   DISPLAY=:99 node tools/bench/update-bench.js [--runs N]     (N: runs per figure, default 5)
//
//   (a) check round trip: the page's "app_check_update" call, from the call to its answer, with
//       a newer release on the server (manifest read over HTTPS, compared, answered);
//   (b) install: from the click on the offer's install button in the 1.0.8 page (the offer of the
//       start-up check) to the new program's page loaded
//       (its load event, read afterwards from the page's own timing), with the 1.0.9 build as
//       the package: download, signature check, write, the old program closing and handing the
//       profile over, the new one starting. Both ends are read from the one system clock.
//   (c) memory of the install: the 1.0.9 build padded to a 250 MB package, installed from the
//       running 1.0.8. Its resident set before the install, then its peak (VmHWM, reset just before
//       the install is asked for) from the download through the signature check to its end.

const fs = require('node:fs');
const path = require('node:path');
const { startUpdateLab, attach, alive } = require('../../tests/e2e/update-lab.js');
const { startTerminal, listWindows, waitUntil, cleanupAll, MAIN_TITLE } = require('../../tests/e2e/harness.js');
const { parseRuns, median, ms, spread, runBench } = require('./bench-util.js');


const TIMED_CHECK = `
  const done = arguments[arguments.length - 1];
  const t0 = performance.now();
  window.invokeNative('app_check_update').then((v) => done({ ms: performance.now() - t0, v }), (e) => done({ error: String(e) }));`;

const BIG_PACKAGE_BYTES = 250 * 1000 * 1000;

// "VmRSS" or "VmHWM" of a process, in MiB; NaN once it is gone.
function memory(pid, field) {
  try {
    const m = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) / 1024 : NaN;
  } catch {
    return NaN;
  }
}

// The install of a 250 MB package, watched from outside: the old program's peak until it ends.
async function installMemory(lab) {
  const padded = Buffer.alloc(BIG_PACKAGE_BYTES);
  lab.nextBytes.copy(padded);
  lab.reinstallCurrent();
  lab.publish({ version: '1.0.9', bytes: padded });
  const term = await startTerminal({ env: lab.env });
  const pid = term.pid;
  const rss = memory(pid, 'VmRSS');
  const before = memory(pid, 'VmHWM');
  fs.writeFileSync(`/proc/${pid}/clear_refs`, '5'); // the peak from here on
  await term.exec('window.invokeNative("app_install_update"); return true;');
  let peak = 0;
  let staged = 0;
  while (alive(pid)) {
    const hwm = memory(pid, 'VmHWM');
    if (Number.isFinite(hwm)) peak = Math.max(peak, hwm);
    for (const n of fs.readdirSync(path.dirname(lab.installed))) {
      if (n.startsWith('.mervolant.update-')) {
        try { staged = Math.max(staged, fs.statSync(path.join(path.dirname(lab.installed), n)).size); } catch { /* gone */ }
      }
    }
    await new Promise((r) => setTimeout(r, 10));
  }
  await term.afterExit();
  const win = await waitUntil(
    () => listWindows({ env: term.env }).find((w) => w.title === MAIN_TITLE && w.pid !== pid && alive(w.pid)),
    { timeoutMs: 60000, intervalMs: 20, what: 'the new program\'s window' },
  );
  await waitUntil(() => fs.readlinkSync(`/proc/${win.pid}/exe`) === lab.installed, { timeoutMs: 60000, what: 'the new version to take the installed name' });
  try { process.kill(win.pid, 'SIGTERM'); } catch { /* gone */ }
  await waitUntil(() => !alive(win.pid), { timeoutMs: 15000, what: 'the new program to end' });
  await term.dispose();
  if (staged !== BIG_PACKAGE_BYTES) throw new Error(`the staged package had ${staged} bytes, not ${BIG_PACKAGE_BYTES}`);
  return { rss, before, peak };
}

async function main() {
  const runs = parseRuns(process.argv, 5);
  const lab = await startUpdateLab();
  process.env.MERVOLANT_E2E_BINARY = lab.installed;
  const checks = [];
  const installs = [];
  let mem = null;
  try {
    lab.publish({ version: '1.0.9' });
    const term = await startTerminal({ env: lab.env });
    for (let i = 0; i < runs + 1; i++) {
      const r = await term.execAsync(TIMED_CHECK);
      if (r.error) throw new Error(r.error);
      if (i > 0) checks.push(r.ms); // the first call also loads libcurl and the certificate store
    }
    await term.close();

    for (let i = 0; i < runs; i++) {
      lab.reinstallCurrent();
      lab.publish({ version: '1.0.9' });
      const term = await startTerminal({ env: lab.env });
      const oldPid = term.pid;
      // The offer of the start-up check, then the clerk's click on its install button.
      await term.waitFor(() => {
        const title = document.querySelector('.swal2-title');
        return title && title.textContent.indexOf('1.0.9') >= 0 && document.querySelector('.swal2-confirm');
      }, 20000);
      const t0 = await term.exec('const t = Date.now(); document.querySelector(".swal2-confirm").click(); return t;');
      await waitUntil(() => !alive(oldPid), { timeoutMs: 60000, what: 'the old program to end' });
      await term.afterExit();
      const win = await waitUntil(
        () => listWindows({ env: term.env }).find((w) => w.title === MAIN_TITLE && w.pid !== oldPid && alive(w.pid)),
        { timeoutMs: 60000, intervalMs: 20, what: 'the new program\'s window' },
      );
      const next = await attach(term.env.WEBKIT_INSPECTOR_SERVER);
      const loaded = await next.exec('return performance.timing.loadEventEnd || performance.timing.domContentLoadedEventEnd');
      installs.push(loaded - t0);
      next.stop();
      try { process.kill(win.pid, 'SIGTERM'); } catch { /* gone */ }
      await waitUntil(() => !alive(win.pid), { timeoutMs: 15000, what: 'the new program to end' });
      await term.dispose();
    }
    mem = await installMemory(lab);
  } finally {
    await cleanupAll();
    lab.stop();
  }
  const size = (lab.nextBytes.length / (1024 * 1024)).toFixed(1);
  console.log(`update benchmark, ${runs} runs per figure (median, min … max)`);
  console.log(`  (a) check round trip                              ${ms(median(checks)).padStart(8)}   ${spread(checks)}`);
  console.log(`  (b) install click → new program's page (${size} MiB)   ${ms(median(installs)).padStart(8)}   ${spread(installs)}`);
  const mib = (x) => `${x.toFixed(1)} MiB`;
  console.log(`  (c) install of a ${BIG_PACKAGE_BYTES / 1e6} MB package: resident before ${mib(mem.rss)} (peak since start ${mib(mem.before)}),`);
  console.log(`      peak through the install ${mib(mem.peak)}: ${mib(mem.peak - mem.rss)} over the resident set before it`);
}

runBench(main);
