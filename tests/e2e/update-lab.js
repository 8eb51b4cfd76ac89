'use strict';
// The update server of the update tests and benchmark, made at run time: a test CA and a loopback
// server certificate (openssl), a minisign key pair (and a second one for wrong signatures), the
// tests' own HTTPS server (tests/support/update-server.js) on a free port, the 1.0.8 terminal
// installed for a user of its own by tools/release.sh (the installed program that an update
// replaces) and the 1.0.9 build as the signed package. Nothing of it outlives the test file.
//
//   const lab = await startUpdateLab();
//   lab.publish({ version: '1.0.9', key: 'release' });   // manifest + signed package
//   startTerminal({ t, env: lab.env, binary: lab.installed });
//   lab.publish({ bytes: lab.broken.aborts });            // a signed package that cannot start

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '../..');
const CURRENT = process.env.MERVOLANT_E2E_BINARY || path.join(ROOT, 'build-e2e', 'mervolant');
const NEXT = process.env.MERVOLANT_E2E_NEXT_BINARY || path.join(ROOT, 'build-e2e-next', 'mervolant');
const SERVER = path.join(ROOT, 'tests', 'support', 'update-server.js');

function run(cmd, args, cwd) {
  execFileSync(cmd, args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
}

// Programs that cannot be a terminal, each correctly signed when published: one that aborts as it
// starts (dynamically linked), one that exits 3 (static), one that never shows anything (static),
// an ELF header without program headers, and the abort one needing a C library newer than any.
function brokenPrograms(dir) {
  const build = (name, source, flags) => {
    fs.writeFileSync(path.join(dir, `${name}.c`), source);
    run(process.env.CC || 'gcc', ['-O1', ...flags, '-o', name, `${name}.c`], dir);
    return fs.readFileSync(path.join(dir, name));
  };
  const aborts = build('aborts', '#include <stdlib.h>\nint main(void) { abort(); }\n', []);
  const header = Buffer.alloc(64);
  aborts.copy(header, 0, 0, 64);
  header.writeBigUInt64LE(0n, 32); // e_phoff
  header.writeUInt16LE(0, 54); // e_phentsize
  header.writeUInt16LE(0, 56); // e_phnum
  const needs = Buffer.from(aborts.toString('latin1').replace('GLIBC_2.34', 'GLIBC_2.99'), 'latin1');
  if (needs.equals(aborts)) throw new Error('the compiled program names no GLIBC_2.34 to replace');
  return {
    aborts,
    exits3: build('exits3', 'void _start(void) { __asm__ volatile("mov $60, %eax\\n mov $3, %edi\\n syscall"); }\n',
      ['-static', '-nostdlib']),
    hangs: build('hangs', 'void _start(void) { for (;;) __asm__ volatile("mov $34, %eax\\n syscall"); }\n',
      ['-static', '-nostdlib']),
    headerOnly: header,
    needsNewerLibc: needs,
  };
}

async function startUpdateLab() {
  for (const bin of [CURRENT, NEXT]) {
    if (!fs.existsSync(bin)) throw new Error(`${bin} is missing: build it with ./tools/build.sh --e2e`);
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mervolant-update-e2e-'));
  const served = path.join(dir, 'served');
  fs.mkdirSync(served);

  run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=mervolant-e2e-ca'], dir);
  run('openssl', ['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1'], dir);
  fs.writeFileSync(path.join(dir, 'server.ext'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n');
  run('openssl', ['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
    '-out', 'server.pem', '-days', '2', '-extfile', 'server.ext'], dir);
  for (const key of ['release', 'other']) run('minisign', ['-G', '-W', '-p', `${key}.pub`, '-s', `${key}.sec`], dir);

  const server = spawn(process.execPath, [SERVER, path.join(dir, 'server.pem'), path.join(dir, 'server.key'), served], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (d) => {
      out += d;
      const m = /PORT (\d+)/.exec(out);
      if (m) resolve(Number(m[1]));
    });
    server.once('exit', (code) => reject(new Error(`the update server ended (${code}) before listening`)));
  });

  // Installed for a user of its own, as the release tool installs it; started from its menu entry.
  const home = path.join(dir, 'home');
  fs.mkdirSync(home);
  execFileSync(path.join(ROOT, 'tools', 'release.sh'), ['install', CURRENT], {
    // Everything it puts goes below that home, whatever the XDG folders of the test's own session.
    env: { ...process.env, HOME: home, XDG_DATA_HOME: '', XDG_CONFIG_HOME: '', XDG_STATE_HOME: '' },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  const desktop = fs.readFileSync(path.join(home, '.local/share/applications/com.vosk.receive.desktop'), 'utf8');
  const installed = /^Exec="?([^"\n]*)"?$/m.exec(desktop)[1];

  const base = `https://127.0.0.1:${port}`;
  const lab = {
    dir,
    home,
    desktop,
    installed,
    currentBytes: fs.readFileSync(CURRENT),
    nextBytes: fs.readFileSync(NEXT),
    broken: brokenPrograms(dir),
    manifestUrl: `${base}/files/latest.json`,
    // The folder served under `${base}/files/`, for files a test publishes itself.
    served,
    env: {
      MERVOLANT_UPDATE_TEST_CA_FILE: path.join(dir, 'ca.pem'),
      MERVOLANT_UPDATE_TEST_ENDPOINT: `${base}/files/latest.json`,
      MERVOLANT_UPDATE_TEST_PUBKEY: fs.readFileSync(path.join(dir, 'release.pub')).toString('base64'),
      // the proxy settings of the machine must not send loopback requests elsewhere
      https_proxy: null, HTTPS_PROXY: null, all_proxy: null, ALL_PROXY: null,
    },
    /**
     * Serves a manifest announcing `version` with the 1.0.9 build (or `bytes`) as its package,
     * signed by `key` ('release' is the key the terminal trusts), under the server's `route` for
     * it ('files'; 'half' sends half of it, then nothing).
     */
    publish({ version = '1.0.9', key = 'release', bytes = null, notes = 'إصلاحات', route = 'files' } = {}) {
      const name = `mervolant-${version}-${key}`;
      const pkg = path.join(served, name);
      fs.writeFileSync(pkg, bytes || lab.nextBytes);
      run('minisign', ['-S', '-s', path.join(dir, `${key}.sec`), '-m', pkg, '-x', `${pkg}.minisig`,
        '-t', `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${name}\tversion:${version}`], dir);
      const manifest = {
        version,
        notes,
        pub_date: new Date().toISOString().replace(/\.\d+Z$/, 'Z'),
        platforms: {
          'linux-x86_64-elf': { url: `${base}/${route}/${name}`, signature: fs.readFileSync(`${pkg}.minisig`).toString('base64') },
        },
      };
      fs.writeFileSync(path.join(served, 'latest.json'), JSON.stringify(manifest));
    },
    installedBytes() {
      return fs.readFileSync(installed);
    },
    /** Puts the 1.0.8 build back as the installed program, as a test begins. */
    reinstallCurrent() {
      fs.writeFileSync(`${installed}.test-tmp`, lab.currentBytes, { mode: 0o755 });
      fs.renameSync(`${installed}.test-tmp`, installed);
    },
    /** The files beside the installed program, sorted. */
    installFolder() {
      return fs.readdirSync(path.dirname(installed)).sort();
    },
    stop() {
      try { server.stdin.end(); } catch { /* gone */ }
      try { server.kill(); } catch { /* gone */ }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
  return lab;
}

// Whether a process runs (a zombie waiting for its parent counts as ended).
function alive(pid) {
  try {
    const state = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1][0];
    return state !== 'Z' && state !== 'X';
  } catch {
    return false;
  }
}

// A driver session on a terminal that the harness did not start (the one the update started):
// it inherited the old one's inspector address with the rest of the environment. Call stop().
async function attach(inspector) {
  const { freePort, waitUntil } = require('./harness.js');
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1', `--target=${inspector}`, '--replace-on-new-session'], {
    stdio: 'ignore',
    detached: true,
  });
  const stop = () => {
    try { process.kill(-driver.pid, 'SIGKILL'); } catch { /* gone */ }
  };
  const base = `http://127.0.0.1:${port}`;
  const post = async (route, body) => {
    const r = await fetch(base + route, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
    const j = await r.json();
    if (!r.ok) throw new Error(`${route}: ${JSON.stringify(j.value)}`);
    return j.value;
  };
  const session = await waitUntil(() => post('/session', { capabilities: { alwaysMatch: {} } }), {
    timeoutMs: 20000, intervalMs: 100, what: 'a driver session on the new program',
  }).catch((e) => {
    stop();
    throw e;
  });
  const exec = (script, ...args) => post(`/session/${session.sessionId}/execute/sync`, { script, args });
  await waitUntil(() => exec('return document.readyState === "complete" && !!window.VoskReceiveApi'), {
    timeoutMs: 20000, what: 'the new program\'s page',
  });
  return {
    stop,
    exec,
    invoke: (cmd) => post(`/session/${session.sessionId}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
               window.invokeNative(arguments[0]).then((v) => done({ ok: true, value: v }), (e) => done({ ok: false, error: String(e) }));`,
      args: [cmd],
    }),
  };
}

module.exports = { startUpdateLab, attach, alive };
