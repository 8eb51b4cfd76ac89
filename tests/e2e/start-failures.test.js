'use strict';
// A start that cannot bring the page up ends with a message of its own within a minute, rather
// than a blank window for good: the message on screen and on standard error, exit code 103. Once
// the cause is gone, a new start works on the same data, the login kept.
//
//  - The data folder's file system is full, or all but full: the terminal does not hand the
//    profile to the engine at all (a full disk was seen to make the engine delete its local
//    storage) and says that the disk is full. Each on a small file system of its own (root only).
//  - The browser database does not open (its folder is a file): the page tells the host at once.
//  - The storage process never answers (stopped as it starts): the page's start is not reported
//    within the host's bound.
//  Each message names what failed, and only a full disk is told to be freed.
//
// A storage process that ends as the page starts is no such cause: the page is loaded again and
// opens its stores on the engine's next process; the shell shows from the device's data, the login
// read, never the gates of a device not set up.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const { startServer } = require('../../tools/tenant-server/server.js');
const { startTerminal, spawnTerminal, waitUntil, sleep, copyProfile, isRoot, closeWindow, descendantsOf, readComm } = require('./harness');
const { logIn } = require('./steps');

const START_FAILED_CODE = 103;
const WITHIN_MS = 60000; // from the start to the message
const MESSAGE_TITLE = 'Mervolant';
const DISK_FULL_TEXT = 'تعذّر تشغيل محطة الاستلام: قرص الجهاز ممتلئ. حرّر مساحة على القرص ثم شغّل المحطة من جديد؛ كل ما حُفظ باقٍ على الجهاز.';
const NOT_OPENED_TEXT = 'تعذّر تشغيل شاشة محطة الاستلام: تخزين الجهاز لا يُفتح. أغلق المحطة وشغّلها من جديد؛ كل ما حُفظ باقٍ على الجهاز.';
const NOT_REPORTED_TEXT =
  'تعذّر تشغيل شاشة محطة الاستلام: لم تكتمل بداية الشاشة خلال 40 ثانية. أغلق المحطة وشغّلها من جديد؛ كل ما حُفظ باقٍ على الجهاز.';
const NETWORK_PROCESS = 'WebKitNetworkPr';

const idbFolder = (dataDir) => path.join(dataDir, 'databases', 'indexeddb', 'v1', 'mervolant_localhost_0');

/*
 * Moves the profile's data and cache onto a tmpfs of its own (64 MiB), mounted inside the profile
 * and so removed with it, and fills it up but for `leave` bytes. Gives the way back.
 */
function onFullFileSystem(profile, leave) {
  const mnt = path.join(profile, 'fs');
  fs.mkdirSync(mnt);
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64m', 'tmpfs', mnt]);
  for (const sub of ['data', 'cache']) {
    fs.cpSync(path.join(profile, sub), path.join(mnt, sub), { recursive: true });
    fs.rmSync(path.join(profile, sub), { recursive: true });
    fs.symlinkSync(path.join(mnt, sub), path.join(profile, sub));
  }
  const filler = path.join(mnt, 'filler');
  try {
    execFileSync('dd', ['if=/dev/zero', `of=${filler}`, 'bs=1M'], { stdio: 'ignore' });
  } catch {
    // stopped by the full file system, as meant
  }
  if (leave) fs.truncateSync(filler, fs.statSync(filler).size - leave);
  return {
    free: () => Number(execFileSync('df', ['--output=avail', '-B1', mnt]).toString().trim().split('\n').pop()),
    restore: () => fs.rmSync(filler),
    unmount: () => execFileSync('umount', ['-l', mnt]),
  };
}

