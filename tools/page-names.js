'use strict';
// The page controller's shared names (the members of window.VoskReceiveApp, which the page's
// scripts call `App`): which file owns each, and whether the page keeps to it.
//
// Each script that defines members lists them at its head, before its first line of code, in
// lines of one form:
//   // owns: App.SUGGEST_LIMIT App.findSuppliers App.initPicker
// The check reads the page's scripts in the order index.html loads them and fails on a name
// used but defined nowhere, defined in two files, defined but used nowhere, or defined from a
// file whose head does not list it (and on a head list that names what its file does not define).
//
// Reading is static, over every line whether it runs or not, from the script's syntax tree as
// acorn parses it: a name's use is found before the line that uses it runs. Every mention of the controller in a script is either `App.name` or
// a fault of its own (App[...] or the controller handed on as a value cannot be followed), so
// nothing slips past the reading. `loadScripts` then loads the scripts in a jsdom window, in
// order, with the controller behind a Proxy: a name read while a script loads must already be
// defined by that script or an earlier one, and each name a script defines at load must be one
// the reading saw it define.
//
//   node tools/page-names.js [--write] FILE...   the owner lines each FILE's definitions give
//                                                (--write: put them at its head in place)
//   node tools/page-names.js --check [WWW]       the faults of the page in WWW (default www/), as the
//                                                page test finds them

const fs = require('node:fs');
const path = require('node:path');
const acorn = require('acorn');

const GLOBAL = 'VoskReceiveApp';
const OWNS = /^\/\/ owns:((?: App\.[A-Za-z_$][\w$]*)+)\s*$/;
const OWNS_LOOSE = /^\/\/\s*owns\b/i;
const WIDTH = 110;
// The page's stores (window globals) and the one member of the controller that reaches each.
const STORES = { VoskReceiveApi: 'api', VoskReceiveHistory: 'history' };

// ---- reading a script -------------------------------------------------------------------------

const ASSIGNING = new Set(['=', '+=', '-=', '*=', '/=', '%=', '**=', '<<=', '>>=', '>>>=', '&=', '|=', '^=',
  '&&=', '||=', '??=']);

class ReadError extends Error {}

/**
 * A classic script's syntax tree, its tokens and its comments, as acorn reads it.
 * Throws ReadError on text that is not a script, rather than guess.
 */
function parse(text, file = 'script') {
  const tokens = [];
  const comments = [];
  let ast;
  try {
    ast = acorn.parse(text, {
      ecmaVersion: 'latest', sourceType: 'script', locations: true, onToken: tokens, onComment: comments,
    });
  } catch (e) {
    if (!(e instanceof SyntaxError)) throw e;
    const line = e.loc ? e.loc.line : 1;
    throw new ReadError(`${file}:${line}: ${String(e.message).replace(/ \(\d+:\d+\)$/, '')}`);
  }
  return { ast, tokens, comments };
}

/**
 * The tokens of a classic script: {t: 'name'|'punct'|'num'|'str'|'template'|'regex'|'comment', v, line},
 * in the order of the text. Throws ReadError on text that is not a script.
 */
function tokenize(text, file = 'script') {
  const { tokens, comments } = parse(text, file);
  const kind = (tok) => {
    const l = tok.type.label;
    if (tok.type.keyword || l === 'name' || l === 'privateId') return 'name';
    if (l === 'num' || l === 'bigint') return 'num';
    if (l === 'string') return 'str';
    if (l === 'template' || l === 'invalidTemplate') return 'template';
    if (l === 'regexp') return 'regex';
    return 'punct';
  };
  const out = tokens.filter((t) => t.type.label !== 'eof').map((t) => ({
    t: kind(t), v: text.slice(t.start, t.end), line: t.loc.start.line, start: t.start,
  }));
  for (const c of comments) out.push({ t: 'comment', v: text.slice(c.start, c.end), line: c.loc.start.line, start: c.start });
  return out.sort((x, y) => x.start - y.start).map(({ t, v, line }) => ({ t, v, line }));
}

