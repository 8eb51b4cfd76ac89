'use strict';
// The scale tab of the settings page on the real program: the port list from the host offers
// the simulator's pty, which the clerk saves and the read test then shows the scale's raw line
// from; then a TCP scale on loopback is saved, and Save switches the connection over to it; then
// the read test ends in what the connection did (a port that is not there, a disabled scale), a
// Windows port name is refused, and the device paths on the tab read left to right.
//
// The tests are steps of one session on one profile and run in order.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { startServer } = require('../../tools/tenant-server/server.js');
const { startScaleSim } = require('../../tools/scale-sim/sim.js');
const { startTerminal } = require('./harness');
const { waitDialog, confirmDialog } = require('./dialogs');
const { logIn } = require('./steps');

const SCALE_STORE = 'vosk-receive-scale-settings-v1';
const WAITING = 'متصل — في انتظار سطر من الميزان…';

/*
 * Runs in the page: for each device path in the element's text, whether it is drawn in its own
 * order, its leading "/" to the left of the letter after it, as [path, in order].
 */
function pathsDrawn(selector) {
  const out = [];
  const walker = document.createTreeWalker(document.querySelector(selector), NodeFilter.SHOW_TEXT);
  const x = (node, i) => {
    const r = document.createRange();
    r.setStart(node, i);
    r.setEnd(node, i + 1);
    return r.getBoundingClientRect().left;
  };
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    for (const m of n.data.matchAll(/\/dev\/[\w/.…-]*/g)) out.push([m[0], x(n, m.index) < x(n, m.index + 1)]);
  }
  return out;
}



const view = (term) =>
  term.exec(`return {
    status: document.getElementById('scaleStatus').textContent,
    test: document.getElementById('sclTestRaw').textContent,
    connected: VoskReceiveScale.isConnected(),
  };`);

const waitView = (term, pred, what, timeoutMs = 8000, ...args) =>
  term.waitFor(pred, timeoutMs, ...args).catch(async (e) => {
    e.message += `; waiting for ${what}; on screen: ${JSON.stringify(await view(term).catch(() => null))}`;
    throw e;
  });

