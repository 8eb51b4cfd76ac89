'use strict';
// The page's clock is the machine's: under a clock of the page moved to moments around the
// daylight-saving changes of 2026 (and the program's TZ set to the zone), the top bar, the
// number of a saved receipt, today's panel, the time the print lays out and the moment the page
// takes for midnight each agree with the system's own `date` for the same instant. The web
// engine's copy of the zone rules is older than the system's: it has no summer time in Cairo.
//
// Every expected value comes from `TZ=… date -d @…` for the instant the page read or saved at;
// the page's Arabic texts are read back into their numbers and names, the names as the engine
// itself writes them.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');

const { startServer } = require('../../tools/tenant-server/server.js');
const { startTerminal } = require('./harness');
const { waitDialog, confirmDialog } = require('./dialogs');
const { logIn, openShift, enterDelivery } = require('./steps');

const USER = { id: 21, name: 'سامي' };
const ITEM = { id: 31, name: 'قمح بلدي', has_factor: false, unit_price: 17.5 };
const SUPPLIER = { id: 601, code: '8601', name: 'حسن الدمياطي', phone: '', balance: 0 };
const CASH_BOX = { id: 2, name: 'صندوق الاستلام' };
const STORE = { id: 3, name: 'مخزن الحبوب' };

/*
 * Per zone, in the order the page's clock visits them: `save` saves a receipt of 1 kg (17.50)
 * at that instant; `midnight` is a local midnight (the first instant of a local day), which the
 * clock runs across from a few seconds before it.
 */
const ZONES = [
  {
    zone: 'Africa/Cairo',
    steps: [
      { save: '2026-04-23T21:59:30Z', what: 'spring: 23:59 on 23 April, the last minute before the change' },
      { midnight: '2026-04-23T22:00:00Z', what: 'spring: local midnight becomes 01:00 on 24 April' },
      { save: '2026-04-23T22:00:30Z', what: 'spring: 01:00 on 24 April' },
      { midnight: '2026-07-01T21:00:00Z', what: 'summer: midnight of 2 July, 21:00 UTC' },
      { save: '2026-07-01T21:30:00Z', what: 'summer: 00:30 on 2 July, day code 260702' },
      { save: '2026-10-29T20:59:30Z', what: 'autumn: 23:59 on 29 October before the change' },
      { save: '2026-10-29T21:00:30Z', what: 'autumn: 24:00 became 23:00, still 29 October' },
      { midnight: '2026-10-29T22:00:00Z', what: 'autumn: midnight of 30 October after the repeated hour' },
    ],
  },
  {
    zone: 'America/Santiago',
    steps: [
      { save: '2026-04-05T02:59:30Z', what: 'autumn: 23:59 on 4 April before the change' },
      { save: '2026-04-05T03:00:30Z', what: 'autumn: midnight became 23:00 on 4 April' },
      { midnight: '2026-04-05T04:00:00Z', what: 'autumn: midnight of 5 April after the repeated hour' },
      { save: '2026-09-06T03:59:30Z', what: 'spring: 23:59 on 5 September' },
      { midnight: '2026-09-06T04:00:00Z', what: 'spring: local midnight becomes 01:00 on 6 September' },
      { save: '2026-09-06T04:00:30Z', what: 'spring: 01:00 on 6 September' },
    ],
  },
  {
    zone: 'Pacific/Kiritimati',
    steps: [
      { save: '2026-07-01T09:59:30Z', what: '23:59 on 1 July, fourteen hours ahead of UTC' },
      { midnight: '2026-07-01T10:00:00Z', what: 'midnight of 2 July' },
      { save: '2026-07-01T10:00:30Z', what: '00:00 on 2 July' },
    ],
  },
];

/* The system's local fields of an instant (seconds since the epoch) in a zone, from `date`. */
function systemTime(zone, s) {
  const out = execFileSync('date', ['-d', `@${s}`, '+%Y %m %d %H %M %S %u %y%m%d'], {
    env: { ...process.env, TZ: zone }, encoding: 'utf8',
  }).trim().split(' ');
  const [y, mo, d, h, mi, sec, wd] = out.slice(0, 7).map(Number);
  return { y, mo, d, h, mi, sec, weekday: wd, code: out[7], day: `${out[0]}-${out[1]}-${out[2]}` };
}