// the nodes below a node, with the key that holds each (a name in a non-computed place is no
// expression, and is left out: `x.App`, `{ App: 1 }`, a label)
function* children(node) {
  for (const key of Object.keys(node)) {
    if (key === 'loc' || key === 'type' || key === 'start' || key === 'end') continue;
    if (key === 'property' && node.type === 'MemberExpression' && !node.computed) continue;
    if (key === 'key' && (node.type === 'Property' || node.type === 'MethodDefinition' ||
      node.type === 'PropertyDefinition') && !node.computed) continue;
    if (key === 'label') continue;
    const v = node[key];
    if (Array.isArray(v)) {
      for (const c of v) if (c && typeof c.type === 'string') yield c;
    } else if (v && typeof v.type === 'string') {
      yield v;
    }
  }
}

// ---- what one script does with the controller -------------------------------------------------

/**
 * What a script declares, defines and uses of the controller's members.
 * @returns {{ file, owns: {name, line}[], refs: {name, line, write}[], problems: string[] }}
 */
function scanScript(file, text) {
  const { ast, tokens, comments } = parse(text, file);
  const owns = [];
  const problems = [];
  const firstCode = tokens.length && tokens[0].type.label !== 'eof' ? tokens[0].start : text.length;
  for (const c of comments) {
    const v = text.slice(c.start, c.end);
    const head = c.start < firstCode;
    for (const [k, l] of v.split('\n').entries()) {
      const lineText = l.trim();
      if (!OWNS_LOOSE.test(lineText)) continue;
      const m = OWNS.exec(lineText);
      const line = c.loc.start.line + k;
      if (!head) problems.push(`${file}:${line}: an owner list below the file's head`);
      else if (!m) problems.push(`${file}:${line}: an owner line not of the form "// owns: App.a App.b"`);
      else for (const n of m[1].trim().split(' ')) owns.push({ name: n.slice(4), line });
    }
  }

  const isName = (n, v) => !!n && n.type === 'Identifier' && n.name === v;
  // `window.VoskReceiveApp` or `VoskReceiveApp`
  const isGlobal = (n) => !!n && (isName(n, GLOBAL) ||
    (n.type === 'MemberExpression' && !n.computed && isName(n.object, 'window') && isName(n.property, GLOBAL)));
  const isEmptyObject = (n) => !!n && n.type === 'ObjectExpression' && n.properties.length === 0;
  // the forms that give a name the controller: `window.VoskReceiveApp` and `window.VoskReceiveApp || {}`
  const takesController = (init) => isGlobal(init) ||
    (!!init && init.type === 'LogicalExpression' && init.operator === '||' && isGlobal(init.left) && isEmptyObject(init.right));

  // the names this script gives the controller: `const App = window.VoskReceiveApp [|| {}];`
  const aliases = new Set();
  const walk = (node, parents, visit) => {
    if (visit(node, parents) === false) return;
    parents.push(node);
    for (const c of children(node)) walk(c, parents, visit);
    parents.pop();
  };
  // the expression a declaration's value starts with
  const leftmost = (n) => {
    for (;;) {
      if (!n) return n;
      if (n.type === 'MemberExpression' && !isGlobal(n)) n = n.object;
      else if (n.type === 'CallExpression') n = n.callee;
      else if (n.type === 'LogicalExpression' || n.type === 'BinaryExpression' || n.type === 'AssignmentExpression') n = n.left;
      else if (n.type === 'ConditionalExpression') n = n.test;
      else if (n.type === 'SequenceExpression') n = n.expressions[0];
      else if (n.type === 'ChainExpression') n = n.expression;
      else if (n.type === 'TaggedTemplateExpression') n = n.tag;
      else return n;
    }
  };
  walk(ast, [], (n) => {
    if (n.type !== 'VariableDeclarator' || n.id.type !== 'Identifier') return;
    if (takesController(n.init)) aliases.add(n.id.name);
    else if (isGlobal(leftmost(n.init))) problems.push(`${file}:${n.loc.start.line}: ${n.id.name} takes the controller in a form read nowhere here`);
  });
  const isController = (n) => isGlobal(n) || (!!n && n.type === 'Identifier' && aliases.has(n.name));

  const refs = [];
  walk(ast, [], (n, parents) => {
    if (!isController(n)) return true;
    const line = n.loc.start.line;
    const who = `${file}:${line}`;
    const up = (k) => parents[parents.length - k];
    const p = up(1);
    if (p.type === 'MemberExpression' && p.object === n) {
      if (p.computed) {
        problems.push(`${who}: App[...]: a member named by a value cannot be followed`);
        return false;
      }
      const g = up(2);
      const write = (g.type === 'AssignmentExpression' && g.left === p && ASSIGNING.has(g.operator)) ||
        (g.type === 'UpdateExpression' && g.argument === p) ||
        (g.type === 'UnaryExpression' && g.operator === 'delete' && g.argument === p);
      refs.push({ name: p.property.name, line, write, at: n.start });
      return false;
    }
    // the controller itself: an alias being made (its own name, then the global it takes), or
    // the global made from it in the first file
    if (p.type === 'VariableDeclarator' && p.id === n) return false;
    if (p.type === 'VariableDeclarator' && p.init === n && p.id.type === 'Identifier' && isGlobal(n)) return false;
    if (p.type === 'LogicalExpression' && p.left === n && up(2).type === 'VariableDeclarator' &&
      up(2).init === p && takesController(p)) return false;
    if (p.type === 'AssignmentExpression' && p.operator === '=' && up(2).type === 'ExpressionStatement' &&
      isGlobal(p.left) && p.right.type === 'Identifier' && aliases.has(p.right.name)) return false;
    problems.push(`${who}: the controller handed on as a value: what is done with it cannot be followed`);
    return false;
  });
  refs.sort((x, y) => x.at - y.at);

  // the stores reached without the controller: a store's global read, and a function of the
  // script's own that gives a store (`function api() { return App.api(); }`) beside the member
  // that is the one way to it
  const stores = [];
  const copies = [];
  const storeOf = (n) => {
    if (!n) return null;
    if (n.type === 'Identifier' && Object.hasOwn(STORES, n.name)) return n.name;
    if (n.type === 'MemberExpression' && !n.computed && isName(n.object, 'window') && n.property.type === 'Identifier' &&
      Object.hasOwn(STORES, n.property.name)) return n.property.name;
    return null;
  };
  // the store a function gives: its one statement returns a store or the controller's call of one
  const givenStore = (fn) => {
    let r = fn.body;
    if (r.type === 'BlockStatement') {
      if (r.body.length !== 1 || r.body[0].type !== 'ReturnStatement') return null;
      r = r.body[0].argument;
    }
    if (!r) return null;
    const g = storeOf(r);
    if (g) return STORES[g];
    if (r.type === 'CallExpression' && r.arguments.length === 0 && r.callee.type === 'MemberExpression' && !r.callee.computed &&
      isController(r.callee.object) && Object.values(STORES).includes(r.callee.property.name)) return r.callee.property.name;
    return null;
  };
  walk(ast, [], (n, parents) => {
    const g = storeOf(n);
    if (g) {
      stores.push({ name: STORES[g], global: g, line: n.loc.start.line });
      return false;
    }
    if (n.type === 'FunctionDeclaration' || n.type === 'FunctionExpression' || n.type === 'ArrowFunctionExpression') {
      const p = parents[parents.length - 1];
      const defines = p && p.type === 'AssignmentExpression' && p.right === n && p.left.type === 'MemberExpression' &&
        isController(p.left.object);
      const given = givenStore(n);
      if (given && !defines) {
        const name = n.id ? n.id.name : (p && p.type === 'VariableDeclarator' && p.id.type === 'Identifier' ? p.id.name : 'a function');
        copies.push({ name, store: given, line: n.loc.start.line });
      }
    }
    return true;
  });
  return {
    file, owns, refs: refs.map(({ name, line, write }) => ({ name, line, write })), problems, stores, copies,
    controller: aliases.size > 0 || refs.length > 0,
  };
}

