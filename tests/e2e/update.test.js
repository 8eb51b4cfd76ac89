'use strict';
// Updates in the real program: a signed 1.0.9 served on loopback replaces the running 1.0.8,
// which ends the way closing the window does and starts the new file on the same profile with
// its queued receipts; the new file takes the installed name once its page has started. A package
// that is refused, or that cannot start, leaves 1.0.8 running from the installed file and the
// clerk told; a kill at any moment of an install leaves a terminal that starts and nothing beside it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { startUpdateLab, attach, alive } = require('./update-lab.js');
const { dialogNow } = require('./dialogs.js');
const {
  startTerminal, listWindows, closeWindow, waitUntil, cleanupAll, MAIN_TITLE,
} = require('./harness.js');

const RECEIPT = { client_request_id: 'e2e-before-update', receipt_no: 'RC-E2E-261216-0001', weight: 512.5, amount: 1000 };
const QUEUE = `VoskReceiveApi.saveOutbox(VoskReceiveApi.loadOutbox().concat([arguments[0]]));
               return VoskReceiveApi.loadOutbox().length;`;

const staged = (name) => name.startsWith('.mervolant.update-');

// The terminal that came in place of the one that ended (pid `oldPid`): its window, once shown.
function nextWindow(term, oldPid) {
  return waitUntil(
    () => listWindows({ env: term.env }).find((w) => w.title === MAIN_TITLE && w.pid !== oldPid && alive(w.pid)),
    { timeoutMs: 30000, intervalMs: 100, what: 'the new program\'s window' },
  );
}

// The program file a process runs from, as the system names it. A terminal's program runs in its
// window process (term.windowPid()): its first process is the supervisor program it carries.
const exeOf = (pid) => fs.readlinkSync(`/proc/${pid}/exe`);

// The failed-update dialog of a page (a driven terminal or an attached one), once it shows: its title and text.
async function failedUpdateDialog(page) {
  const shown = await waitUntil(async () => {
    const d = await page.exec(`return (${dialogNow})()`);
    return d && d.title === 'فشل التحديث' && d;
  }, { timeoutMs: 20000, intervalMs: 100, what: 'the dialog telling that the update failed' });
  return { title: shown.title, text: shown.text };
}

