'use strict';
// The release kit as a vendor and a counter use it, with the README's steps: a release made at a
// new version, its notes given through a pipe (and refused, with notes that cannot be read too, at one that is not newer than the last, on a machine that lacks what
// the build needs, or with a key that does not sign, before anything is built or written; a
// signing that fails after the key's check leaves the output folder as it was), installed from a
// copy of its folder alone for a clerk whose home folder has a space in its name (what an install
// cut short left goes at the next install and at the terminal's next start), its menu entry validated and
// launched the way a desktop launches it (gio), the release installed over a running 1.0.8 through
// the page's offer, and an uninstall that leaves only the clerk's data. One Release build for the
// file, kept in build-release-kit/ so that a second run only rebuilds what changed (runs at once
// take turns there).
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { startUpdateLab, alive } = require('./update-lab.js');
const { ROOT, MAIN_TITLE, startTerminal, linkCommands, listWindows, closeWindow, waitUntil, cleanupAll } = require('./harness.js');

const RELEASE_TOOL = path.join(ROOT, 'tools', 'release.sh');
const RELEASE_BUILD = path.join(ROOT, 'build-release-kit');
const CURRENT = process.env.MERVOLANT_E2E_BINARY || path.join(ROOT, 'build-e2e', 'mervolant');
const VERSION = '1.0.10'; // after the last release, 1.0.9, only when the numbers are compared as numbers
const PACKAGE = `mervolant-${VERSION}-linux-x86_64`;
const NOTES = 'إصلاحات الطباعة';
const APP = 'com.vosk.receive';

// The runtime packages as the README's one apt line gives them.
const README_PACKAGES = (() => {
  const m = /^\s+sudo apt-get install --no-install-recommends (lib.*)$/m.exec(fs.readFileSync(path.join(ROOT, 'README.md'), 'utf8'));
  assert.ok(m, 'the README has the runtime packages as one apt line');
  return m[1].trim().split(/\s+/);
})();

function run(cmd, args, env, timeout = 5 * 60000, input = '') {
  return spawnSync(cmd, args, { env, input, encoding: 'utf8', timeout, maxBuffer: 64 << 20 });
}

// The clerk's session: only HOME decides where things go.
function clerkEnv(home, extra = {}) {
  const env = { ...process.env, HOME: home, ...extra };
  for (const k of ['XDG_DATA_HOME', 'XDG_CONFIG_HOME', 'XDG_CACHE_HOME', 'XDG_STATE_HOME']) delete env[k];
  return env;
}

// Every path below dir (folders and files), relative to it.
function tree(dir, base = dir, out = []) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    out.push(path.relative(base, p));
    if (e.isDirectory()) tree(p, base, out);
  }
  return out;
}

// What a folder holds, byte for byte: each path below it with its mode and, for a file, its bytes.
function contents(dir) {
  return tree(dir).sort().map((p) => {
    const st = fs.statSync(path.join(dir, p));
    return [p, st.mode, st.isDirectory() ? null : fs.readFileSync(path.join(dir, p)).toString('base64')];
  });
}

function exeOf(pid) {
  try {
    return fs.readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return null;
  }
}

// The main window of a terminal running from `exe` (and not `notPid`).
function waitMainWindow(exe, notPid, what) {
  return waitUntil(
    () => listWindows().find((w) => w.title === MAIN_TITLE && w.pid !== notPid && alive(w.pid) && exeOf(w.pid) === exe),
    { timeoutMs: 30000, intervalMs: 100, what },
  );
}

// Closes a window the way the window manager's button does until its program has ended.
async function closeUntilGone(win) {
  await waitUntil(() => {
    if (!alive(win.pid)) return true;
    try {
      closeWindow(win.id);
    } catch {
      // the window went away between the check and the close
    }
    return false;
  }, { timeoutMs: 15000, intervalMs: 700, what: `the terminal (pid ${win.pid}) to close` });
}

