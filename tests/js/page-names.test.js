'use strict';
// The page controller's shared names (App.*): every one defined by the one file whose head lists
// it, and used; the checker (tools/page-names.js) on a small page broken one way per case, then
// on the page itself, read and loaded in index.html's order.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const names = require('../../tools/page-names.js');
const { WWW } = require('./helpers/page');

const ROOT = path.resolve(__dirname, '../..');

// A page of three scripts that keeps to every rule: core.js makes the controller, a.js reads a
// name of core.js as it loads and defines one that b.js calls as it loads.
const SMALL = {
  'js/app/core.js': [
    '// owns: App.el App.hello',
    '(function () {',
    '  const App = window.VoskReceiveApp || {};',
    '  window.VoskReceiveApp = App;',
    '  App.el = function (id) { return id; };',
    "  App.hello = 'hi';",
    '})();',
  ].join('\n'),
  'js/app/a.js': [
    '/* greets */',
    '// owns: App.greet',
    '(function () {',
    '  const App = window.VoskReceiveApp;',
    '  const el = App.el;',
    '  App.greet = function () { return App.hello + el(`#${App.hello}`); };',
    '})();',
  ].join('\n'),
  'js/app/b.js': [
    '(function () {',
    '  const App = window.VoskReceiveApp;',
    '  App.greet();',
    '})();',
  ].join('\n'),
};
const ORDER = Object.keys(SMALL);

function small(change = (f) => f, order = ORDER) {
  const files = change({ ...SMALL });
  return order.map((file) => ({ file, text: files[file] }));
}
const edit = (file, from, to) => (f) => {
  assert.ok(f[file].includes(from), `${file} holds ${from}`);
  return { ...f, [file]: f[file].replace(from, to) };
};
const both = (...changes) => (f) => changes.reduce((acc, c) => c(acc), f);
const kinds = (faults) => faults.map((x) => `${x.kind} ${x.name}`).sort();

