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
// Reading is static, over every line whether it runs or not: a name's use is found before the
// line that uses it runs. Every mention of the controller in a script is either `App.name` or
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

const GLOBAL = 'VoskReceiveApp';
const OWNS = /^\/\/ owns:((?: App\.[A-Za-z_$][\w$]*)+)\s*$/;
const OWNS_LOOSE = /^\/\/\s*owns\b/i;
const WIDTH = 110;

// ---- reading a script into tokens -------------------------------------------------------------

const PUNCTUATORS = [
  '>>>=', '...', '===', '!==', '**=', '<<=', '>>=', '>>>', '&&=', '||=', '??=',
  '=>', '==', '!=', '<=', '>=', '&&', '||', '??', '?.', '++', '--', '+=', '-=', '*=', '/=', '%=',
  '&=', '|=', '^=', '**', '<<', '>>',
  '{', '}', '(', ')', '[', ']', ';', ',', '<', '>', '+', '-', '*', '/', '%', '&', '|', '^', '!',
  '~', '?', ':', '=', '.', '@', '#',
];
const ASSIGNING = new Set(['=', '+=', '-=', '*=', '/=', '%=', '**=', '<<=', '>>=', '>>>=', '&=', '|=', '^=',
  '&&=', '||=', '??=', '++', '--']);
// after these words an expression starts, so a slash opens a regular expression
const BEFORE_EXPRESSION = new Set(['return', 'typeof', 'instanceof', 'in', 'of', 'new', 'delete', 'void',
  'throw', 'case', 'do', 'else', 'yield', 'await']);
const IDENT = /[A-Za-z_$][\w$]*/y;
const NUMBER = /(?:0[xX][\da-fA-F_]+|0[bB][01_]+|0[oO][0-7_]+|(?:\d[\d_]*(?:\.[\d_]*)?|\.\d[\d_]*)(?:[eE][+-]?\d+)?)n?/y;

class ReadError extends Error {}

/**
 * The tokens of a classic script: {t: 'name'|'punct'|'num'|'str'|'template'|'regex'|'comment', v, line}.
 * Template literals give their text as 'template' tokens and their ${…} parts as tokens of their own.
 * Throws ReadError on text it cannot read, rather than guess.
 */
function tokenize(text, file = 'script') {
  const out = [];
  let i = 0;
  let line = 1;
  const holes = []; // brace depth at each open ${ of a template
  let depth = 0;
  const fail = (why) => { throw new ReadError(`${file}:${line}: ${why}`); };
  const count = (s) => { for (const c of s) if (c === '\n') line++; };
  const lastCode = () => {
    for (let k = out.length - 1; k >= 0; k--) if (out[k].t !== 'comment') return out[k];
    return null;
  };
  const slashStartsRegex = () => {
    const p = lastCode();
    if (!p) return true;
    if (p.t === 'name') return BEFORE_EXPRESSION.has(p.v);
    if (p.t === 'punct') return p.v !== ')' && p.v !== ']';
    return false;
  };
  // the text of a template from i (after ` or }) to its end or its next ${
  const templatePart = () => {
    const start = line;
    let s = '';
    for (;;) {
      if (i >= text.length) fail('a template literal does not end');
      const c = text[i];
      if (c === '\\') { s += text.slice(i, i + 2); i += 2; continue; }
      if (c === '`') { i++; out.push({ t: 'template', v: s, line: start }); count(s); return; }
      if (c === '$' && text[i + 1] === '{') {
        i += 2;
        out.push({ t: 'template', v: s, line: start });
        count(s);
        holes.push(depth);
        out.push({ t: 'punct', v: '${', line });
        depth++;
        return;
      }
      s += c;
      i++;
    }
  };

  while (i < text.length) {
    const c = text[i];
    if (c === '\n') { line++; i++; continue; }
    if (c === ' ' || c === '\t' || c === '\r' || c === '\f' || c === '\v' || c === '\uFEFF' || c === '\u00A0') { i++; continue; }
    if (c === '/' && text[i + 1] === '/') {
      const end = text.indexOf('\n', i);
      const v = text.slice(i, end < 0 ? text.length : end);
      out.push({ t: 'comment', v, line });
      i += v.length;
      continue;
    }
    if (c === '/' && text[i + 1] === '*') {
      const end = text.indexOf('*/', i + 2);
      if (end < 0) fail('a comment does not end');
      const v = text.slice(i, end + 2);
      out.push({ t: 'comment', v, line });
      count(v);
      i = end + 2;
      continue;
    }
    if (c === '\'' || c === '"') {
      let k = i + 1;
      while (k < text.length && text[k] !== c) {
        if (text[k] === '\n') fail('a string runs to the end of its line');
        k += text[k] === '\\' ? 2 : 1;
      }
      if (k >= text.length) fail('a string does not end');
      const v = text.slice(i, k + 1);
      out.push({ t: 'str', v, line });
      count(v);
      i = k + 1;
      continue;
    }
    if (c === '`') { i++; templatePart(); continue; }
    if (c === '}' && holes.length && holes[holes.length - 1] === depth - 1) {
      holes.pop();
      depth--;
      out.push({ t: 'punct', v: '}', line });
      i++;
      templatePart();
      continue;
    }
    if (c === '/' && slashStartsRegex()) {
      let k = i + 1;
      let inClass = false;
      for (;;) {
        const d = text[k];
        if (d === undefined || d === '\n') fail('a regular expression does not end on its line');
        if (d === '\\') { k += 2; continue; }
        if (d === '[') inClass = true;
        else if (d === ']') inClass = false;
        else if (d === '/' && !inClass) break;
        k++;
      }
      k++;
      while (k < text.length && /[a-z]/.test(text[k])) k++;
      out.push({ t: 'regex', v: text.slice(i, k), line });
      i = k;
      continue;
    }
    IDENT.lastIndex = i;
    let m = IDENT.exec(text);
    if (m) { out.push({ t: 'name', v: m[0], line }); i += m[0].length; continue; }
    NUMBER.lastIndex = i;
    m = NUMBER.exec(text);
    if (m && m[0] !== '.') { out.push({ t: 'num', v: m[0], line }); i += m[0].length; continue; }
    const p = PUNCTUATORS.find((q) => text.startsWith(q, i));
    if (!p) fail(`a character read nowhere here: ${JSON.stringify(c)}`);
    // "a?.5:b" is a conditional, not optional chaining
    if (p === '?.' && /\d/.test(text[i + 2] || '')) { out.push({ t: 'punct', v: '?', line }); i++; continue; }
    if (p === '{') depth++;
    if (p === '}') depth--;
    if (depth < 0) fail('a "}" closes nothing');
    out.push({ t: 'punct', v: p, line });
    i += p.length;
  }
  if (holes.length) fail('a template literal does not end');
  if (depth !== 0) fail('a "{" is not closed');
  return out;
}

