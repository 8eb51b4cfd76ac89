'use strict';
// Updates in the real program: a signed 1.0.9 served on loopback replaces the running 1.0.8,
// which ends the way closing the window does and starts the new file on the same profile with
// its queued receipts; a package whose signature fails leaves 1.0.8 running and untouched.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { startUpdateLab, attach, alive } = require('./update-lab.js');
const {
  startTerminal, listWindows, closeWindow, waitUntil, cleanupAll, MAIN_TITLE,
} = require('./harness.js');

const RECEIPT = { client_request_id: 'e2e-before-update', receipt_no: 'RC-E2E-261216-0001', weight: 512.5, amount: 1000 };
const QUEUE = `VoskReceiveApi.saveOutbox(VoskReceiveApi.loadOutbox().concat([arguments[0]]));
               return VoskReceiveApi.loadOutbox().length;`;

// Closes the new program's window until it ends: a close sent while the window is still being set
// up can be lost (as the harness's own close knows), so it is sent again until the program ends.
async function closeUntilGone(win, env) {
  await waitUntil(() => {
    if (!alive(win.pid)) return true;
    try {
      closeWindow(win.id, { env });
    } catch {
      // the window went away between the check and the close
    }
    return false;
  }, { timeoutMs: 15000, intervalMs: 700, what: 'the new program to close' });
}

