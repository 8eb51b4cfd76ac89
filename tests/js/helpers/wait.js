'use strict';
// Waiting in page tests: on a condition, with a bound, never for a fixed time.

/** Lets the page's pending promises and zero-delay timers run. */
const turn = () => new Promise((r) => setTimeout(r, 0));

/**
 * Resolves with the first truthy value of `cond()` (checked after every turn of the event loop),
 * or fails after `timeout` ms naming `what`. A condition that throws counts as not yet met.
 */
async function waitFor(cond, what = 'the condition', timeout = 3000) {
  const end = Date.now() + timeout;
  for (;;) {
    let v;
    try { v = cond(); } catch (e) { v = false; }
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 1));
  }
}

/*
 * Lets every reaction of the page that waits on no timer of its own run (promise chains and
 * zero-delay timers, nested a few deep): what a negative check looks at after an action.
 */
async function settled() {
  for (let i = 0; i < 20; i++) await turn();
}

module.exports = { turn, waitFor, settled };
