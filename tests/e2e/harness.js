'use strict';
// End-to-end harness: starts the real terminal (the automation build) on a throwaway profile on the
// X display in $DISPLAY (with none set, on an Xvfb of this process's own), drives its own window through WebKitWebDriver, and finds, closes and kills
// what it started. Every process it spawns is killed and every folder it makes is removed when the
// test file ends, whether the tests passed or not.
//
//   const term = await startTerminal({ t });          // window + driver session + loaded page
//   await term.exec('return location.href');          // also execAsync, invoke, waitFor, localStorage, reload
//   term.windowInfo();                                // {id, pid, width, height, title}
//   assert.equal(await term.close(), 0);              // WM_DELETE_WINDOW until it exits
//   assert.equal(await term.close({ once: true }), 0); // exactly one WM_DELETE_WINDOW
//   await startTerminal({ t, profile: term.profile }); // restart on the same data
//   const r = await runTerminalPlain({ env, timeoutMs }); // undriven start that ends on its own
//   await term.type('#loginEmail', 'demo'); await term.click('#loginBtn'); // as a clerk would
//   await term.press('#hdrUserShift'); /* the page runs on */ await term.release(); // a slow click
//   const copy = copyProfile(term.profile);           // the same data for another start
//   term.helperPids('WebKitWebProces'); await term.reconnect(); // its page processes; a session after one ended
//   term.windowPid();                                 // the process that shows its window (a child of term.pid)
//
// Waits are bounded everywhere; a timeout names what was awaited and carries the terminal's stderr.
// The binary is $MERVOLANT_E2E_BINARY or build-e2e/mervolant; the X helper is compiled on first use.

const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '../..');
const XWIN_SOURCE = path.join(__dirname, 'xwin', 'xwin.c');
const APP_FOLDER = 'com.vosk.receive';
const PAGE_URL = 'mervolant://localhost/index.html';
const MAIN_TITLE = 'Mervolant — محطة استلام المشتريات';

const START_TIMEOUT_MS = 20000;
const CLOSE_TIMEOUT_MS = 10000;
const KILL_WAIT_MS = 5000;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---------------------------------------------------------------------------------------------
// Bookkeeping: everything spawned or created here, so that nothing outlives the test file.

const live = new Set(); // Proc
const tempDirs = new Set();

function isRoot() {
  return typeof process.getuid === 'function' && process.getuid() === 0;
}

// The process table from /proc: [{pid, state, ppid, pgrp}].
function processTable() {
  const out = [];
  let names = [];
  try {
    names = fs.readdirSync('/proc');
  } catch {
    return out;
  }
  for (const name of names) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      // The command name may hold spaces and parentheses; the fields after the last ")" do not.
      const [state, ppid, pgrp] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out.push({ pid: Number(name), state, ppid: Number(ppid), pgrp: Number(pgrp) });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

function readComm(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return null;
  }
}

// WebKit's helper processes are children of the terminal's window process, a child of the terminal.
function descendantsOf(pid) {
  const table = processTable();
  const out = [];
  const queue = [pid];
  while (queue.length) {
    const parent = queue.shift();
    for (const p of table) {
      if (p.ppid === parent) {
        out.push(p.pid);
        queue.push(p.pid);
      }
    }
  }
  return out;
}

// Living members of a process group. Zombies do not count: a dead helper reparented to an init
// that reaps slowly is dead all the same.
function groupMembers(pgid) {
  return processTable()
    .filter((p) => p.pgrp === pgid && p.state !== 'Z' && p.state !== 'X')
    .map((p) => p.pid);
}

function signal(pid, sig) {
  try {
    process.kill(pid, sig);
    return true;
  } catch {
    return false;
  }
}

// Each spawned process leads its own process group, so the group id is its pid. Helpers that left
// the group are still found through /proc as long as the leader lives.
function killTree(pid) {
  const below = descendantsOf(pid);
  signal(-pid, 'SIGKILL');
  signal(pid, 'SIGKILL');
  for (const p of below) signal(p, 'SIGKILL');
}

// Tests make folders read-only on purpose; without root their contents could then not be removed.
function removeTree(dir) {
  try {
    fs.rmSync(dir, { recursive: true, force: true });
    return;
  } catch {
    // fall through: make it writable again
  }
  const unlock = (d) => {
    try {
      fs.chmodSync(d, 0o700);
      for (const e of fs.readdirSync(d, { withFileTypes: true })) if (e.isDirectory()) unlock(path.join(d, e.name));
    } catch {
      // best effort
    }
  };
  unlock(dir);
  try {
    fs.rmSync(dir, { recursive: true, force: true });
  } catch (e) {
    process.emitWarning(`could not remove ${dir}: ${e.message}`);
  }
}

function cleanupSync() {
  for (const proc of live) killTree(proc.pid);
  live.clear();
  releaseDisplays();
  for (const dir of tempDirs) removeTree(dir);
  tempDirs.clear();
}

/** Kills every process the harness started and removes every folder it made. Never throws. */
async function cleanupAll() {
  for (const proc of [...live]) {
    try {
      await proc.kill();
    } catch (e) {
      process.emitWarning(e.message);
    }
  }
  releaseDisplays();
  for (const dir of tempDirs) removeTree(dir);
  tempDirs.clear();
}