/* Latin digits, no direction marks. */
function plain(text) {
  return String(text).replace(/[\u0660-\u0669]/g, (c) => String(c.charCodeAt(0) - 0x0660)).replace(/[\u200e\u200f\u061c]/g, '');
}

/* A time text read back: {h12, mi, half} with the day-half marker "ص" or "م". */
function readTime(text) {
  const m = /(\d{1,2}):(\d{2})\s*([صم])/.exec(plain(text));
  return m ? { h12: Number(m[1]), mi: Number(m[2]), half: m[3] } : null;
}

function timeOf(t) {
  return { h12: t.h % 12 || 12, mi: t.mi, half: t.h < 12 ? 'ص' : 'م' };
}

/* The top bar read back: weekday, day, month, year and the time. */
function readHeader(text, names) {
  const [date, time] = plain(text).split(' · ');
  const words = date.split(/[\s،,]+/).filter(Boolean);
  const numbers = words.filter((w) => /^\d+$/.test(w)).map(Number);
  return {
    weekday: names.weekdays.findIndex((n) => words.includes(n)) + 1,
    mo: names.months.findIndex((n) => words.includes(n)) + 1,
    d: numbers.find((n) => n <= 31),
    y: numbers.find((n) => n > 31),
    time: readTime(time),
  };
}

function headerOf(t) {
  return { weekday: t.weekday, mo: t.mo, d: t.d, y: t.y, time: timeOf(t) };
}

/* The printed date and time read back ("dd/mm/yyyy hh:mm ص"). */
function readPrinted(text) {
  const m = /(\d{1,2})\/(\d{1,2})\/(\d{4})\s+(.*)$/.exec(plain(text).trim());
  return m ? { d: Number(m[1]), mo: Number(m[2]), y: Number(m[3]), time: readTime(m[4]) } : null;
}

function printedOf(t) {
  return { d: t.d, mo: t.mo, y: t.y, time: timeOf(t) };
}

/*
 * Replaces the page's Date with one whose present is set by window.__clockAt: the engine's own
 * Date and Intl underneath, only the present moved.
 */
const INSTALL_CLOCK = `if (!window.__clock) {
  const Real = Date;
  window.__clock = { shift: 0, Real };
  window.Date = class extends Real {
    constructor(...a) { if (a.length) super(...a); else super(Real.now() + window.__clock.shift); }
    static now() { return Real.now() + window.__clock.shift; }
  };
}`;

/* Moves the page's present to `ms` and lets the page notice at once, as its clock tick does. */
const SET_CLOCK = `${INSTALL_CLOCK}
window.__clock.shift = arguments[0] - window.__clock.Real.now();
VoskReceiveApp.tick();`;

/* What the page shows of the day, read at one instant of its clock. */
const SHOWN = `return {
  now: Date.now(),
  header: document.getElementById('hdrDateTime').textContent,
  next: document.getElementById('receiptNo').textContent,
  today: document.getElementById('ctxToday').textContent,
};`;

/* The month and weekday names as the engine writes them in the top bar (weekday 1 is Monday). */
const NAMES = `const m = new Intl.DateTimeFormat('ar-EG', { month: 'short', timeZone: 'UTC' });
const w = new Intl.DateTimeFormat('ar-EG', { weekday: 'short', timeZone: 'UTC' });
return {
  months: Array.from({ length: 12 }, (_, i) => m.format(Date.UTC(2026, i, 15))),
  weekdays: Array.from({ length: 7 }, (_, i) => w.format(Date.UTC(2026, 5, 1 + i))), // 1 June 2026 is a Monday
};`;

async function save(term) {
  await term.click('#btnSave');
  await waitDialog(term, 'تم الحفظ');
  await confirmDialog(term);
  await term.waitFor(() => !VoskReceiveApp.state.isSaving && document.getElementById('display-weight').textContent === '0', 5000);
  return term.exec(`const area = document.getElementById('voskReceivePrintArea');
    const row = area && [...area.querySelectorAll('tr')].find((tr) => tr.cells[0] && tr.cells[0].textContent === 'التاريخ');
    const item = document.querySelector('#shiftLog .log-item');
    return {
      row: VoskReceiveHistory.load()[0],
      printed: row ? row.cells[1].textContent : null,
      today: document.getElementById('ctxToday').textContent,
      logged: item ? [item.querySelector('.log-amount').textContent, item.querySelector('.log-side .log-meta').textContent] : null,
    };`);
}

