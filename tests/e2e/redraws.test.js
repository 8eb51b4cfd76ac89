'use strict';
// The supplier search typed as a clerk types on the real program: no key redraws the whole
// window. The engine does redraw all of it whenever the text node that holds a focused field's
// caret goes, which its own editing does at a field's first key and its last Backspace and which
// setting a focused field's value does; so these are the steps looked at: the first key into the
// search, the Backspace that empties it, a first key after that, the pick by Enter that empties
// it, the touch pad's digits and its clear. Read from what the engine asks GTK to draw.

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');

const { startServer } = require('../../tools/tenant-server/server.js');
const { startTerminal, sleep, KEYS } = require('./harness');
const { logIn } = require('./steps');
const { redrawLog } = require('./redraws');

// The frame after a change, drawn: a timer set from the next animation frame has fired.
const FRAME = 'requestAnimationFrame(() => setTimeout(arguments[arguments.length - 1], 0));';
const ARROW_DOWN = '\uE015';
// A redraw this large is the whole window.
const WHOLE = 0.9;

describe('the supplier search redraws what a key changes, not the window', { timeout: 120000 }, () => {
  let srv;
  let term;
  let redraws;
  let windowArea;

  before(async () => {
    srv = await startServer({ port: 0 });
    redraws = redrawLog();
    term = await startTerminal({ env: redraws.env });
    await logIn(term, srv.url);
    const [w, h] = await term.exec('return [innerWidth, innerHeight]');
    windowArea = w * h;
  });
  after(async () => {
    if (term) await term.dispose();
    if (srv) await srv.close();
  });

  /* Runs a step and gives the largest area redrawn for it, as a share of the window. */
  async function largestRedraw(step) {
    const from = Date.now();
    await step();
    await term.execAsync(FRAME);
    // the frame's update reaches the window's process after the page has drawn it
    await sleep(150);
    const areas = redraws.between(from, Date.now());
    return Math.max(0, ...areas.map((a) => (a.width < 0 ? windowArea : a.width * a.height))) / windowArea;
  }

  test('the log sees a whole-window redraw', async () => {
    const share = await largestRedraw(() => term.exec("document.documentElement.style.backgroundColor = 'rgb(250, 250, 250)'"));
    assert.ok(share >= WHOLE, `a change of the page's background redrew ${share.toFixed(2)} of the window`);
  });

  test('typing, emptying with Backspace, picking with Enter, and the touch pad', async () => {
    const type = (keys) => () => term.type('#supplierSearch', keys);
    const steps = [
      ['the search takes the cursor', () => term.click('#supplierSearch')],
      ['its first key', type('م')],
      ['a second key', type('ح')],
      ['a Backspace', type(KEYS.BACKSPACE)],
      ['the Backspace that empties it', type(KEYS.BACKSPACE)],
      ['a first key after that', type('1')],
      ['the code typed on', type('004')],
      ['the first suggestion highlighted', async () => {
        await term.waitFor(() => document.querySelector('#supplierSuggest.open button[data-id]'), 5000);
        await term.type('#supplierSearch', ARROW_DOWN);
      }],
      ['the pick by Enter, which empties the search', async () => {
        await term.type('#supplierSearch', KEYS.ENTER);
        await term.waitFor(() => VoskReceiveApp.state.currentSupplier, 5000);
      }],
      ['the search again', () => term.click('#supplierSearch')],
      ['the touch pad opened', () => term.click('#supplierPadBtn')],
      ['a digit on the pad', () => term.click('#supplierPadKeys button[data-sk="1"]')],
      ['another digit', () => term.click('#supplierPadKeys button[data-sk="0"]')],
      ['the pad\'s back key', () => term.click('#supplierPadKeys button[data-sk="back"]')],
      ['the pad\'s clear', () => term.click('#supplierPadKeys button[data-sk="C"]')],
    ];
    const whole = [];
    for (const [label, step] of steps) {
      const share = await largestRedraw(step);
      if (share >= WHOLE) whole.push(`${label}: ${share.toFixed(2)}`);
    }
    assert.deepEqual(whole, [], 'steps that redrew the whole window');
    assert.equal(await term.exec("return document.getElementById('supplierSearch').value"), '');
  });
});
