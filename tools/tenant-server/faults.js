'use strict';
// Injected faults. A fault names an exact API path (after "/api/receive-app"), optionally a
// method, and how many of the next matching requests it spoils. Faults are tried in the
// order they were added; the first that matches takes the request.
//
// Without a method a fault matches every method except OPTIONS, so a browser's preflight
// does not use up a fault meant for the request it precedes.

const { json, html } = require('./http-util');

const KINDS = ['status500', 'success_false', 'html', 'answer', 'drop', 'commit_then_drop', 'hold'];

class Faults {
  constructor() {
    this.queue = [];
    this.held = [];
  }

  add(desc) {
    if (!desc || typeof desc !== 'object') throw new Error('fault must be an object');
    const { path, kind } = desc;
    if (typeof path !== 'string' || !path.startsWith('/')) throw new Error('fault path must start with "/"');
    if (!KINDS.includes(kind)) throw new Error(`fault kind must be one of ${KINDS.join(', ')}`);
    const times = desc.times === undefined ? 1 : Number(desc.times);
    if (!Number.isInteger(times) || times < 1) throw new Error('fault times must be a whole number of at least 1');
    if (desc.status !== undefined && !(Number.isInteger(desc.status) && desc.status >= 200 && desc.status <= 599)) {
      throw new Error('fault status must be an HTTP status code');
    }
    const fault = {
      path,
      method: desc.method ? String(desc.method).toUpperCase() : null,
      kind,
      times,
      status: desc.status,
      body: desc.body,
    };
    this.queue.push(fault);
    return { ...fault };
  }

  /** Takes one use of the first fault matching the request, or gives null. */
  take(path, method) {
    const i = this.queue.findIndex((f) => f.path === path && (f.method ? f.method === method : method !== 'OPTIONS'));
    if (i < 0) return null;
    const f = this.queue[i];
    f.times -= 1;
    if (f.times === 0) this.queue.splice(i, 1);
    return { ...f };
  }

  pending() {
    return this.queue.map((f) => ({ ...f }));
  }

  clear() {
    this.queue = [];
  }

  /** Keeps an answer back; `send` delivers it. */
  hold(send) {
    this.held.push(send);
  }

  heldCount() {
    return this.held.length;
  }

  /** Delivers every held answer, in arrival order; gives how many. */
  release() {
    const list = this.held;
    this.held = [];
    for (const send of list) send();
    return list.length;
  }
}

/** The answer a fault of an answering kind gives in place of the real one. */
function faultAnswer(fault) {
  const custom = fault.body;
  switch (fault.kind) {
    case 'status500':
      return json(
        fault.status || 500,
        custom !== undefined
          ? custom
          : {
              success: false,
              message: 'خطأ في الخادم أثناء تنفيذ الطلب',
              exception: 'InjectedFault',
              file: 'tenant-server/faults.js:1',
              error_type: 'server_error',
              detail: 'fault injected by the test control interface',
            },
      );
    case 'success_false':
      return json(fault.status || 200, custom !== undefined ? custom : { success: false, message: 'تعذّر تنفيذ الطلب على الخادم' });
    case 'answer':
      // any JSON text the test gives, as a successful answer unless a status is given
      return json(fault.status || 200, custom === undefined ? {} : custom);
    case 'html':
      return html(
        fault.status || 200,
        typeof custom === 'string'
          ? custom
          : '<!DOCTYPE html><html><head><title>Gateway</title></head><body><h1>خطأ في البوابة</h1><p>The upstream server did not answer.</p></body></html>',
      );
    default:
      return null;
  }
}

module.exports = { Faults, faultAnswer, KINDS };