process.on('exit', cleanupSync);
for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(sig, () => {
    cleanupSync();
    process.exit(128 + os.constants.signals[sig]);
  });
}
// Inside the test runner the file's own end is the natural moment; outside it (a script using the
// harness) only the hooks above, since loading node:test there would start a test report.
const underTestRunner =
  process.env.NODE_TEST_CONTEXT || process.execArgv.includes('--test') || /\.test\.[cm]?js$/.test(process.argv[1] || '');
if (underTestRunner) {
  require('node:test').after(cleanupAll);
}

const TEMP_PREFIX = 'mervolant-e2e-';
const OWNER_FILE = '.e2e-owner';

function makeTempDir(kind) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `${TEMP_PREFIX}${kind}-`));
  tempDirs.add(dir);
  fs.writeFileSync(path.join(dir, OWNER_FILE), String(process.pid));
  return dir;
}

// A test process killed outright (SIGKILL, crash) takes its processes along (see launchPrefix) but
// leaves its folders; the next run removes those whose owner is gone.
function sweepStaleTempDirs() {
  let names = [];
  try {
    names = fs.readdirSync(os.tmpdir()).filter((n) => n.startsWith(TEMP_PREFIX));
  } catch {
    return;
  }
  for (const name of names) {
    const dir = path.join(os.tmpdir(), name);
    try {
      const owner = Number(fs.readFileSync(path.join(dir, OWNER_FILE), 'utf8'));
      if (owner && owner !== process.pid && !fs.existsSync(`/proc/${owner}`)) removeTree(dir);
    } catch {
      // not ours, or being removed by someone else
    }
  }
}
sweepStaleTempDirs();

// ---------------------------------------------------------------------------------------------
// Polling

/** Thrown from a waitUntil callback, it ends the wait at once (e.g. the process being waited on died). */
class StopWaiting extends Error {}

/**
 * Polls fn (sync or async) until it returns a truthy value, which is returned. Throws after
 * timeoutMs with `what` in the message; an exception from fn counts as "not yet" but is reported,
 * except a StopWaiting, which is thrown on at once.
 */