// ---- what one script does with the controller -------------------------------------------------

/**
 * What a script declares, defines and uses of the controller's members.
 * @returns {{ file, owns: {name, line}[], refs: {name, line, write}[], problems: string[] }}
 */
function scanScript(file, text) {
  const all = tokenize(text, file);
  const owns = [];
  const problems = [];
  let head = true;
  for (const tok of all) {
    if (tok.t !== 'comment') { head = false; continue; }
    for (const [k, l] of tok.v.split('\n').entries()) {
      const lineText = l.trim();
      if (!OWNS_LOOSE.test(lineText)) continue;
      const m = OWNS.exec(lineText);
      if (!head) problems.push(`${file}:${tok.line + k}: an owner list below the file's head`);
      else if (!m) problems.push(`${file}:${tok.line + k}: an owner line not of the form "// owns: App.a App.b"`);
      else for (const n of m[1].trim().split(' ')) owns.push({ name: n.slice(4), line: tok.line + k });
    }
  }

  const toks = all.filter((t) => t.t !== 'comment');
  const at = (k) => toks[k] || { t: 'end', v: '', line: 0 };
  const isPunct = (k, v) => at(k).t === 'punct' && at(k).v === v;
  const isName = (k, v) => at(k).t === 'name' && at(k).v === v;
  const isDecl = (k) => ['const', 'let', 'var'].includes(at(k).v) && at(k).t === 'name';
  // `window.VoskReceiveApp` or `VoskReceiveApp` at k: gives the index after it, or -1
  const globalAt = (k) => {
    if (isPunct(k - 1, '.')) return -1;
    if (isName(k, 'window') && isPunct(k + 1, '.') && isName(k + 2, GLOBAL)) return k + 3;
    if (isName(k, GLOBAL)) return k + 1;
    return -1;
  };

  // the names this script gives the controller: `const App = window.VoskReceiveApp [|| {}];`
  const aliases = new Set();
  for (let k = 0; k < toks.length; k++) {
    if (!isDecl(k) || at(k + 1).t !== 'name' || !isPunct(k + 2, '=')) continue;
    const after = globalAt(k + 3);
    if (after < 0) continue;
    const ends = isPunct(after, ';') ||
      (isPunct(after, '||') && isPunct(after + 1, '{') && isPunct(after + 2, '}') && isPunct(after + 3, ';'));
    if (ends) aliases.add(at(k + 1).v);
    else problems.push(`${file}:${at(k).line}: ${at(k + 1).v} takes the controller in a form read nowhere here`);
  }

  const refs = [];
  for (let k = 0; k < toks.length; k++) {
    let after = globalAt(k);
    if (after < 0 && at(k).t === 'name' && aliases.has(at(k).v) && !isPunct(k - 1, '.')) after = k + 1;
    if (after < 0) continue;
    const line = at(k).line;
    const who = `${file}:${line}`;
    if (isPunct(after, '.') || isPunct(after, '?.')) {
      if (at(after + 1).t !== 'name') { problems.push(`${who}: a member of the controller not read here`); continue; }
      const name = at(after + 1).v;
      const next = at(after + 2);
      const write = (next.t === 'punct' && ASSIGNING.has(next.v)) || isPunct(k - 1, '++') || isPunct(k - 1, '--') ||
        isName(k - 1, 'delete');
      refs.push({ name, line, write });
      k = after + 1;
      continue;
    }
    // the controller itself: an alias being made (its own name, then the global it takes), or
    // the global made from it in the first file
    if (isDecl(k - 1) && aliases.has(at(k).v) && isPunct(after, '=')) {
      k = globalAt(after + 1) - 1;
      continue;
    }
    if (at(k).v === 'window' && isPunct(after, '=') && aliases.has(at(after + 1).v) && isPunct(after + 2, ';')) {
      k = after + 1;
      continue;
    }
    if (isPunct(after, '[')) problems.push(`${who}: App[...]: a member named by a value cannot be followed`);
    else problems.push(`${who}: the controller handed on as a value: what is done with it cannot be followed`);
  }
  return { file, owns, refs, problems };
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
 * kinds: 'unreadable', 'undefined', 'twice', 'unused', 'not-owner', 'stale-list'. Also the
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
  tokenize, scanScript, usesIn, checkScripts, loadScripts, pageScriptPaths, readPage, readUsers, definedNames, ownerLines,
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
