'use strict';
// The scale tab of the settings page on the whole page with a stand-in host bridge: the form
// filled from storage, the form read back and validated (Linux port names, Windows port names
// refused, the TCP port, a tare in Arabic digits, a tare that is no number), the stored record,
// Save restarting the connection, Reset, the port list set as text and the read test ending in
// the connection's outcome.
const test = require('./helpers/bounded-test');
const assert = require('node:assert/strict');
const { receivingPage, closeAll } = require('./helpers/receiving-page');
const { installFailingStorage } = require('./helpers/page');
const { waitFor, settled } = require('./helpers/wait');

test.after(closeAll);

const STORE = 'vosk-receive-scale-settings-v1';
// Left-to-right parts of a right-to-left line are isolated (U+2066 … U+2069).
const ltr = (t) => `\u2066${t}\u2069`;
const BAD_PORT = `اكتب اسم منفذ صحيح مثل ${ltr('/dev/ttyUSB0')}`;
const WINDOWS_PORT = (name) => `«${ltr(name)}» اسم منفذ في ويندوز — على هذا الجهاز اكتب مسار المنفذ التسلسلي مثل ${ltr('/dev/ttyUSB0')}`;
const BAD_TCP = 'اكتب عنوان IP ورقم المنفذ للميزان';
const BAD_TARE = 'وزن الفارغ لازم يكون رقم بالكيلوجرام مثل 0.5 — أو 0 لو مفيش فارغ';

// `answers` per command: a function of the args giving the reply (a throw rejects the call);
// `bridge` false: the page outside the program, without the host bridge.
function scaleTab({ settings, answers = {}, bridge = true } = {}) {
  const calls = [];
  const listeners = {};
  const p = receivingPage({
    before(w) {
      if (settings !== undefined) w.localStorage.setItem(STORE, JSON.stringify(settings));
      if (!bridge) return;
      w.invokeNative = (cmd, args) => {
        calls.push({ cmd, args: JSON.parse(JSON.stringify(args || null)) });
        try {
          return Promise.resolve(answers[cmd] ? answers[cmd](args) : null);
        } catch (e) {
          return Promise.reject(e);
        }
      };
      w.listenNative = (event, handler) => {
        listeners[event] = handler;
        return Promise.resolve(() => {});
      };
    },
  });
  p.A.openSettingsPage('scale');
  const fire = (event, payload) => listeners[event]({ event, payload });
  const set = (id, v) => {
    const e = p.$(id);
    if (e.type === 'checkbox') e.checked = v;
    else e.value = v;
  };
  const fill = (fields) => Object.entries(fields).forEach(([id, v]) => set(id, v));
  const stored = () => p.w.localStorage.getItem(STORE);
  const cmds = () => calls.map((c) => c.cmd);
  return { ...p, calls, cmds, fire, set, fill, stored };
}

test('the tab is offered and shows the stored settings', () => {
  const p = scaleTab({ settings: { enabled: true, connection: 'tcp', host: '10.0.0.9', tcp_port: '4001', decimals: '0', baud: '1200', unit: 'lb', stable_only: false } });
  const btn = p.w.document.querySelector('[data-settings-tab="scale"]');
  assert.equal(btn.hidden, false);
  assert.ok(btn.classList.contains('active'));
  assert.ok(p.$('settingsTabScale').classList.contains('active'));
  const shown = ['sclEnabled', 'sclConnection', 'sclHost', 'sclTcpPort', 'sclDecimals', 'sclBaud', 'sclUnit', 'sclStableOnly', 'sclTare', 'sclDataBits', 'sclParity', 'sclStopBits']
    .map((id) => (p.$(id).type === 'checkbox' ? p.$(id).checked : p.$(id).value));
  // a stored "0" decimals is kept; a baud that is no choice leaves none chosen
  assert.deepEqual(shown, [true, 'tcp', '10.0.0.9', '4001', '0', '', 'kg', false, '0', '8', 'none', '1']);
  assert.deepEqual([p.$('sclSerialCard').hidden, p.$('sclTcpCard').hidden], [true, false]);
  assert.equal(p.$('sclPort').placeholder, '/dev/ttyUSB0');
  assert.match(p.$('sclSerialCard').querySelector('.hint').textContent, /\/dev\/ttyUSB0/);

  // every opening shows what is stored now, not what was typed
  p.set('sclHost', 'typed');
  p.w.localStorage.removeItem(STORE);
  p.A.closeSettingsPage();
  p.A.openSettingsPage('scale');
  assert.deepEqual([p.$('sclHost').value, p.$('sclDecimals').value, p.$('sclConnection').value, p.$('sclStableOnly').checked], ['', '2', 'serial', true]);
  assert.deepEqual([p.$('sclSerialCard').hidden, p.$('sclTcpCard').hidden], [false, true]);

  p.set('sclConnection', 'tcp');
  p.$('sclConnection').dispatchEvent(new p.w.Event('change'));
  assert.deepEqual([p.$('sclSerialCard').hidden, p.$('sclTcpCard').hidden], [true, false]);
  assert.equal(p.stored(), null, 'changing the connection saves nothing');
});