async function waitUntil(fn, { timeoutMs = 5000, intervalMs = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  for (;;) {
    try {
      const value = await fn();
      if (value) return value;
    } catch (e) {
      if (e instanceof StopWaiting) throw e;
      lastError = e;
    }
    if (Date.now() >= deadline) {
      const about = typeof what === 'function' ? what() : what;
      const why = lastError ? ` (last error: ${lastError.message || lastError})` : '';
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${about}${why}`);
    }
    await sleep(intervalMs);
  }
}

// ---------------------------------------------------------------------------------------------
// Tools

function binaryPath() {
  const bin = process.env.MERVOLANT_E2E_BINARY || path.join(ROOT, 'build-e2e', 'mervolant');
  if (!fs.existsSync(bin)) {
    throw new Error(
      `terminal binary not found at ${bin}; build it with ` +
        '`cmake -S . -B build-e2e -DMERVOLANT_AUTOMATION=ON -DMERVOLANT_TESTS=OFF && make -C build-e2e mervolant` ' +
        'or set MERVOLANT_E2E_BINARY',
    );
  }
  return bin;
}

let xwinPath = null;

/** Path of the X window helper, compiled on first use (once per test process) unless MERVOLANT_E2E_XWIN names one. */
function xwinTool() {
  if (xwinPath) return xwinPath;
  if (process.env.MERVOLANT_E2E_XWIN) {
    xwinPath = process.env.MERVOLANT_E2E_XWIN;
    return xwinPath;
  }
  const dir = makeTempDir('xwin');
  // Runs as another user too (the permission tests), so the folder must be reachable by all.
  fs.chmodSync(dir, 0o755);
  const out = path.join(dir, 'xwin');
  const cc = process.env.CC || 'gcc';
  const r = spawnSync(cc, ['-O1', '-o', out, XWIN_SOURCE, '-lX11'], { encoding: 'utf8', timeout: 60000 });
  if (r.status !== 0) {
    const why = r.error ? r.error.message : r.stderr;
    throw new Error(`cannot build ${XWIN_SOURCE} with ${cc} (needs libx11-dev): ${why}`);
  }
  xwinPath = out;
  return xwinPath;
}

// With no DISPLAY given, this process runs on an Xvfb of its own: Xvfb takes the first display
// number free of lock file and sockets (-displayfd) and writes it to a file of ours; its log is
// beside that. It ends with this process, its socket removed (the kernel kills it if we die
// without cleaning up).
let ownXvfb = null;

function ownDisplay() {
  if (process.env.DISPLAY) return;
  if (ownXvfb) throw new Error(`the test display (Xvfb) has ended; its log: ${ownXvfb.log}`);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `${TEMP_PREFIX}xvfb-`));
  fs.writeFileSync(path.join(dir, OWNER_FILE), String(process.pid));
  const numberFile = path.join(dir, 'display');
  const log = path.join(dir, 'xvfb.log');
  const numberFd = fs.openSync(numberFile, 'w');
  const logFd = fs.openSync(log, 'w');
  const cmd = [...launchPrefix(), 'Xvfb', '-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'];
  let child;
  try {
    child = spawn(cmd[0], cmd.slice(1), { stdio: ['ignore', logFd, logFd, numberFd] });
  } finally {
    fs.closeSync(numberFd);
    fs.closeSync(logFd);
  }
  ownXvfb = { child, dir, log, ended: false };
  child.on('error', () => (ownXvfb.ended = true));
  child.on('exit', () => (ownXvfb.ended = true));
  child.unref();
  // Synchronous on purpose: callers need the display before they go on.
  const pause = new Int32Array(new SharedArrayBuffer(4));
  for (let i = 0; i < 200; i++) {
    const number = fs.readFileSync(numberFile, 'utf8').trim();
    if (/^\d+$/.test(number)) {
      process.env.DISPLAY = `:${number}`;
      return;
    }
    if (child.exitCode !== null || child.signalCode !== null) break;
    Atomics.wait(pause, 0, 0, 50);
  }
  const said = fs.readFileSync(log, 'utf8').trim();
  throw new Error(`DISPLAY is not set and the harness's own Xvfb did not start (is the xvfb package installed?); its log:\n${said}`);
}

// Whether a process is running (not gone, not a zombie waiting to be reaped).
function running(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/^[ZX]/.test(stat.slice(stat.lastIndexOf(')') + 2));
  } catch {
    return false;
  }
}

const XVFB_STOP_MS = 5000;

// Ended with SIGTERM, the server removes its socket (/tmp/.X11-unix/Xn) and lock file as it goes,
// which SIGKILL leaves behind; only one that does not end in time is killed. The wait is
// synchronous: this runs as the process exits.
function stopOwnDisplay() {
  if (!ownXvfb) return;
  const { pid } = ownXvfb.child;
  if (ownXvfb.child.exitCode === null && ownXvfb.child.signalCode === null && signal(pid, 'SIGTERM')) {
    const pause = new Int32Array(new SharedArrayBuffer(4));
    const deadline = Date.now() + XVFB_STOP_MS;
    while (running(pid) && Date.now() < deadline) Atomics.wait(pause, 0, 0, 10);
    if (running(pid)) signal(pid, 'SIGKILL');
  }
  removeTree(ownXvfb.dir);
}
process.on('exit', stopOwnDisplay);

/**
 * Fills `dir` with links to every command in the folders `from` (the first of a name wins, as on
 * PATH) except those named in `except`: with `dir` as PATH, a machine that lacks them.
 */
function linkCommands(dir, { from = process.env.PATH.split(':'), except = [] } = {}) {
  const linked = new Set(except);
  for (const folder of from) {
    let names = [];
    try {
      names = fs.readdirSync(folder);
    } catch {
      continue;
    }
    for (const n of names) {
      if (linked.has(n)) continue;
      linked.add(n);
      fs.symlinkSync(path.join(folder, n), path.join(dir, n));
    }
  }
  return dir;
}

// Our environment, once it is clear there is a display to run on (env may name or remove one).
function displayEnv(env = {}) {
  if (!('DISPLAY' in env)) ownDisplay();
  return { ...process.env };
}

function runXwin(args, { env, asUser } = {}) {
  const cmd = asUser ? userPrefix(asUser).concat([xwinTool(), ...args]) : [xwinTool(), ...args];
  // The display of the terminal it looks at (env is that terminal's environment), else ours.
  if (!(env && env.DISPLAY)) ownDisplay();
  const display = env && env.DISPLAY ? env.DISPLAY : process.env.DISPLAY;
  const xenv = { ...process.env, DISPLAY: display };
  const r = spawnSync(cmd[0], cmd.slice(1), { env: xenv, encoding: 'utf8', timeout: 10000 });
  if (r.error) throw r.error;
  if (r.status !== 0) throw new Error(`xwin ${args.join(' ')} failed (${r.status}): ${r.stderr.trim()}`);
  return r.stdout;
}

// An X server started without -noreset (a bare Xvfb) starts over each time its last client
// leaves, and refuses whoever connects meanwhile: a terminal started just after another one
// closed then failed with "cannot open the display" now and then. One connection held per
// display while this process uses it keeps the server from ever being left empty.
const displayKeepers = new Map(); // DISPLAY -> pid of the holding xwin

function keepDisplay(display) {
  if (!display || displayKeepers.has(display)) return;
  let tool;
  try {
    tool = xwinTool();
  } catch {
    return; // the starts that need the helper say why; a start without it runs unheld
  }
  const xenv = { ...process.env, DISPLAY: display };
  for (let attempt = 0; attempt < 40; attempt++) {
    const r = spawnSync(tool, ['hold', String(process.pid)], { env: xenv, encoding: 'utf8', timeout: 10000 });
    const pid = Number(String(r.stdout || '').trim());
    if (r.status === 0 && pid > 0) {
      displayKeepers.set(display, pid);
      return;
    }
    // refused during a start-over, or no server at all: the terminal's start says which
    Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 25);
  }
}

function releaseDisplays() {
  for (const pid of displayKeepers.values()) signal(pid, 'SIGKILL');
  displayKeepers.clear();
}

/** Mapped top-level windows on the display: [{id, pid, width, height, title}]. */
function listWindows(opts) {
  return runXwin(['list'], opts)
    .split('\n')
    .filter(Boolean)
    .map((line) => {
      const m = /^(\d+) (-?\d+) (\d+)x(\d+) ?(.*)$/.exec(line);
      if (!m) throw new Error(`unexpected xwin line: ${line}`);
      return { id: m[1], pid: Number(m[2]), width: Number(m[3]), height: Number(m[4]), title: m[5] };
    });
}

/** Asks a window to close the way a window manager's close button does (WM_DELETE_WINDOW). */
function closeWindow(id, opts) {
  runXwin(['close', String(id)], opts);
}

/** Whether the X server accepts a client running as `user` (when root, tests run the terminal as nobody). */
function displayAcceptsUser(user) {
  try {
    runXwin(['list'], { asUser: user });
    return true;
  } catch {
    return false;
  }
}

function credentials(user) {
  const group = user === 'nobody' ? 'nogroup' : user;
  return [`--reuid=${user}`, `--regid=${group}`, '--clear-groups'];
}

function userPrefix(user) {
  return ['setpriv', ...credentials(user), '--'];
}

let pdeathsigWorks = null;

// setpriv --pdeathsig lets the kernel kill the child if this test process dies without running any
// cleanup (SIGKILL, crash). One setpriv does both: a change of user after the death signal was set
// would clear it again.
function launchPrefix(asUser) {
  if (pdeathsigWorks === null) {
    const r = spawnSync('setpriv', ['--pdeathsig', 'KILL', '--', 'true'], { timeout: 5000 });
    pdeathsigWorks = r.status === 0;
  }
  const creds = asUser ? credentials(asUser) : [];
  if (pdeathsigWorks) return ['setpriv', '--pdeathsig', 'KILL', ...creds, '--'];
  return asUser ? userPrefix(asUser) : [];
}

/*
 * The system takes the port of every listen on port 0 and of every outgoing connection from its
 * ephemeral range; on a busy machine a port of that range that is free when chosen here can be
 * taken by any of those before the program it is meant for binds it (the terminal's inspector a
 * few seconds later). The ports handed to other programs come from below that range, where
 * nothing is given out by itself.
 */
const PORTS_FROM = 20000;

function ephemeralLow() {
  try {
    const low = Number(fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]);
    return Number.isInteger(low) && low > 0 ? low : 32768;
  } catch {
    return 32768;
  }
}

