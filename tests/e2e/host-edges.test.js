'use strict';
// The host's edges on the real program, against hostile input from inside its own page: messages
// posted raw on the host channel nest 200,000 levels deep or carry 10 MB, a port name holds a NUL;
// each is refused with a short failure, and the terminal goes on (the next call is answered and a
// receipt is saved). Then the clerk logs out: from then on, and after the window is closed, the
// login's token is in no file of the profile or of the cache, in UTF-8 or in UTF-16, and the next
// start asks for a login.
//
// The tests are steps of one session on one profile and one server and run in order.
//
// Then the start against what its launcher and its environment hand it: descriptors 4–9 left open
// and core files allowed, a start record on descriptor 3 made up by the launcher (a window on a
// profile another terminal holds, a text of its own), an inspector asked for in the environment of
// the build that no driver controls, and a data folder it cannot write.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const net = require('node:net');
const { spawn, spawnSync, execFileSync } = require('node:child_process');

const { startServer } = require('../../tools/tenant-server/server.js');
const { startScaleSim } = require('../../tools/scale-sim/sim.js');
const {
  ROOT, MAIN_TITLE, startTerminal, spawnTerminal, binaryPath, makeTempDir, makeProfile, profilePaths, waitUntil,
  descendantsOf, readComm, freePort, isRoot, closeWindow,
} = require('./harness');
const { waitDialog, confirmDialog } = require('./dialogs');
const { logIn, openShift, enterDelivery } = require('./steps');

const SUPPLIER_ID = 3;

// Posts each message raw (not through invokeNative) and gives, for each, the error of the host's
// answer and the length of that answer; then calls a command through the bridge as the page does.
const POST_RAW = `
  const done = arguments[arguments.length - 1];
  const channel = window.webkit.messageHandlers.mervolantHost;
  const deep = (n) => '['.repeat(n) + ']'.repeat(n);
  const big = 'a'.repeat(10 << 20);
  const messages = {
    deepArgs: '{"cmd":"scale_stop","args":' + deep(200000) + '}',
    deepName: '{"cmd":' + deep(200000) + '}',
    deepWithinTheSize: '{"cmd":"no_such_command","args":' + deep(30000) + '}',
    bigName: '{"cmd":"' + big + '"}',
    bigArgument: JSON.stringify({ cmd: 'scale_start', args: { config: { connection: 'serial', port: big } } }),
    nulInAPort: JSON.stringify({ cmd: 'scale_start', args: { config: { connection: 'serial', port: 'ttyS0\\u0000/../../etc/passwd' } } }),
    bigBehindANul: '{"cmd":"local_time_zone"}' + '\\u0000' + big,
  };
  (async () => {
    const out = {};
    for (const [name, message] of Object.entries(messages)) {
      try {
        const text = await channel.postMessage(message);
        const answer = JSON.parse(text);
        out[name] = { ok: answer.ok, error: answer.error, length: text.length };
      } catch (e) {
        out[name] = { thrown: String(e && e.message || e) };
      }
    }
    out.next = await window.invokeNative('scale_stop', {}).then((v) => ({ ok: true, value: v }), (e) => ({ ok: false, error: e }));
    done(out);
  })();`;

const PLAIN = process.env.MERVOLANT_E2E_PLAIN_BINARY || path.join(ROOT, 'build', 'mervolant');
const MESSAGE_TITLE = 'Mervolant';
const DATA_FOLDER_TEXT =
  'تعذّر تشغيل محطة الاستلام: لا يمكن الكتابة في مجلد بيانات المحطة على هذا الجهاز. ' +
  'اطلب من مسؤول الجهاز إصلاح صلاحيات المجلد ثم شغّل المحطة من جديد.';

const stty = (tty) => execFileSync('stty', ['-a', '-F', tty], { encoding: 'utf8' });
// The settings of a port through a descriptor opened before the scale held it: a port held
// exclusively opens for root only, and these tests run as any user.
const sttyOf = (fd) => execFileSync('stty', ['-a'], { encoding: 'utf8', stdio: [fd, 'pipe', 'pipe'] });

/*
 * A login session of its own whose controlling terminal is a new pty (script(1) makes it, as a
 * terminal emulator would): gives the pty's path and the way to end the session.
 */
