// Host bridge, injected by the terminal at document start into its own page only.
// invokeNative(cmd, args) -> Promise: resolves with the command's value, rejects with a plain string.
// listenNative(event, handler) -> Promise<unlisten>: handler receives { event, payload }, in the
// order the host sent them. hasNativeBridge() -> true. Without the host none of these exist.
(function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.mervolantHost;
  if (!channel || typeof channel.postMessage !== 'function') return;
  var post = channel.postMessage.bind(channel);

  function reasonText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  function call(cmd, args) {
    var message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args });
    } catch (e) {
      return Promise.reject(reasonText(e));
    }
    var sent;
    try {
      sent = Promise.resolve(post(message));
    } catch (e) {
      return Promise.reject(reasonText(e));
    }
    return sent.then(function (text) {
      var answer;
      try { answer = JSON.parse(text); } catch (e) { throw 'malformed answer from the host'; }
      if (answer && answer.ok === true) return answer.value === undefined ? null : answer.value;
      throw typeof (answer && answer.error) === 'string' ? answer.error : 'malformed answer from the host';
    }, function (e) {
      throw reasonText(e);
    });
  }

  var listeners = new Map(); // event name -> Map(id -> handler)
  var nextId = 1;

  function emit(event, payload) {
    var byId = listeners.get(event);
    if (!byId) return;
    Array.from(byId.values()).forEach(function (handler) {
      try { handler({ event: event, payload: payload }); } catch (e) {
        setTimeout(function () { throw e; }, 0); // reported, but the other listeners still run
      }
    });
  }

  function listenNative(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listenNative needs a handler function');
    var name = String(event);
    var byId = listeners.get(name);
    if (!byId) { byId = new Map(); listeners.set(name, byId); }
    var id = nextId++;
    byId.set(id, handler);
    return call('event.listen', { event: name }).then(function () {
      return function unlisten() {
        var current = listeners.get(name);
        if (!current || !current.delete(id)) return Promise.resolve();
        if (current.size > 0) return Promise.resolve();
        listeners.delete(name);
        return call('event.unlisten', { event: name }).then(function () {}, function () {});
      };
    }, function (e) {
      byId.delete(id);
      throw e;
    });
  }

  function define(name, value) {
    Object.defineProperty(window, name, { value: value, writable: false, enumerable: false, configurable: false });
  }
  define('__mervolantHostEmit', emit);
  define('invokeNative', function invokeNative(cmd, args) { return call(cmd, args); });
  define('listenNative', listenNative);
  define('hasNativeBridge', function hasNativeBridge() { return true; });
})();