describe('the scale tab on the terminal', { timeout: 180000 }, () => {
  let srv;
  let term;
  const sims = [];

  before(async () => {
    srv = await startServer({ port: 0, suppliers: 0, items: 0 });
    srv.fixture({ items: [{ id: 21, name: 'قمح', has_factor: false, unit_price: 10 }], suppliers: [] });
  });
  after(async () => {
    if (term) await term.dispose();
    for (const s of sims) await s.stop();
    if (srv) await srv.close();
  });

  test('the pty is listed, saved, and the read test shows its raw line', async () => {
    const pty = await startScaleSim('pty');
    sims.push(pty);
    term = await startTerminal({});
    await logIn(term, srv.url);

    // The system's serial list never holds pseudo-terminals (and the host's bridge cannot be
    // replaced): the host's own answer to "scale_list_ports" is taken and the simulator's pty
    // added to it, as a plugged-in USB adapter would appear in it.
    await term.exec(`const real = VoskReceiveScale.listPorts; const pty = arguments[0];
      VoskReceiveScale.listPorts = function () {
        return real().then((l) => { window.__hostPorts = l; return l.concat([pty]); });
      };`, pty.path);

    await term.click('#settingsBtn');
    await term.waitFor(() => document.getElementById('settingsPage').classList.contains('open'));
    await term.click('[data-settings-tab="scale"]');
    await term.waitFor(() => document.getElementById('settingsTabScale').classList.contains('active'));

    await term.click('#sclPortsRefresh');
    const listed = await waitDialog(term, 'المنافذ التسلسلية');
    const hostPorts = await term.exec('return window.__hostPorts');
    assert.ok(Array.isArray(hostPorts), 'the host answered with a list');
    assert.equal(listed.text, hostPorts.concat([pty.path]).join(' · '));
    const options = await term.exec(`return [...document.querySelectorAll('#sclPortList option')].map((o) => o.value)`);
    assert.deepEqual(options, hostPorts.concat([pty.path]));
    await confirmDialog(term);

    await term.click('#sclEnabled');
    await term.type('#sclPort', pty.path);
    await term.click('#settingsScaleSave');
    await waitDialog(term, 'تم الحفظ');
    await confirmDialog(term);
    const saved = JSON.parse(await term.localStorage(SCALE_STORE));
    assert.deepEqual([saved.enabled, saved.connection, saved.port], [true, 'serial', pty.path]);
    await waitView(term, () => VoskReceiveScale.isConnected() && document.getElementById('scaleStatus').textContent === 'متصل', 'the reconnect after saving');

    await term.click('#sclTestBtn');
    await waitView(term, (t) => VoskReceiveScale.isConnected() && document.getElementById('scaleStatus').textContent === 'متصل' &&
      document.getElementById('sclTestRaw').textContent === t, 'the read test to connect', 8000, WAITING);
    await pty.cmd('send ST,GS,+0012.500kg');
    await waitView(term, (t) => document.getElementById('sclTestRaw').textContent !== t, 'the line on the test line', 8000, WAITING);
    assert.equal((await view(term)).test, 'ST,GS,+0012.500kg  →  12.5 كجم (ثابت)');
  });

  test('a TCP scale on loopback is saved and Save connects to it', async () => {
    const tcp = await startScaleSim('tcp');
    sims.push(tcp);
    await term.click('#sclConnection option[value="tcp"]');
    await term.waitFor(() => !document.getElementById('sclTcpCard').hidden && document.getElementById('sclSerialCard').hidden);
    await term.type('#sclHost', ' 127.0.0.1 ');
    await term.type('#sclTcpPort', String(tcp.port));
    await term.click('#settingsScaleSave');
    await waitDialog(term, 'تم الحفظ');
    await confirmDialog(term);
    const saved = JSON.parse(await term.localStorage(SCALE_STORE));
    assert.deepEqual([saved.enabled, saved.connection, saved.host, saved.tcp_port, saved.port],
      [true, 'tcp', '127.0.0.1', String(tcp.port), sims[0].path]);
    await tcp.waitFor('peer', 'the terminal to connect');
    await waitView(term, () => VoskReceiveScale.isConnected() && document.getElementById('scaleStatus').textContent === 'متصل', 'the connect');

    await tcp.cmd('send ST,GS,+0003.250kg');
    await waitView(term, () => document.getElementById('scaleStatus').textContent === '3.25 كجم', 'the reading over TCP');
    assert.equal((await view(term)).test, 'ST,GS,+0003.250kg  →  3.25 كجم (ثابت)');
  });
  test('the read test ends in what the connection did; a Windows port name is refused; paths read left to right', async () => {
    assert.ok(term, 'the first step did not start the terminal');
    const MISSING = '/dev/ttyMERVOLANT-missing0';
    await term.click('#sclConnection option[value="serial"]');
    assert.deepEqual(await term.exec(`return (${pathsDrawn})('#sclSerialCard .hint')`),
      [['/dev/ttyUSB0', true], ['/dev/ttyACM0', true], ['/dev/serial/by-id/…', true]]);
    const before = await term.localStorage(SCALE_STORE);

    // a Windows name never opens here: refused, with the path to use instead, and nothing stored
    await term.clear('#sclPort');
    await term.type('#sclPort', 'COM5');
    await term.click('#settingsScaleSave');
    const refused = await waitDialog(term, 'إعدادات الميزان');
    assert.equal(refused.text.replace(/[\u2066-\u2069]/g, ''), '«COM5» اسم منفذ في ويندوز — على هذا الجهاز اكتب مسار المنفذ التسلسلي مثل /dev/ttyUSB0');
    assert.deepEqual(await term.exec(`return (${pathsDrawn})('.swal2-popup .swal2-content')`), [['/dev/ttyUSB0', true]]);
    await confirmDialog(term);
    assert.equal(await term.localStorage(SCALE_STORE), before);

    // a port that is not there: the test ends on the host's reason, its path in order
    await term.clear('#sclPort');
    await term.type('#sclPort', MISSING);
    await term.click('#settingsScaleSave');
    await waitDialog(term, 'تم الحفظ');
    await confirmDialog(term);
    await waitView(term, () => document.getElementById('scaleStatus').textContent === 'فشل الاتصال', 'the reconnect after saving to fail');
    await term.click('#sclTestBtn');
    const failed = await waitDialog(term, 'تعذّر الاتصال بالميزان');
    assert.deepEqual(await term.exec(`return (${pathsDrawn})('.swal2-popup .swal2-content')`), [[MISSING, true]]);
    await confirmDialog(term);
    const line = (await view(term)).test;
    assert.equal(line, `فشل الاتصال: تعذر فتح المنفذ \u2066${MISSING}\u2069 — غير موجود على الجهاز — تأكد من التوصيل والاسم`);
    assert.equal(line, `فشل الاتصال: ${failed.text}`);
    assert.deepEqual(await term.exec(`return (${pathsDrawn})('#sclTestRaw')`), [[MISSING, true]]);

    // a disabled scale: said so, nothing tried
    await term.click('#sclEnabled');
    await term.click('#settingsScaleSave');
    await waitDialog(term, 'تم الحفظ');
    await confirmDialog(term);
    await term.click('#sclTestBtn');
    await waitView(term, () => document.getElementById('sclTestRaw').textContent === 'الميزان غير مفعّل', 'the read test of a disabled scale');
    assert.equal((await view(term)).connected, false);
  });
});
