'use strict';
// The scale's connection control on the receiving screen, on the whole page with a stand-in host
// bridge: the button and status texts, connecting, the loss of the scale, and the rule by which
// readings fill the weight.
const test = require('./helpers/bounded-test');
const assert = require('node:assert/strict');
const { receivingPage, closeAll } = require('./helpers/receiving-page');
const { waitFor, settled } = require('./helpers/wait');

test.after(closeAll);

const STORE = 'vosk-receive-scale-settings-v1';
const ENABLED = { enabled: true, connection: 'serial', port: '/dev/ttyUSB0', decimals: '2', stable_only: true };

// A host bridge whose "scale_start" answers as `startAnswer` says; events are fired by the test.
function scalePage({ settings = ENABLED, bridge = true, abilities = {}, startAnswer = () => null } = {}) {
  const calls = [];
  const listeners = {};
  const p = receivingPage({
    abilities,
    before(w) {
      if (settings !== undefined) w.localStorage.setItem(STORE, typeof settings === 'string' ? settings : JSON.stringify(settings));
      if (!bridge) return;
      w.invokeNative = (cmd, args) => {
        calls.push({ cmd, args: JSON.parse(JSON.stringify(args || null)) });
        try {
          return Promise.resolve(cmd === 'scale_start' ? startAnswer(args) : null);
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
  const fire = (event, payload) => listeners[event]({ event, payload });
  const view = () => ({
    status: p.$('scaleStatus').textContent,
    cls: [...p.$('scaleStatus').classList].filter((c) => c.startsWith('is-')).join(' '),
    button: p.$('scaleConnectBtn').textContent,
    disabled: p.$('scaleConnectBtn').disabled,
    title: p.$('scaleConnectBtn').title,
    weight: p.S.values.weight,
    source: p.S.weightSource,
    tag: p.$('weightSourceTag').textContent,
  });
  return { ...p, calls, fire, view, starts: () => calls.filter((c) => c.cmd === 'scale_start').length };
}

test('the button before any connect', () => {
  const cases = [
    [{ bridge: false }, { disabled: true, title: 'الميزان متاح داخل تطبيق الديسكتوب فقط' }],
    [{ settings: { enabled: false } }, { disabled: true, title: 'فعّل الميزان واضبط منفذه من الإعدادات › الميزان' }],
    [{ settings: 'not json' }, { disabled: true, title: 'فعّل الميزان واضبط منفذه من الإعدادات › الميزان' }],
    [{ settings: 'null' }, { disabled: true, title: 'فعّل الميزان واضبط منفذه من الإعدادات › الميزان' }],
    [{}, { disabled: false, title: '' }],
  ];
  for (const [opts, want] of cases) {
    const p = scalePage(opts);
    p.A.refreshScaleButton();
    const v = p.view();
    assert.deepEqual({ disabled: v.disabled, title: v.title }, want, JSON.stringify(opts));
    assert.equal(v.button, 'اتصال بالميزان');
    assert.equal(v.status, 'غير متصل');
  }
});

test('settings: stored fields over the defaults, read afresh each time', () => {
  const p = scalePage({ settings: { enabled: true, unit: 'g', extra: 1 } });
  const s = p.A.loadScaleSettings();
  assert.equal(s.unit, 'g');
  assert.equal(s.extra, 1);
  assert.equal(s.decimals, '2');
  assert.equal(s.stable_only, true);
  p.w.localStorage.setItem(STORE, JSON.stringify({ unit: 'kg' }));
  assert.equal(p.A.loadScaleSettings().enabled, false);
  p.w.localStorage.removeItem(STORE);
  assert.deepEqual({ ...p.A.loadScaleSettings() }, { ...p.A.SCALE_DEFAULTS });
});

test('connecting: one start at a time, the status texts, failures silent or in a dialog', async () => {
  const ok = scalePage();
  const a = ok.A.connectScale(true);
  assert.equal(ok.view().status, 'جاري الاتصال…');
  assert.equal(ok.view().disabled, true);
  const b = ok.A.connectScale(false);
  await Promise.all([a, b]);
  assert.equal(ok.starts(), 1, 'the second connect was ignored');
  assert.deepEqual(
    { status: ok.view().status, cls: ok.view().cls, button: ok.view().button, disabled: ok.view().disabled, tag: ok.view().tag },
    { status: 'متصل', cls: 'is-on', button: 'فصل الميزان', disabled: false, tag: 'يدوي' },
  );

  for (const silent of [true, false]) {
    const bad = scalePage({ startAnswer: () => { throw 'تعذر فتح المنفذ /dev/ttyUSB0 — No such file or directory'; } });
    await bad.A.connectScale(silent);
    assert.equal(bad.view().status, 'فشل الاتصال');
    assert.equal(bad.view().cls, 'is-error');
    assert.equal(bad.view().button, 'اتصال بالميزان');
    assert.equal(bad.view().disabled, false);
    assert.deepEqual(
      bad.dialogs,
      silent ? [] : [{ kind: 'error', title: 'تعذّر الاتصال بالميزان', text: 'تعذر فتح المنفذ \u2066/dev/ttyUSB0 — No such file or directory\u2069' }],
    );
  }

  for (const opts of [{ settings: { enabled: false } }, { bridge: false }]) {
    const off = scalePage(opts);
    await off.A.connectScale(false);
    assert.equal(off.starts(), 0);
    assert.equal(off.view().status, 'غير متصل');
    assert.deepEqual(off.dialogs, []);
  }
});

test('the scale going away, and the button disconnecting', async () => {
  const p = scalePage();
  await p.A.connectScale(true);
  p.fire('scale-status', { connected: false, error: 'انقطع الاتصال بالميزان' });
  assert.deepEqual(
    { status: p.view().status, cls: p.view().cls, button: p.view().button, disabled: p.view().disabled },
    { status: 'انقطع: انقطع الاتصال بالميزان', cls: 'is-error', button: 'اتصال بالميزان', disabled: false },
  );

  // The button connects again, and from connected it disconnects.
  p.click('scaleConnectBtn');
  await waitFor(() => p.view().status === 'متصل');
  p.fire('scale-reading', { weight: 4, stable: true, raw: '4' });
  assert.equal(p.view().source, 'scale');
  const before = p.S.activeField;
  p.click('scaleConnectBtn');
  await waitFor(() => p.view().status === 'غير متصل');
  assert.deepEqual(
    { button: p.view().button, source: p.view().source, tag: p.view().tag },
    { button: 'اتصال بالميزان', source: 'manual', tag: '' },
  );
  assert.equal(p.S.activeField, before, 'the click stays with the button');
  assert.deepEqual(p.calls.map((c) => c.cmd), ['scale_start', 'scale_start', 'scale_stop']);
});

test('which readings fill the weight', async () => {
  const cases = [
    // stable_only, stable, lastSaved, kg, saving / dialog → filled weight, lastSaved after, status
    [true, false, null, 5, '', '0', null, '5 كجم …', 'is-unstable'],
    [false, false, null, 5, '', '5', null, '5 كجم …', 'is-unstable'],
    [true, true, null, 1234.5, '', '1234.5', null, '1,234.5 كجم', 'is-on'],
    [true, true, 5, 5, '', '0', 5, '5 كجم', 'is-on'],
    [true, true, 5, 6, '', '6', null, '6 كجم', 'is-on'],
    [true, true, 5, 6, 'dialog', '0', null, '6 كجم', 'is-on'],
    // a page over the receiving screen: the reading shows, the weight under the page stays
    [true, true, null, 6, 'settingsPage', '0', null, '6 كجم', 'is-on'],
    [true, true, null, 6, 'suppliersPage', '0', null, '6 كجم', 'is-on'],
    [true, true, null, 6, 'saving', '0', null, '6 كجم', 'is-on'],
  ];
  for (const [stableOnly, stable, lastSaved, kg, busy, weight, savedAfter, status, cls] of cases) {
    const p = scalePage({ settings: { ...ENABLED, stable_only: stableOnly } });
    await p.A.connectScale(true);
    p.S.lastSavedWeight = lastSaved; // as the save flow leaves it
    if (busy === 'dialog') p.A.isDialogOpen = () => true; // a dialog on screen
    if (busy === 'saving') p.A.setSaving(true);
    if (busy.endsWith('Page')) p.$(busy).classList.add('open');
    p.fire('scale-reading', { weight: kg, stable, raw: `ST ${kg}` });
    const label = JSON.stringify({ stableOnly, stable, lastSaved, kg, busy });
    assert.equal(p.S.values.weight, weight, label);
    assert.equal(p.S.lastSavedWeight, savedAfter, label);
    assert.equal(p.view().status, status, label);
    assert.equal(p.view().cls, cls, label);
    if (weight !== '0') assert.equal(p.view().source, 'scale', label);
  }
});

test('a weight that came while a page covered the screen fills it once the page closes, unless the scale took it back meanwhile', async () => {
  const cases = [
    // the page, what the scale sent while it was open, in order → the weight once it closes
    ['settingsPage', [[6, true]], '6'],
    ['suppliersPage', [[6, true], [7, true]], '7'],
    ['settingsPage', [[6, true], [7, false]], '0'],
    ['settingsPage', [[6, true], ['overload']], '0'],
    ['suppliersPage', [[6, true], ['lost']], '0'],
    ['settingsPage', [], '0'],
  ];
  for (const [page, sent, weight] of cases) {
    const p = scalePage();
    await p.A.connectScale(true);
    p.$(page).classList.add('open');
    await settled();
    for (const [kg, stable] of sent) {
      if (kg === 'lost') p.fire('scale-status', { connected: false, error: 'EIO' });
      else if (kg === 'overload') p.fire('scale-reading', { fault: 'overload', weight: 0, stable: false, raw: 'OL' });
      else p.fire('scale-reading', { weight: kg, stable, raw: `ST ${kg}` });
    }
    const label = JSON.stringify({ page, sent });
    assert.equal(p.S.values.weight, '0', `${label}: nothing under the page`);
    p.$(page).classList.remove('open');
    await settled();
    assert.equal(p.S.values.weight, weight, label);
    if (weight !== '0') assert.equal(p.view().source, 'scale', label);
  }
});

test("what the scale reports instead of a weight shows on the status line and takes the scale's weight off", async () => {
  const cases = [
    // the reading, stable_only → status
    [{ fault: 'overload' }, true, 'الميزان يبلغ عن حمل زائد'],
    [{ fault: 'overload' }, false, 'الميزان يبلغ عن حمل زائد'],
    [{ fault: 'underload' }, false, 'الميزان يبلغ عن حمل ناقص'],
    [{ fault: 'error' }, true, 'الميزان يبلغ عن خطأ'],
    [{ fault: 'error' }, false, 'الميزان يبلغ عن خطأ'],
    [{ fault: 'toString' }, false, 'الميزان يبلغ عن خطأ'],
    [{ unit: 'lb' }, true, 'الميزان يرسل الوزن بوحدة lb والوحدة المضبوطة كجم — لم يُؤخذ الوزن'],
    [{ unit: 'lb', weight: 1e8 }, true, 'الميزان يرسل الوزن بوحدة lb والوحدة المضبوطة كجم — لم يُؤخذ الوزن'],
    [{ weight: 1e7, unit: 'kg' }, false, 'وزن الميزان 10,000,000 كجم أكبر من الحد 99,999.999 كجم — لم يُؤخذ الوزن'],
  ];
  for (const [line, stableOnly, status] of cases) {
    for (const typed of [false, true]) {
      const p = scalePage({ settings: { ...ENABLED, stable_only: stableOnly } });
      await p.A.connectScale(true);
      p.fire('scale-reading', { weight: 12.5, stable: true, raw: 'ST 12.5' });
      if (typed) {
        p.A.setActive('weight');
        p.pad('C');
        p.pad('9');
      }
      p.S.lastSavedWeight = 7;
      for (let i = 0; i < 3; i++) p.fire('scale-reading', { weight: 5, stable: false, raw: 'Err 5', ...line });
      const label = JSON.stringify({ line, stableOnly, typed });
      assert.deepEqual({ status: p.view().status, cls: p.view().cls, weight: p.S.values.weight },
        { status, cls: 'is-error', weight: typed ? '9' : '0' }, label);
      assert.equal(p.view().tag, typed ? 'يدوي' : 'من الميزان', label);
      assert.equal(p.S.lastSavedWeight, 7, label);
      assert.equal(p.$('sclTestRaw').textContent, 'Err 5  →  ' + status, label);
    }
  }
});

test("a lost connection or a stop takes the scale's weight off and the tag with it; a typed weight stays", async () => {
  const endings = {
    lost: (p) => p.fire('scale-status', { connected: false, error: 'انقطع الاتصال بالميزان' }),
    ended: (p) => p.fire('scale-status', { connected: false, error: null }),
    stopped: async (p) => {
      p.$('scaleConnectBtn').click();
      await waitFor(() => p.view().status === 'غير متصل');
    },
  };
  for (const [how, end] of Object.entries(endings)) {
    for (const typed of [false, true]) {
      const p = scalePage();
      await p.A.connectScale(true);
      p.fire('scale-reading', { weight: 14, stable: true, raw: 'ST 14' });
      if (typed) {
        p.pad('C');
        p.pad('3');
      }
      assert.equal(p.view().tag, typed ? 'يدوي' : 'من الميزان');
      await end(p);
      const label = `${how}, typed ${typed}`;
      assert.equal(p.S.values.weight, typed ? '3' : '0', label);
      assert.equal(p.view().tag, '', label);
    }
  }
});

test('the weight lock follows the scale client', async () => {
  const p = scalePage({ abilities: { manual_weight: false } });
  p.pad('7');
  assert.equal(p.S.values.weight, '7', 'typing is free while no scale is connected');
  await p.A.connectScale(true);
  p.pad('1');
  assert.deepEqual(p.dialogs.map((d) => d.title), ['الوزن من الميزان فقط']);
  assert.equal(p.S.values.weight, '7');
  p.fire('scale-status', { connected: false, error: null });
  p.pad('1');
  assert.equal(p.S.values.weight, '71');
});

test('texts from the scale and the host are shown as text', async () => {
  const p = scalePage();
  const test = p.$('sclTestRaw'); // the scale tab's test line
  await p.A.connectScale(true);
  p.fire('scale-reading', { weight: 2.5, stable: null, raw: '<img src=x onerror=alert(1)> 2.5' });
  assert.equal(test.textContent, '<img src=x onerror=alert(1)> 2.5  →  2.5 كجم (غير ثابت)');
  assert.equal(test.children.length, 0);
  p.fire('scale-status', { connected: false, error: '<b>gone</b>' });
  assert.equal(p.view().status, 'انقطع: <b>gone</b>');
  assert.equal(p.$('scaleStatus').children.length, 0);
});
