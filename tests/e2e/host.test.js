'use strict';
// The native host as the clerk meets it: its one window, closing, start-up failures, one terminal
// per profile, a profile that survives a restart, and a page that cannot be swapped for another.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const net = require('node:net');

const { startServer } = require('../../tools/tenant-server/server.js');
const {
  PAGE_URL,
  MAIN_TITLE,
  sleep,
  waitUntil,
  isRoot,
  displayAcceptsUser,
  makeProfile,
  profilePaths,
  spawnTerminal,
  runTerminalPlain,
  binaryPath,
  startTerminal,
  startDriver,
  freePort,
  closeWindow,
} = require('./harness');

const RUN_ERROR = 'error while running Mervolant: ';
const LOADER = '/lib64/ld-linux-x86-64.so.2';
const ALREADY_OPEN = 'محطة الاستلام مفتوحة بالفعل على هذا الجهاز — استخدم النافذة المفتوحة.';
const MESSAGE_TITLE = 'Mervolant';
const DATA_FOLDER_TEXT =
  'تعذّر تشغيل محطة الاستلام: لا يمكن الكتابة في مجلد بيانات المحطة على هذا الجهاز. ' +
  'اطلب من مسؤول الجهاز إصلاح صلاحيات المجلد ثم شغّل المحطة من جديد.';
const SIZE = { width: 1366, height: 850 };

// Folders of root's that no other user may write, for a data folder that is not the clerk's.
const ROOT_FOLDERS = ['/usr/share', '/usr', '/'];

const shape = (w) => w && { title: w.title, width: w.width, height: w.height };

describe('the window', { timeout: 90000 }, () => {
  test('one main window with its title and size; closing it exits 0 and leaves no helper behind', async (t) => {
    const term = await startTerminal({ t });
    const wins = term.windows();
    assert.equal(wins.length, 1, `windows: ${JSON.stringify(wins)}`);
    assert.deepEqual(shape(wins[0]), { title: MAIN_TITLE, ...SIZE });
    assert.equal(await term.exec('return location.href'), PAGE_URL);

    assert.equal(await term.close(), 0);
    await waitUntil(() => term.groupMembers().length === 0, {
      timeoutMs: 5000,
      what: () => `the WebKit helpers to exit (still running: ${term.groupMembers().join(', ')})`,
    });
  });

  test('command-line arguments change nothing', async (t) => {
    const term = await startTerminal({ t, args: ['--help', '--version', '--display=:4321', 'file:///etc/hostname'] });
    assert.deepEqual(term.windows().map(shape), [{ title: MAIN_TITLE, ...SIZE }]);
    assert.equal(await term.exec('return location.href'), PAGE_URL);
    assert.equal(await term.exec('return hasNativeBridge()'), true);
    assert.equal(await term.close(), 0);
  });

  test('a local-storage key written just before closing survives a restart', async (t) => {
    const first = await startTerminal({ t });
    const value = crypto.randomUUID();
    await first.exec('localStorage.setItem("e2e.restart", arguments[0]);', value);
    assert.equal(await first.close(), 0);

    const second = await startTerminal({ t, profile: first.profile });
    assert.equal(await second.localStorage('e2e.restart'), value);
  });

  test('the profile and cache folders are private, also when older ones were not', async (t) => {
    const profile = makeProfile();
    const { dataDir, cacheDir } = profilePaths(profile);
    for (const dir of [dataDir, cacheDir]) {
      fs.mkdirSync(dir, { recursive: true, mode: 0o755 });
      fs.chmodSync(dir, 0o755);
    }
    const term = await startTerminal({ t, profile });
    assert.equal(fs.statSync(dataDir).mode & 0o777, 0o700, 'the profile');
    assert.equal(fs.statSync(cacheDir).mode & 0o777, 0o700, 'the cache');
    assert.equal(await term.close(), 0);
    // a fresh one is made private too
    const fresh = await startTerminal({ t });
    assert.equal(fs.statSync(fresh.cacheDir).mode & 0o777, 0o700, 'a new cache');
    assert.equal(await fresh.close(), 0);
  });
});

describe('one close ends the terminal', { timeout: 180000 }, () => {
  // One click on the close button ends the terminal, whatever it is doing when the click comes: a
  // close that was lost would leave the window open until a second one. The early moments are
  // cheap, so they are tried a few times over.
  const closeMoments = [
    { name: 'the moment the window shows', driven: false, waitMs: 0, starts: 3 },
    { name: 'just after the window shows', driven: false, waitMs: 300, starts: 3 },
    { name: 'once the page has loaded', driven: true, waitMs: 0, starts: 1 },
    { name: 'with the page at rest', driven: true, waitMs: 3000, starts: 1 },
  ];
  for (const m of closeMoments) {
    test(`sent ${m.name}`, async (t) => {
      for (let i = 0; i < m.starts; i++) {
        const term = m.driven ? await startTerminal({ t }) : spawnTerminal({ t });
        await term.waitWindow((w) => w.title === MAIN_TITLE);
        await sleep(m.waitMs);
        assert.equal(await term.close({ once: true }), 0, `start ${i + 1} of ${m.starts}`);
      }
    });
  }
});