// ---- the page as a whole ------------------------------------------------------------------------

/** The page's own scripts (js/...) in the order index.html loads them, head and body alike. */
function pageScriptPaths(indexHtml) {
  const noComments = indexHtml.replace(/<!--[\s\S]*?-->/g, '');
  return [...noComments.matchAll(/<script\b[^>]*\bsrc="([^"]+)"/g)].map((m) => m[1]).filter((s) => s.startsWith('js/'));
}

/** The page's scripts from a www folder: [{file, text}] in index.html's order. */
function readPage(www) {
  const order = pageScriptPaths(fs.readFileSync(path.join(www, 'index.html'), 'utf8'));
  return order.map((file) => ({ file, text: fs.readFileSync(path.join(www, file), 'utf8') }));
}

/** The code outside the page that reaches its controller: the page and end-to-end tests, the benchmarks. */
function readUsers(root) {
  const out = [];
  for (const dir of ['tests/js', 'tests/e2e', 'tools/bench']) {
    for (const f of fs.readdirSync(path.join(root, dir), { recursive: true }).sort()) {
      if (f.endsWith('.js')) out.push({ file: `${dir}/${f}`, text: fs.readFileSync(path.join(root, dir, f), 'utf8') });
    }
  }
  return out;
}

const where = (list) => [...new Set(list)].join(', ');

