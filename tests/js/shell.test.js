'use strict';
// The page frame: the document and its scripts, formats, abilities, theme, clock, chip and
// the shared dialogs, the latter against the real dialog library.
const test = require('./helpers/bounded-test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadPage, installFailingStorage, WWW, INDEX, BODY, PAGE_SCRIPTS } = require('./helpers/page');
const { installClock } = require('./helpers/api-env');
const { installFakeTimers } = require('./helpers/timers');

// The page's frame up to the receiving screen and its supplier picker, which a closed dialog hands
// the focus back to.
const FRAME = ['js/api-store.js', 'js/app/core.js', 'js/app/dialogs.js', 'js/app/storage.js', 'js/app/shell.js', 'js/app/prices.js', 'js/app/sync.js', 'js/app/startup.js',
  'js/app/receiving.js', 'js/app/picker.js'];

const { turn, waitFor, settled } = require('./helpers/wait');

// every window is closed at the end: the page's clock would keep the process alive
const windows = [];
test.after(() => windows.forEach((w) => w.close()));

function page(scripts, opts) {
  const w = loadPage(scripts, opts);
  windows.push(w);
  return w;
}

function frame(opts = {}) {
  const scripts = (opts.swal === false ? [] : ['vendor/sweetalert2.min.js']).concat(FRAME);
  return page(scripts, { html: opts.html === undefined ? BODY : opts.html, beforeScripts: opts.before });
}

test('the document', async (t) => {
  await t.test('starts with the charset and names every file it loads as a file of the page', () => {
    assert.match(INDEX, /^<!doctype html>\s*<html lang="ar" dir="rtl">\s*<head>\s*<meta charset="utf-8">/i);
    assert.match(INDEX, /<title>Mervolant — محطة استلام المشتريات<\/title>/);
    // the host answers an unknown path with index.html, so a wrong name would load silently
    const links = [...INDEX.matchAll(/<link[^>]+href="([^"]+)"/g)].map((m) => m[1]);
    for (const rel of links.concat(PAGE_SCRIPTS)) {
      assert.ok(fs.existsSync(path.join(WWW, rel)), rel + ' is missing');
    }
    // the library's sheet first, so the page's rules win; the screens' sheets follow the frame's
    assert.deepEqual(links.slice(0, 2), ['vendor/sweetalert2.min.css', 'css/app.css']);
    assert.ok(links.indexOf('css/receiving.css') > 1, 'the receiving screen\'s sheet comes after the frame\'s');
    // the kept catalog's store first, ahead of the style sheets, so that its read starts at once
    assert.ok(INDEX.indexOf('<script src="js/api-catalog.js">') < INDEX.indexOf('<link'), 'the catalog store loads before the sheets');
    assert.deepEqual(PAGE_SCRIPTS.slice(0, 9), ['js/api-store.js', 'js/api-catalog.js', 'vendor/sweetalert2.min.js', 'js/format.js',
      'js/answer-checks.js', 'js/api-client.js', 'js/local-history.js', 'js/receipt-numbers.js', 'js/receipt-journal.js']);
    assert.equal(PAGE_SCRIPTS[PAGE_SCRIPTS.length - 1], 'js/app/main.js');
  });

  await t.test('the style sheet asks only for font files the page has', () => {
    const css = fs.readFileSync(path.join(WWW, 'css/app.css'), 'utf8');
    const fonts = [...css.matchAll(/url\("\.\.\/([^"]+)"\)/g)].map((m) => m[1]);
    assert.equal(fonts.length, 6);
    for (const rel of fonts) assert.ok(fs.existsSync(path.join(WWW, rel)), rel + ' is missing');
  });

  await t.test('loads without the host bridge and without errors, showing the classic theme and the domain gate', async () => {
    const errors = [];
    const w = page(PAGE_SCRIPTS, {
      html: BODY,
      beforeScripts(win) {
        win.addEventListener('error', (e) => errors.push(e.error || e.message));
        win.console.error = (...a) => errors.push(a.join(' '));
      },
    });
    await waitFor(() => w.document.getElementById('gateDomain').classList.contains('open'), 'the domain gate');
    await turn();
    assert.deepEqual(errors, []);
    assert.equal(w.VoskReceiveApp.hasNativeBridge(), false);
    assert.equal(w.hasNativeBridge, undefined, 'the page defines no bridge global of its own');
    assert.ok(w.document.getElementById('gateDomain').classList.contains('open'));
    assert.ok(!w.document.getElementById('appShell').classList.contains('ready'));
    assert.ok(w.document.body.classList.contains('theme-classic'));
  });

  await t.test('leaves the host bridge as the host injected it', () => {
    const hostCheck = () => true;
    const w = frame({
      before(win) {
        win.invokeNative = () => Promise.resolve(null);
        win.hasNativeBridge = hostCheck;
      },
    });
    assert.equal(w.VoskReceiveApp.hasNativeBridge(), true);
    assert.equal(w.hasNativeBridge, hostCheck);
  });
});

test('formats', async (t) => {
  const w = frame();
  const A = w.VoskReceiveApp;

  await t.test('money and quantities', () => {
    const cases = [
      [A.MONEY, 0, '0.00'],
      [A.MONEY, 1234.5, '1,234.50'],
      [A.MONEY, -1234.567, '-1,234.57'],
      [A.MONEY, 1.005, '1.00'], // held as 1.00499…: the cent the stored value keeps
      [A.MONEY, 0.1 + 0.2 - 0.3, '0.00'], // float residue never shows as "-0.00"
      [A.MONEY, -0.001, '0.00'],
      [A.MONEY, NaN, '0.00'],
      [A.fmtQty, 'abc', '0'],
      [A.fmtQty, 12.3456, '12.346'],
      [A.fmtQty, 1234.56789, '1,234.568'],
      [A.fmtQty, '2.50', '2.5'],
      [A.fmtQty, null, '0'],
    ];
    for (const [fn, input, want] of cases) assert.equal(fn(input), want, fn.name + '(' + input + ')');
  });

  await t.test('times: ar-EG, and "—" for anything that is no time', () => {
    const iso = '2024-03-05T10:07:00.000Z';
    const d = new w.Date(iso);
    const time = d.toLocaleTimeString('ar-EG', { hour: '2-digit', minute: '2-digit' });
    assert.equal(A.fmtTime(iso), time);
    assert.equal(A.fmtDateTime(iso), d.toLocaleDateString('ar-EG', { month: '2-digit', day: '2-digit' }) + ' ' + time);
    for (const bad of ['', 'not a time', null, undefined]) {
      assert.equal(A.fmtTime(bad), '—');
      assert.equal(A.fmtDateTime(bad), '—');
    }
  });

  await t.test('escaping leaves the apostrophe, replaces the other four', () => {
    assert.equal(A.escHtml(null), '');
    assert.equal(A.escHtml(undefined), '');
    assert.equal(A.escHtml(`&<>"'`), `&amp;&lt;&gt;&quot;'`);
    assert.equal(A.escHtml(12), '12');
  });

  await t.test('left-to-right parts of an Arabic line are isolated; separators at their ends stay outside', () => {
    const L = (t) => `\u2066${t}\u2069`;
    const cases = [
      ['اكتب اسم منفذ صحيح مثل /dev/ttyUSB0', `اكتب اسم منفذ صحيح مثل ${L('/dev/ttyUSB0')}`],
      ['تعذر فتح المنفذ /dev/ttyUSB0 — No such file or directory (os error 2)', `تعذر فتح المنفذ ${L('/dev/ttyUSB0 — No such file or directory (os error 2)')}`],
      ['تعذر قراءة المنافذ التسلسلية: Permission denied', `تعذر قراءة المنافذ التسلسلية: ${L('Permission denied')}`],
      ['«COM5» اسم منفذ', `«${L('COM5')}» اسم منفذ`],
      ['مسار مثل /dev/ttyUSB0 أو /dev/ttyACM0.', `مسار مثل ${L('/dev/ttyUSB0')} أو ${L('/dev/ttyACM0')}.`],
      // numbers, addresses of digits and dashes alone keep their own bidi order: left as they are
      ['تعذر الاتصال بالميزان 127.0.0.1:4001 — ', 'تعذر الاتصال بالميزان 127.0.0.1:4001 — '],
      ['الوزن 12.5 كجم', 'الوزن 12.5 كجم'],
      ['Permission denied', L('Permission denied')],
      ['', ''],
      [null, ''],
    ];
    for (const [input, want] of cases) assert.equal(A.isolateLtr(input), want, String(input));
  });

  await t.test('table builders', () => {
    assert.equal(A.opsTableHtml([]), '');
    const ops = A.opsTableHtml([{ label: '<b>x</b>', meta: 'a & b', amount: 1500 }]);
    assert.match(ops, /^<div class="rc-list"><table>/);
    assert.ok(ops.includes('&lt;b&gt;x&lt;/b&gt;') && ops.includes('a &amp; b') && ops.includes('1,500.00'));
    assert.ok(!ops.includes('<b>'));

    assert.equal(A.rowsHtml('', [['a', '1']]), '<table><tr><td>a</td><td>1</td></tr></table>');
    assert.equal(A.rowsHtml('<i>b</i>', []), '<p class="rc-lead"><i>b</i></p><table></table>');

    const s = A.sumRows([
      { weight: '10.5', amount: 100, cash_paid: 20, synced: true },
      { weight: 'x', amount: '50.25', cash_paid: undefined, synced: false },
      { weight: 2 },
    ]);
    assert.deepEqual({ ...s }, { count: 3, weight: 12.5, amount: 150.25, cash: 20, pending: 2 });
  });

  await t.test('item names and the session user', () => {
    A.state.items.push({ id: 7, name: 'قمح', hasFactor: false, unitPrice: 10 });
    assert.equal(A.itemNameById('7'), 'قمح');
    assert.equal(A.itemNameById(8), '#8');
    A.state.items.length = 0;
    w.VoskReceiveApi = { loadSession: () => ({ user: { id: 0 } }) };
    assert.equal(A.currentUserId(), null);
    w.VoskReceiveApi = { loadSession: () => ({ user: { id: 5 } }) };
    assert.equal(A.currentUserId(), 5);
    w.VoskReceiveApi = { loadSession: () => ({}) };
    assert.equal(A.currentUserId(), null);
  });
});

test('abilities', async (t) => {
  // the elements the abilities drive that the page's own markup does not hold yet
  const extra = [
    ['cashSection', '<div id="cashSection"><input id="cashInput"></div>'],
    ['settingsTabPricesBtn', '<button id="settingsTabPricesBtn"></button>'],
    ['spNewBtn', '<button id="spNewBtn"></button>'],
    ['factorPriceLabel', '<span id="factorPriceLabel"></span>'],
  ].filter(([id]) => !BODY.includes(`id="${id}"`)).map(([, markup]) => markup).join('');
  const html = BODY + extra;

  await t.test('can refuses only exact false; the strict ones are not granted by near-true values', () => {
    const A = frame().VoskReceiveApp;
    A.applyAbilities({ shift: false, cash_payout: 0, price_override: 1, statement: 'true', manual_weight: null });
    const cases = [['shift', false], ['cash_payout', true], ['manual_weight', true], ['create_supplier', true]];
    for (const [k, want] of cases) assert.equal(A.can(k), want, k);
    assert.equal(A.state.canCashPayout, true);
    assert.equal(A.hasPriceOverrides(), false);
  });

  await t.test('applying follows the map on the page', () => {
    const w = frame({ html });
    const A = w.VoskReceiveApp;
    const $ = (id) => w.document.getElementById(id);
    const redraws = [];
    for (const name of ['renderItems', 'syncRateFromItem', 'recalc']) A[name] = () => redraws.push(name);
    $('cashInput').value = '500';

    A.applyAbilities();
    assert.equal(Object.keys(A.state.abilities).length, 0);
    assert.equal($('cashSection').hidden, false);
    assert.equal($('cashInput').value, '500');
    assert.equal($('settingsTabPricesBtn').hidden, true);
    assert.equal($('spNewBtn').hidden, false);
    assert.deepEqual(redraws, ['renderItems', 'syncRateFromItem', 'recalc']);

    A.applyAbilities({ cash_payout: false, price_override: true, create_supplier: false });
    assert.equal(A.state.canCashPayout, false);
    assert.equal($('cashSection').hidden, true);
    assert.equal($('cashInput').value, '0');
    assert.equal($('settingsTabPricesBtn').hidden, false);
    assert.equal($('spNewBtn').hidden, true);
  });
});

test('theme', async (t) => {
  await t.test('only the exact stored word "dark" opens dark', () => {
    const cases = [['dark', true], ['Dark', false], ['classic', false], ['x', false], [null, false]];
    for (const [stored, dark] of cases) {
      const w = frame({ before: (win) => { if (stored !== null) win.localStorage.setItem('vosk-receive-theme', stored); } });
      w.VoskReceiveApp.loadTheme();
      assert.equal(w.document.body.classList.contains('theme-dark'), dark, String(stored));
      assert.equal(w.document.body.classList.contains('theme-classic'), !dark, String(stored));
    }
  });

  await t.test('the toggle switches and stores; toggling twice restores classic', () => {
    const w = frame();
    const A = w.VoskReceiveApp;
    const btn = w.document.getElementById('themeToggle');
    btn.click();
    assert.ok(w.document.body.classList.contains('theme-dark'));
    assert.equal(w.localStorage.getItem('vosk-receive-theme'), 'dark');
    btn.click();
    assert.ok(w.document.body.classList.contains('theme-classic'));
    assert.equal(w.localStorage.getItem('vosk-receive-theme'), 'classic');
  });

  await t.test('a storage that refuses the write still changes the theme', () => {
    const w = frame();
    installFailingStorage(w).fail('vosk-receive-theme');
    w.VoskReceiveApp.toggleTheme();
    assert.ok(w.document.body.classList.contains('theme-dark'));
  });
});

test('clock and connection chip', async (t) => {
  await t.test('the clock shows date and time of now', () => {
    const w = frame();
    const ms = Date.UTC(2024, 4, 17, 9, 41, 30);
    installClock(w, ms);
    w.VoskReceiveApp.tick();
    const d = new w.Date(ms);
    const want = d.toLocaleDateString('ar-EG', { weekday: 'short', year: 'numeric', month: 'short', day: 'numeric' }) +
      ' · ' + d.toLocaleTimeString('ar-EG', { hour: '2-digit', minute: '2-digit' });
    assert.equal(w.document.getElementById('hdrDateTime').textContent, want);
  });

  await t.test('the chip follows the network events', () => {
    const w = frame();
    const dot = w.document.getElementById('hdrConnDot');
    const text = w.document.getElementById('hdrConnText');
    w.dispatchEvent(new w.Event('offline'));
    assert.equal(text.textContent, 'غير متصل');
    assert.ok(dot.classList.contains('dot-offline') && !dot.classList.contains('dot-online'));
    w.dispatchEvent(new w.Event('online'));
    assert.equal(text.textContent, 'متصل');
    assert.ok(dot.classList.contains('dot-online') && !dot.classList.contains('dot-offline'));
  });
});

// The machine's zone as the host reads it from the system's data: Cairo's summer time of 2026,
// which the engine running these tests (its zone set to UTC below) knows nothing of.
const SUMMER_2026 = Date.parse('2026-07-01T21:30:00Z'); // 00:30 on 2 July in Cairo
const CAIRO_2026 = {
  now: SUMMER_2026,
  offset: 10800,
  changes: [{ at: Date.parse('2016-07-01T00:00:00Z'), offset: 7200 }, { at: Date.parse('2026-04-23T22:00:00Z'), offset: 10800 },
    { at: Date.parse('2026-10-29T21:00:00Z'), offset: 7200 }],
};

test('the machine\'s time zone comes from the host, and the page checks its offset against the host\'s', async (t) => {
  const tz = process.env.TZ;
  process.env.TZ = 'UTC';
  t.after(() => { if (tz === undefined) delete process.env.TZ; else process.env.TZ = tz; });
  const cases = [
    // [what, the host's answer (a function: the call fails with it), the page's local day of the moment, warnings]
    ['a table that agrees with the host\'s offset now', CAIRO_2026, '2026-07-02', []],
    ['a host whose offset now differs from its own table', { ...CAIRO_2026, offset: 7200 }, '2026-07-02',
      [/^local time: the page takes \+03:00 from UTC at 2026-07-01T21:30:00\.000Z, the system \+02:00$/]],
    ['a table out of order: the engine\'s rules stand in, and they disagree', { ...CAIRO_2026, changes: CAIRO_2026.changes.slice().reverse() },
      '2026-07-01', [/zone table is not usable; the web engine's own zone rules stand in$/, /the page takes \+00:00 .* the system \+03:00$/]],
    ['a refused call', () => 'Command local_time_zone not allowed by ACL', '2026-07-01',
      [/could not be read \(Command local_time_zone not allowed by ACL\); the web engine's own zone rules stand in$/]],
  ];
  for (const [what, answer, day, warnings] of cases) {
    await t.test(what, async () => {
      const said = [];
      const w = frame({
        before(win) {
          win.console.warn = (...a) => said.push(a.join(' '));
          win.invokeNative = (cmd) => (cmd !== 'local_time_zone' ? Promise.reject('unexpected ' + cmd)
            : typeof answer === 'function' ? Promise.reject(answer()) : Promise.resolve(JSON.parse(JSON.stringify(answer))));
        },
      });
      await w.VoskReceiveApp.loadTimeZone();
      const F = w.VoskReceiveFormat;
      assert.equal(F.localDay(SUMMER_2026), day);
      assert.equal(said.length, warnings.length, said.join('\n'));
      warnings.forEach((re, i) => assert.match(said[i], re));
    });
  }
  await t.test('without the host there is nothing to ask', () => {
    const w = frame();
    assert.equal(w.VoskReceiveApp.loadTimeZone(), null);
    assert.equal(w.VoskReceiveFormat.localDay(SUMMER_2026), '2026-07-01');
  });
});

// ---- the zone table follows the clock ---------------------------------------------------------

const HOUR = 3600000;
const YEAR = 366 * 24 * HOUR;

/*
 * A zone with summer time (+03:00) from 25 April to 30 October of every year, +02:00 otherwise,
 * the changes at local midnight; `shift` moves every offset (another zone).
 */
function summerZone(shift = 0) {
  const changes = [];
  for (let y = 1960; y <= 2060; y++) {
    changes.push({ at: Date.UTC(y, 3, 24, 22), offset: 10800 + shift }, { at: Date.UTC(y, 9, 29, 21), offset: 7200 + shift });
  }
  return (now) => {
    const from = now - 10 * YEAR;
    const to = now + 10 * YEAR;
    let first = 7200 + shift;
    for (const c of changes) if (c.at <= from) first = c.offset;
    const inside = changes.filter((c) => c.at > from && c.at <= to);
    const offset = [{ offset: first }, ...inside].filter((c) => c.at === undefined || c.at <= now).pop().offset;
    return { now, offset, from, to, changes: [{ at: from, offset: first }, ...inside] };
  };
}

/*
 * The page's wall and monotonic clocks and its timers, all in the test's hands: `run(ms)` lets
 * both clocks run on, firing the timers due on the way; `step(ms)` moves the wall clock alone, as
 * a clock set by hand or by the network does.
 */
function injectedClock(win, wallMs) {
  let stepped = 0;
  const wall = installClock(win, wallMs);
  const timers = installFakeTimers(win, { onTime: (ms) => wall.set(wallMs + stepped + ms) });
  return {
    get wall() { return wall.now; },
    step(ms) { stepped += ms; wall.set(wallMs + stepped + timers.now); },
    run: (ms) => timers.advance(ms),
  };
}

/* A started frame under the injected clock, its host answering `zone` (a function of the host's now, or a failure). */
async function clockFrame(wallMs, zone) {
  const seen = { asked: [], warned: [], days: [] };
  let clock;
  const host = { zone };
  const w = frame({
    before(win) {
      clock = injectedClock(win, wallMs);
      win.console.warn = (...a) => seen.warned.push(a.join(' '));
      win.invokeNative = (cmd) => {
        if (cmd !== 'local_time_zone') return Promise.reject('unexpected ' + cmd);
        seen.asked.push(new Date(clock.wall).toISOString());
        return host.zone instanceof Error ? Promise.reject(host.zone.message) : Promise.resolve(host.zone(clock.wall));
      };
    },
  });
  const A = w.VoskReceiveApp;
  A.on('day-changed', ({ day }) => seen.days.push([day, new Date(clock.wall).toISOString()]));
  A.initShell();
  await A.loadTimeZone();
  await settled();
  return { w, A, F: w.VoskReceiveFormat, clock, seen, host };
}

test('the zone table follows the clock: a new one when the clock leaves its span, jumps or changes day', async (t) => {
  const tz = process.env.TZ;
  process.env.TZ = 'UTC';
  t.after(() => { if (tz === undefined) delete process.env.TZ; else process.env.TZ = tz; });

  await t.test('asked again for each reason, and only then', async () => {
    const START = Date.parse('2014-01-01T08:00:00Z');
    const cases = [
      // [what, the wall clock's moves (ms) each followed by a run of 2 s, the questions after the first]
      ['a step years ahead, out of the span', [Date.parse('2026-07-01T21:30:00Z') - START], 1],
      ['a step of two minutes', [2 * 60000], 1],
      ['half a minute, then forty seconds more: a minute off in all', [30000, 40000], 1],
      ['half a minute', [30000], 0],
      ['the clocks running together for an hour', [0, 0, 0], 0],
    ];
    for (const [what, moves, more] of cases) {
      const { F, clock, seen } = await clockFrame(START, summerZone());
      for (const ms of moves) {
        clock.step(ms);
        await clock.run(ms === 0 ? 20 * 60000 : 2000);
      }
      assert.equal(seen.asked.length, 1 + more, what + ': ' + seen.asked.join(', '));
      assert.deepEqual(seen.warned, [], what);
      if (what.startsWith('a step years')) {
        // the new table's: 00:30 on 2 July in summer time, and a moment of 2014 still right
        assert.equal(F.localDay(clock.wall), '2026-07-02');
        assert.equal(F.localDay(Date.parse('2014-08-10T21:30:00Z')), '2014-08-11');
      }
    }
  });

  await t.test('the day changes within a second of midnight, after a step of the clock either way', async () => {
    // 20:00 on 1 July (+03:00); midnight is 21:00 UTC
    const EVENING = Date.parse('2026-07-01T17:00:00Z');
    const MIDNIGHT = Date.parse('2026-07-01T21:00:00Z');
    for (const step of [3 * HOUR - 5000, -2 * HOUR, 3 * HOUR + 59 * 60000 + 59500 - 4 * HOUR, 90 * 60000, 0]) {
      const { clock, seen } = await clockFrame(EVENING, summerZone());
      await clock.run(10 * 60000);
      clock.step(step);
      await clock.run(MIDNIGHT + 60000 - clock.wall);
      assert.equal(seen.days.length, 1, `a step of ${step} ms: ${JSON.stringify(seen.days)}`);
      const [day, at] = seen.days[0];
      assert.equal(day, '2026-07-02');
      const late = Date.parse(at) - MIDNIGHT;
      assert.ok(late >= 0 && late <= 1000, `a step of ${step} ms: the day changed at ${at}`);
      // and the table was asked for at the new day
      assert.equal(seen.asked.length, Math.abs(step) > 60000 ? 3 : 2, seen.asked.join(', '));
    }
  });

  await t.test('a zone changed while running is taken at the next question and logged; the same zone is not', async () => {
    const { F, clock, seen, host } = await clockFrame(Date.parse('2026-07-01T20:59:00Z'), summerZone());
    await clock.run(2 * 60000); // across midnight: asked again, same zone
    assert.deepEqual([seen.asked.length, seen.warned], [2, []]);
    host.zone = summerZone(3600);
    clock.step(5 * 60000);
    await clock.run(2000);
    assert.equal(seen.asked.length, 3);
    assert.equal(seen.warned.length, 1, seen.warned.join('\n'));
    assert.match(seen.warned[0], /^local time: the machine's zone changed \(the clock moved 300 s\): the page takes \+04:00 from UTC now, \+03:00 before$/);
    assert.equal(F.offsetAt(clock.wall), 4 * HOUR);
  });

  await t.test('a host that cannot answer is asked again only at the next step or day', async () => {
    const { F, clock, seen, host } = await clockFrame(Date.parse('2014-01-01T08:00:00Z'), summerZone());
    host.zone = new Error('the host is busy');
    clock.step(12 * YEAR);
    await clock.run(60 * 60000);
    assert.equal(seen.asked.length, 2, seen.asked.join(', '));
    assert.equal(seen.warned.length, 1);
    assert.match(seen.warned[0], /could not be read \(the host is busy\); the table in use stays$/);
    assert.ok(F.zoneSpan(), 'the table in use stays');
    host.zone = summerZone();
    clock.step(60000 * 5);
    await clock.run(2000);
    assert.equal(seen.asked.length, 3);
    assert.ok(F.zoneSpan().to > clock.wall);
  });
});

test('the warning about a filling storage shows once per run', async () => {
  const w = frame();
  const A = w.VoskReceiveApp;
  let usage = { usedBytes: 100, quotaBytes: 1000, ratio: 0.1, nearlyFull: false };
  w.VoskReceiveApi = { storageUsage: () => usage };
  const shown = [];
  A.swalMsg = (o) => { shown.push(o); return Promise.resolve({ value: true }); };
  assert.equal(A.checkStorageUsage(), false);
  usage = { usedBytes: 4400000, quotaBytes: 5242880, ratio: 0.839, nearlyFull: true };
  assert.equal(A.checkStorageUsage(), true);
  assert.equal(A.checkStorageUsage(), false);
  await waitFor(() => shown.length > 0, 'the warning');
  await turn();
  assert.equal(shown.length, 1);
  assert.equal(shown[0].icon, 'warning');
  assert.match(shown[0].text, /^مستخدم 84% /);
});

test('dialogs', async (t) => {
  await t.test('a dialog replaced by another settles as replaced; the new one settles on confirm', async () => {
    const w = frame();
    const A = w.VoskReceiveApp;
    let first;
    A.swalMsg({ title: 'A' }).then((r) => { first = r; });
    const title = () => w.Swal.getTitle() && w.Swal.getTitle().textContent;
    await waitFor(() => title() === 'A', 'dialog A');
    let second;
    A.swalError('B', 'x').then((r) => { second = r; });
    await waitFor(() => first, 'A settling');
    assert.deepEqual({ ...first }, { dismiss: 'replaced' });
    assert.equal(A.swalConfirmed(first), false);
    assert.equal(second, undefined);
    assert.equal(w.Swal.getTitle().textContent, 'B');
    w.Swal.clickConfirm();
    await waitFor(() => second, 'B settling');
    assert.equal(A.swalConfirmed(second), true);
    assert.equal(A.isDialogOpen(), false);
  });

  await t.test('the root element keeps the library\'s mark after a dialog closed; the body loses it', async () => {
    const w = frame();
    const A = w.VoskReceiveApp;
    const root = w.document.documentElement;
    assert.ok(root.classList.contains('swal2-shown'), 'marked before any dialog');
    const shown = A.swalMsg({ title: 'A' });
    await waitFor(() => w.document.body.classList.contains('swal2-shown'), 'the dialog open');
    w.Swal.clickConfirm();
    await shown;
    await waitFor(() => !w.document.querySelector('.swal2-container'), 'the dialog gone');
    await turn();
    assert.ok(root.classList.contains('swal2-shown'));
    assert.equal(w.document.body.classList.contains('swal2-shown'), false);
    assert.equal(A.isDialogOpen(), false);
  });

  await t.test('dialogs carry none of the library\'s zoom and fade classes, opening or closing', async () => {
    // the engine keeps memory for every animated dialog it drew and removed: one a receipt
    const w = frame();
    const A = w.VoskReceiveApp;
    const ANIMATED = ['swal2-show', 'swal2-hide', 'swal2-icon-show', 'swal2-icon-hide', 'swal2-backdrop-hide'];
    const seen = [];
    const note = () => {
      for (const e of w.document.querySelectorAll('.swal2-container, .swal2-container *')) {
        for (const c of ANIMATED) if (e.classList.contains(c)) seen.push(c);
      }
    };
    const observer = new w.MutationObserver(note);
    observer.observe(w.document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
    for (const open of [() => A.swalSuccess('تم الحفظ', '', '<p>x</p>'), () => w.Swal.fire({ title: 'q', icon: 'warning', showCancelButton: true })]) {
      const shown = open();
      await waitFor(() => A.isDialogOpen() && w.Swal.getPopup(), 'the dialog open');
      note();
      w.Swal.clickConfirm();
      await shown;
      await waitFor(() => !w.document.querySelector('.swal2-container'), 'the dialog gone');
    }
    observer.disconnect();
    assert.deepEqual([...new Set(seen)], []);
  });

  await t.test('a confirmation opened with Swal.fire directly settles too when replaced', async () => {
    const w = frame();
    const A = w.VoskReceiveApp;
    const asked = w.Swal.fire({ title: 'q', showCancelButton: true });
    await waitFor(() => w.Swal.getTitle() && w.Swal.getTitle().textContent === 'q', 'the question');
    A.swalInfo('notice', 'text');
    const r = await asked;
    assert.equal(r.dismiss, 'replaced');
    assert.notEqual(r.dismiss, w.Swal.DismissReason.cancel);
    assert.equal(A.swalConfirmed(r), false);
  });

  await t.test('a report shown when idle waits for the dialog in front and comes after it', async () => {
    const w = frame();
    const A = w.VoskReceiveApp;
    const front = A.swalSuccess('تم الحفظ', 'حُفظ');
    const title = () => w.Swal.getTitle() && w.Swal.getTitle().textContent;
    await waitFor(() => title() === 'تم الحفظ', 'the dialog in front');
    let asked = false;
    const shown = A.showWhenIdle(() => { asked = true; return A.swalMsg({ icon: 'warning', title: 'ملاحظات' }); });
    await settled();
    assert.equal(asked, false, 'the report waits while the dialog in front is open');
    assert.equal(title(), 'تم الحفظ');
    w.Swal.clickConfirm();
    assert.equal(A.swalConfirmed(await front), true);
    await waitFor(() => title() === 'ملاحظات', 'the report');
    w.Swal.clickConfirm();
    assert.equal(A.swalConfirmed(await shown), true);
  });

  await t.test('a report replaced by a flow\'s dialog is shown again afterwards', async () => {
    const w = frame();
    const A = w.VoskReceiveApp;
    let opened = 0;
    const shown = A.showWhenIdle(() => { opened += 1; return A.swalInfo('report ' + opened); });
    const title = () => w.Swal.getTitle() && w.Swal.getTitle().textContent;
    await waitFor(() => title() === 'report 1', 'the report');
    const flow = A.swalError('flow', 'e');
    await waitFor(() => title() === 'flow', 'the flow\'s dialog');
    w.Swal.clickConfirm();
    await flow;
    await waitFor(() => opened === 2 && title() === 'report 2', 'the report again');
    assert.equal(opened, 2);
    assert.equal(w.Swal.getTitle().textContent, 'report 2');
    w.Swal.clickConfirm();
    assert.equal(A.swalConfirmed(await shown), true);
  });

  await t.test('error text: several lines as an escaped block, one line as plain text, "خطأ" when untitled', async () => {
    const w = frame();
    const A = w.VoskReceiveApp;
    A.swalError(undefined, 'سطر أول\n<b>x</b>');
    await waitFor(() => w.Swal.getTitle() && w.Swal.getTitle().textContent === 'خطأ', 'the error dialog');
    assert.equal(w.Swal.getTitle().textContent, 'خطأ');
    const pre = w.Swal.getContent().querySelector('pre.swal-pre');
    assert.ok(pre);
    assert.equal(pre.textContent, 'سطر أول\n<b>x</b>');
    assert.equal(pre.querySelector('b'), null);

    A.swalError('t', '<i>one</i>');
    await waitFor(() => w.Swal.getTitle().textContent === 't', 'the second error dialog');
    assert.equal(w.Swal.getContent().querySelector('pre'), null);
    assert.ok(w.Swal.getContent().textContent.includes('<i>one</i>'));
    assert.equal(w.Swal.getConfirmButton().textContent, 'حسناً');
  });

  await t.test('swalConfirmed reads the library\'s answers', () => {
    const A = frame().VoskReceiveApp;
    const cases = [
      [{ value: true }, true], [{ isConfirmed: true }, true], [{ value: '' }, true], [{ value: false }, true],
      [{ dismiss: 'cancel' }, false], [{ dismiss: 'esc' }, false], [{ dismiss: 'backdrop' }, false],
      [{ value: true, dismiss: 'timer' }, false], [{}, false], [undefined, false], [null, false],
    ];
    for (const [r, want] of cases) assert.equal(A.swalConfirmed(r), want, JSON.stringify(r));
  });

  await t.test('without the dialog library a message uses the plain alert and settles at once', async () => {
    const alerts = [];
    const w = frame({ swal: false, before: (win) => { win.alert = (m) => alerts.push(m); } });
    const r = await w.VoskReceiveApp.swalError('عنوان', 'نص');
    assert.deepEqual(alerts, ['عنوان']);
    assert.ok(r);
  });
});
