'use strict';
// The host's edges on the real program, against hostile input from inside its own page: messages
// posted raw on the host channel nest 200,000 levels deep or carry 10 MB, a port name holds a NUL;
// each is refused with a short failure, and the terminal goes on (the next call is answered and a
// receipt is saved). Then the clerk logs out: from then on, and after the window is closed, the
// login's token is in no file of the profile or of the cache, in UTF-8 or in UTF-16, and the next
// start asks for a login.
//
// The tests are steps of one session on one profile and one server and run in order.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { startServer } = require('../../tools/tenant-server/server.js');
const { startTerminal } = require('./harness');
const { waitDialog, confirmDialog } = require('./dialogs');
const { logIn, openShift, enterDelivery } = require('./steps');

const SUPPLIER_ID = 3;

// Posts each message raw (not through invokeNative) and gives, for each, the error of the host's
// answer and the length of that answer; then calls a command through the bridge as the page does.
const POST_RAW = `
  const done = arguments[arguments.length - 1];
  const channel = window.webkit.messageHandlers.mervolantHost;
  const deep = (n) => '['.repeat(n) + ']'.repeat(n);
  const big = 'a'.repeat(10 << 20);
  const messages = {
    deepArgs: '{"cmd":"scale_stop","args":' + deep(200000) + '}',
    deepName: '{"cmd":' + deep(200000) + '}',
    deepWithinTheSize: '{"cmd":"no_such_command","args":' + deep(30000) + '}',
    bigName: '{"cmd":"' + big + '"}',
    bigArgument: JSON.stringify({ cmd: 'scale_start', args: { config: { connection: 'serial', port: big } } }),
    nulInAPort: JSON.stringify({ cmd: 'scale_start', args: { config: { connection: 'serial', port: 'ttyS0\\u0000/../../etc/passwd' } } }),
  };
  (async () => {
    const out = {};
    for (const [name, message] of Object.entries(messages)) {
      try {
        const text = await channel.postMessage(message);
        const answer = JSON.parse(text);
        out[name] = { ok: answer.ok, error: answer.error, length: text.length };
      } catch (e) {
        out[name] = { thrown: String(e && e.message || e) };
      }
    }
    out.next = await window.invokeNative('scale_stop', {}).then((v) => ({ ok: true, value: v }), (e) => ({ ok: false, error: e }));
    done(out);
  })();`;

function filesUnder(dir, out = []) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) filesUnder(p, out);
    else if (e.isFile()) out.push(p);
  }
  return out;
}

/** The files under `root` that hold `text` as UTF-8 or as UTF-16 (either byte order). */
function filesHolding(root, text) {
  const forms = [Buffer.from(text, 'utf8'), Buffer.from(text, 'utf16le'), Buffer.from(text, 'utf16le').swap16()];
  return filesUnder(root).filter((f) => {
    const bytes = fs.readFileSync(f);
    return forms.some((form) => bytes.includes(form));
  }).map((f) => path.relative(root, f));
}

describe('the host against hostile input, and what a logout leaves on the disk', { timeout: 240000 }, () => {
  let srv;
  let term;

  before(async () => {
    srv = await startServer({ port: 0 });
    term = await startTerminal({});
    await logIn(term, srv.url);
    await openShift(term, { opening: 0 });
  });
  after(async () => {
    if (term) await term.dispose();
    if (srv) await srv.close();
  });

  test('raw messages beyond the bounds are refused in a few bytes; the next call is answered and a receipt saved', async () => {
    await term.call('POST', '/timeouts', { script: 60000 });
    const got = await term.call('POST', '/execute/async', { script: POST_RAW, args: [] }, 70000);
    const refused = (error) => ({ ok: false, error, length: JSON.stringify({ ok: false, error }).length });
    assert.deepEqual(got, {
      deepArgs: refused('message refused: larger than 65536 bytes'),
      deepName: refused('message refused: larger than 65536 bytes'),
      deepWithinTheSize: refused('message refused: nested deeper than 32 levels'),
      bigName: refused('message refused: larger than 65536 bytes'),
      bigArgument: refused('message refused: larger than 65536 bytes'),
      nulInAPort: refused('اسم منفذ الميزان غير صالح: فيه حرف تحكم'),
      next: { ok: true, value: null },
    });
    assert.ok(term.running, 'the terminal is still running');

    await enterDelivery(term, SUPPLIER_ID, 25);
    await term.click('#btnSave');
    await waitDialog(term, 'تم الحفظ');
    await confirmDialog(term);
    const outbox = await term.exec('return VoskReceiveApi.loadOutbox().map((r) => [r.supplier_id, r.weight])');
    assert.deepEqual(outbox, [[SUPPLIER_ID, 25]]);
  });

  test('after a logout, and after a clean close, the token is in no file of the profile or the cache; the next start asks for a login', async () => {
    const token = await term.exec('return VoskReceiveApi.loadSession().token');
    assert.ok(srv.tenant.tokens.has(token), 'the page holds a token the server issued');
    assert.notDeepEqual(filesHolding(term.profile, token), [], 'while logged in the token is on the disk');

    // the receipt is pending: logout asks, and "زامن ثم اخرج" uploads it first
    await term.click('#settingsBtn');
    await term.waitFor(() => document.getElementById('settingsPage').classList.contains('open'));
    await term.click('#settingsLogoutBtn');
    await waitDialog(term, 'تسجيل الخروج');
    await term.click('.swal2-confirm');
    await term.waitFor(() => document.getElementById('gateLogin').classList.contains('open') && !VoskReceiveApp.state.syncRunning, 20000);
    assert.equal(await term.exec('return VoskReceiveApi.loadSession().token'), null);
    assert.equal(srv.tenant.tokens.has(token), false, 'the server ended the login');
    assert.deepEqual(filesHolding(term.profile, token), [], 'once logged out');
    // closed at once: whatever the engine had not yet written out is written at the close
    assert.equal(await term.close(), 0);
    assert.deepEqual(filesHolding(term.profile, token), [], 'after the close');

    const next = await startTerminal({ profile: term.profile });
    term = next;
    await term.waitFor(() => document.getElementById('gateLogin').classList.contains('open'), 10000);
    assert.deepEqual(await term.exec('return [VoskReceiveApi.loadSession().token, VoskReceiveApi.loadSession().baseUrl]'), [null, srv.url]);
  });
});
