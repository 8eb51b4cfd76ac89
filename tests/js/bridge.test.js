'use strict';
// The host bridge script as the page sees it, against a stand-in for the native message handler.
const test = require('./helpers/bounded-test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { JSDOM } = require('jsdom');

const BRIDGE = fs.readFileSync(path.resolve(__dirname, '../../src/host/bridge.js'), 'utf8');

// `answer(message)` plays the host: returns the reply text (or a promise of it) for a posted call.
function pageWithHost(answer) {
  const dom = new JSDOM('<!doctype html><body></body>', { url: 'http://localhost/', runScripts: 'outside-only' });
  const w = dom.window;
  const sent = [];
  if (answer) {
    w.webkit = { messageHandlers: { mervolantHost: { postMessage(text) { sent.push(JSON.parse(text)); return Promise.resolve(answer(JSON.parse(text))); } } } };
  }
  w.eval(BRIDGE);
  return { w, sent };
}
// Values made in the page's realm compare by content.
const plain = (v) => JSON.parse(JSON.stringify(v));
const ok = (value) => JSON.stringify({ ok: true, value });
const fail = (error) => JSON.stringify({ ok: false, error });

test('without the host no bridge global exists', () => {
  const { w } = pageWithHost(null);
  for (const name of ['invokeNative', 'listenNative', 'hasNativeBridge', '__mervolantHostEmit']) assert.equal(typeof w[name], 'undefined', name);
});

test('invokeNative resolves values and rejects with the plain reason string', async () => {
  const { w, sent } = pageWithHost((m) => {
    if (m.cmd === 'list') return ok(['A', 'B']);
    if (m.cmd === 'none') return ok(null);
    if (m.cmd === 'obj') return ok({ version: '1.1.0', notes: null });
    if (m.cmd === 'garbled') return 'not json';
    return fail('Command ' + m.cmd + ' not allowed by ACL');
  });
  assert.deepEqual(plain(await w.invokeNative('list')), ['A', 'B']);
  assert.equal(await w.invokeNative('none'), null);
  assert.deepEqual(plain(await w.invokeNative('obj', { x: 1 })), { version: '1.1.0', notes: null });
  assert.deepEqual(sent.map((m) => m.args), [{}, {}, { x: 1 }]);

  for (const [cmd, reason] of [['scale_startx', 'Command scale_startx not allowed by ACL'], ['garbled', 'malformed answer from the host']]) {
    const err = await w.invokeNative(cmd).then(() => assert.fail('resolved'), (e) => e);
    assert.equal(typeof err, 'string', cmd);
    assert.equal(err, reason);
  }
  const circular = {}; circular.self = circular;
  assert.equal(typeof (await w.invokeNative('x', circular).catch((e) => e)), 'string');
});

test('a rejected native post reaches the page as a string too', async () => {
  const dom = new JSDOM('<!doctype html>', { runScripts: 'outside-only' });
  const w = dom.window;
  w.webkit = { messageHandlers: { mervolantHost: { postMessage() { return Promise.reject(new Error('channel closed')); } } } };
  w.eval(BRIDGE);
  assert.equal(await w.invokeNative('x').catch((e) => e), 'channel closed');
});

test('events reach every listener in order; a throwing listener does not stop the others', async () => {
  const { w, sent } = pageWithHost(() => ok(null));
  const seen = [];
  w.addEventListener('error', (e) => e.preventDefault());
  await w.listenNative('scale-reading', (e) => { seen.push(['a', e.event, e.payload.weight]); if (e.payload.weight === 2) throw new Error('boom'); });
  const unlistenB = await w.listenNative('scale-reading', (e) => seen.push(['b', e.event, e.payload.weight]));
  await w.listenNative('scale-status', (e) => seen.push(['s', e.event, e.payload.connected]));
  for (let i = 1; i <= 3; i++) w.__mervolantHostEmit('scale-reading', { weight: i });
  w.__mervolantHostEmit('scale-status', { connected: true });
  w.__mervolantHostEmit('other', {});
  assert.deepEqual(seen, [
    ['a', 'scale-reading', 1], ['b', 'scale-reading', 1], ['a', 'scale-reading', 2], ['b', 'scale-reading', 2],
    ['a', 'scale-reading', 3], ['b', 'scale-reading', 3], ['s', 'scale-status', true]]);
  assert.deepEqual(sent.filter((m) => m.cmd === 'event.listen').map((m) => m.args.event), ['scale-reading', 'scale-reading', 'scale-status']);

  seen.length = 0;
  await unlistenB();
  w.__mervolantHostEmit('scale-reading', { weight: 9 });
  assert.deepEqual(seen, [['a', 'scale-reading', 9]]);
  // The host keeps delivering while one listener of that event remains.
  assert.equal(sent.filter((m) => m.cmd === 'event.unlisten').length, 0);
});

test('a refused subscription rejects with the reason and registers nothing', async () => {
  const { w } = pageWithHost((m) => (m.cmd === 'event.listen' ? fail('Command event.listen not allowed by ACL') : ok(null)));
  const seen = [];
  assert.equal(await w.listenNative('scale-reading', () => seen.push(1)).catch((e) => e), 'Command event.listen not allowed by ACL');
  w.__mervolantHostEmit('scale-reading', {});
  assert.deepEqual(seen, []);
});

test('page scripts cannot replace the bridge', () => {
  const { w } = pageWithHost(() => ok(null));
  const original = w.invokeNative;
  w.eval('try { window.invokeNative = function () {}; } catch (e) {}');
  assert.equal(w.invokeNative, original);
  assert.throws(() => w.eval('"use strict"; window.hasNativeBridge = null;'));
  assert.equal(w.hasNativeBridge(), true);
});