test('save reads the form back: port names, TCP port, tare; a refused form stores nothing', () => {
  const serial = { sclEnabled: true, sclConnection: 'serial' };
  const tcp = { sclEnabled: true, sclConnection: 'tcp', sclHost: '127.0.0.1' };
  const cases = [
    // [form, stored fields | refusal message]
    // a Windows name can never open here: refused with the Linux path to use, never stored
    [{ ...serial, sclPort: ' com5 ' }, WINDOWS_PORT('com5')],
    [{ ...serial, sclPort: 'COM5' }, WINDOWS_PORT('COM5')],
    [{ ...serial, sclPort: 'COM1000' }, WINDOWS_PORT('COM1000')],
    [{ ...serial, sclPort: '\\\\.\\COM12' }, WINDOWS_PORT('\\\\.\\COM12')],
    [{ ...serial, sclPort: 'COMX' }, BAD_PORT],
    [{ ...serial, sclPort: '/dev/ttyUSB0' }, { port: '/dev/ttyUSB0' }],
    [{ ...serial, sclPort: '/dev/ttyACM1' }, { port: '/dev/ttyACM1' }],
    [{ ...serial, sclPort: '/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0' }, { port: '/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0' }],
    [{ ...serial, sclPort: '\t/dev/pts/7 ' }, { port: '/dev/pts/7' }],
    [{ ...serial, sclPort: 'ttyS0' }, { port: 'ttyS0' }],
    [{ ...serial, sclPort: 'dev/ttyUSB0' }, BAD_PORT],
    [{ ...serial, sclPort: '/dev/tty USB0' }, BAD_PORT],
    [{ ...serial, sclPort: '' }, BAD_PORT],
    [{ sclEnabled: false, sclConnection: 'serial', sclPort: '' }, { enabled: false, port: '' }],
    [{ ...tcp, sclHost: '  127.0.0.1 ', sclTcpPort: '4001' }, { host: '127.0.0.1', tcp_port: '4001' }],
    [{ ...tcp, sclTcpPort: '0' }, BAD_TCP],
    [{ ...tcp, sclTcpPort: '70000' }, BAD_TCP],
    [{ ...tcp, sclTcpPort: '٤٠٠١' }, BAD_TCP],
    [{ ...tcp, sclHost: ' ', sclTcpPort: '4001' }, BAD_TCP],
    [{ sclEnabled: false, sclConnection: 'tcp', sclTcpPort: '٤٠٠١' }, { tcp_port: '' }],
    [{ sclTare: '٠٫٥' }, { tare: '0.5' }],
    [{ sclTare: '۲٫۲۵' }, { tare: '2.25' }],
    [{ sclTare: '1,5' }, { tare: '1.5' }],
    [{ sclTare: '1.23456' }, { tare: '1.235' }],
    [{ sclTare: '-2' }, { tare: '0' }],
    [{ sclTare: '' }, { tare: '0' }],
    [{ sclTare: 'abc' }, BAD_TARE],
    [{ sclTare: '0.5kg' }, BAD_TARE],
    [{ sclTare: '1.2.3' }, BAD_TARE],
  ];
  const BEFORE = JSON.stringify({ enabled: false, port: 'kept' });
  for (const [form, want] of cases) {
    const p = scaleTab();
    p.w.localStorage.setItem(STORE, BEFORE);
    p.fill(form);
    p.click('settingsScaleSave');
    const label = JSON.stringify(form);
    if (typeof want === 'string') {
      assert.equal(p.stored(), BEFORE, label);
      assert.deepEqual(p.dialogs, [{ kind: 'error', title: 'إعدادات الميزان', text: want }], label);
      for (const [id, v] of Object.entries(form)) {
        const e = p.$(id);
        assert.equal(e.type === 'checkbox' ? e.checked : e.value, v, `${label}: the form keeps what was typed`);
      }
      assert.deepEqual(p.cmds(), [], label);
    } else {
      const s = JSON.parse(p.stored());
      for (const [k, v] of Object.entries(want)) assert.equal(s[k], v, `${label}: ${k}`);
      assert.equal(p.dialogs[0].title, 'تم الحفظ', label);
      // the form shows the normalised values
      if (want.port !== undefined) assert.equal(p.$('sclPort').value, want.port, label);
      if (want.tare !== undefined) assert.equal(p.$('sclTare').value, want.tare, label);
    }
  }
});