test('the checker on a small page broken one way at a time', () => {
  const cases = [
    // [what is broken, its change, the faults of the reading, the faults of the load]
    ['nothing', undefined, [], []],
    ['a name removed from its owner (its definition gone, its line kept)',
      edit('js/app/core.js', "  App.hello = 'hi';\n", ''), ['stale-list hello', 'undefined hello'], ['load hello']],
    ['a name removed from its owner with its line', both(edit('js/app/core.js', "  App.hello = 'hi';\n", ''),
      edit('js/app/core.js', ' App.hello', '')), ['undefined hello'], ['load hello']],
    ['a name used that nothing defines', edit('js/app/b.js', 'App.greet();', 'App.greet(); App.gret();'),
      ['undefined gret'], ['load gret', 'load ']],
    ['a name defined in two files', edit('js/app/b.js', 'App.greet();', "App.hello = 'again';"),
      ['not-owner hello', 'twice hello', 'unused greet'], []],
    ['a name listed by two files', edit('js/app/a.js', '// owns: App.greet', '// owns: App.greet App.hello'),
      ['stale-list hello', 'twice hello'], []],
    ['a name defined but used nowhere', both(edit('js/app/core.js', '// owns: App.el App.hello', '// owns: App.el App.hello App.spare'),
      edit('js/app/core.js', "App.hello = 'hi';", "App.hello = 'hi'; App.spare = 1;")), ['unused spare'], []],
    ['a name written from a file that does not own it', edit('js/app/b.js', 'App.greet();', 'App.greet(); App.el = null;'),
      ['not-owner el', 'twice el'], []],
    ['a name defined by a file that lists nothing', both(edit('js/app/core.js', '// owns: App.el App.hello', '// owns: App.el'),
      edit('js/app/a.js', '// owns: App.greet\n', '')), ['not-owner greet', 'not-owner hello'], []],
    ['a name counted on before the file that defines it loads', undefined, [], ['load greet', 'load '],
      ['js/app/core.js', 'js/app/b.js', 'js/app/a.js']],
    ['an owner line below the head', edit('js/app/a.js', '  const el = App.el;', '  // owns: App.el\n  const el = App.el;'),
      ['unreadable '], []],
    ['an owner line of another form', edit('js/app/a.js', '// owns: App.greet', '// owns: greet'),
      ['not-owner greet', 'unreadable '], []],
    ['a member named by a value', edit('js/app/b.js', 'App.greet();', "App.greet(); App['hel' + 'lo'] = 1;"),
      ['unreadable '], []],
    ['the controller handed on as a value', edit('js/app/b.js', 'App.greet();', 'App.greet(); Object.assign(App, { x: 1 });'),
      ['unreadable '], ['load x']],
    // a form that also escapes the reading: only the load sees the name defined
    ['a name defined out of the reading’s sight', edit('js/app/b.js', 'App.greet();', "App.greet(); window['VoskReceive' + 'App'].x = 1;"),
      [], ['load x']],
  ];
  for (const [what, change, reading, load, order] of cases) {
    const scripts = small(change, order);
    assert.deepEqual(kinds(names.checkScripts(scripts).faults), reading.sort(), `${what}: reading`);
    assert.deepEqual(kinds(names.loadScripts(scripts).faults), load.sort(), `${what}: load`);
  }

  // a use by the tests keeps a name from counting as used nowhere
  const spare = small(both(edit('js/app/core.js', '// owns: App.el App.hello', '// owns: App.el App.hello App.spare'),
    edit('js/app/core.js', "App.hello = 'hi';", "App.hello = 'hi'; App.spare = 1;")));
  for (const user of ['const A = w.VoskReceiveApp;\nA.spare();', 'return { w, A: w.VoskReceiveApp };\n[...A.spare]',
    "await driver.executeScript('return window.VoskReceiveApp.spare')"]) {
    assert.deepEqual(kinds(names.checkScripts(spare, { users: [{ file: 't.js', text: user }] }).faults), [], user);
  }
  assert.deepEqual(kinds(names.checkScripts(spare, { users: [{ file: 't.js', text: 'x.A.spare; spare()' }] }).faults), ['unused spare']);
});

test('the stores reached only through the controller\'s one member for each', () => {
  const page = (a) => [
    { file: 'js/app/core.js', text: '// owns: App.api App.history\n(function () {\n  const App = window.VoskReceiveApp || {};\n' +
      '  window.VoskReceiveApp = App;\n  App.api = function api() { return window.VoskReceiveApi; };\n' +
      '  App.history = () => window.VoskReceiveHistory;\n})();' },
    { file: 'js/app/a.js', text: `(function () {\n  const App = window.VoskReceiveApp;\n${a}\n  App.api(); App.history();\n})();` },
    // a script that is none of the controller's keeps its own ways
    { file: 'js/other.js', text: 'function history() { return window.VoskReceiveHistory; }' },
  ];
  const cases = [
    // [a.js's body, the faults]
    ['  const api = App.api;\n  const history = App.history;\n  api().x(history().y);', []],
    ['  function api() {\n    return App.api();\n  }\n  api();', ['store api']],
    ['  const history = () => App.history();\n  history();', ['store history']],
    ['  function history() { return window.VoskReceiveHistory; }\n  history();', ['store history', 'store history']],
    ['  App.api().x(VoskReceiveApi.y);', ['store api']],
  ];
  for (const [body, faults] of cases) {
    assert.deepEqual(kinds(names.checkScripts(page(body)).faults), faults.sort(), body);
  }
  const r = names.checkScripts(page('  function api() {\n    return App.api();\n  }\n  api();'));
  assert.deepEqual(r.faults.map((f) => f.text), ['js/app/a.js:3: api is a copy of App.api, the one way to the store ' +
    '(owned by js/app/core.js): call App.api() or take App.api itself']);
});