function listenOn(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(null));
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

/** Distinct loopback ports free now, below the ephemeral range when it leaves room (held together while chosen). */
async function freePorts(count = 1) {
  const low = ephemeralLow();
  const servers = [];
  try {
    for (let tries = 0; servers.length < count && tries < 1000; tries++) {
      const port = low - PORTS_FROM > 1000 ? PORTS_FROM + Math.floor(Math.random() * (low - PORTS_FROM)) : 0;
      const server = await listenOn(port);
      if (server) servers.push(server);
    }
    if (servers.length < count) throw new Error(`no ${count} free loopback ports`);
    return servers.map((s) => s.address().port);
  } finally {
    await Promise.all(servers.map((s) => new Promise((resolve) => s.close(resolve))));
  }
}

async function freePort() {
  return (await freePorts(1))[0];
}

// ---------------------------------------------------------------------------------------------
// Processes

class Proc {
  constructor(cmd, args, { env, label }) {
    this.label = label;
    this.stdoutText = '';
    this.stderrText = '';
    this.exitInfo = null;
    this.child = spawn(cmd, args, { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
    this.pid = this.child.pid;
    this.child.stdout.setEncoding('utf8').on('data', (d) => (this.stdoutText += d));
    this.child.stderr.setEncoding('utf8').on('data', (d) => (this.stderrText += d));
    this.exited = new Promise((resolve) => {
      this.child.once('error', (e) => {
        this.stderrText += `spawn failed: ${e.message}\n`;
        this.exitInfo = this.exitInfo || { code: null, signal: null, error: e };
        live.delete(this);
        resolve(this.exitInfo);
      });
      // 'close' rather than 'exit': by then all output has been read.
      this.child.once('close', (code, sig) => {
        this.exitInfo = this.exitInfo || { code, signal: sig };
        live.delete(this);
        resolve(this.exitInfo);
      });
    });
    if (this.pid) live.add(this);
  }

  get running() {
    return this.exitInfo === null;
  }

  /** Resolves {code, signal} or null when the process is still running after ms. */
  waitExit(ms) {
    let timer;
    return Promise.race([this.exited, new Promise((resolve) => (timer = setTimeout(() => resolve(null), ms)))]).finally(
      () => clearTimeout(timer),
    );
  }

  async kill() {
    if (!this.pid) return this.exited;
    // An exited leader's pid is not signalled again (it could be reused); its group still may be.
    if (this.running) killTree(this.pid);
    else signal(-this.pid, 'SIGKILL');
    const info = await this.waitExit(KILL_WAIT_MS);
    if (!info) throw new Error(`${this.label} (pid ${this.pid}) did not die within ${KILL_WAIT_MS} ms of SIGKILL`);
    // Helpers of a leader that has just died may linger in its group.
    signal(-this.pid, 'SIGKILL');
    return info;
  }
}

// ---------------------------------------------------------------------------------------------
// Profiles

/**
 * A throwaway profile folder: `data`, `cache` and `config` become XDG_DATA_HOME, XDG_CACHE_HOME and
 * XDG_CONFIG_HOME. Removed when the test file ends. Pass it to several starts to restart the
 * terminal on the same data.
 */
function makeProfile() {
  const root = makeTempDir('profile');
  for (const sub of ['data', 'cache', 'config']) fs.mkdirSync(path.join(root, sub));
  return root;
}

/**
 * A new throwaway profile holding a copy of another's data, so that several tests can each start
 * from the same stored state (a login, a kept catalog) without doing it again. Copy only a profile
 * whose terminal has exited: a running one may be half-way through a write.
 */
function copyProfile(profile) {
  const copy = makeProfile();
  for (const sub of ['data', 'cache', 'config']) {
    fs.cpSync(path.join(profile, sub), path.join(copy, sub), { recursive: true, force: true });
  }
  return copy;
}

/** Paths inside a profile; dataDir/cacheDir are the terminal's own folders. */
function profilePaths(profile) {
  const data = path.join(profile, 'data');
  const cache = path.join(profile, 'cache');
  return {
    data,
    cache,
    config: path.join(profile, 'config'),
    dataDir: path.join(data, APP_FOLDER),
    cacheDir: path.join(cache, APP_FOLDER),
  };
}

function terminalEnv(profile, extra = {}, asUser) {
  const p = profilePaths(profile);
  const env = displayEnv(extra);
  // The developer's own settings must not leak into a run; the driver port only where asked for.
  delete env.WEBKIT_INSPECTOR_SERVER;
  Object.assign(env, { XDG_DATA_HOME: p.data, XDG_CACHE_HOME: p.cache, XDG_CONFIG_HOME: p.config });
  if (asUser) env.HOME = profile;
  for (const [k, v] of Object.entries(extra)) {
    if (v === undefined || v === null) delete env[k];
    else env[k] = String(v);
  }
  return env;
}

function tail(text, lines = 30) {
  const all = text.trimEnd().split('\n');
  return all.slice(-lines).join('\n');
}

/**
 * An undriven terminal process. Knows its windows and can close or kill itself.
 * @param {object} [opts]
 * @param {string} [opts.profile] profile folder (default: a new one)
 * @param {object} [opts.env] extra environment; undefined/null values remove a variable
 * @param {string[]} [opts.args] command-line arguments
 * @param {string} [opts.asUser] run as this user through setpriv (root only), e.g. 'nobody'
 * @param {string} [opts.binary] another program to start the same way (the benchmarks' bare engine)
 * @param {import('node:test').TestContext} [opts.t] kill it when this test ends
 */
function spawnTerminal(opts = {}) {
  const profile = opts.profile || makeProfile();
  const env = terminalEnv(profile, opts.env, opts.asUser);
  keepDisplay(env.DISPLAY);
  const cmd = [...launchPrefix(opts.asUser), opts.binary || binaryPath(), ...(opts.args || [])];
  const proc = new Proc(cmd[0], cmd.slice(1), { env, label: 'terminal' });
  const term = new TerminalProcess(proc, profile, env);
  if (opts.t) opts.t.after(() => term.dispose());
  return term;
}

class TerminalProcess {
  constructor(proc, profile, env) {
    this.proc = proc;
    this.profile = profile;
    this.env = env;
    Object.assign(this, profilePaths(profile));
  }

  get pid() {
    return this.proc.pid;
  }
  get stdout() {
    return this.proc.stdoutText;
  }
  get stderr() {
    return this.proc.stderrText;
  }
  get running() {
    return this.proc.running;
  }
  /** Promise of {code, signal}. */
  get exited() {
    return this.proc.exited;
  }

  describe() {
    return `terminal pid ${this.pid}; stderr:\n${tail(this.stderr)}`;
  }

  /**
   * The terminal's mapped top-level windows: the terminal starts as a supervisor whose window
   * process (a child, started again after a failure) and message processes show them.
   */
  windows() {
    const family = new Set([this.pid, ...descendantsOf(this.pid)]);
    return listWindows({ env: this.env }).filter((w) => family.has(w.pid));
  }

  /** The pid of the process that shows the main window now, or null while there is none. */
  windowPid() {
    const table = processTable();
    const child = table.find((p) => p.ppid === this.pid && p.state !== 'Z' && p.state !== 'X' && readComm(p.pid) === readComm(this.pid));
    return child ? child.pid : null;
  }

  /** Waits for a window of this process matching pred (default: any titled window) and returns it. */
  async waitWindow(pred = (w) => w.title !== '', timeoutMs = START_TIMEOUT_MS) {
    return waitUntil(
      () => {
        this.stopIfExited('showing a window');
        return this.windows().find(pred);
      },
      { timeoutMs, intervalMs: 50, what: () => `a window of ${this.describe()}` },
    );
  }

  stopIfExited(before) {
    if (!this.running) {
      const how = JSON.stringify(this.proc.exitInfo);
      throw new StopWaiting(`the terminal exited (${how}) before ${before}; stderr:\n${tail(this.stderr)}`);
    }
  }

  /** The main window: {id, pid, width, height, title}. */
  windowInfo() {
    const wins = this.windows();
    return wins.find((w) => w.title === MAIN_TITLE) || wins[0] || null;
  }

  /**
   * Closes the process's windows with WM_DELETE_WINDOW and resolves the exit code. By default the
   * close goes to every window it shows, again and again until it exits; with `once`, exactly one
   * close goes to its main window, as one click on the close button, and it must end on that.
   */
  async close({ timeoutMs = CLOSE_TIMEOUT_MS, once = false } = {}) {
    if (once) return this.closeOnce(timeoutMs);
    const deadline = Date.now() + timeoutMs;
    while (this.running && Date.now() < deadline) {
      let wins = [];
      try {
        wins = this.windows();
      } catch {
        // the display may refuse us for a moment; try again
      }
      for (const w of wins) {
        try {
          closeWindow(w.id, { env: this.env });
        } catch {
          // the window went away between list and close
        }
      }
      await this.proc.waitExit(wins.length ? 700 : 100);
    }
    if (this.running) {
      await this.proc.kill();
      throw new Error(`the terminal did not exit within ${timeoutMs} ms of closing its window; ${this.describe()}`);
    }
    await this.afterExit();
    return this.proc.exitInfo.code;
  }

  async closeOnce(timeoutMs) {
    const win = await waitUntil(() => {
      this.stopIfExited('its close');
      return this.windowInfo();
    }, {
      timeoutMs: START_TIMEOUT_MS,
      what: () => `a window to close of ${this.describe()}`,
    });
    closeWindow(win.id, { env: this.env });
    if (!(await this.proc.waitExit(timeoutMs))) {
      await this.kill();
      throw new Error(`the terminal did not exit within ${timeoutMs} ms of one close; ${this.describe()}`);
    }
    await this.afterExit();
    return this.proc.exitInfo.code;
  }

  /** Waits for the exit on its own (e.g. a start-up failure). Resolves {code, signal} or kills and throws. */
  async waitExit(timeoutMs = START_TIMEOUT_MS) {
    const info = await this.proc.waitExit(timeoutMs);
    if (!info) {
      await this.proc.kill();
      throw new Error(`the terminal was still running after ${timeoutMs} ms; ${this.describe()}`);
    }
    await this.afterExit();
    return info;
  }

  // The process left; its own helpers go with it.
  async afterExit() {}

  /** SIGKILL to the terminal and everything it started. Resolves {code, signal}. */
  kill() {
    return this.proc.kill();
  }

  async dispose() {
    if (this.running) await this.proc.kill();
  }

  /**
   * The terminal's living helper processes whose command name begins with `comm` (the kernel
   * keeps 15 characters of it: "WebKitNetworkPr", "WebKitWebProces"), as pids.
   */
  helperPids(comm) {
    const living = new Set(processTable().filter((p) => p.state !== 'Z' && p.state !== 'X').map((p) => p.pid));
    return descendantsOf(this.pid).filter((pid) => {
      try {
        return living.has(pid) && fs.readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith(comm);
      } catch {
        return false; // gone meanwhile
      }
    });
  }

  /** Living processes of the terminal's process group (itself and its WebKit helpers). */
  groupMembers() {
    return groupMembers(this.pid);
  }

  /** Resident memory in MiB: the terminal's window process, its web process(es), and all with the other helpers and the supervisor. */
  residentMiB() {
    const read = (pid, file) => {
      try {
        return fs.readFileSync(`/proc/${pid}/${file}`, 'utf8');
      } catch {
        return '';
      }
    };
    const rss = (pid) => Number((/^VmRSS:\s+(\d+) kB/m.exec(read(pid, 'status')) || [0, 0])[1]) / 1024;
    const windowPid = this.windowPid();
    const out = { ui: windowPid ? rss(windowPid) : 0, web: 0, total: rss(this.pid) };
    for (const pid of descendantsOf(this.pid)) {
      const mib = rss(pid);
      if (read(pid, 'comm').startsWith('WebKitWebProces')) out.web += mib;
      out.total += mib;
    }
    return out;
  }
}

/**
 * Starts the terminal without driving it and waits for it to exit on its own, e.g. a start-up
 * failure. Never waits longer than timeoutMs: the process is then killed and `timedOut` is true.
 * @returns {Promise<{code, signal, stdout, stderr, timedOut, profile}>}
 */
async function runTerminalPlain(opts = {}) {
  const { timeoutMs = 15000 } = opts;
  const term = spawnTerminal(opts);
  const info = await term.proc.waitExit(timeoutMs);
  let timedOut = false;
  if (!info) {
    timedOut = true;
    await term.kill();
  }
  const { code, signal: sig } = term.proc.exitInfo;
  return { code, signal: sig, stdout: term.stdout, stderr: term.stderr, timedOut, profile: term.profile };
}

// ---------------------------------------------------------------------------------------------
// WebDriver: the handful of W3C calls the tests need, over fetch.

class DriverError extends Error {
  constructor(error, message) {
    super(`${error}: ${message}`);
    this.webdriverError = error;
  }
}

async function w3c(base, method, route, body, timeoutMs = 40000) {
  const res = await fetch(base + route, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const text = await res.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    throw new DriverError('bad answer', `${method} ${route}: HTTP ${res.status} ${text.slice(0, 200)}`);
  }
  const value = json ? json.value : undefined;
  // Errors come with a non-2xx status; a page value that merely has an "error" field is no error.
  if (!res.ok) {
    throw new DriverError(value && value.error ? value.error : `HTTP ${res.status}`, (value && value.message) || text);
  }
  return value;
}

// The page answers a settled call as a plain record, so rejections keep their own type.
const SETTLE = `
  const done = arguments[arguments.length - 1];
  const describe = (e) => ({ ok: false, error: typeof e === 'string' ? e : (e && e.message) || String(e),
                             errorType: typeof e, isError: e instanceof Error });
  try {
    Promise.resolve(window.invokeNative(arguments[0], arguments[1])).then(
      (value) => done({ ok: true, value: value === undefined ? null : value }),
      (e) => done(describe(e)));
  } catch (e) { done(describe(e)); }
`;

// What WebKitWebDriver prints when the port it was given has been taken.
const DRIVER_PORT_TAKEN = /Unable to listen for HTTP server/;

/*
 * Starts WebKitWebDriver on the terminal's inspector and gives its new session. The driver's port
 * is free when chosen but is only bound once the driver runs, and on a busy machine another
 * process (an outgoing connection's local port, another run's server) can take it in between:
 * the driver then exits at once saying so, and is started again on another port. `choosePort`
 * gives each start's port.
 */
async function startDriver(term, inspectorPort, left, choosePort = freePort) {
  for (let attempt = 1; ; attempt++) {
    const driverPort = await choosePort();
    const drv = [
      ...launchPrefix(),
      'WebKitWebDriver',
      `--port=${driverPort}`,
      '--host=127.0.0.1',
      `--target=127.0.0.1:${inspectorPort}`,
      // A session request that timed out on our side may still have been granted; the next one replaces it.
      '--replace-on-new-session',
    ];
    term.driver = new Proc(drv[0], drv.slice(1), { env: process.env, label: 'WebKitWebDriver' });
    term.base = `http://127.0.0.1:${driverPort}`;
    try {
      return await waitUntil(
        async () => {
          term.stopIfExited('a driver session was made');
          if (!term.driver.running) throw new StopWaiting(`WebKitWebDriver exited: ${term.driver.stderrText}`);
          return w3c(term.base, 'POST', '/session', { capabilities: { alwaysMatch: {} } }, 5000);
        },
        { timeoutMs: left(), intervalMs: 100, what: () => `a driver session on ${term.describe()}` },
      );
    } catch (e) {
      if (attempt >= 5 || term.driver.running || !DRIVER_PORT_TAKEN.test(term.driver.stderrText)) throw e;
    }
  }
}

/**
 * Starts the automation build, waits for its window, a driver session on it and the loaded page.
 * @param {object} [opts] as spawnTerminal, plus timeoutMs for the whole start and title, that of the
 *   main window (another program's, with opts.binary); helpersKilled: no wait for the loaded page
 *   (the test kills the engine's helpers meanwhile, and makes a new session with reconnect)
 * @returns {Promise<Terminal>}
 */
async function startTerminal(opts = {}) {
  const timeoutMs = opts.timeoutMs || START_TIMEOUT_MS;
  const deadline = Date.now() + timeoutMs;
  const left = () => Math.max(500, deadline - Date.now());
  const inspectorPort = await freePort();
  const env = { ...(opts.env || {}), WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` };
  const proc = spawnTerminal({ ...opts, env, t: undefined });
  const term = new Terminal(proc.proc, proc.profile, proc.env);
  if (opts.t) opts.t.after(() => term.dispose());
  try {
    const first = await term.waitWindow(undefined, left());
    // E.g. the notice of a second instance: no main window will follow, so do not wait for one.
    const title = opts.title || MAIN_TITLE;
    if (first.title !== title) throw new Error(`the terminal showed "${first.title}" instead of its main window`);
    const session = await startDriver(term, inspectorPort, left);
    term.sessionId = session.sessionId;
    // a test that kills the engine's helpers as the terminal starts: the driver drops its session
    // with them, and the terminal is handed over without waiting for its page
    if (opts.helpersKilled) return term;
    await term.waitFor(
      () => document.readyState === 'complete' && location.href,
      left(),
    ).catch(async () => {
      const at = await term.exec('return location.href').catch(() => '?');
      throw new Error(`the page did not finish loading; at ${at}`);
    });
    return term;
  } catch (e) {
    await term.dispose();
    if (!(e instanceof StopWaiting)) e.message += `\n${term.describe()}`;
    throw e;
  }
}

// The W3C key codes a clerk's keyboard sends besides text, for type().
const KEYS = Object.freeze({ ENTER: '\uE007', TAB: '\uE004', ESCAPE: '\uE00C', BACKSPACE: '\uE003' });
const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

// One W3C action sequence of the mouse; the driver keeps its button's state from one to the next.
const pointerActions = (actions) => ({ actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });

class Terminal extends TerminalProcess {
  get session() {
    return `/session/${this.sessionId}`;
  }

  // A failed call to a terminal that has gone says so, rather than "fetch failed".
  async call(method, route, body, timeoutMs) {
    try {
      return await w3c(this.base, method, `${this.session}${route}`, body, timeoutMs);
    } catch (e) {
      await this.proc.waitExit(100);
      if (!this.running) e.message += `; the terminal exited (${JSON.stringify(this.proc.exitInfo)}): ${tail(this.stderr, 10)}`;
      throw e;
    }
  }

  /** Runs a script in the page (W3C execute/sync: `return` gives the value, a returned promise is awaited). */
  exec(script, ...args) {
    return this.call('POST', '/execute/sync', { script, args });
  }

  /** W3C execute/async: the script receives its args and then a callback as the last argument. */
  execAsync(script, ...args) {
    return this.call('POST', '/execute/async', { script, args });
  }

  /**
   * Calls the host bridge and reports how the call settled: {ok: true, value} or
   * {ok: false, error, errorType, isError} (errorType is the typeof the rejection reason).
   */
  invoke(cmd, args) {
    return this.execAsync(SETTLE, cmd, args === undefined ? null : args);
  }

  /**
   * A new driver session on the same terminal, once its page is loaded again: the driver drops
   * its session when the page's web process ends. Resolves once the new document has loaded.
   */
  async reconnect(timeoutMs = START_TIMEOUT_MS) {
    const deadline = Date.now() + timeoutMs;
    await this.newSession(timeoutMs);
    await this.waitFor(() => document.readyState === 'complete' && location.href, Math.max(500, deadline - Date.now()));
  }

  /**
   * Reloads the page and resolves once the new document has loaded, so that the next script runs
   * in it. A `location.reload()` run as a script only schedules the reload: on a busy machine the
   * next script could still run in the old document, and a wait there was cut off by its unload
   * ("Callback was not called before the unload event"). The driver's own refresh answers only
   * once the new document has loaded.
   */
  async reload() {
    await this.exec('window.__e2eBeforeReload = true;');
    await this.call('POST', '/refresh', {});
    if (await this.exec('return window.__e2eBeforeReload === true;')) {
      throw new Error('the driver answered the refresh while the old document was still there');
    }
  }

  /**
   * A new driver session on the same running terminal, for one the driver dropped (it drops its
   * session when a helper process of the engine dies, the page's own or the storage one).
   */
  async newSession(timeoutMs = 10000) {
    const session = await waitUntil(
      async () => {
        this.stopIfExited('a new driver session was made');
        if (!this.driver.running) throw new StopWaiting(`WebKitWebDriver exited: ${this.driver.stderrText}`);
        return w3c(this.base, 'POST', '/session', { capabilities: { alwaysMatch: {} } }, 5000);
      },
      { timeoutMs, intervalMs: 100, what: () => `a new driver session on ${this.describe()}` },
    );
    this.sessionId = session.sessionId;
  }

  /** localStorage.getItem(key) in the page. */
  localStorage(key) {
    return this.exec('return window.localStorage.getItem(arguments[0]);', key);
  }

  /**
   * Polls fn in the page until it returns something truthy, which is returned; throws after
   * timeoutMs. fn is a function (its source is sent, so it must not close over test variables) or
   * an expression string; extra args reach it as parameters.
   */
  async waitFor(fn, timeoutMs = 5000, ...args) {
    const src = typeof fn === 'function' ? fn.toString() : `() => (${fn})`;
    const script = `
      const done = arguments[arguments.length - 1];
      const [timeoutMs, args] = [arguments[0], arguments[1]];
      const fn = (${src});
      const deadline = Date.now() + timeoutMs;
      let lastError = null;
      const step = async () => {
        try {
          const v = await fn(...args);
          if (v) return done({ ok: true, value: v });
        } catch (e) { lastError = String(e && e.message || e); }
        if (Date.now() >= deadline) return done({ ok: false, lastError });
        setTimeout(step, 50);
      };
      step();`;
    // The session's script timeout (30 s) and our HTTP timeout must both outlast the wait.
    if (timeoutMs > 25000) await this.call('POST', '/timeouts', { script: timeoutMs + 5000 });
    const r = await this.call('POST', '/execute/async', { script, args: [timeoutMs, args] }, timeoutMs + 10000);
    if (!r.ok) {
      const why = r.lastError ? ` (last error: ${r.lastError})` : '';
      throw new Error(`timed out after ${timeoutMs} ms waiting in the page for ${src}${why}`);
    }
    return r.value;
  }

  // ---- elements, through the driver's own input: a hidden, covered or disabled control
  // cannot be clicked or typed into, just as the clerk could not.

  /** The driver's reference of the first element matching a CSS selector; throws "no such element". */
  async find(selector) {
    const ref = await this.call('POST', '/element', { using: 'css selector', value: selector });
    return ref[ELEMENT_KEY];
  }

  /** Clicks the element the way a pointer does (scrolled into view, at its centre). */
  async click(selector) {
    await this.call('POST', `/element/${await this.find(selector)}/click`, {});
  }

  /*
   * A click in two halves, as a clerk's slow press: press() puts the pointer on the element's
   * centre and holds its button down, release() lets it go wherever the pointer is. The page runs
   * on between the two, so a test can make happen what a press may meet (the driver's click
   * leaves a moment between the two as well, longer on a busy machine).
   */
  async press(selector) {
    const origin = { [ELEMENT_KEY]: await this.find(selector) };
    await this.call('POST', '/actions', pointerActions([{ type: 'pointerMove', origin, x: 0, y: 0 }, { type: 'pointerDown', button: 0 }]));
  }

  async release() {
    await this.call('POST', '/actions', pointerActions([{ type: 'pointerUp', button: 0 }]));
    await this.call('DELETE', '/actions');
  }

  /** Types text into the element key by key (KEYS.ENTER and the like included); it takes focus first. */
  async type(selector, text) {
    await this.call('POST', `/element/${await this.find(selector)}/value`, { text: String(text) });
  }

  /** Empties an input. */
  async clear(selector) {
    await this.call('POST', `/element/${await this.find(selector)}/clear`, {});
  }

  /** The element's rendered text, as the clerk reads it. */
  async text(selector) {
    return this.call('GET', `/element/${await this.find(selector)}/text`);
  }

  /** Whether the element is displayed (not hidden by CSS, not of zero size). */
  async displayed(selector) {
    return this.call('GET', `/element/${await this.find(selector)}/displayed`);
  }

  async afterExit() {
    if (this.driver && this.driver.running) await this.driver.kill();
  }

  async kill() {
    const info = await this.proc.kill();
    await this.afterExit();
    return info;
  }

  async dispose() {
    if (this.running) await this.proc.kill();
    await this.afterExit();
  }
}

// A test file's own processes (a launcher, a script) take the display from our environment: under
// the test runner it is there from the start.
if (underTestRunner) ownDisplay();

module.exports = {
  ROOT,
  APP_FOLDER,
  PAGE_URL,
  MAIN_TITLE,
  sleep,
  waitUntil,
  StopWaiting,
  startDriver,
  isRoot,
  processTable,
  descendantsOf,
  readComm,
  binaryPath,
  xwinTool,
  listWindows,
  closeWindow,
  displayAcceptsUser,
  ensureDisplay: ownDisplay,
  linkCommands,
  freePort,
  freePorts,
  KEYS,
  makeProfile,
  makeTempDir,
  copyProfile,
  profilePaths,
  spawnTerminal,
  runTerminalPlain,
  startTerminal,
  cleanupAll,
};