test('the stored record: every field, in order, numbers as decimal texts', () => {
  const p = scaleTab();
  p.fill({ sclEnabled: true, sclConnection: 'serial', sclPort: '/dev/ttyUSB0', sclBaud: '19200', sclDataBits: '7', sclParity: 'odd', sclStopBits: '2', sclHost: ' 10.1.1.5', sclTcpPort: '502x', sclUnit: 'g', sclDecimals: '3', sclTare: '٠٫٢٥', sclStableOnly: false });
  p.click('settingsScaleSave');
  assert.equal(p.stored(), JSON.stringify({
    enabled: true, connection: 'serial', port: '/dev/ttyUSB0', baud: '19200', data_bits: '7', parity: 'odd', stop_bits: '2',
    host: '10.1.1.5', tcp_port: '502', unit: 'g', decimals: '3', tare: '0.25', stable_only: false,
  }));
  assert.deepEqual(p.dialogs, [{ kind: 'success', title: 'تم الحفظ', text: 'تم حفظ إعدادات الميزان على هذا الجهاز', html: undefined }]);
  // what the connection control loads is what was stored
  assert.equal(p.A.loadScaleSettings().port, '/dev/ttyUSB0');
});

test('save restarts the connection: stop always, start again only when it was on or is enabled', async () => {
  const ENABLED = { enabled: true, connection: 'serial', port: '/dev/ttyUSB0' };
  const cases = [
    // [stored before, connected before, enabled in the form, commands after the save]
    ['enabled, connected, saved enabled', true, true, ['scale_stop', 'scale_start']],
    ['enabled, not connected, saved enabled', false, true, ['scale_stop', 'scale_start']],
    ['connected, saved disabled', true, false, ['scale_stop']],
    ['not connected, saved disabled', false, false, ['scale_stop']],
  ];
  for (const [what, connected, enabled, want] of cases) {
    let releaseStop;
    const p = scaleTab({
      settings: ENABLED,
      answers: { scale_stop: () => new Promise((r) => { releaseStop = r; }) },
    });
    if (connected) await p.A.connectScale(true);
    p.calls.length = 0;
    p.set('sclEnabled', enabled);
    const restarted = p.A.saveScaleTab();
    // the success shows at once, before the stop has ended
    assert.equal(p.dialogs.at(-1).title, 'تم الحفظ', what);
    assert.deepEqual(p.cmds(), ['scale_stop'], what);
    releaseStop(null);
    await restarted;
    assert.deepEqual(p.cmds(), want, what);
    assert.equal(p.$('scaleStatus').textContent, enabled ? 'متصل' : 'غير متصل', what);
    assert.equal(p.w.VoskReceiveScale.isConnected(), enabled, what);
    assert.equal(p.$('scaleConnectBtn').disabled, !enabled, what);
  }
});

test('save while a connect still waits for the scale: the stop wins, and the saved settings connect', async () => {
  // The host answers a start that a stop took the place of once the stop has answered.
  const SUPERSEDED = 'أُلغي الاتصال بالميزان قبل أن يتم';
  const WAITING = 'متصل — في انتظار سطر من الميزان…';
  for (const pending of ['the silent connect at start', 'the read test']) {
    let held = null;
    const p = scaleTab({
      settings: { enabled: true, connection: 'tcp', host: '127.0.0.77', tcp_port: '4001' },
      answers: {
        scale_start: (a) => (a.config.host === '127.0.0.77' ? new Promise((_, reject) => { held = reject; }) : null),
        scale_stop: () => {
          if (held) setTimeout(held, 5, SUPERSEDED);
          return null;
        },
      },
    });
    const shown = [];
    new p.w.MutationObserver(() => shown.push(p.$('scaleStatus').textContent)).observe(p.$('scaleStatus'), { childList: true, characterData: true, subtree: true });
    const first = pending === 'the read test' ? p.A.runScaleTest() : p.A.connectScale(true);
    await waitFor(() => held, 'the held start');
    p.set('sclHost', '127.0.0.1');
    await p.A.saveScaleTab();
    await first;
    await waitFor(() => p.$('scaleStatus').textContent === 'متصل', `${pending}: the saved settings connected`);
    assert.deepEqual(p.cmds(), ['scale_start', 'scale_stop', 'scale_start'], pending);
    assert.equal(p.calls[2].args.config.host, '127.0.0.1', pending);
    assert.equal(p.w.VoskReceiveScale.isConnected(), true, pending);
    assert.ok(!shown.includes('فشل الاتصال'), `${pending}: ${shown.join(' | ')}`);
    assert.deepEqual(p.dialogs.map((d) => d.title), ['تم الحفظ'], pending);
    if (pending === 'the read test') assert.equal(p.$('sclTestRaw').textContent, WAITING);
  }
});

