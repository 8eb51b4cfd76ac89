'use strict';
// What the web engine asks GTK to draw again in the terminal's window, for tests of how much a
// change on the page redraws: a small library of ours (redraws/redraws.c), compiled once per test
// process and loaded into the terminal, records each area asked for with the time it was asked.
//
//   const redraws = redrawLog();
//   const term = await startTerminal({ env: redraws.env });
//   const t0 = Date.now(); …; redraws.between(t0, Date.now());   // [{at, x, y, width, height}]

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { makeTempDir } = require('./harness');

const SOURCE = path.join(__dirname, 'redraws', 'redraws.c');
let library = null;

function buildLibrary() {
  if (library) return library;
  const dir = makeTempDir('redraws');
  fs.chmodSync(dir, 0o755);
  const out = path.join(dir, 'redraws.so');
  const cc = process.env.CC || 'gcc';
  const r = spawnSync(cc, ['-O1', '-shared', '-fPIC', '-o', out, SOURCE, '-ldl'], { encoding: 'utf8', timeout: 60000 });
  if (r.status !== 0) throw new Error(`cannot build ${SOURCE} with ${cc}: ${r.error ? r.error.message : r.stderr}`);
  library = out;
  return library;
}

/** A fresh log: `env` for the terminal, and the areas it recorded between two times (ms since the epoch). */
function redrawLog() {
  const lib = buildLibrary();
  const file = path.join(makeTempDir('redraw-log'), 'redraws.log');
  fs.writeFileSync(file, '');
  const all = () => fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => {
    const [at, x, y, width, height] = line.split(' ').map(Number);
    return { at, x, y, width, height };
  });
  return {
    env: { LD_PRELOAD: lib, MERVOLANT_REDRAW_LOG: file },
    between: (from, to) => all().filter((a) => a.at >= from && a.at <= to),
  };
}

module.exports = { redrawLog };
