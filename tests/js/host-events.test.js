'use strict';
// The host's events, on both sides: each name the host sends (a `k…Event` constant in src/) is
// one the page listens to through the host bridge, and each name the page listens to is one the
// host sends. A name spelt differently on one side would leave the page deaf to it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const names = require('../../tools/page-names.js');
const { WWW } = require('./helpers/page');

const ROOT = path.resolve(__dirname, '../..');
const EVENT_CONSTANT = /\bconstexpr\s+const\s+char\s*\*\s*(k\w*Event)\s*=\s*"([^"]*)"/g;
const LITERAL_EMIT = /\bemit_to_page\w*\s*\(\s*"/;

/** The host's sources under src/: [{file, text}]. */
function hostSources(root = ROOT) {
  const out = [];
  for (const f of fs.readdirSync(path.join(root, 'src'), { recursive: true }).sort()) {
    if (/\.(cpp|hpp)$/.test(f)) out.push({ file: `src/${f}`, text: fs.readFileSync(path.join(root, 'src', f), 'utf8') });
  }
  return out;
}

/** The event names the host sends: name → where its constant is. */
function hostEvents(sources) {
  const out = new Map();
  for (const s of sources) for (const m of s.text.matchAll(EVENT_CONSTANT)) out.set(m[2], `${s.file} (${m[1]})`);
  return out;
}

/**
 * The event names the page's scripts listen to through the host bridge: the first argument of
 * `b.listen('name', fn)` or `listenNative('name', fn)` (the controller's own `App.listen` wires
 * elements, not host events). Name → where.
 */
function pageEvents(scripts) {
  const out = new Map();
  const visit = (node, file) => {
    if (!node || typeof node.type !== 'string') return;
    if (node.type === 'CallExpression' && node.arguments.length === 2 && node.arguments[0].type === 'Literal' &&
      typeof node.arguments[0].value === 'string') {
      const c = node.callee;
      const bridged = (c.type === 'MemberExpression' && !c.computed && c.property.name === 'listen' &&
        !(c.object.type === 'Identifier' && c.object.name === 'App')) || (c.type === 'Identifier' && c.name === 'listenNative');
      if (bridged) out.set(node.arguments[0].value, `${file}:${node.loc.start.line}`);
    }
    for (const [k, v] of Object.entries(node)) {
      if (k === 'loc') continue;
      if (Array.isArray(v)) v.forEach((x) => visit(x, file));
      else if (v && typeof v === 'object') visit(v, file);
    }
  };
  for (const s of scripts) visit(names.parse(s.text, s.file).ast, s.file);
  return out;
}

/** Where the two sides differ, in words; empty when they agree. */
function differences(host, page) {
  const out = [];
  for (const [n, at] of host) if (!page.has(n)) out.push(`the host sends "${n}" (${at}), which no page script listens to`);
  for (const [n, at] of page) if (!host.has(n)) out.push(`the page listens to "${n}" (${at}), which the host never sends`);
  return out;
}

test('the host sends the events the page listens to, by the same names', () => {
  const sources = hostSources();
  const host = hostEvents(sources);
  assert.ok(host.size >= 2, `${host.size} host events`);
  const page = pageEvents(names.readPage(WWW));
  assert.deepEqual(differences(host, page), []);
  // every event leaves the host through one of those constants
  for (const s of sources) assert.ok(!LITERAL_EMIT.test(s.text), `${s.file} sends an event named by a literal`);

  // a name renamed on either side is found, and said where
  const renamedHost = new Map([...host].map(([n, at]) => [n === 'scale-status' ? 'scale-state' : n, at]));
  assert.deepEqual(differences(renamedHost, page).map((d) => d.replace(/ \(.*\),/, ',')), [
    'the host sends "scale-state", which no page script listens to',
    'the page listens to "scale-status", which the host never sends',
  ]);
});