test('a full storage refuses the save: the clerk is told, nothing stops', () => {
  const p = scaleTab({ settings: { enabled: false } });
  installFailingStorage(p.w).fail(STORE);
  p.fill({ sclEnabled: true, sclPort: '/dev/ttyUSB0' });
  assert.equal(p.A.saveScaleTab(), null);
  assert.equal(p.dialogs.length, 1);
  assert.equal(p.dialogs[0].kind, 'error');
  assert.equal(p.dialogs[0].title, 'إعدادات الميزان');
  assert.deepEqual(p.cmds(), []);
  assert.equal(JSON.parse(p.stored()).enabled, false);
});

test('reset stores the defaults and leaves the connection alone', async () => {
  const p = scaleTab({ settings: { enabled: true, connection: 'tcp', host: '127.0.0.1', tcp_port: '9', tare: '3' } });
  await p.A.connectScale(true);
  p.calls.length = 0;
  p.click('settingsScaleReset');
  assert.deepEqual(JSON.parse(p.stored()), { ...p.A.SCALE_DEFAULTS });
  assert.deepEqual([p.$('sclEnabled').checked, p.$('sclConnection').value, p.$('sclHost').value, p.$('sclTare').value], [false, 'serial', '', '0']);
  assert.deepEqual(p.dialogs, [{ kind: 'success', title: 'تمت إعادة التعيين', text: 'رجعت إعدادات الميزان للافتراضي', html: undefined }]);
  await settled();
  assert.deepEqual(p.cmds(), []);
  assert.equal(p.w.VoskReceiveScale.isConnected(), true);
});

test('the port list: suggestions and dialog from the host, every name as text in its own direction', async () => {
  const bdi = (t) => `<bdi dir="ltr">${t}</bdi>`;
  const cases = [
    [['/dev/ttyUSB0', '/dev/pts/3', '<b>x" onmouseover="y'],
      [bdi('/dev/ttyUSB0'), bdi('/dev/pts/3'), bdi('&lt;b&gt;x&quot; onmouseover=&quot;y')].join(' · ')],
    [[], 'لا توجد منافذ على الجهاز — تأكد من توصيل كابل الميزان'],
  ];
  for (const [list, html] of cases) {
    const p = scaleTab({ answers: { scale_list_ports: () => list } });
    p.click('sclPortsRefresh');
    await waitFor(() => p.dialogs.length, 'the ports dialog');
    assert.deepEqual(p.dialogs, [{ kind: 'info', title: 'المنافذ التسلسلية', text: '', html }]);
    const options = [...p.$('sclPortList').querySelectorAll('option')];
    assert.deepEqual(options.map((o) => o.value), list);
    assert.equal(p.$('sclPortList').querySelectorAll('b').length, 0);
    // the dialog's body, as markup, holds no element but the isolate of each name, and it only text
    const box = p.w.document.createElement('div');
    box.innerHTML = html;
    assert.ok([...box.children].every((c) => c.tagName === 'BDI' && c.children.length === 0), html);
    assert.equal(box.textContent, list.length ? list.join(' · ') : html);
  }
  const bad = scaleTab({ answers: { scale_list_ports: () => { throw 'تعذر قراءة المنافذ التسلسلية: <i>denied</i>'; } } });
  bad.click('sclPortsRefresh');
  await waitFor(() => bad.dialogs.length, 'the failure dialog');
  assert.deepEqual(bad.dialogs, [{ kind: 'error', title: 'المنافذ', text: `تعذر قراءة المنافذ التسلسلية: ${ltr('<i>denied</i>')}` }]);
});