describe('the test driver', { timeout: 90000 }, () => {
  // On a busy machine a port chosen for the terminal's inspector or the driver can be taken before
  // they bind it: they get ports below the range the system hands out by itself, and a driver
  // whose port was taken all the same starts again on another one.
  test('a driver port taken before the driver starts: the driver starts again on another one', async (t) => {
    const term = await startTerminal({ t });
    const inspector = Number(term.env.WEBKIT_INSPECTOR_SERVER.split(':').pop());
    const ephemeral = Number(fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]);
    assert.ok(inspector < ephemeral && Number(new URL(term.base).port) < ephemeral, `${inspector}, ${term.base} below ${ephemeral}`);
    await term.driver.kill();
    // whatever took the port answers nothing: the session requests that reach it are cut off
    const taken = net.createServer((c) => c.destroy());
    await new Promise((resolve) => taken.listen(0, '127.0.0.1', resolve));
    t.after(() => new Promise((resolve) => taken.close(resolve)));
    const given = [];
    const choose = async () => {
      const port = given.length === 0 ? taken.address().port : await freePort();
      given.push(port);
      return port;
    };
    const session = await startDriver(term, inspector, () => 20000, choose);
    term.sessionId = session.sessionId;
    assert.equal(given.length, 2, `ports given: ${given}`);
    assert.equal(term.base, `http://127.0.0.1:${given[1]}`);
    assert.equal(await term.exec('return location.href'), PAGE_URL);
  });
});

// A data folder that cannot be used is told on screen first (the clerk started the terminal from
// the menu and reads no standard error); the exit follows the message's close.
describe('start-up failures exit 101 and say why', { timeout: 90000 }, () => {
  // Permission bits do not stop root, so as root these cases run the terminal as nobody against
  // folders that nobody may read but not write.
  const asUser = isRoot() ? 'nobody' : undefined;

  // Otherwise the terminal would fail on the display, not on the folder, and prove nothing.
  const assertDisplayAcceptsUser = () =>
    assert.ok(
      displayAcceptsUser(asUser),
      `the X server in DISPLAY=${process.env.DISPLAY} refuses clients running as ${asUser}; the read-only ` +
        'data cases need it (an Xvfb on a local socket without an auth file accepts them)',
    );

  const cases = [
    {
      name: 'the data home cannot be written',
      message: true,
      permissions: true,
      prepare: (p) => fs.chmodSync(p.data, 0o555),
      mentions: (p) => p.dataDir,
    },
    {
      // What a clerk meets after one start as another user (e.g. with sudo): a folder the terminal
      // can neither write nor make its own. As root, a folder of root's for nobody; as anyone
      // else, the data folder is a link to one of root's.
      name: 'the data folder belongs to another user and cannot be written',
      message: true,
      permissions: true,
      prepare: (p) => {
        if (isRoot()) {
          fs.mkdirSync(p.dataDir, { mode: 0o555 });
        } else {
          const others = ROOT_FOLDERS.find((f) => fs.statSync(f).uid === 0);
          assert.ok(others, `none of ${ROOT_FOLDERS} belongs to root`);
          fs.symlinkSync(others, p.dataDir);
        }
      },
      mentions: (p) => p.dataDir,
    },
    {
      name: 'the data folder is a regular file',
      message: true,
      prepare: (p) => fs.writeFileSync(p.dataDir, 'not a folder'),
      mentions: (p) => p.dataDir,
    },
    {
      name: 'the data home is a regular file',
      message: true,
      prepare: (p) => {
        fs.rmdirSync(p.data);
        fs.writeFileSync(p.data, 'not a folder');
      },
      mentions: (p) => p.dataDir,
    },
    {
      // the kernel runs the loader, which the terminal would take for its own program file
      name: 'it is started through the dynamic loader',
      prepare: () => {},
      loader: true,
      mentions: () => 'dynamic loader',
    },
    {
      name: 'there is no display',
      prepare: () => {},
      env: { DISPLAY: null, WAYLAND_DISPLAY: null },
      mentions: () => 'display',
    },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      const profile = makeProfile();
      const p = profilePaths(profile);
      const user = c.permissions ? asUser : undefined;
      if (user) {
        assertDisplayAcceptsUser();
        fs.chmodSync(profile, 0o755); // reachable by the other user, writable only by us
      }
      c.prepare(p);

      const through = c.loader ? { binary: LOADER, args: [binaryPath()] } : {};
      let r;
      if (c.message) {
        const term = spawnTerminal({ profile, env: c.env, asUser: user });
        try {
          const message = await waitUntil(() => {
            term.stopIfExited('its message showed');
            return term.windows().find((w) => w.title === MESSAGE_TITLE);
          }, { timeoutMs: 30000, intervalMs: 100, what: () => `the message of ${term.describe()}` });
          await waitUntil(() => term.stderr.includes(DATA_FOLDER_TEXT), { what: () => `the message on standard error: ${term.stderr}` });
          assert.deepEqual(term.windows().map((w) => w.title), [MESSAGE_TITLE], 'no window but the message');
          closeWindow(message.id, { env: term.env });
          const info = await term.waitExit(15000);
          r = { code: info.code, stderr: term.stderr, timedOut: false };
        } finally {
          await term.dispose();
        }
      } else {
        r = await runTerminalPlain({ profile, env: c.env, asUser: user, timeoutMs: 15000, ...through });
      }
      assert.equal(r.timedOut, false, `still running; stderr:\n${r.stderr}`);
      assert.equal(r.code, 101, `stderr:\n${r.stderr}`);
      const line = r.stderr.split('\n').find((l) => l.startsWith(RUN_ERROR));
      assert.ok(line, `no line starting "${RUN_ERROR}" in stderr:\n${r.stderr}`);
      assert.ok(line.includes(c.mentions(p)), `"${line}" does not mention ${c.mentions(p)}`);
    });
  }
});