// Closes the new program's window, again until the program ends.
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
    for (const size of ['32x32', '48x48', '128x128', '256x256']) {
      const icon = path.join(lab.home, `.local/share/icons/hicolor/${size}/apps/com.vosk.receive.png`);
      assert.equal(fs.readFileSync(icon).subarray(1, 4).toString(), 'PNG', icon);
    }
  });

  await t.test('a package refused before anything stops leaves 1.0.8 running, untouched, and says what is wrong', async (t) => {
    lab.reinstallCurrent();
    const cases = [
      { what: 'signed with another key', publish: { key: 'other' },
        error: 'فشل تنزيل/تثبيت التحديث: The signature was created with a different key than the one provided' },
      { what: 'an ELF header without program headers', publish: { bytes: lab.broken.headerOnly },
        error: 'فشل تنزيل/تثبيت التحديث: the new version cannot start on this computer: the file has no program headers' },
      { what: 'a program that needs a newer C library', publish: { bytes: lab.broken.needsNewerLibc },
        error: 'فشل تنزيل/تثبيت التحديث: the new version cannot start on this computer: missing libc.so.6 version GLIBC_2.99' },
    ];
    const term = await startTerminal({ t, env: lab.env });
    assert.equal(await term.exec(QUEUE, RECEIPT), 1);
    for (const c of cases) {
      lab.publish({ version: '1.0.9', ...c.publish });
      const check = await term.invoke('app_check_update');
      assert.deepEqual(check, { ok: true, value: { version: '1.0.9', notes: 'إصلاحات' } }, c.what);
      const r = await term.invoke('app_install_update');
      assert.deepEqual([r.ok, r.error], [false, c.error], c.what);
      assert.ok(term.running, c.what);
      assert.equal(exeOf(term.windowPid()), lab.installed, c.what);
      assert.ok(lab.installedBytes().equals(lab.currentBytes), `${c.what}: the installed file is the old one`);
      assert.deepEqual(lab.installFolder(), ['mervolant'], c.what);
    }
    assert.equal(await term.exec('return VoskReceiveApi.loadOutbox().length'), 1, 'the page works on');
    assert.equal(await term.close(), 0);
  });

  for (const [what, bytes] of [['a dynamic program that aborts as it starts', 'aborts'], ['a static program that exits 3', 'exits3']]) {
    await t.test(`a signed package that cannot start (${what}): 1.0.8 comes back from the installed file, and the clerk is told`, async (t) => {
      lab.reinstallCurrent();
      lab.publish({ version: '1.0.9', bytes: lab.broken[bytes] });
      const term = await startTerminal({ t, env: lab.env });
      const oldPid = term.pid;
      assert.equal(await term.exec(QUEUE, RECEIPT), 1);
      await term.exec('window.invokeNative("app_install_update"); return true;');

      await waitUntil(() => !alive(oldPid), { timeoutMs: 30000, what: 'the old program to end' });
      await term.afterExit();
      const win = await nextWindow(term, oldPid);
      t.after(() => { try { process.kill(win.pid, 'SIGKILL'); } catch { /* gone */ } });
      // The installed file never changed, and the program runs from it (not from a removed file).
      assert.equal(exeOf(win.pid), lab.installed);
      assert.ok(lab.installedBytes().equals(lab.currentBytes), 'the installed file is the old one');
      const back = await attach(term.env.WEBKIT_INSPECTOR_SERVER);
      t.after(back.stop);
      assert.deepEqual(await failedUpdateDialog(back), {
        title: 'فشل التحديث',
        text: 'تعذّر تشغيل الإصدار 1.0.9 على هذا الجهاز، فعاد البرنامج إلى الإصدار 1.0.8',
      });
      assert.deepEqual(await back.exec('return VoskReceiveApi.loadOutbox()'), [RECEIPT]);
      assert.deepEqual(lab.installFolder(), ['mervolant'], 'nothing is left beside the installed file');
      await closeUntilGone(win, term.env);
      // Started again from its menu entry, it is the old program as before, with nothing to tell.
      const again = await startTerminal({ t, env: lab.env, profile: term.profile });
      assert.equal(exeOf(again.windowPid()), lab.installed);
      assert.equal(await again.invoke('app_page_shown').then((r) => JSON.stringify(r.value)), 'null');
      assert.equal(await again.close(), 0);
    });
  }

  await t.test('a kill during the download leaves 1.0.8, which starts and removes what the install left', async (t) => {
    lab.reinstallCurrent();
    lab.publish({ version: '1.0.9', route: 'half' });
    const term = await startTerminal({ t, env: lab.env });
    await term.exec('window.invokeNative("app_install_update"); return true;');
    const half = Math.floor(lab.nextBytes.length / 2);
    const partial = await waitUntil(() => lab.installFolder().find(
      (n) => staged(n) && fs.statSync(path.join(path.dirname(lab.installed), n)).size === half,
    ), { timeoutMs: 30000, what: 'half of the package on disk' });
    await term.kill();
    assert.deepEqual(lab.installFolder(), [partial, 'mervolant'], 'the kill left the partial download');
    assert.ok(lab.installedBytes().equals(lab.currentBytes));

    const again = await startTerminal({ t, env: lab.env, profile: term.profile });
    assert.equal(exeOf(again.windowPid()), lab.installed);
    await waitUntil(() => lab.installFolder().length === 1, { timeoutMs: 20000, what: 'the partial download to go' });
    assert.deepEqual(lab.installFolder(), ['mervolant']);
    assert.equal(await again.close(), 0);
  });

  await t.test('a kill while the new version is on probation leaves 1.0.8, which starts, tells the clerk and tidies up', async (t) => {
    lab.reinstallCurrent();
    // The new version never shows a page, so it is still on probation when everything is killed.
    lab.publish({ version: '1.0.9', bytes: lab.broken.hangs });
    const term = await startTerminal({ t, env: lab.env });
    const oldPid = term.pid;
    await term.exec('window.invokeNative("app_install_update"); return true;');
    await waitUntil(() => !alive(oldPid), { timeoutMs: 30000, what: 'the old program to end' });
    const dir = path.dirname(lab.installed);
    const probation = await waitUntil(() => {
      for (const name of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
        try {
          if (staged(path.basename(exeOf(Number(name)))) && path.dirname(exeOf(Number(name))) === dir) return Number(name);
        } catch { /* not ours, or gone */ }
      }
      return null;
    }, { timeoutMs: 30000, what: 'the new version to run from its staged file' });
    await term.kill(); // the old program's process group: the watcher and the new version with it
    await waitUntil(() => !alive(probation), { timeoutMs: 10000, what: 'the new version to be killed' });
    assert.ok(lab.installedBytes().equals(lab.currentBytes));
    assert.equal(lab.installFolder().length, 2, 'the kill left the staged file');

    const again = await startTerminal({ t, env: lab.env, profile: term.profile });
    assert.equal(exeOf(again.windowPid()), lab.installed);
    assert.deepEqual(await failedUpdateDialog(again), {
      title: 'فشل التحديث',
      text: 'تعذّر تشغيل الإصدار 1.0.9 على هذا الجهاز، فعاد البرنامج إلى الإصدار 1.0.8',
    });
    await waitUntil(() => lab.installFolder().length === 1, { timeoutMs: 20000, what: 'the staged file to go' });
    assert.deepEqual(lab.installFolder(), ['mervolant']);
    assert.equal(await again.close(), 0);
  });

  await t.test('a signed 1.0.9 replaces the running 1.0.8, which comes back as 1.0.9 with its queue', async (t) => {
    lab.reinstallCurrent();
    lab.publish({ version: '1.0.9', key: 'release' });
    const term = await startTerminal({ t, env: lab.env });
    const oldPid = term.pid;
    assert.equal(await term.exec(QUEUE, RECEIPT), 1);
    // The install call never settles: the program ends while it is pending.
    await term.exec('window.invokeNative("app_install_update"); return true;');

    await waitUntil(() => !alive(oldPid), { timeoutMs: 30000, what: 'the old program to end' });
    await term.afterExit(); // its driver must not reach for the new program's inspector
    const win = await nextWindow(term, oldPid);
    t.after(() => { try { process.kill(win.pid, 'SIGKILL'); } catch { /* gone */ } });
    const next = await attach(term.env.WEBKIT_INSPECTOR_SERVER);
    t.after(next.stop);
    // Its page started, it runs from the installed file, which now holds the 1.0.9 build.
    await waitUntil(() => exeOf(win.pid) === lab.installed, { timeoutMs: 20000, what: 'the new version to take the installed name' });
    assert.ok(lab.installedBytes().equals(lab.nextBytes), 'the installed file is the 1.0.9 build');
    assert.deepEqual(lab.installFolder(), ['mervolant']);
    const outbox = await next.exec('return VoskReceiveApi.loadOutbox()');
    assert.deepEqual(outbox, [RECEIPT], 'the receipt queued just before the update is still there');
    // 1.0.9 counts itself as up to date with the release it came from, and is offered a newer one.
    assert.deepEqual(await next.invoke('app_check_update'), { ok: true, value: null });
    lab.publish({ version: '1.0.10', key: 'release' });
    assert.deepEqual(await next.invoke('app_check_update'), { ok: true, value: { version: '1.0.10', notes: 'إصلاحات' } });

    await closeUntilGone(win, term.env);
  });
  await t.test('through the page: the offer 5 s after start, one click, and the terminal comes back as 1.0.9', async (t) => {
    lab.reinstallCurrent(); // the user is back on 1.0.8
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
    const win = await nextWindow(term, oldPid);
    t.after(() => { try { process.kill(win.pid, 'SIGKILL'); } catch { /* gone */ } });
    const next = await attach(term.env.WEBKIT_INSPECTOR_SERVER);
    t.after(next.stop);
    await waitUntil(() => exeOf(win.pid) === lab.installed, { timeoutMs: 20000, what: 'the new version to take the installed name' });
    assert.ok(lab.installedBytes().equals(lab.nextBytes), 'the installed file is the 1.0.9 build');
    assert.deepEqual(await next.exec('return VoskReceiveApi.loadOutbox()'), [RECEIPT]);
    await closeUntilGone(win, term.env);
  });
});