test('the release kit, from making a release to uninstalling it', async (t) => {
  const lab = await startUpdateLab();
  t.after(() => lab.stop());
  t.after(cleanupAll);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'mervolant-release-kit-'));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  const started = new Set(); // terminals started from the menu entry: not children of ours
  t.after(() => {
    for (const pid of started) if (alive(pid)) process.kill(pid, 'SIGKILL');
  });

  const base = lab.manifestUrl.replace(/\/latest\.json$/, '');
  // The vendor's key has a password: the release key, with one added.
  const PASSWORD = 'the vendor\'s own password';
  const secret = path.join(work, 'release.sec');
  fs.copyFileSync(path.join(lab.dir, 'release.sec'), secret);
  // Memory-hard key derivation: minutes on a loaded machine.
  const protect = run('minisign', ['-C', '-s', secret], process.env, 5 * 60000, `${PASSWORD}\n${PASSWORD}\n`);
  assert.equal(protect.status, 0, protect.stderr);
  const notesFile = path.join(work, 'notes.txt');
  const makeArgs = (version, out, build, key = secret, notes = notesFile) => [
    'make', ...(version ? ['--version', version] : []),
    '--secret-key', key, '--public-key', path.join(lab.dir, 'release.pub'),
    '--endpoint', `${new URL(base).origin}/vosk-receive-app/latest.json`, '--base-url', base,
    ...(notes ? ['--notes', notes] : []), '--out', out, '--build-dir', build,
  ];
  fs.writeFileSync(notesFile, NOTES);
  const dist = path.join(work, 'dist');
  fs.mkdirSync(dist);
  fs.writeFileSync(path.join(dist, 'latest.json'), JSON.stringify({ version: '1.0.9' })); // the last release
  const home = path.join(work, 'clerk home');
  const kit = path.join(work, 'release copy');
  const installed = path.join(home, '.local/lib/mervolant/mervolant');
  const desktop = path.join(home, `.local/share/applications/${APP}.desktop`);
  const profile = path.join(home, `.local/share/${APP}`);

  await t.test('a version that is not newer than the last release, or not MAJOR.MINOR.PATCH, or notes that do not read, make nothing', () => {
    const empty = path.join(work, 'empty dist');
    fs.mkdirSync(empty);
    for (const c of [
      { version: '1.0.9', refused: /1\.0\.9 is not newer than the last release, 1\.0\.9 \(from .*latest\.json\)/ },
      { version: '1.0.8', refused: /1\.0\.8 is not newer than the last release, 1\.0\.9/ },
      { version: '1.0.8', out: empty, refused: /1\.0\.8 is not newer than the last release, 1\.0\.8 \(from the source/ },
      { version: '1.0.9', lastRelease: '1.0.10', refused: /1\.0\.9 is not newer than the last release, 1\.0\.10/ },
      { version: '1.1', refused: /MAJOR\.MINOR\.PATCH/ },
      { version: 'v1.0.10', refused: /MAJOR\.MINOR\.PATCH/ },
      { version: '1.0.010', refused: /MAJOR\.MINOR\.PATCH/ },
      { version: null, refused: /needs --version/ },
    ]) {
      const out = c.out || dist;
      const manifest = path.join(out, 'latest.json');
      if (c.lastRelease) fs.writeFileSync(manifest, JSON.stringify({ version: c.lastRelease }));
      const before = tree(out);
      const build = path.join(work, 'refused build');
      const r = run(RELEASE_TOOL, makeArgs(c.version, out, build));
      if (c.lastRelease) fs.writeFileSync(manifest, JSON.stringify({ version: '1.0.9' }));
      assert.notEqual(r.status, 0, `${c.version}: ${r.stdout}`);
      assert.match(r.stderr, c.refused, c.version);
      assert.ok(!fs.existsSync(build), `${c.version}: nothing was built`);
      assert.deepEqual(tree(out), before, `${c.version}: nothing was written`);
    }
    for (const c of [
      { notes: path.join(work, 'no notes.txt'), refused: /no such notes file: .*no notes\.txt/ },
      { notes: work, refused: /cannot read the notes file: / },
    ]) {
      const before = tree(dist);
      const build = path.join(work, 'refused build');
      const r = run(RELEASE_TOOL, makeArgs(VERSION, dist, build, secret, c.notes));
      assert.notEqual(r.status, 0, `${c.notes}: ${r.stdout}`);
      assert.match(r.stderr, c.refused, c.notes);
      assert.ok(!fs.existsSync(build), `${c.notes}: nothing was built`);
      assert.deepEqual(tree(dist), before, `${c.notes}: nothing was written`);
    }
  });

  // A machine without the command `name`.
  const pathWithout = (name) => linkCommands(fs.mkdtempSync(path.join(work, `no ${name} `)), { except: [name] });

  // The folder of an earlier release, as the vendor keeps it.
  const earlier = path.join(work, 'earlier dist');
  fs.mkdirSync(path.join(earlier, 'icons'), { recursive: true });
  fs.writeFileSync(path.join(earlier, 'mervolant-1.0.9-linux-x86_64'), '\x7fELF the 1.0.9 package');
  fs.writeFileSync(path.join(earlier, 'mervolant-1.0.9-linux-x86_64.minisig'), 'its signature');
  fs.writeFileSync(path.join(earlier, 'icons', '32x32.png'), 'an icon');
  fs.writeFileSync(path.join(earlier, 'latest.json'), JSON.stringify({ version: '1.0.9', notes: 'السابق' }, null, 2));

  await t.test('what a release build needs is checked before the password is asked: nothing is built or written', () => {
    // A checkout where the install step has not run: no npm packages.
    const bare = path.join(work, 'bare checkout');
    for (const f of ['CMakeLists.txt', 'package-lock.json', 'tools/release.sh', 'tools/node-env.sh', 'tools/node-check.js']) {
      fs.mkdirSync(path.dirname(path.join(bare, f)), { recursive: true });
      fs.copyFileSync(path.join(ROOT, f), path.join(bare, f));
    }
    const noMinisign = pathWithout('minisign');
    const before = contents(earlier);
    for (const c of [
      { what: 'no npm packages', tool: path.join(bare, 'tools', 'release.sh'), lacks: /the npm packages of package-lock\.json in .*bare checkout\/node_modules/ },
      { what: 'no minisign', tool: RELEASE_TOOL, env: { PATH: noMinisign }, lacks: /the command minisign/ },
    ]) {
      const build = path.join(work, 'refused build');
      // The key has a password and no line of input: a script that asked it first would stop on that.
      const r = run(c.tool, makeArgs(VERSION, earlier, build), { ...process.env, ...c.env });
      assert.notEqual(r.status, 0, `${c.what}: ${r.stdout}`);
      assert.match(r.stderr, c.lacks, c.what);
      assert.match(r.stderr, /run the install step first, .*tools\/install-deps\.sh/, c.what);
      assert.doesNotMatch(r.stderr, /password/i, `${c.what}: asked nothing`);
      assert.ok(!fs.existsSync(build), `${c.what}: nothing was built`);
      assert.deepEqual(contents(earlier), before, `${c.what}: the folder is as it was`);
    }
  });

  await t.test('a secret key that does not sign leaves the output folder as it was, and nothing is built', () => {
    const before = contents(earlier);
    for (const c of [
      { what: 'a wrong password', input: 'not the password\n', refused: /Wrong password for that key\n.*cannot sign/ },
      { what: 'no terminal to ask the password on', input: '', refused: /has a password and there is no terminal to ask it on/ },
      { what: 'the secret key of another pair', key: path.join(lab.dir, 'other.sec'), input: '',
        refused: /does not verify what the secret key .*other\.sec signs/ },
    ]) {
      const build = path.join(work, 'refused build');
      const tmp = fs.mkdtempSync(path.join(work, 'tmp-'));
      const r = run(RELEASE_TOOL, makeArgs(VERSION, earlier, build, c.key), { ...process.env, TMPDIR: tmp }, 5 * 60000, c.input);
      assert.notEqual(r.status, 0, `${c.what}: ${r.stdout}`);
      assert.match(r.stderr, c.refused, c.what);
      assert.ok(!fs.existsSync(build), `${c.what}: nothing was built`);
      assert.deepEqual(contents(earlier), before, `${c.what}: the folder is as it was`);
      assert.deepEqual(fs.readdirSync(tmp), [], `${c.what}: nothing is left of the key's check`);
    }
  });

  await t.test(`a release at ${VERSION}: its package, signature, manifest and all install needs`, () => {
    // Two test runs of one checkout at once (the README's test command on two displays) share the
    // kept build folder: they take turns there, the second building only what changed. The key's
    // password, given once, serves the key's check and the package's signature. The notes come
    // through a pipe, as a shell's <(…) gives them.
    fs.mkdirSync(RELEASE_BUILD, { recursive: true });
    const r = run('bash', ['-c', '"$@" --notes <(printf %s "$NOTES")', 'bash',
      'flock', path.join(RELEASE_BUILD, '.kit-lock'), RELEASE_TOOL, ...makeArgs(VERSION, dist, RELEASE_BUILD, secret, null)],
    { ...process.env, NOTES }, 40 * 60000, `${PASSWORD}\n`);
    assert.equal(r.status, 0, r.stderr);
    assert.deepEqual(tree(dist).sort(), [
      'fonts', 'fonts/65-mervolant-receipt-fonts.conf',
      'icons', 'icons/128x128.png', 'icons/128x128@2x.png', 'icons/32x32.png', 'icons/48x48.png',
      'latest.json', PACKAGE, `${PACKAGE}.minisig`, 'release.sh',
    ]);
    const manifest = JSON.parse(fs.readFileSync(path.join(dist, 'latest.json'), 'utf8'));
    assert.equal(manifest.version, VERSION);
    assert.equal(manifest.notes, NOTES);
    assert.deepEqual(manifest.platforms, {
      'linux-x86_64-elf': {
        url: `${base}/${PACKAGE}`,
        signature: fs.readFileSync(path.join(dist, `${PACKAGE}.minisig`)).toString('base64'),
      },
    });
    const verify = run('minisign', ['-V', '-p', path.join(lab.dir, 'release.pub'), '-m', path.join(dist, PACKAGE)]);
    assert.equal(verify.status, 0, verify.stderr);
    assert.match(verify.stdout, new RegExp(`\tversion:${VERSION.replace(/\./g, '\\.')}\n`));
    // The program carries the release's version, not the source's.
    const texts = run('strings', [path.join(dist, PACKAGE)]).stdout.split('\n');
    assert.ok(texts.includes(VERSION) && !texts.includes('1.0.8'));
    // Away from the source tree, where a counter has it.
    fs.cpSync(dist, kit, { recursive: true });
  });

  await t.test('a signing of the package that fails after the key\'s check leaves the output folder as it was', () => {
    // minisign that signs the key's check but fails on the package, as a full disk would.
    const real = run('sh', ['-c', 'command -v minisign']).stdout.trim();
    const fake = path.join(work, 'failing minisign');
    fs.mkdirSync(fake);
    fs.writeFileSync(path.join(fake, 'minisign'), `#!/bin/sh
signing=0; file=""; prev=""
for a; do
  [ "$a" = -S ] && signing=1
  [ "$prev" = -m ] && file=$a
  prev=$a
done
if [ $signing = 1 ] && [ "\${file##*/}" != key-check ]; then
  echo "Error: No space left on device" >&2
  exit 1
fi
exec ${real} "$@"
`, { mode: 0o755 });
    const before = contents(earlier);
    const tmp = fs.mkdtempSync(path.join(work, 'tmp-'));
    const r = run('flock', [path.join(RELEASE_BUILD, '.kit-lock'), RELEASE_TOOL, ...makeArgs(VERSION, earlier, RELEASE_BUILD)],
      { ...process.env, PATH: `${fake}:${process.env.PATH}`, TMPDIR: tmp }, 40 * 60000, `${PASSWORD}\n`);
    assert.notEqual(r.status, 0, r.stdout);
    assert.match(r.stderr, /No space left on device\n.*signing mervolant-1\.0\.10-linux-x86_64 failed; nothing was written/);
    assert.deepEqual(contents(earlier), before, 'the folder is as it was');
    assert.deepEqual(fs.readdirSync(tmp), [], 'nothing is left of the staging');
  });

  let installedPaths;
  await t.test('installed from the release folder alone, saying which runtime packages the machine lacks', () => {
    fs.mkdirSync(path.join(home, '.local/bin'), { recursive: true }); // the clerk's own, before any install
    const before = new Set(tree(home));
    const fake = path.join(work, 'fake dpkg');
    fs.mkdirSync(fake);
    fs.writeFileSync(path.join(fake, 'dpkg-query'),
      '#!/bin/sh\n# Lists those of the packages asked for that $INSTALLED names, as installed.\n' +
      'for p; do case " $INSTALLED " in *" $p "*) echo "ii  $p" ;; esac; done\n', { mode: 0o755 });
    const withSudo = path.join(work, 'fake sudo');
    fs.mkdirSync(withSudo);
    fs.writeFileSync(path.join(withSudo, 'sudo'), '#!/bin/sh\nexit 1\n', { mode: 0o755 });
    const noSudo = pathWithout('sudo');
    // The apt line for what is missing, in the form that this user can run: as root as it is,
    // else with sudo, or with su where there is no sudo.
    const asRoot = process.getuid() === 0;
    const lacking = ['libserialport0', 'fonts-wine'];
    for (const c of [
      { missing: lacking, path: `${fake}:${withSudo}:${process.env.PATH}`, form: asRoot ? 'with: ' : 'with: sudo ' },
      { missing: README_PACKAGES, path: `${fake}:${noSudo}`, form: asRoot ? 'with: ' : 'as root (there is no sudo) with: su -c \'' },
    ]) {
      const env = clerkEnv(home, { PATH: c.path, INSTALLED: README_PACKAGES.filter((p) => !c.missing.includes(p)).join(' ') });
      const r = run(path.join(kit, 'release.sh'), ['install', path.join(kit, PACKAGE)], env);
      assert.equal(r.status, 0, r.stderr);
      const said = /lacks packages the terminal needs to run: (.*)\n.*install them (.*?)apt-get install --no-install-recommends ([^'\n]*)'?\n/.exec(r.stderr);
      assert.ok(said, r.stderr);
      assert.deepEqual(said[1].split(' ').sort(), [...c.missing].sort());
      assert.equal(said[2], c.form, r.stderr);
      assert.deepEqual(said[3].split(' ').sort(), [...c.missing].sort());
      installedPaths ??= tree(home).filter((p) => !before.has(p));
    }

    assert.ok(fs.readFileSync(installed).equals(fs.readFileSync(path.join(kit, PACKAGE))));
    assert.equal(fs.statSync(installed).mode & 0o777, 0o755);
    assert.equal(fs.readlinkSync(path.join(home, '.local/bin/mervolant')), installed);
    // At each size its own image; 48 × 48 is the size the hicolor theme requires.
    for (const size of [32, 48, 128, 256]) {
      const icon = fs.readFileSync(path.join(home, `.local/share/icons/hicolor/${size}x${size}/apps/${APP}.png`));
      assert.equal(icon.subarray(1, 4).toString(), 'PNG', `${size}`);
      assert.deepEqual([icon.readUInt32BE(16), icon.readUInt32BE(20)], [size, size], `${size}`);
    }
    // The receipt fonts' aliases are read from the clerk's own configuration: under a fontconfig
    // setup that holds no system-wide copy, Tahoma resolves to the stand-in only through them.
    const fcConf = path.join(work, 'fonts.conf');
    fs.writeFileSync(fcConf, `<?xml version="1.0"?>
<fontconfig>
  <dir>/usr/share/fonts</dir>
  <include ignore_missing="yes" prefix="xdg">fontconfig/conf.d</include>
  <cachedir>${path.join(work, 'fontconfig cache')}</cachedir>
</fontconfig>
`);
    const fc = run('fc-match', ['-f', '%{file}', 'Tahoma'], clerkEnv(home, { FONTCONFIG_FILE: fcConf }));
    assert.equal(fc.stdout, '/usr/share/wine/fonts/tahoma.ttf', fc.stderr);
  });

  await t.test('what an install cut short left goes at the next install; a copy another install is writing stays', async (t) => {
    const lib = path.dirname(installed);
    const left = path.join(lib, '.mervolant.install-Ab12Cd');
    const writing = path.join(lib, '.mervolant.install-Cd34Ef');
    fs.writeFileSync(left, 'half a program');
    fs.writeFileSync(writing, 'a program being copied');
    // The other install holds its copy as release.sh does.
    const holder = spawn('flock', ['-s', writing, '-c', 'echo held; exec sleep 60'], { stdio: ['ignore', 'pipe', 'ignore'] });
    t.after(() => {
      holder.kill('SIGKILL');
      fs.rmSync(writing, { force: true });
    });
    await new Promise((resolve, reject) => {
      holder.stdout.once('data', resolve);
      holder.once('exit', () => reject(new Error('flock did not hold the copy')));
    });
    const r = run(path.join(kit, 'release.sh'), ['install', path.join(kit, PACKAGE)], clerkEnv(home));
    assert.equal(r.status, 0, r.stderr);
    assert.deepEqual(fs.readdirSync(lib).sort(), [writing, installed].map((f) => path.basename(f)).sort());
    assert.ok(fs.readFileSync(installed).equals(fs.readFileSync(path.join(kit, PACKAGE))));
  });

  await t.test('the menu entry validates and launches the installed terminal from a home folder with a space', async () => {
    const v = run('desktop-file-validate', [desktop]);
    assert.deepEqual([v.status, v.stdout + v.stderr], [0, ''], 'valid, without warnings');
    assert.match(fs.readFileSync(desktop, 'utf8'), /^Exec=".*clerk home.*"$/m);

    // As a desktop session starts it; no session bus, so nothing else is started. The terminal
    // inherits the launcher's output, so that goes to a file rather than a pipe kept open.
    const env = clerkEnv(home, { DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(work, 'no-bus')}` });
    const leftBeforeStart = path.join(path.dirname(installed), '.mervolant.install-Gh56Ij');
    fs.writeFileSync(leftBeforeStart, 'half a program');
    const log = path.join(work, 'launch.log');
    const fd = fs.openSync(log, 'w');
    const g = spawnSync('gio', ['launch', desktop], { env, stdio: ['ignore', fd, fd], timeout: 10000 });
    fs.closeSync(fd);
    assert.equal(g.status, 0, fs.readFileSync(log, 'utf8'));
    const win = await waitMainWindow(installed, 0, 'the terminal started from its menu entry');
    started.add(win.pid);
    // It runs for that clerk: its profile is in the clerk's home.
    await waitUntil(() => fs.existsSync(path.join(profile, 'localstorage')), { timeoutMs: 20000, what: 'the profile' });
    // Once its page has started, it removes what an install cut short left beside it.
    await waitUntil(() => !fs.existsSync(leftBeforeStart), { timeoutMs: 20000, what: 'the terminal to remove an install\'s leftover' });
    await closeUntilGone(win);
  });

  await t.test('the menu entry names the program for homes with the characters a menu entry reserves', () => {
    // A stand-in program: only whether the launcher finds and starts it counts here. ("%" is left
    // out: GLib looks for the program before it reads "%%" as "%".)
    for (const name of ["it's", 'q"x', 'd$HOME', 'b\\s', 'x`y`', 'ä;&|<>~*?()#']) {
      const h = path.join(work, 'homes', name);
      fs.mkdirSync(h, { recursive: true });
      const r = run(path.join(kit, 'release.sh'), ['install', '/usr/bin/true'], clerkEnv(h));
      assert.equal(r.status, 0, `${name}: ${r.stderr}`);
      const entry = path.join(h, `.local/share/applications/${APP}.desktop`);
      const v = run('desktop-file-validate', [entry]);
      assert.deepEqual([v.status, v.stdout + v.stderr], [0, ''], name);
      const g = run('gio', ['launch', entry], clerkEnv(h, { DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(work, 'no-bus')}` }));
      assert.equal(g.status, 0, `${name}: ${g.stderr}`);
    }
  });

  await t.test(`${VERSION} installs over the running 1.0.8 through the page's offer`, async (t) => {
    // The counter is on 1.0.8 (the build that can be driven) for this clerk.
    const back = run(path.join(kit, 'release.sh'), ['install', CURRENT], clerkEnv(home));
    assert.equal(back.status, 0, back.stderr);
    assert.ok(fs.readFileSync(installed).equals(lab.currentBytes));
    // The release's own files, as the vendor uploads them.
    for (const f of [PACKAGE, `${PACKAGE}.minisig`, 'latest.json']) fs.copyFileSync(path.join(kit, f), path.join(lab.served, f));

    const term = await startTerminal({
      t,
      binary: installed,
      env: { ...lab.env, HOME: home, XDG_DATA_HOME: null, XDG_CACHE_HOME: null, XDG_CONFIG_HOME: null },
    });
    const oldPid = term.pid;
    await term.waitFor((title) => {
      const el = document.querySelector('.swal2-title');
      return el && el.textContent === title;
    }, 20000, `إصدار جديد ${VERSION}`);
    assert.equal(await term.text('#swal2-content'), NOTES);
    await term.click('.swal2-confirm');

    await waitUntil(() => !alive(oldPid), { timeoutMs: 30000, what: 'the old program to end' });
    await term.afterExit();
    const win = await waitMainWindow(installed, oldPid, `the terminal back as ${VERSION}`);
    started.add(win.pid);
    assert.ok(fs.readFileSync(installed).equals(fs.readFileSync(path.join(kit, PACKAGE))), `the installed file is ${VERSION}`);
    await closeUntilGone(win);
  });

  await t.test('uninstall removes what install put and keeps the clerk\'s data', () => {
    // Where the queued receipts and the session live (WebKit's own files beside them come and go
    // as its processes end).
    const data = ['localstorage/mervolant_localhost_0.localstorage', 'databases/indexeddb'].map((p) => path.join(profile, p));
    for (const p of data) assert.ok(fs.existsSync(p), p);
    const r = run(path.join(kit, 'release.sh'), ['uninstall'], clerkEnv(home));
    assert.equal(r.status, 0, r.stderr);
    const left = tree(home);
    const installedSet = new Set(installedPaths);
    // What install made is gone, save the folders that hold what the terminal wrote itself.
    for (const p of left.filter((q) => installedSet.has(q))) {
      assert.ok(left.some((q) => q.startsWith(`${p}/`) && !installedSet.has(q)), `${p} is left`);
    }
    for (const p of data) assert.ok(fs.existsSync(p), `${p} is kept`);
    assert.ok(fs.statSync(path.join(home, '.local/bin')).isDirectory(), 'the clerk\'s own folder stays');
    assert.ok(!fs.existsSync(installed) && !fs.existsSync(desktop));
  });
});