test('what the reading takes for a use or a definition, and what it leaves', () => {
  const cases = [
    // [a line in a file that has the controller as App, the names it reads, the names it writes]
    ['App.a(App.b.c, App.d = 1);', ['a', 'b'], ['d']],
    ['App.a += 1; App.b++; --App.c; delete App.d; App.e == 1; App.f === 2; (x) => App.g;', ['e', 'f', 'g'], ['a', 'b', 'c', 'd']],
    ["x = 'App.s'; y = \"App.t\"; // App.u\n/* App.v */ z = 1;", [], []],
    ['x = /App.r[/]App.q/g.test(App.a) / App.b;', ['a', 'b'], []],
    ['x = `App.t ${App.a} ${`${App.b}`} {App.c}` + App?.d;', ['a', 'b', 'd'], []],
    ['function f() { return /}/.test(s) } x = a / App.b / 2;', ['b'], []],
    ['other.App.x = 1; App2.y = 2; window.VoskReceiveApp.z = 3; VoskReceiveApp.w();', ['w'], ['z']],
  ];
  for (const [line, reads, writes] of cases) {
    const scan = names.scanScript('x.js', `const App = window.VoskReceiveApp;\n${line}`);
    assert.deepEqual(scan.problems, [], line);
    assert.deepEqual(scan.refs.filter((r) => !r.write).map((r) => r.name).sort(), reads, `${line}: reads`);
    assert.deepEqual(scan.refs.filter((r) => r.write).map((r) => r.name).sort(), writes, `${line}: writes`);
  }
  // text it cannot read fails rather than being guessed at
  for (const text of ["x = 'open", 'x = `open ${a}', 'f(a {', 'x = /open', 'x = a \\ b']) {
    assert.throws(() => names.tokenize(text), names.ReadError, text);
  }
});

test('the owner lines a file gets from what it defines, in place at its head', () => {
  const text = '/*\n * a file\n */\n// owns: App.old\n(function () {\n  const App = window.VoskReceiveApp;\n' +
    `  App.first = 1;\n  App.${'b'.repeat(60)} = 2;\n  App.first = 3;\n  App.${'c'.repeat(40)} = App.first;\n})();`;
  const out = names.withOwnerLines('x.js', text);
  assert.equal(out.split('\n').slice(0, 6).join('\n'),
    `/*\n * a file\n */\n// owns: App.first App.${'b'.repeat(60)}\n// owns: App.${'c'.repeat(40)}\n(function () {`);
  assert.equal(names.withOwnerLines('x.js', out), out, 'made again, the same');
  assert.deepEqual(names.scanScript('x.js', out).owns.map((o) => o.name), names.definedNames('x.js', text));
  for (const l of out.split('\n')) assert.ok(l.length <= 110, l);
});

test('the page: each shared name defined by the one file that lists it, and used', () => {
  const index = fs.readFileSync(path.join(WWW, 'index.html'), 'utf8');
  const order = names.pageScriptPaths(index);
  // the kept catalog's scripts load in the head, before the format helpers and the rest
  assert.deepEqual(order.slice(0, 3), ['js/api-store.js', 'js/api-catalog.js', 'js/format.js']);
  assert.equal(order[order.length - 1], 'js/app/main.js');
  const scripts = names.readPage(WWW);
  assert.deepEqual(scripts.map((s) => s.file), order);

  const r = names.checkScripts(scripts, { users: names.readUsers(ROOT) });
  assert.deepEqual(r.faults.map((f) => f.text), []);
  assert.ok(r.names > 200, `${r.names} names`);
  assert.equal(r.unowned, 0);

  // main.js starts the page as it loads; the load checks every script before it
  const loaded = names.loadScripts(scripts.filter((s) => s.file !== 'js/app/main.js'));
  assert.deepEqual(loaded.faults.map((f) => f.text), []);
  assert.equal(loaded.definedAtLoad.size, r.names);
});
