'use strict';
// The screens drawn by the real program at the counter's two window sizes, 1366 × 850 (the
// window's own) and 1600 × 1000: the lab sample's fields stay inside their card, and every tab
// of the settings page opens at its top, whichever tab or visit scrolled the page before.
//
// One session on one profile; each size is a step of its own, in order.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { startServer } = require('../../tools/tenant-server/server.js');
const { startTerminal } = require('./harness');
const { logIn } = require('./steps');

const SIZES = [
  [1366, 850],
  [1600, 1000],
];

async function resize(term, width, height) {
  await term.call('POST', '/window/rect', { width, height });
  await term.waitFor((w, h) => innerWidth === w && innerHeight === h, 5000, width, height);
}

/* Runs in the page: each lab field's box and its input's box beside the card's inner box. */
function labBoxes() {
  const card = document.querySelector('.lab-card');
  const c = card.getBoundingClientRect();
  const s = getComputedStyle(card);
  const inner = { left: c.left + parseFloat(s.borderLeftWidth), right: c.right - parseFloat(s.borderRightWidth) };
  return [...document.querySelectorAll('#labFields .lab-field')].map((f) => {
    const b = f.getBoundingClientRect();
    const i = f.querySelector('input').getBoundingClientRect();
    return { id: f.querySelector('input').id, inside: b.left >= inner.left && b.right <= inner.right,
      inputInside: i.left >= b.left - 0.5 && i.right <= b.right + 0.5, width: Math.round(i.width) };
  });
}

/* Runs in the page: the settings body's scroll and whether the tab's first control is in view. */
function tabView(firstId) {
  const body = document.querySelector('#settingsPage .settings-body');
  const top = document.getElementById(firstId).getBoundingClientRect().top;
  const b = body.getBoundingClientRect();
  return { scrollTop: body.scrollTop, firstInView: top >= b.top && top < b.bottom };
}

const FIRST = { general: 'settingsBaseUrl', print: 'prnAutoPrint', scale: 'sclEnabled', prices: 'prcFactor' };

describe('the screens at both window sizes', { timeout: 180000 }, () => {
  let srv;
  let term;

  before(async () => {
    srv = await startServer({ port: 0, suppliers: 0, items: 0 });
    srv.fixture({
      items: [
        { id: 1, name: 'قمح بلدي', has_factor: false, unit_price: 13.75 },
        { id: 2, name: 'لبن جاموسي', has_factor: true, unit_price: 0 },
        { id: 3, name: 'ذرة صفراء', has_factor: false, unit_price: 11.5 },
      ],
      suppliers: [{ id: 601, code: '7601', name: 'رضا عبد السلام', phone: '', balance: 100 }],
      factor_price: 3.5,
    });
  });
  after(async () => {
    if (term) await term.dispose();
    if (srv) await srv.close();
  });

  for (const [width, height] of SIZES) {
    test(`${width} × ${height}: the lab sample fits its card; each settings tab opens at its top`, async () => {
      if (!term) {
        term = await startTerminal({});
        await logIn(term, srv.url);
      }
      // an earlier size that failed may have left the settings page over the screen
      if (await term.exec(`return document.getElementById('settingsPage').classList.contains('open')`)) await term.click('#settingsBackBtn');
      await resize(term, width, height);

      if (!(await term.exec(`return document.getElementById('labToggle').checked`))) await term.click('#labToggle');
      const lab = await term.exec(`return (${labBoxes})()`);
      assert.deepEqual(lab.map((f) => [f.id, f.inside, f.inputInside]),
        [['labAcid', true, true], ['labDens', true, true], ['labImp', true, true]]);
      assert.ok(lab.every((f) => f.width >= 60), `fields wide enough to type in: ${JSON.stringify(lab)}`);

      await term.click('#settingsBtn');
      await term.waitFor(() => document.getElementById('settingsPage').classList.contains('open'));
      // [tab scrolled to its end first, then what is shown]: another tab, or the page closed and opened again
      const steps = [['print', 'scale'], ['scale', 'prices'], ['scale', 'reopened'], ['prices', 'print']];
      for (const [from, next] of steps) {
        await term.click(`[data-settings-tab="${from}"]`);
        const scrolled = await term.exec(`const b = document.querySelector('#settingsPage .settings-body');
          b.scrollTop = b.scrollHeight; return b.scrollTop;`);
        // the prices tab of three items is short; the print and scale tabs scroll at both sizes
        if (from !== 'prices') assert.ok(scrolled > 0, `${from} scrolls`);
        let to = next;
        if (next === 'reopened') {
          await term.click('#settingsBackBtn');
          await term.click('#settingsBtn');
          await term.waitFor(() => document.getElementById('settingsPage').classList.contains('open'));
          to = 'general';
        } else {
          await term.click(`[data-settings-tab="${to}"]`);
        }
        const seen = await term.exec(`return (${tabView})(arguments[0])`, FIRST[to]);
        assert.deepEqual(seen, { scrollTop: 0, firstInView: true }, `${from} scrolled to ${scrolled}, then ${next}`);
      }
      await term.click('#settingsBackBtn');
    });
  }
});