/**
 * The members that code outside the page (its tests, the benchmarks) reaches: `….VoskReceiveApp.x`
 * and `A.x` where A was given the controller (`const A = w.VoskReceiveApp`, `{ A: w.VoskReceiveApp }`),
 * in its code and in the scripts it hands the page as text. Read loosely: it only keeps a name
 * from counting as used nowhere.
 */
function usesIn(text) {
  const names = new Set();
  for (const m of text.matchAll(/\bVoskReceiveApp\s*\.\s*([A-Za-z_$][\w$]*)/g)) names.add(m[1]);
  const aliases = new Set();
  for (const m of text.matchAll(/([A-Za-z_$][\w$]*)\s*[:=]\s*(?:[\w$.()]*\.)?VoskReceiveApp\b(?!\s*\.)/g)) aliases.add(m[1]);
  for (const a of aliases) {
    const re = new RegExp(`(?<![\\w$])(?<![^.]\\.)${a.replace(/\$/g, '\\$')}\\s*\\.\\s*([A-Za-z_$][\\w$]*)`, 'g');
    for (const m of text.matchAll(re)) names.add(m[1]);
  }
  return names;
}

/**
 * Every fault of the scripts [{file, text}] with their shared names, each {kind, name, text};
 * kinds: 'unreadable', 'undefined', 'twice', 'unused', 'not-owner', 'stale-list', and 'store': a
 * controller's script that reaches a store (STORES) but through the controller's one member for
 * it (App.api, App.history), from any file but that member's owner. Also the
 * figures: the names in the scripts, and how many of them no file lists at its head.
 * @param {object} [o]
 * @param {{file, text}[]} [o.users] code outside the page whose uses count (tests, benchmarks)
 */
