'use strict';
// Fake timers for a page window: its setTimeout/setInterval only run when the test moves the
// clock, in time order, with the page's promises settled between two timers. The window's
// monotonic clock (performance.now) moves with the timers' time, as in a browser, on from where it
// stood when they were installed: it never goes back, so a time the page took before them (when a
// connection opened, say) stays earlier than every time after.

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
};

/**
 * @param {Window} w
 * @param {object} [o]
 * @param {(ms: number) => void} [o.onTime] told the timers' time before each timer runs and when
 *   a move ends, so that a fake wall clock can keep in step with them
 */
function installFakeTimers(w, o = {}) {
  const onTime = o.onTime || (() => {});
  let now = 0;
  let seq = 0;
  const timers = new Map();
  const add = (fn, ms, args, every) => {
    const id = ++seq;
    const delay = Math.max(0, Number(ms) || 0);
    timers.set(id, { id, at: now + delay, fn, args, every: every ? Math.max(1, delay) : 0 });
    return id;
  };
  w.setTimeout = (fn, ms, ...args) => add(fn, ms, args, false);
  w.setInterval = (fn, ms, ...args) => add(fn, ms, args, true);
  w.clearTimeout = (id) => { timers.delete(id); };
  w.clearInterval = w.clearTimeout;
  const base = w.performance && typeof w.performance.now === 'function' ? w.performance.now() : 0;
  Object.defineProperty(w, 'performance', { configurable: true, value: { now: () => base + now } });

  function due(until) {
    let next = null;
    for (const t of timers.values()) {
      if (t.at <= until && (!next || t.at < next.at || (t.at === next.at && t.id < next.id))) next = t;
    }
    return next;
  }

  return {
    get now() { return now; },
    /** Moves the clock on by ms, running every timer that comes due on the way. */
    async advance(ms) {
      const end = now + ms;
      await settle();
      for (let t = due(end); t; t = due(end)) {
        now = t.at;
        onTime(now);
        if (t.every) t.at += t.every;
        else timers.delete(t.id);
        t.fn(...t.args);
        await settle();
      }
      now = end;
      onTime(now);
      await settle();
    },
  };
}

module.exports = { installFakeTimers, settle };
