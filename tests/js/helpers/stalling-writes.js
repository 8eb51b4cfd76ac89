'use strict';
// A browser database write that does not come back, as the page meets it when the engine's storage
// process stops answering (SIGSTOP). `stallNext({ commit })` makes the next write of one store hang:
// with `commit` it reaches the disk and only its answer is held (the process stopped between its
// commit and its answer); without, nothing is written until it is released. Each hung write is
// handed to `onStall`, and can then be:
//   release()  answered (the process goes on): written, if it was not, and reported complete;
//   lose()     failed as the engine fails a write whose process has ended.
// Patches the fake database's transactions for the whole process until restore().
const FDBDatabase = require('fake-indexeddb/lib/FDBDatabase');

const LOST = 'Connection to Indexed Database server lost. Refresh the page to try again';

function stallingWrites(storeName = 'receipts') {
  const orig = FDBDatabase.prototype.transaction;
  const queued = [];
  const held = [];
  let onStall = () => {};

  FDBDatabase.prototype.transaction = function (names, mode, opts) {
    const list = typeof names === 'string' ? [names] : [...names];
    if (!queued.length || mode !== 'readwrite' || !list.includes(storeName)) return orig.call(this, names, mode, opts);
    const how = queued.shift();
    const db = this;
    const real = how.commit ? orig.call(this, names, mode, opts) : null;
    const ops = [];
    let written = false;
    const page = {
      error: null,
      oncomplete: null,
      onerror: null,
      onabort: null,
      durability: opts && opts.durability,
      objectStore(n) {
        if (real) return real.objectStore(n);
        return { put(v) { ops.push(['put', v]); }, delete(k) { ops.push(['delete', k]); } };
      },
      commit() {
        if (real && typeof real.commit === 'function') real.commit();
      },
    };
    const done = real
      ? new Promise((resolve) => { real.oncomplete = resolve; })
      : Promise.resolve();
    const h = {
      settled: false,
      /** Whether the write is on the disk. */
      get committed() { return written; },
      async release() {
        if (h.settled) return;
        h.settled = true;
        await done;
        if (!real) {
          const tx = orig.call(db, names, 'readwrite');
          const store = tx.objectStore(list[0]);
          for (const [op, v] of ops) store[op](v);
          await new Promise((resolve) => { tx.oncomplete = resolve; });
        }
        written = true;
        if (page.oncomplete) page.oncomplete();
      },
      lose() {
        if (h.settled) return;
        h.settled = true;
        page.error = new DOMException(LOST, 'UnknownError');
        if (page.onabort) page.onabort();
      },
    };
    if (real) done.then(() => { written = true; });
    held.push(h);
    setTimeout(() => onStall(h), 0);
    return page;
  };

  return {
    held,
    /** The next write of the store hangs; `commit`: it reaches the disk all the same. */
    stallNext({ commit = false } = {}) { queued.push({ commit }); },
    set onStall(fn) { onStall = fn; },
    restore() { FDBDatabase.prototype.transaction = orig; },
  };
}

module.exports = { stallingWrites };