function checkScripts(scripts, o = {}) {
  const usedOutside = new Set();
  for (const u of o.users || []) for (const n of usesIn(u.text)) usedOutside.add(n);
  const faults = [];
  const scans = [];
  for (const s of scripts) {
    try {
      scans.push(scanScript(s.file, s.text));
    } catch (e) {
      if (!(e instanceof ReadError)) throw e;
      faults.push({ kind: 'unreadable', name: '', text: e.message });
    }
  }
  const listed = new Map(); // name -> files listing it
  const defined = new Map(); // name -> [{file, line}] writing it
  const used = new Map(); // name -> [{file, line}] reading it
  const add = (map, name, v) => { if (!map.has(name)) map.set(name, []); map.get(name).push(v); };
  for (const s of scans) {
    for (const p of s.problems) faults.push({ kind: 'unreadable', name: '', text: p });
    const seen = new Set();
    for (const own of s.owns) {
      if (seen.has(own.name)) faults.push({ kind: 'twice', name: own.name, text: `${s.file}:${own.line}: App.${own.name} is listed twice at its head` });
      else add(listed, own.name, s.file);
      seen.add(own.name);
    }
    for (const r of s.refs) add(r.write ? defined : used, r.name, { file: s.file, line: r.line });
  }
  const names = new Set([...listed.keys(), ...defined.keys(), ...used.keys()]);
  for (const name of [...names].sort()) {
    const owners = listed.get(name) || [];
    const defs = defined.get(name) || [];
    const uses = used.get(name) || [];
    const defFiles = [...new Set(defs.map((d) => d.file))];
    const at = (list) => `${list[0].file}:${list[0].line}`;
    if (!defs.length && uses.length) faults.push({ kind: 'undefined', name, text: `App.${name} is used (${at(uses)}) but defined nowhere` });
    if (defFiles.length > 1) faults.push({ kind: 'twice', name, text: `App.${name} is defined in ${defFiles.length} files: ${where(defs.map((d) => `${d.file}:${d.line}`))}` });
    if (owners.length > 1) faults.push({ kind: 'twice', name, text: `App.${name} is listed as owned by ${where(owners)}` });
    if (defs.length && !uses.length && !usedOutside.has(name)) faults.push({ kind: 'unused', name, text: `App.${name} is defined (${at(defs)}) but used nowhere` });
    for (const d of defFiles.filter((f) => !owners.includes(f))) {
      const l = defs.find((x) => x.file === d).line;
      const owner = owners.length ? `its owner is ${where(owners)}` : 'no file lists it at its head';
      faults.push({ kind: 'not-owner', name, text: `${d}:${l}: App.${name} is written here, but ${owner}` });
    }
    for (const f of owners.filter((x) => !defFiles.includes(x))) {
      faults.push({ kind: 'stale-list', name, text: `${f} lists App.${name} at its head but does not define it` });
    }
  }
  for (const s of scans) {
    if (!s.controller) continue;
    for (const c of s.copies) {
      const owner = where(listed.get(c.store) || []) || 'no file';
      faults.push({ kind: 'store', name: c.store, text: `${s.file}:${c.line}: ${c.name} is a copy of App.${c.store}, ` +
        `the one way to the store (owned by ${owner}): call App.${c.store}() or take App.${c.store} itself` });
    }
    for (const r of s.stores) {
      const owners = listed.get(r.name) || [];
      if (owners.includes(s.file)) continue;
      faults.push({ kind: 'store', name: r.name, text: `${s.file}:${r.line}: reads ${r.global} itself: ` +
        `the page's files reach it through App.${r.name}() (owned by ${where(owners) || 'no file'})` });
    }
  }
  return { faults, names: names.size, unowned: [...names].filter((n) => !listed.has(n)).length, scans };
}

/**
 * Loads the scripts [{file, text}] in that order in a jsdom window with the controller behind a
 * Proxy, and gives the faults of the load (kind 'load'): a script that throws as it loads, a name
 * read while a script loads that no script before it (or the script itself, earlier) defined,
 * and a name a script defines at load that the static reading does not see it define. Nothing
 * is started: a script that starts the page (main.js) is left to the reading.
 */