test('the read test ends on its line in how the connection went, never on "connecting"', async () => {
  const ENABLED = { enabled: true, connection: 'serial', port: '/dev/ttyUSB9' };
  const OPEN_FAILED = 'تعذر فتح المنفذ /dev/ttyUSB9 — No such file or directory (os error 2)';
  const WAITING = 'متصل — في انتظار سطر من الميزان…';
  const line = (p) => p.$('sclTestRaw').textContent;
  const cases = [
    // [what, tab options, what happens once the test is asked, the test line, commands sent]
    ['the stored scale is disabled (whatever the form shows)', { settings: { ...ENABLED, enabled: false } },
      (p) => p.set('sclEnabled', true), 'الميزان غير مفعّل', []],
    ['outside the program', { settings: ENABLED, bridge: false }, null, 'الميزان متاح داخل تطبيق الديسكتوب فقط', []],
    ['the connect fails: the host\'s text, its path isolated', { settings: ENABLED, answers: { scale_start: () => { throw OPEN_FAILED; } } },
      null, `فشل الاتصال: تعذر فتح المنفذ ${ltr('/dev/ttyUSB9 — No such file or directory (os error 2)')}`, ['scale_start']],
    ['connected, no line yet', { settings: ENABLED }, null, WAITING, ['scale_start']],
    ['connected, then the scale\'s line', { settings: ENABLED },
      (p) => p.fire('scale-reading', { weight: 3.5, stable: false, raw: 'US,GS,+0003.500kg' }), 'US,GS,+0003.500kg  →  3.5 كجم (غير ثابت)', ['scale_start']],
    ['connected, then lost before any line', { settings: ENABLED },
      (p) => p.fire('scale-status', { connected: false, error: 'انقطع الاتصال بالميزان' }), 'انقطع: انقطع الاتصال بالميزان', ['scale_start']],
  ];
  for (const [what, opts, then, want, cmds] of cases) {
    const p = scaleTab(opts);
    const asked = p.A.runScaleTest();
    assert.equal(line(p), 'جاري الاتصال…', what);
    await asked;
    if (then) then(p);
    await settled();
    assert.equal(line(p), want, what);
    assert.deepEqual(p.cmds(), cmds, what);
    // our sentence stands in a right-to-left isolate inside the scale's left-to-right box
    const box = p.$('sclTestRaw').firstElementChild;
    if (!/→/.test(want)) assert.deepEqual([box && box.tagName, box && box.getAttribute('dir')], ['BDI', 'rtl'], what);
  }

  // a line that came before the start's answer is not covered by the waiting text
  let answer;
  const early = scaleTab({ settings: ENABLED, answers: { scale_start: () => new Promise((r) => { answer = r; }) } });
  const asked = early.A.runScaleTest();
  await waitFor(() => answer, 'the start');
  early.fire('scale-reading', { weight: 12.5, stable: true, raw: 'ST,GS,+0012.500kg' });
  answer(null);
  await asked;
  assert.equal(line(early), 'ST,GS,+0012.500kg  →  12.5 كجم (ثابت)');

  // asked while another connect runs (the silent one at start): the test ends with that connect
  let refuse;
  const busy = scaleTab({ settings: ENABLED, answers: { scale_start: () => new Promise((r, j) => { refuse = j; }) } });
  const running = busy.A.connectScale(true);
  await waitFor(() => refuse, 'the first start');
  const test = busy.A.runScaleTest();
  refuse('تعذر فتح المنفذ /dev/ttyUSB9 — Device or resource busy (os error 16)');
  await Promise.all([running, test]);
  assert.equal(line(busy), `فشل الاتصال: تعذر فتح المنفذ ${ltr('/dev/ttyUSB9 — Device or resource busy (os error 16)')}`);
  assert.deepEqual(busy.cmds(), ['scale_start']);
});

test('the read test connects with the stored settings and shows each line as text', async () => {
  const p = scaleTab({ settings: { enabled: true, connection: 'serial', port: '/dev/pts/4' } });
  await p.A.connectScale(true);
  p.calls.length = 0;
  p.set('sclPort', '/dev/ttyUSB9'); // typed, not saved
  p.click('sclTestBtn');
  assert.equal(p.$('sclTestRaw').textContent, 'جاري الاتصال…');
  await waitFor(() => p.cmds().length === 2 && p.$('scaleStatus').textContent === 'متصل', 'the reconnect');
  assert.deepEqual(p.cmds(), ['scale_stop', 'scale_start']);
  assert.equal(p.calls[1].args.config.port, '/dev/pts/4');
  p.fire('scale-reading', { weight: 12.5, stable: true, raw: 'ST,GS,<b>+0012.500kg' });
  assert.equal(p.$('sclTestRaw').textContent, 'ST,GS,<b>+0012.500kg  →  12.5 كجم (ثابت)');
  assert.equal(p.$('sclTestRaw').children.length, 0);
});
