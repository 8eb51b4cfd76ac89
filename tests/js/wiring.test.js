'use strict';
// The page's extension points: every event, capability and start function named in the page's
// scripts is on core.js's lists, every listed start function is registered by the page, every
// field of the state has one owner, and names off the lists fail at once.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadPage, BODY, PAGE_SCRIPTS, WWW, withoutScaleControl } = require('./helpers/page');

const SCRIPTS = PAGE_SCRIPTS.filter((s) => s !== 'js/app/main.js');
const windows = [];
test.after(() => windows.forEach((w) => w.close()));

function page(opts = {}, scripts = SCRIPTS) {
  const w = loadPage(scripts, { html: BODY, ...opts });
  windows.push(w);
  return w;
}

// every name the page's own scripts pass as a literal to the hub, the registry or the start list
function namesInScripts(scripts = PAGE_SCRIPTS) {
  const out = { event: [], capability: [], init: [] };
  const kinds = { on: 'event', emit: 'event', capability: 'capability', provide: 'capability', init: 'init' };
  for (const rel of scripts.filter((s) => s.startsWith('js/'))) {
    const text = fs.readFileSync(path.join(WWW, rel), 'utf8');
    for (const m of text.matchAll(/\bApp\.(on|emit|capability|provide|init)\(\s*'([^']*)'/g)) {
      out[kinds[m[1]]].push({ name: m[2], where: rel, call: m[1] });
    }
    // a call whose name is not a literal could not be checked here
    for (const m of text.matchAll(/\bApp\.(on|emit|capability|provide|init)\(\s*([^'\s)])/g)) {
      assert.fail(`${rel}: App.${m[1]}( with a name that is not a literal`);
    }
  }
  return out;
}

test('every name the scripts use is listed, and every listed start function is registered', () => {
  const w = page({ init: false });
  const A = w.VoskReceiveApp;
  const used = namesInScripts();
  const listed = { event: A.EVENTS, capability: Object.keys(A.CAPABILITIES), init: A.INITS };
  for (const kind of Object.keys(used)) {
    assert.ok(used[kind].length > 0, kind);
    for (const { name, where } of used[kind]) assert.ok(listed[kind].includes(name), `${where}: ${kind} "${name}" is not listed`);
  }
  assert.deepEqual([...A.registeredInits()], [...A.INITS], 'a listed start function that no script registers');
  assert.deepEqual([...new Set(used.init.map((u) => u.name))].sort(), [...A.INITS].sort());
  // every event the page reacts to is emitted by it, apart from those the modules still to come emit
  const emitted = new Set(used.event.filter((u) => u.call === 'emit').map((u) => u.name));
  for (const name of A.EVENTS.filter((e) => e !== 'settings-opened')) assert.ok(emitted.has(name), name);
});

test('names off the lists throw; a listed capability not provided answers null', () => {
  // without the modules that provide a capability of their own
  const loaded = withoutScaleControl(SCRIPTS);
  const A = page({}, loaded).VoskReceiveApp;
  const noop = () => {};
  const misspelt = [
    () => A.on('startd', noop),
    () => A.emit('receipt-save'),
    () => A.capability('printr'),
    () => A.provide('scales', {}),
    () => A.init('recieving', noop),
  ];
  for (const call of misspelt) assert.throws(call, /VoskReceiveApp: unknown (event|capability|init) "/);
  const provided = new Set(namesInScripts(loaded).capability.filter((u) => u.call === 'provide').map((u) => u.name));
  for (const name of Object.keys(A.CAPABILITIES)) {
    if (provided.has(name)) assert.ok(A.capability(name), `${name}: provided by the page`);
    else assert.equal(A.capability(name), null, name);
  }

  assert.throws(() => A.provide('scale', { isConnected: noop, connectScale: noop }), /capability "scale" lacks refreshScaleButton/);
  assert.equal(A.capability('scale'), null, 'a refused provide leaves it not provided');
  const scale = { isConnected: () => true, refreshScaleButton: noop, connectScale: noop };
  A.provide('scale', scale);
  assert.equal(A.capability('scale'), scale);
  assert.throws(() => A.provide('scale', scale), /provided twice/);
  assert.throws(() => A.init('picker', noop), /registered twice/);
});

test('events reach every listener in order; a throwing listener stops none and is thrown on', () => {
  const A = page().VoskReceiveApp;
  const heard = [];
  A.on('shift-opened', (p) => heard.push(['a', p]));
  const off = A.on('shift-opened', () => { heard.push(['b']); throw new Error('b fails'); });
  A.on('shift-opened', (p) => heard.push(['c', p]));
  assert.throws(() => A.emit('shift-opened', 7), /b fails/);
  assert.deepEqual(heard, [['a', 7], ['b'], ['c', 7]]);
  off();
  heard.length = 0;
  A.emit('shift-opened', 8);
  assert.deepEqual(heard, [['a', 8], ['c', 8]]);
});

test('each field of the state has one owner', () => {
  const A = page().VoskReceiveApp;
  const fields = Object.keys(A.state);
  assert.ok(fields.length > 10);
  for (const f of fields) assert.ok(A.stateOwner(f), f);
  assert.equal(A.stateOwner('currentItem'), 'receiving');
  assert.equal(A.stateOwner('currentSupplier'), 'picker');
  assert.equal(A.stateOwner('companyLabel'), 'shell');
  assert.throws(() => A.declareState('save', { currentItem: null }), /already owned by receiving/);
});