describe('a start that cannot bring the page up ends with its message and code, and a new start then works', { timeout: 900000 }, () => {
  let srv;
  let base; // a profile with the login, its terminal closed

  before(async () => {
    srv = await startServer({ port: 0, suppliers: 20, items: 4 });
    const term = await startTerminal({});
    await logIn(term, srv.url);
    assert.equal(await term.close(), 0);
    base = term.profile;
  });
  after(async () => {
    if (srv) await srv.close();
  });

  test('each cause: the message within a minute, 103, and a start that works once it is gone', async (t) => {
    const cases = [
      {
        name: 'the data folder\'s file system is full',
        root: true,
        text: DISK_FULL_TEXT,
        log: /the disk of the terminal's data folder is full; not starting the window \(\d+ bytes free\)/,
        prepare: (profile) => onFullFileSystem(profile, 0),
      },
      {
        name: 'the data folder\'s file system has 1 MiB left',
        root: true,
        text: DISK_FULL_TEXT,
        log: /the disk of the terminal's data folder is full; not starting the window \(\d+ bytes free\)/,
        prepare: (profile) => onFullFileSystem(profile, 1 << 20),
      },
      {
        name: 'the browser database does not open (its folder is a file)',
        text: NOT_OPENED_TEXT,
        log: /the page could not open the device's storage; ending the terminal/,
        prepare(profile, term) {
          const idb = idbFolder(term.dataDir);
          fs.renameSync(idb, `${idb}.kept`);
          fs.writeFileSync(idb, 'not a folder');
          return {
            restore() {
              fs.rmSync(idb);
              fs.renameSync(`${idb}.kept`, idb);
            },
          };
        },
      },
      {
        name: 'the storage process never answers (stopped as it starts)',
        text: NOT_REPORTED_TEXT,
        log: /the page did not start within the start bound; ending the terminal/,
        async during(term) {
          const pid = await waitUntil(
            () => descendantsOf(term.pid).find((p) => (readComm(p) || '').startsWith(NETWORK_PROCESS)),
            { timeoutMs: 20000, intervalMs: 2, what: () => `a storage process of ${term.describe()}` },
          );
          process.kill(pid, 'SIGSTOP');
        },
      },
    ];
    const figures = [];
    for (const c of cases) {
      if (c.root && !isRoot()) {
        t.diagnostic(`${c.name}: skipped, a file system of its own needs root`);
        continue;
      }
      const profile = copyProfile(base);
      const paths = { dataDir: path.join(profile, 'data', 'com.vosk.receive') };
      const cause = c.prepare ? c.prepare(profile, paths) : {};
      try {
        const startedAt = Date.now();
        const term = spawnTerminal({ profile, t });
        if (c.during) await c.during(term);
        const message = await waitUntil(
          () => {
            term.stopIfExited('its message showed');
            return term.windows().find((w) => w.title === MESSAGE_TITLE);
          },
          { timeoutMs: WITHIN_MS + 5000, intervalMs: 100, what: () => `the message of ${term.describe()}` },
        );
        const ms = Date.now() - startedAt;
        assert.ok(ms <= WITHIN_MS, `${c.name}: the message after ${ms} ms`);
        await waitUntil(() => term.stderr.includes(c.text), { what: () => `${c.name}: the message on standard error: ${term.stderr}` });
        if (c.text !== DISK_FULL_TEXT) assert.doesNotMatch(term.stderr, /القرص/, `${c.name}: a disk with room is not blamed`);
        assert.match(term.stderr, c.log, c.name);
        assert.deepEqual(term.windows().map((w) => w.title), [MESSAGE_TITLE], `${c.name}: no window but the message`);
        closeWindow(message.id, { env: term.env });
        const info = await term.waitExit(20000);
        assert.equal(info.code, START_FAILED_CODE, `${c.name}: ${term.describe()}`);
        figures.push(`${c.name}: message after ${ms} ms${cause.free ? ` (${cause.free()} bytes free)` : ''}`);

        if (cause.restore) cause.restore();
        const again = await startTerminal({ profile, t });
        await again.waitFor(() => document.getElementById('appShell').classList.contains('ready'), 30000);
        assert.equal(await again.exec('return VoskReceiveApp.loadSession().baseUrl'), srv.url, `${c.name}: the login is kept`);
        assert.equal(await again.close(), 0, c.name);
      } finally {
        if (cause.unmount) cause.unmount();
      }
    }
    t.diagnostic(figures.join('; '));
  });

  test('the storage process ends as the page starts: the shell within a minute from the device\'s data, the login read', async (t) => {
    // the page's files that the storage process holds open once it serves the page's local storage
    const servesPage = (pid) => {
      try {
        return fs.readdirSync(`/proc/${pid}/fd`).some((f) => {
          try {
            return /[/]localstorage[/]/.test(fs.readlinkSync(`/proc/${pid}/fd/${f}`));
          } catch {
            return false;
          }
        });
      } catch {
        return false;
      }
    };
    const cases = [
      { name: 'killed 300 ms after it appears', after: 300 },
      // the stop holds every request of the page's start unanswered, as a loaded machine may, so
      // that the kill takes them all
      { name: 'stopped once it serves the page\'s local storage, killed 300 ms later', after: 300, stopWhenServing: true },
    ];
    const figures = [];
    for (const c of cases) {
      const profile = copyProfile(base);
      const startedAt = Date.now();
      const before = descendantsOf(process.pid);
      let stop = false;
      // looked for every few milliseconds, outside the awaited steps of the start
      const killed = new Promise((resolve) => {
        const look = () => {
          if (stop) return resolve(null);
          const pid = descendantsOf(process.pid).find((p) => !before.includes(p) && (readComm(p) || '').startsWith(NETWORK_PROCESS));
          if (!pid || (c.stopWhenServing && !servesPage(pid))) return setTimeout(look, 1);
          if (c.stopWhenServing) process.kill(pid, 'SIGSTOP');
          setTimeout(() => {
            process.kill(pid, 'SIGKILL');
            resolve({ pid, at: Date.now() });
          }, c.after);
          return undefined;
        };
        look();
      });
      const term = await startTerminal({ profile, timeoutMs: WITHIN_MS, helpersKilled: true, t });
      try {
        const kill = await Promise.race([killed, sleep(20000).then(() => null)]);
        assert.ok(kill, `${c.name}: a storage process appeared and was killed`);
        const shown = await waitUntil(
          async () => {
            term.stopIfExited('the shell showed');
            assert.ok(!term.windows().some((w) => w.title === MESSAGE_TITLE), `${c.name}: a message instead of the shell: ${term.stderr}`);
            try {
              // a short bound on each look: a call the driver sent to a page that went may never be answered
              return await term.call('POST', '/execute/sync', { args: [], script: `const gate = ['gateDomain', 'gateLogin'].find((id) => document.getElementById(id).classList.contains('open'));
                // the markup shows the address gate until the start has decided
                return performance.getEntriesByName('startup-done').length > 0 &&
                  (gate || document.getElementById('appShell').classList.contains('ready')) &&
                  { gate: gate || null, base: VoskReceiveApp.loadSession().baseUrl };` }, 5000);
            } catch {
              // the driver dropped its session with the storage process, or the page loads again
              await term.newSession(5000).catch(() => {});
              return false;
            }
          },
          { timeoutMs: WITHIN_MS - (Date.now() - startedAt), intervalMs: 200, what: () => `${c.name}: the shell of ${term.describe()}` },
        );
        const ms = Date.now() - startedAt;
        assert.deepEqual(shown, { gate: null, base: srv.url }, `${c.name}: the shell with the login kept, not a gate`);
        figures.push(`${c.name}: the shell after ${ms} ms`);
        assert.equal(await term.close(), 0, c.name);
      } finally {
        stop = true;
        await term.dispose();
      }
    }
    t.diagnostic(figures.join('; '));
  });
});
