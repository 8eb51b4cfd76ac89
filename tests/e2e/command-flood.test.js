'use strict';
// A flood of the page's task commands (parallel commands that the host runs off the window's
// thread) is work, not a hung page: while thousands wait unanswered, or tens of thousands answer
// at once, the host's question to the page is answered, no page process is ended, and a key the
// clerk presses (the X server's own keys, XTEST) reaches the page at once.

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const { startTerminal, makeTempDir, sleep, waitUntil } = require('./harness');
const { startUpdateLab } = require('./update-lab');

const WEB_PROCESS = 'WebKitWebProces';
const KEY_MS = 2000; // a key reaches the page within this, whatever is queued
const KEYS_AT = [1000, 6000, 12000, 18000]; // into the flood
const WATCH_MS = 22000; // past the page watch's bound and its question's interval

function buildXtest() {
  const out = path.join(makeTempDir('xtest'), 'xtest');
  const r = spawnSync(process.env.CC || 'gcc', ['-O1', '-o', out, path.join(__dirname, 'xwin', 'xtest.c'), '-lXtst', '-lX11'],
    { encoding: 'utf8', timeout: 60000 });
  if (r.status !== 0) throw new Error(`cannot build xtest (needs libxtst-dev): ${r.error ? r.error.message : r.stderr}`);
  return out;
}

describe('a flood of task commands', { timeout: 300000 }, () => {
  test('the page is not taken for hung and the clerk\'s keys reach it', async (t) => {
    const xtest = buildXtest();
    // the update server sends its answer's headers, then nothing more
    const lab = await startUpdateLab();
    t.after(() => lab.stop());
    const asked = () => {
      try {
        return fs.readFileSync(`${lab.served}/requests.log`, 'utf8').split('\n').filter((l) => l.startsWith('GET /stall/')).length;
      } catch {
        return 0;
      }
    };
    const cases = [
      { name: '20,000 local_time_zone', command: 'local_time_zone', count: 20000, env: {} },
      { name: '3,000 app_check_update against an endpoint that never answers', command: 'app_check_update', count: 3000,
        env: { ...lab.env, MERVOLANT_UPDATE_TEST_ENDPOINT: lab.manifestUrl.replace('/files/', '/stall/') }, asks: asked },
    ];
    for (const c of cases) {
      const term = await startTerminal({ t, env: c.env });
      const xt = (...args) => {
        const r = spawnSync(xtest, args.map(String), { env: { ...process.env, DISPLAY: term.env.DISPLAY }, encoding: 'utf8', timeout: 10000 });
        if (r.status !== 0) throw new Error(`xtest ${args.join(' ')} failed: ${r.stderr || r.error}`);
        return r.stdout.trim();
      };
      const page = term.helperPids(WEB_PROCESS);
      assert.equal(page.length, 1, `${c.name}: one page process`);
      // the company address field has the focus, the pointer is over the window
      await term.click('#domainInput');
      const [x, y, size] = xt('where', term.windows()[0].id).split(' ');
      const [w, h] = size.split('x').map(Number);
      xt('move', Number(x) + Math.round(w / 2), Number(y) + Math.round(h / 2));
      // Nothing is asked of the page through the driver during the flood: the keys' times are
      // kept in the page and read once it is over.
      await term.exec(`window.__keys = [];
        document.addEventListener('keydown', (e) => window.__keys.push(Math.round(performance.timeOrigin + e.timeStamp)), true);
        const [command, count] = [arguments[0], arguments[1]];
        setTimeout(() => {
          for (let i = 0; i < count; i++) Promise.resolve(window.invokeNative(command)).catch(() => {});
        }, 200);
        return true;`, c.command, c.count);
      const start = Date.now() + 200;
      const sent = [];
      for (const at of KEYS_AT) {
        await sleep(Math.max(0, start + at - Date.now()));
        sent.push(Date.now());
        xt('key', 'x');
      }
      await sleep(Math.max(0, start + WATCH_MS - Date.now()));
      if (c.asks) assert.ok(c.asks() > 0, `${c.name}: the checks reached the endpoint`);
      assert.doesNotMatch(term.stderr, /has not answered/, `${c.name}: the page was taken for hung`);
      assert.deepEqual(term.helperPids(WEB_PROCESS), page, `${c.name}: the same page process`);
      const keys = await waitUntil(() => term.exec('return window.__keys').catch(() => null), { timeoutMs: 30000, what: 'the page to be read' });
      const waits = sent.map((s, i) => (keys[i] === undefined ? Infinity : keys[i] - s));
      t.diagnostic(`${c.name}: each key reached the page after ${waits.join(', ')} ms`);
      assert.equal(keys.length, sent.length, `${c.name}: every key reached the page`);
      for (const ms of waits) assert.ok(ms < KEY_MS, `${c.name}: each key within ${KEY_MS} ms: ${waits}`);
      assert.equal(await term.close(), 0);
    }
  });
});