function loadScripts(scripts) {
  const { JSDOM } = require('jsdom');
  const dom = new JSDOM(`<!doctype html><html dir="rtl" lang="ar"><head><meta charset="utf-8"></head><body></body></html>`, {
    url: 'http://localhost/index.html',
    runScripts: 'outside-only',
    pretendToBeVisual: true,
  });
  const w = dom.window;
  const faults = [];
  const definedBy = new Map();
  const early = new Set();
  let current = null;
  const record = (name) => {
    if (current && typeof name === 'string' && !definedBy.has(name)) definedBy.set(name, current);
  };
  w.VoskReceiveApp = new Proxy({}, {
    get(target, name, receiver) {
      if (current && typeof name === 'string' && !(name in target) && !early.has(`${current} ${name}`)) {
        early.add(`${current} ${name}`);
        faults.push({ kind: 'load', name, text: `${current}: App.${name} is read as the script loads, before any script defines it` });
      }
      return Reflect.get(target, name, receiver);
    },
    set(target, name, value, receiver) {
      record(name);
      return Reflect.set(target, name, value, receiver);
    },
    defineProperty(target, name, desc) {
      record(name);
      return Reflect.defineProperty(target, name, desc);
    },
  });
  try {
    for (const s of scripts) {
      current = s.file;
      try {
        w.eval(`${s.text}\n//# sourceURL=${s.file}`);
      } catch (e) {
        faults.push({ kind: 'load', name: '', text: `${s.file} throws as it loads: ${e && e.message}` });
      }
      current = null;
    }
  } finally {
    w.close();
  }
  for (const s of scripts) {
    let seen;
    try {
      seen = new Set(definedNames(s.file, s.text));
    } catch (e) {
      if (e instanceof ReadError) continue; // checkScripts says so
      throw e;
    }
    for (const [name, file] of definedBy) {
      if (file === s.file && !seen.has(name)) {
        faults.push({ kind: 'load', name, text: `${file} defines App.${name} as it loads in a way the reading does not see` });
      }
    }
  }
  return { faults, definedAtLoad: definedBy };
}

// ---- the owner lines of a file -----------------------------------------------------------------

/** The names a script defines, in the order it first defines them. */
function definedNames(file, text) {
  const out = [];
  for (const r of scanScript(file, text).refs) if (r.write && !out.includes(r.name)) out.push(r.name);
  return out;
}

/** Owner lines for these names, each within the page's width. */
function ownerLines(names) {
  const lines = [];
  let cur = '';
  for (const n of names) {
    const word = ` App.${n}`;
    if (cur && cur.length + word.length > WIDTH) {
      lines.push(cur);
      cur = '';
    }
    cur = (cur || '// owns:') + word;
  }
  if (cur) lines.push(cur);
  return lines;
}

/** The script's text with the owner lines at its head made from what it defines now. */
function withOwnerLines(file, text) {
  const lines = ownerLines(definedNames(file, text));
  const kept = [];
  let inHead = true;
  let inBlock = false;
  let insertAt = -1;
  for (const l of text.split('\n')) {
    if (inHead) {
      const t = l.trim();
      if (inBlock) {
        if (t.includes('*/')) inBlock = false;
      } else if (OWNS_LOOSE.test(t)) {
        continue; // the list it had
      } else if (t.startsWith('/*')) {
        inBlock = !t.includes('*/', 2);
      } else if (t !== '' && !t.startsWith('//')) {
        inHead = false;
        insertAt = kept.length;
      }
    }
    kept.push(l);
  }
  kept.splice(insertAt < 0 ? kept.length : insertAt, 0, ...lines);
  return kept.join('\n');
}

module.exports = {
  parse, tokenize, scanScript, usesIn, checkScripts, loadScripts, pageScriptPaths, readPage, readUsers, definedNames, ownerLines,
  withOwnerLines, ReadError,
};

if (require.main === module) {
  const args = process.argv.slice(2);
  if (args[0] === '--check') {
    const root = path.join(__dirname, '..');
    const r = checkScripts(readPage(path.resolve(args[1] || path.join(root, 'www'))), { users: readUsers(root) });
    for (const f of r.faults) console.log(`${f.kind}: ${f.text}`);
    console.log(`${r.names} shared names, ${r.unowned} listed by no file, ${r.faults.length} faults`);
    process.exit(r.faults.length ? 1 : 0);
  }
  const write = args[0] === '--write';
  const files = write ? args.slice(1) : args;
  if (!files.length) {
    console.error('usage: node tools/page-names.js [--write] FILE... | --check [WWW]');
    process.exit(2);
  }
  for (const f of files) {
    const text = fs.readFileSync(f, 'utf8');
    if (write) fs.writeFileSync(f, withOwnerLines(f, text));
    else console.log((files.length > 1 ? `${f}:\n` : '') + ownerLines(definedNames(f, text)).join('\n'));
  }
}