describe('one terminal per profile', { timeout: 90000 }, () => {
  let first;
  before(async () => {
    first = await startTerminal();
  });
  after(() => first && first.dispose());

  test('a second start on the same profile tells the clerk, exits 0, and the first keeps running', async (t) => {
    const second = spawnTerminal({ profile: first.profile, t });
    const dialog = await second.waitWindow((w) => w.title === 'Mervolant');
    await waitUntil(() => second.stderr.includes(ALREADY_OPEN), { what: 'the already-open notice on stderr' });
    assert.deepEqual(second.windows().map((w) => w.title), ['Mervolant'], 'the second start shows only the notice');
    assert.ok(second.running, 'the notice stays until the clerk closes it');
    assert.notEqual(dialog.id, first.windowInfo().id);

    assert.equal(await second.close(), 0);
    assert.ok(first.running);
    assert.deepEqual(shape(first.windowInfo()), { title: MAIN_TITLE, ...SIZE });
    assert.equal(await first.exec('return location.href'), PAGE_URL);
  });

  test('a start on another profile runs normally beside it', async (t) => {
    const other = spawnTerminal({ t });
    const win = await other.waitWindow((w) => w.title === MAIN_TITLE);
    assert.deepEqual(shape(win), { title: MAIN_TITLE, ...SIZE });
    assert.doesNotMatch(other.stderr, new RegExp(ALREADY_OPEN));
    assert.equal(await other.close(), 0);
    assert.ok(first.running);
  });
});

describe('the page', { timeout: 90000 }, () => {
  let term;
  let tenant;
  before(async () => {
    [term, tenant] = await Promise.all([startTerminal(), startServer({ port: 0, suppliers: 1, items: 1 })]);
  });
  after(async () => {
    if (term) await term.dispose();
    if (tenant) await tenant.close();
  });

  test('is a secure context with crypto.randomUUID', async () => {
    const [secure, uuid] = await term.exec('return [window.isSecureContext, crypto.randomUUID()];');
    assert.equal(secure, true);
    assert.match(uuid, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  test('commands outside the grant are refused with a plain string', async () => {
    for (const cmd of ['scale_startx', 'x', 'SCALE_START', 'event.listenx', '']) {
      assert.deepEqual(
        await term.invoke(cmd),
        { ok: false, error: `Command ${cmd} not allowed by ACL`, errorType: 'string', isError: false },
        `command ${JSON.stringify(cmd)}`,
      );
    }
  });

  const elsewhere = [
    { name: 'the tenant server', url: () => `${tenant.url}/`, server: true },
    { name: 'a local file', url: () => 'file:///etc/hostname' },
  ];
  for (const c of elsewhere) {
    test(`a navigation to ${c.name} is refused and the bridge keeps working`, async () => {
      tenant.clearRequests();
      const marker = crypto.randomUUID();
      await term.exec('window.__e2eStay = arguments[0]; location.href = arguments[1];', marker, c.url());
      // Long enough for a loopback page to have loaded: the same document must still be there.
      const until = Date.now() + 1000;
      while (Date.now() < until) {
        assert.deepEqual(await term.exec('return [location.href, window.__e2eStay];'), [PAGE_URL, marker]);
        await sleep(100);
      }
      if (c.server) assert.deepEqual(tenant.requests(), [], 'the tenant server was contacted');
      assert.deepEqual(await term.invoke('event.listen', { event: 'e2e.after-navigation' }), { ok: true, value: null });
      assert.equal((await term.invoke('x')).error, 'Command x not allowed by ACL');
    });
  }
});