test('updates of the running terminal', async (t) => {
  const lab = await startUpdateLab();
  t.after(() => lab.stop());
  t.after(cleanupAll);
  process.env.MERVOLANT_E2E_BINARY = lab.installed;

  await t.test('the release tool installs the terminal for one user, with its menu entry and icons', () => {
    assert.equal(lab.installed, path.join(lab.home, '.local/lib/mervolant/mervolant'));
    assert.ok(lab.installedBytes().equals(lab.currentBytes));
    assert.equal(fs.statSync(lab.installed).mode & 0o777, 0o755);
    assert.equal(fs.readlinkSync(path.join(lab.home, '.local/bin/mervolant')), lab.installed);
    assert.match(lab.desktop, /^\[Desktop Entry\]$/m);
    assert.match(lab.desktop, /^Type=Application$/m);
    assert.match(lab.desktop, /^Icon=com\.vosk\.receive$/m);
    for (const size of ['32x32', '128x128', '256x256']) {
      const icon = path.join(lab.home, `.local/share/icons/hicolor/${size}/apps/com.vosk.receive.png`);
      assert.equal(fs.readFileSync(icon).subarray(1, 4).toString(), 'PNG', icon);
    }
  });

  await t.test('a package whose signature fails leaves 1.0.8 running, untouched', async (t) => {
    lab.publish({ version: '1.0.9', key: 'other' });
    const term = await startTerminal({ t, env: lab.env });
    assert.equal(await term.exec(QUEUE, RECEIPT), 1);
    const check = await term.invoke('app_check_update');
    assert.deepEqual(check, { ok: true, value: { version: '1.0.9', notes: 'إصلاحات' } });
    const r = await term.invoke('app_install_update');
    assert.equal(r.ok, false);
    assert.equal(r.error, 'فشل تنزيل/تثبيت التحديث: The signature was created with a different key than the one provided');
    assert.ok(term.running);
    assert.ok(lab.installedBytes().equals(lab.currentBytes), 'the installed file is the old one');
    assert.deepEqual(fs.readdirSync(path.dirname(lab.installed)), ['mervolant']);
    assert.equal(await term.exec('return VoskReceiveApi.loadOutbox().length'), 1, 'the page works on');
    assert.equal(await term.close(), 0);
  });

  await t.test('a signed 1.0.9 replaces the running 1.0.8, which comes back as 1.0.9 with its queue', async (t) => {
    lab.publish({ version: '1.0.9', key: 'release' });
    const term = await startTerminal({ t, env: lab.env });
    const oldPid = term.pid;
    assert.equal(await term.exec(QUEUE, RECEIPT), 1);
    // The install call never settles: the program ends while it is pending.
    await term.exec('window.invokeNative("app_install_update"); return true;');

    await waitUntil(() => !alive(oldPid), { timeoutMs: 30000, what: 'the old program to end' });
    await term.afterExit(); // its driver must not reach for the new program's inspector
    const win = await waitUntil(
      () => listWindows({ env: term.env }).find((w) => w.title === MAIN_TITLE && w.pid !== oldPid && alive(w.pid)),
      { timeoutMs: 30000, intervalMs: 100, what: 'the new program\'s window' },
    );
    t.after(() => { try { process.kill(win.pid, 'SIGKILL'); } catch { /* gone */ } });
    // It runs the installed file, which now holds the 1.0.9 build.
    assert.equal(fs.readlinkSync(`/proc/${win.pid}/exe`), lab.installed);
    assert.ok(lab.installedBytes().equals(lab.nextBytes), 'the installed file is the 1.0.9 build');
    assert.deepEqual(fs.readdirSync(path.dirname(lab.installed)), ['mervolant']);

    const next = await attach(term.env.WEBKIT_INSPECTOR_SERVER);
    t.after(next.stop);
    const outbox = await next.exec('return VoskReceiveApi.loadOutbox()');
    assert.deepEqual(outbox, [RECEIPT], 'the receipt queued just before the update is still there');
    // 1.0.9 counts itself as up to date with the release it came from, and is offered a newer one.
    assert.deepEqual(await next.invoke('app_check_update'), { ok: true, value: null });
    lab.publish({ version: '1.0.10', key: 'release' });
    assert.deepEqual(await next.invoke('app_check_update'), { ok: true, value: { version: '1.0.10', notes: 'إصلاحات' } });

    await closeUntilGone(win, term.env);
  });
  await t.test('through the page: the offer 5 s after start, one click, and the terminal comes back as 1.0.9', async (t) => {
    fs.writeFileSync(lab.installed, lab.currentBytes, { mode: 0o755 }); // the user is back on 1.0.8
    lab.publish({ version: '1.0.9', key: 'release', notes: 'إصلاحات <b>مهمة</b>' });
    const term = await startTerminal({ t, env: lab.env });
    const oldPid = term.pid;
    assert.equal(await term.exec(QUEUE, RECEIPT), 1);
    // The start-up check runs behind the company-address gate and offers the release.
    await term.waitFor(() => {
      const title = document.querySelector('.swal2-title');
      return title && title.textContent === 'إصدار جديد 1.0.9';
    }, 20000);
    const content = await term.exec(`const c = document.querySelector('#swal2-content');
      return { text: c.textContent, markup: !!c.querySelector('b') };`);
    assert.deepEqual(content, { text: 'إصلاحات <b>مهمة</b>على الجهاز 1 عملية لم تُرفع — محفوظة ولن تُمسح بالتحديث', markup: false });
    await term.click('.swal2-confirm');

    await waitUntil(() => !alive(oldPid), { timeoutMs: 30000, what: 'the old program to end' });
    await term.afterExit();
    const win = await waitUntil(
      () => listWindows({ env: term.env }).find((w) => w.title === MAIN_TITLE && w.pid !== oldPid && alive(w.pid)),
      { timeoutMs: 30000, intervalMs: 100, what: 'the new program\'s window' },
    );
    t.after(() => { try { process.kill(win.pid, 'SIGKILL'); } catch { /* gone */ } });
    assert.ok(lab.installedBytes().equals(lab.nextBytes), 'the installed file is the 1.0.9 build');
    const next = await attach(term.env.WEBKIT_INSPECTOR_SERVER);
    t.after(next.stop);
    assert.deepEqual(await next.exec('return VoskReceiveApi.loadOutbox()'), [RECEIPT]);
    await closeUntilGone(win, term.env);
  });
});