describe('the page\'s clock follows the system\'s time zone rules', { timeout: 600000 }, () => {
  let srv;
  let term;

  before(async () => {
    srv = await startServer({ port: 0, suppliers: 0, items: 0 });
    srv.fixture({ user: USER, items: [ITEM], suppliers: [SUPPLIER], cash_boxes: [CASH_BOX], stores: [STORE] });
  });
  after(async () => {
    if (term) await term.dispose();
    if (srv) await srv.close();
  });

  for (const { zone, steps } of ZONES) {
    test(zone, async (t) => {
      term = await startTerminal({ env: { TZ: zone } });
      await logIn(term, srv.url);
      await openShift(term, { store: STORE.id, box: CASH_BOX.id, opening: 0 });
      const names = await term.exec(NAMES);
      const tag = await term.exec('return VoskReceiveHistory.deviceTag()');
      const saved = []; // the system's local day of every receipt saved so far

      for (const step of steps) {
        await t.test(`${step.save || step.midnight} ${step.what}`, async () => {
          if (step.save) {
            await term.exec(SET_CLOCK, Date.parse(step.save));
            const shown = await term.exec(SHOWN);
            await enterDelivery(term, SUPPLIER.id, '1', SUPPLIER.code);
            const got = await save(term);
            const at = systemTime(zone, Math.floor(Date.parse(got.row.received_at) / 1000));
            saved.push(at.day);
            const sameDay = saved.filter((d) => d === at.day).length;
            assert.deepEqual({
              header: readHeader(shown.header, names),
              number: got.row.receipt_no,
              printed: readPrinted(got.printed),
              today: got.today,
              logged: [got.logged[0], readTime(got.logged[1])],
            }, {
              header: headerOf(systemTime(zone, Math.floor(shown.now / 1000))),
              number: `RC-${tag}-${at.code}-${String(sameDay).padStart(4, '0')}`,
              printed: printedOf(at),
              today: `${sameDay} · ${(17.5 * sameDay).toFixed(2)}`,
              logged: ['17.50', timeOf(at)],
            }, `the top bar «${shown.header}», the printed «${got.printed}»`);
            return;
          }
          // midnight: the instant it is, by the system, and the page's day changing there by itself
          const m = Date.parse(step.midnight);
          const eve = systemTime(zone, m / 1000 - 1);
          const day = systemTime(zone, m / 1000);
          assert.notEqual(eve.day, day.day, 'the system\'s day changes at this instant');
          assert.ok(day.h * 3600 + day.mi * 60 + day.sec <= 3600, 'and its clock shows the first hour of the day');
          await term.exec(SET_CLOCK, m - 5000);
          const before = await term.exec(SHOWN);
          assert.match(before.next, new RegExp(`^#RC-${tag}-${eve.code}-`), 'the next number is still the evening\'s');
          await term.exec(`const n = document.getElementById('receiptNo');
            window.__dayAt = null;
            new MutationObserver((_, o) => { if (!n.textContent.includes(arguments[0])) return; window.__dayAt = Date.now(); o.disconnect(); })
              .observe(n, { childList: true, characterData: true, subtree: true });`, `-${day.code}-`);
          const changedAt = await term.waitFor(() => window.__dayAt, 25000);
          const after = await term.exec(SHOWN);
          assert.ok(changedAt >= m && changedAt < m + 15000,
            `the page's day changed at ${new Date(changedAt).toISOString()}, the system's at ${step.midnight}`);
          assert.equal(after.next, `#RC-${tag}-${day.code}-0001`, 'the next number is the new day\'s first');
          assert.equal(after.today, '0 · 0.00', "today's figures start again");
          assert.deepEqual(readHeader(after.header, names), headerOf(systemTime(zone, Math.floor(after.now / 1000))),
            `the top bar: ${after.header}`);
        });
      }
      assert.equal(await term.close(), 0);
      term = null;
    });
  }
});