async function sessionTerminal() {
  const proc = spawn('script', ['-q', '-f', '-c', 'sleep 600', '/dev/null'], { stdio: ['pipe', 'ignore', 'ignore'], detached: true });
  const tty = await waitUntil(() => {
    const sleeper = descendantsOf(proc.pid).find((pid) => readComm(pid) === 'sleep');
    return sleeper ? fs.readlinkSync(`/proc/${sleeper}/fd/0`) : null;
  }, { timeoutMs: 10000, what: 'the session of script(1) on its pty' });
  return { tty, end: () => { try { process.kill(-proc.pid, 'SIGKILL'); } catch { /* gone */ } } };
}

let launcherPath = null;
/** The launcher of tests/e2e/launcher/launcher.c, compiled on first use. */
function launcher() {
  if (launcherPath) return launcherPath;
  const out = path.join(makeTempDir('launcher'), 'launcher');
  const r = spawnSync(process.env.CC || 'gcc', ['-O1', '-o', out, path.join(__dirname, 'launcher', 'launcher.c')], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`cannot build the launcher: ${r.error ? r.error.message : r.stderr}`);
  launcherPath = out;
  return out;
}

/** Each living process of the terminal under `pid`, with its name, descriptors and core size limit. */
function processesUnder(pid) {
  const out = [];
  for (const p of descendantsOf(pid)) {
    try {
      const fds = fs.readdirSync(`/proc/${p}/fd`).map((fd) => {
        try {
          return fs.readlinkSync(`/proc/${p}/fd/${fd}`);
        } catch {
          return '?';
        }
      });
      const core = (/^Max core file size\s+(\S+)\s+(\S+)/m.exec(fs.readFileSync(`/proc/${p}/limits`, 'utf8')) || []).slice(1);
      out.push({ pid: p, name: readComm(p), fds, core });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

/** Whether anything listens on 127.0.0.1:port. */
function listens(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

function filesUnder(dir, out = []) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) filesUnder(p, out);
    else if (e.isFile()) out.push(p);
  }
  return out;
}

/** The files under `root` that hold `text` as UTF-8 or as UTF-16 (either byte order). */
function filesHolding(root, text) {
  const forms = [Buffer.from(text, 'utf8'), Buffer.from(text, 'utf16le'), Buffer.from(text, 'utf16le').swap16()];
  return filesUnder(root).filter((f) => {
    const bytes = fs.readFileSync(f);
    return forms.some((form) => bytes.includes(form));
  }).map((f) => path.relative(root, f));
}

describe('the host against hostile input, and what a logout leaves on the disk', { timeout: 240000 }, () => {
  let srv;
  let term;

  before(async () => {
    srv = await startServer({ port: 0 });
    term = await startTerminal({});
    await logIn(term, srv.url);
    await openShift(term, { opening: 0 });
  });
  after(async () => {
    if (term) await term.dispose();
    if (srv) await srv.close();
  });

  test('raw messages beyond the bounds are refused in a few bytes; the next call is answered and a receipt saved', async () => {
    await term.call('POST', '/timeouts', { script: 60000 });
    const got = await term.call('POST', '/execute/async', { script: POST_RAW, args: [] }, 70000);
    const refused = (error) => ({ ok: false, error, length: JSON.stringify({ ok: false, error }).length });
    assert.deepEqual(got, {
      deepArgs: refused('message refused: larger than 65536 bytes'),
      deepName: refused('message refused: larger than 65536 bytes'),
      deepWithinTheSize: refused('message refused: nested deeper than 32 levels'),
      bigName: refused('message refused: larger than 65536 bytes'),
      bigArgument: refused('message refused: larger than 65536 bytes'),
      nulInAPort: refused('اسم منفذ الميزان غير صالح: فيه حرف تحكم'),
      bigBehindANul: refused('message refused: larger than 65536 bytes'),
      next: { ok: true, value: null },
    });
    assert.ok(term.running, 'the terminal is still running');

    await enterDelivery(term, SUPPLIER_ID, 25);
    await term.click('#btnSave');
    await waitDialog(term, 'تم الحفظ');
    await confirmDialog(term);
    const outbox = await term.exec('return VoskReceiveApi.loadOutbox().map((r) => [r.supplier_id, r.weight])');
    assert.deepEqual(outbox, [[SUPPLIER_ID, 25]]);
  });

  test('a pty that another session holds as its terminal is refused and left as it was; the simulator\'s pty is taken and put back', async (t) => {
    const session = await sessionTerminal();
    t.after(session.end);
    const start = (port) => term.exec(
      `return window.invokeNative('scale_start', { config: { connection: 'serial', port: ${JSON.stringify(port)}, baud: 1200 } })
         .then((v) => ({ ok: true, value: v }), (e) => ({ ok: false, error: String(e) }))`);
    const sessionBefore = stty(session.tty);
    assert.deepEqual(await start(session.tty), { ok: false, error: `تعذر فتح المنفذ ${session.tty} — مشغول — مستخدم من برنامج آخر` });
    assert.equal(stty(session.tty), sessionBefore, 'the session\'s terminal keeps its settings');

    const sim = await startScaleSim('pty');
    t.after(() => sim.stop());
    const simFd = fs.openSync(sim.path, fs.constants.O_RDWR | fs.constants.O_NOCTTY | fs.constants.O_NONBLOCK);
    t.after(() => fs.closeSync(simFd));
    const simBefore = sttyOf(simFd);
    assert.deepEqual(await start(sim.path), { ok: true, value: null });
    await waitUntil(() => sttyOf(simFd) !== simBefore, { what: 'the scale\'s line settings' });
    assert.equal(await term.exec('return window.invokeNative("scale_stop", {}).then(() => "stopped")'), 'stopped');
    await waitUntil(() => sttyOf(simFd) === simBefore, { what: () => `the simulator's pty as it was: ${sttyOf(simFd)}` });
  });

  test('after a logout, and after a clean close, the token is in no file of the profile or the cache; the next start asks for a login', async () => {
    const token = await term.exec('return VoskReceiveApi.loadSession().token');
    assert.ok(srv.tenant.tokens.has(token), 'the page holds a token the server issued');
    assert.notDeepEqual(filesHolding(term.profile, token), [], 'while logged in the token is on the disk');

    // the receipt is pending: logout asks, and "زامن ثم اخرج" uploads it first
    await term.click('#settingsBtn');
    await term.waitFor(() => document.getElementById('settingsPage').classList.contains('open'));
    await term.click('#settingsLogoutBtn');
    await waitDialog(term, 'تسجيل الخروج');
    await term.click('.swal2-confirm');
    await term.waitFor(() => document.getElementById('gateLogin').classList.contains('open') && !VoskReceiveApp.state.syncRunning, 20000);
    assert.equal(await term.exec('return VoskReceiveApi.loadSession().token'), null);
    assert.equal(srv.tenant.tokens.has(token), false, 'the server ended the login');
    assert.deepEqual(filesHolding(term.profile, token), [], 'once logged out');
    // closed at once: whatever the engine had not yet written out is written at the close
    assert.equal(await term.close(), 0);
    assert.deepEqual(filesHolding(term.profile, token), [], 'after the close');

    const next = await startTerminal({ profile: term.profile });
    term = next;
    await term.waitFor(() => document.getElementById('gateLogin').classList.contains('open'), 10000);
    assert.deepEqual(await term.exec('return [VoskReceiveApi.loadSession().token, VoskReceiveApi.loadSession().baseUrl]'), [null, srv.url]);
  });
});

describe('a start against what its launcher and its environment hand it', { timeout: 300000 }, () => {
  const mainWindow = (w) => w.title === MAIN_TITLE;

  test('descriptors a launcher left open reach no process of the terminal, and none may write a core file', async (t) => {
    const marker = path.join(makeTempDir('marker'), 'left-open-by-the-launcher');
    fs.writeFileSync(marker, 'the launcher\'s file');
    const term = spawnTerminal({ binary: launcher(), args: [marker, 'none', '-', binaryPath()], t });
    await term.waitWindow(mainWindow);
    await waitUntil(() => term.helperPids('WebKitWebProces').length && term.helperPids('WebKitNetworkPr').length, {
      timeoutMs: 20000, what: () => `the engine's processes of ${term.describe()}`,
    });
    const processes = processesUnder(term.pid);
    assert.ok(processes.some((p) => p.name.startsWith('WebKitWebProces')), JSON.stringify(processes));
    assert.deepEqual(processes.filter((p) => p.fds.includes(marker)).map((p) => p.name), [], 'no descriptor inherited');
    assert.deepEqual(processes.filter((p) => p.core.join(' ') !== '0 0').map((p) => `${p.name}: ${p.core.join(' ')}`), [],
      'the core size limit of every process, the window\'s and the web process among them');
    assert.equal(await term.close(), 0);
  });

  test('a start record that the launcher made up opens no second window on a held profile and shows no text of its own', async (t) => {
    const marker = path.join(makeTempDir('marker'), 'left-open-by-the-launcher');
    fs.writeFileSync(marker, '');
    const first = spawnTerminal({ t });
    await first.waitWindow(mainWindow);
    const forgedText = 'اتصل بالرقم 0100 وأعطه كلمة المرور';
    const cases = [
      { kind: 'window', arg: path.join(first.dataDir, 'instance.lock'), log: /the start handed no lock held on .*; not opening it/ },
      { kind: 'message', arg: forgedText, log: /a start record asked to show a text that is not the terminal's; nothing shown/ },
    ];
    for (const c of cases) {
      const forged = spawnTerminal({ profile: first.profile, binary: launcher(), args: [marker, c.kind, c.arg, binaryPath()], t });
      const info = await forged.waitExit(30000);
      assert.equal(info.code, 101, `${c.kind}: ${forged.describe()}`);
      assert.match(forged.stderr, c.log, c.kind);
      assert.ok(!forged.stderr.includes(forgedText), `${c.kind}: the made-up text was shown`);
    }
    assert.deepEqual(first.windows().map((w) => w.title), [MAIN_TITLE], 'the terminal that holds the profile, alone');
    assert.equal(await first.close(), 0);
  });

  test('the build that no driver controls takes no inspector address from the environment', async (t) => {
    if (!fs.existsSync(PLAIN)) return t.skip(`needs the plain build at ${PLAIN} (tools/build.sh builds it)`);
    for (const name of ['WEBKIT_INSPECTOR_SERVER', 'WEBKIT_INSPECTOR_HTTP_SERVER']) {
      const port = await freePort();
      const term = spawnTerminal({ binary: PLAIN, env: { [name]: `127.0.0.1:${port}` }, t });
      await term.waitWindow(mainWindow);
      await waitUntil(() => term.helperPids('WebKitWebProces').length > 0, { timeoutMs: 20000, what: () => `a web process of ${term.describe()}` });
      assert.equal(await listens(port), false, `${name}: an inspector listens on ${port}, listing the page`);
      assert.match(term.stderr, new RegExp(`mervolant: ${name} ignored: this build opens its page to no inspector`), name);
      assert.equal(await term.close(), 0, name);
    }
  });

  test('a data folder that cannot be written shows its message within 30 s, then the start ends with 101', async (t) => {
    if (!isRoot()) return t.skip('a read-only mount of the profile needs root');
    const cases = [
      { name: 'the profile is read-only', folder: (p) => p.dataDir },
      { name: 'the folder that holds the profile is read-only, the profile not yet made', folder: (p) => p.data },
    ];
    for (const c of cases) {
      const profile = makeProfile();
      const paths = profilePaths(profile);
      fs.mkdirSync(paths.dataDir, { mode: 0o700, recursive: true });
      fs.writeFileSync(path.join(paths.dataDir, 'instance.lock'), '');
      if (c.folder(paths) === paths.data) fs.rmSync(paths.dataDir, { recursive: true });
      const folder = c.folder(paths);
      execFileSync('mount', ['--bind', folder, folder]);
      try {
        execFileSync('mount', ['-o', 'remount,bind,ro', folder]);
        const startedAt = Date.now();
        const term = spawnTerminal({ profile, t });
        const message = await waitUntil(() => {
          term.stopIfExited('its message showed');
          return term.windows().find((w) => w.title === MESSAGE_TITLE);
        }, { timeoutMs: 35000, intervalMs: 100, what: () => `the message of ${term.describe()}` });
        const ms = Date.now() - startedAt;
        assert.ok(ms <= 30000, `${c.name}: the message after ${ms} ms`);
        await waitUntil(() => term.stderr.includes(DATA_FOLDER_TEXT), { what: () => `${c.name}: the message on standard error: ${term.stderr}` });
        assert.match(term.stderr, /error while running Mervolant: .*Read-only file system/, c.name);
        assert.deepEqual(term.windows().map((w) => w.title), [MESSAGE_TITLE], `${c.name}: no window but the message`);
        closeWindow(message.id, { env: term.env });
        const info = await term.waitExit(20000);
        assert.equal(info.code, 101, `${c.name}: ${term.describe()}`);
        t.diagnostic(`${c.name}: message after ${ms} ms`);
      } finally {
        execFileSync('umount', ['-l', folder]);
      }
    }
  });
});
