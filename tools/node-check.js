'use strict';
// Whether the Node.js that runs this file satisfies every "engines.node" range in package-lock.json,
// the ranges of the exact tools `npm ci` installs. Exit 0 when it does; 1 naming the first package
// it does not satisfy; 2 when a range is written in a form read here nowhere (never guessed as met).
//   node tools/node-check.js [path/to/package-lock.json]
// Kept to the language of old Node.js releases: it has to run on the very Node.js it judges.

const fs = require('fs');
const path = require('path');

// "18", "v20.19", "22.12.0", "20.x" → [major, minor, patch] with null for what is left out.
function parsePartial(text) {
  const m = /^v?(\d+|[xX*])(?:\.(\d+|[xX*]))?(?:\.(\d+|[xX*]))?$/.exec(text);
  if (!m) return undefined;
  const parts = [m[1], m[2], m[3]].map((p) => (p === undefined || /^[xX*]$/.test(p) ? null : Number(p)));
  // A wildcard ends what is known: "20.x.5" means "20".
  const known = parts.indexOf(null);
  return known < 0 ? parts : parts.slice(0, known).concat([null, null, null].slice(known));
}

function compare(a, b) {
  for (let i = 0; i < 3; i += 1) if (a[i] !== b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

const zero = (v) => v.map((x) => (x === null ? 0 : x));
// The first version past a partial one: "20" → 21.0.0, "20.19" → 20.20.0.
function next(v) {
  const n = v.indexOf(null) < 0 ? 3 : v.indexOf(null);
  if (n === 0) return null; // "*": no end
  const out = zero(v);
  if (n === 3) return [out[0], out[1], out[2] + 1];
  out[n - 1] += 1;
  for (let i = n; i < 3; i += 1) out[i] = 0;
  return out;
}

// One comparator → [lower (inclusive) or null, upper (exclusive) or null].
function bounds(token) {
  const m = /^(\^|~|>=|<=|>|<|=)?(.*)$/.exec(token);
  const op = m[1] || '=';
  const v = parsePartial(m[2]);
  if (!v) return undefined;
  const known = v.indexOf(null) < 0 ? 3 : v.indexOf(null);
  const low = zero(v);
  switch (op) {
    case '=':
      return [low, next(v)];
    case '>=':
      return [low, null];
    case '>':
      return [next(v), null];
    case '<':
      return [null, low];
    case '<=':
      return [null, next(v)];
    case '~':
      return [low, next(known >= 2 ? [v[0], v[1], null] : v)];
    default: {
      // ^: up to the next change of the first part that is not zero (or the last part given).
      let keep = low.findIndex((x) => x !== 0);
      if (keep < 0 || keep >= known) keep = Math.max(known - 1, 0);
      const upper = [null, null, null];
      for (let i = 0; i <= keep; i += 1) upper[i] = low[i];
      return [low, known === 0 ? null : next(upper)];
    }
  }
}

// true / false, or undefined when the range is not read here.
function satisfies(version, range) {
  const v = parsePartial(String(version).trim());
  if (!v || v.indexOf(null) >= 0) return undefined;
  let result = false;
  for (const alternative of String(range).split('||')) {
    const text = alternative.trim().replace(/(\^|~|>=|<=|>|<|=)\s+/g, '$1');
    const hyphen = /^(\S+)\s+-\s+(\S+)$/.exec(text);
    const tokens = hyphen ? ['>=' + hyphen[1], '<=' + hyphen[2]] : text === '' ? ['*'] : text.split(/\s+/);
    let all = true;
    for (const token of tokens) {
      const b = bounds(token);
      if (!b) return undefined;
      if ((b[0] && compare(v, b[0]) < 0) || (b[1] && compare(v, b[1]) >= 0)) all = false;
    }
    if (all) result = true;
  }
  return result;
}

// The lock's packages whose engines.node this version does not meet: [{name, version, range, unread}].
function unmet(lock, version) {
  const out = [];
  const packages = lock.packages || {};
  for (const key of Object.keys(packages)) {
    const entry = packages[key];
    const range = entry && entry.engines && entry.engines.node;
    if (range === undefined) continue;
    const ok = satisfies(version, range);
    if (ok === true) continue;
    const name = key === '' ? lock.name : key.slice(key.lastIndexOf('node_modules/') + 'node_modules/'.length);
    out.push({ name, version: entry.version, range, unread: ok === undefined });
  }
  // The project's own dependencies first: they are the names a reader knows.
  const root = packages[''] || {};
  const direct = Object.assign({}, root.dependencies, root.devDependencies);
  const rank = (f) => (Object.prototype.hasOwnProperty.call(direct, f.name) ? 0 : 1);
  return out.sort((a, b) => rank(a) - rank(b));
}

if (require.main === module) {
  const lockPath = process.argv[2] || path.join(__dirname, '..', 'package-lock.json');
  const found = unmet(JSON.parse(fs.readFileSync(lockPath, 'utf8')), process.version);
  const unread = found.filter((f) => f.unread);
  if (unread.length) {
    process.stderr.write(`cannot read the Node.js range "${unread[0].range}" of ${unread[0].name} in ${lockPath}\n`);
    process.exit(2);
  }
  if (found.length) {
    const f = found[0];
    const more = found.length > 1 ? ` (and ${found.length - 1} more of the locked packages)` : '';
    process.stderr.write(`node ${process.version} is too old for the locked tools: ${f.name} ${f.version} needs node ${f.range}${more}\n`);
    process.exit(1);
  }
}

module.exports = { satisfies, unmet };
