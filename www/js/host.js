/*
 * VoskReceiveHost — the host bridge as the page finds it: whether the page runs inside the
 * terminal, and the bridge's two calls when it does. The terminal injects `invokeNative`,
 * `listenNative` and `hasNativeBridge` before any page script runs; a page outside it (a
 * browser, a test's window) has none of them, and falls back as each module says.
 *
 * The one test of the bridge: `invokeNative` is callable and, where the host's
 * `hasNativeBridge` is there, it answers true; an exception while looking counts as no bridge.
 * Looked up afresh at every call, never kept; nothing here defines or replaces a bridge global.
 */
(function (window) {
  'use strict';

  function present() {
    try {
      if (typeof window.invokeNative !== 'function') return false;
      return typeof window.hasNativeBridge !== 'function' || window.hasNativeBridge() === true;
    } catch (e) {
      return false;
    }
  }

  /* The host's command call (`invokeNative`), or null outside the terminal. */
  function invoke() {
    return present() ? window.invokeNative : null;
  }

  /* The host's event subscription (`listenNative`), or null outside the terminal or without it. */
  function listen() {
    try {
      return present() && typeof window.listenNative === 'function' ? window.listenNative : null;
    } catch (e) {
      return null;
    }
  }

  window.VoskReceiveHost = Object.freeze({
    present: present,
    invoke: invoke,
    listen: listen,
  });
})(window);
