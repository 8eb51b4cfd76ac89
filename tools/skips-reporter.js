'use strict';
// A node --test reporter that writes one line per skipped test or suite, "file<TAB>name<TAB>why",
// for run-tests.sh to list at the end of a run (node's own summary counts a skipped suite as
// nothing). Names are joined with " › " from the file's outermost suite down.

const path = require('node:path');

const root = path.resolve(__dirname, '..');

module.exports = async function* skips(source) {
  const suites = new Map(); // file -> names of its suites being run, by nesting level (files run side by side)
  for await (const event of source) {
    const d = event.data || {};
    if (!suites.has(d.file)) suites.set(d.file, []);
    const open = suites.get(d.file);
    if (event.type === 'test:start') {
      open.length = d.nesting;
      open.push(d.name);
      continue;
    }
    if (event.type !== 'test:pass' && event.type !== 'test:fail') continue;
    open.length = d.nesting;
    if (d.skip === undefined || d.skip === false) continue;
    const name = [...open, d.name].join(' › ');
    const why = typeof d.skip === 'string' && d.skip !== '' ? d.skip : 'skipped';
    const file = d.file ? path.relative(root, d.file) : '';
    yield `${file}\t${name.replace(/[\t\n]/g, ' ')}\t${why.replace(/[\t\n]/g, ' ')}\n`;
  }
};
