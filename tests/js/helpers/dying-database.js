'use strict';
// The browser database as the page meets it when the engine's database process dies under it:
// every connection open then closes (its `close` event fires, a transaction asked of it throws
// InvalidStateError), and the factories that existed then never open again ("Connection to
// Indexed Database server lost", UnknownError); a frame made after the loss has a factory that
// reaches the same databases. `kill()` is that death; what was written stays (the disk). With
// `quiet` no close event fires (the failing call is the page's only sign); with `framesDead` the
// frames made after it cannot open either, until `revive()` (the engine's next process answers).
const path = require('node:path');
const { IDBFactory } = require('fake-indexeddb');

const closeConnection = require(path.join(path.dirname(require.resolve('fake-indexeddb')), 'lib', 'closeConnection.js'));

function dyingDatabase() {
  const disk = new IDBFactory();
  const factories = [];
  const connections = [];
  const opened = { document: 0, frames: 0 };
  let framesDead = false;

  function factory(kind) {
    const f = {
      dead: kind === 'frames' && framesDead,
      open(name, version) {
        if (f.dead) {
          const r = { result: undefined, error: null };
          setTimeout(() => {
            r.error = new DOMException('Connection to Indexed Database server lost. Refresh the page to try again', 'UnknownError');
            if (r.onerror) r.onerror({ target: r });
          });
          return r;
        }
        const r = disk.open(name, version);
        r.addEventListener('success', () => {
          connections.push(r.result);
          opened[kind]++;
        });
        return r;
      },
    };
    factories.push(f);
    return f;
  }

  return {
    /** The document's own factory, for the window's `indexedDB`. */
    document: factory('document'),
    /** Connections opened so far through the document's factory and through frames. */
    opened,
    disk,
    kill({ quiet = false, framesDead: frames = false } = {}) {
      framesDead = frames;
      factories.forEach((f) => { f.dead = true; });
      connections.splice(0).forEach((c) => closeConnection(c, !quiet));
    },
    /** Frames made from now on open again. */
    revive() {
      framesDead = false;
    },
    /** Gives every frame of window `w` a factory of its own, made when the page first reaches it. */
    installFrames(w) {
      const own = Object.getOwnPropertyDescriptor(w.HTMLIFrameElement.prototype, 'contentWindow');
      const given = new WeakSet();
      Object.defineProperty(w.HTMLIFrameElement.prototype, 'contentWindow', {
        configurable: true,
        get() {
          const cw = own.get.call(this);
          if (cw && !given.has(cw)) {
            given.add(cw);
            cw.indexedDB = factory('frames');
          }
          return cw;
        },
      });
    },
  };
}

module.exports = { dyingDatabase };
