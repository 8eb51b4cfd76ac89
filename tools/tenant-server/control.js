'use strict';
// The test control interface: the same operations as functions (for tests running the
// server in-process) and as JSON routes under "/__control/" (for the page and end-to-end
// tests). No auth, no recording: the routes are not part of the tenant's API.

const { json, fail, parseJsonBody } = require('./http-util');

const MAX_RECORDED = 20000;

class Recorder {
  constructor() {
    this.list = [];
  }

  add(entry) {
    this.list.push(entry);
    // Long benchmark runs must not grow without bound; the oldest entries go first.
    if (this.list.length > MAX_RECORDED) this.list.splice(0, this.list.length - MAX_RECORDED);
  }

  all() {
    return this.list.map((r) => ({ ...r, headers: { ...r.headers } }));
  }

  clear() {
    this.list = [];
  }
}

/**
 * @param {{tenant: import('./state').TenantState, faults: import('./faults').Faults,
 *          recorder: Recorder, defaults: {suppliers: number, items: number}}} parts
 */
function createControl({ tenant, faults, recorder, defaults }) {
  const control = {
    tenant,

    /** Reseeds everything and forgets tokens, recorded requests and faults. */
    reset(opts = {}) {
      const counts = {
        suppliers: opts.suppliers === undefined ? defaults.suppliers : opts.suppliers,
        items: opts.items === undefined ? defaults.items : opts.items,
      };
      tenant.reseed(counts);
      faults.clear();
      // Answers still held belong to the old state; let them go rather than leave sockets hanging.
      faults.release();
      recorder.clear();
      return { suppliers: tenant.suppliers.length, items: tenant.items.length };
    },

    fixture(fx) {
      tenant.applyFixture(fx || {});
    },

    requests() {
      return recorder.all();
    },

    clearRequests() {
      recorder.clear();
    },

    fault(desc) {
      return faults.add(desc);
    },

    faults() {
      return faults.pending();
    },

    /** Forgets the faults not used up yet (held answers stay held). */
    clearFaults() {
      faults.clear();
    },

    release() {
      return faults.release();
    },

    snapshot() {
      return { ...tenant.snapshot(), held: faults.heldCount(), faults: faults.pending() };
    },
  };

  const routes = {
    'POST /__control/reset': (b) => ({ ok: true, ...control.reset(b || {}) }),
    'POST /__control/fixture': (b) => (control.fixture(b), { ok: true }),
    'GET /__control/requests': () => control.requests(),
    'POST /__control/requests/clear': () => (control.clearRequests(), { ok: true }),
    'POST /__control/faults': (b) => {
      const list = Array.isArray(b) ? b : [b];
      const added = list.map((f) => control.fault(f));
      return { ok: true, added, pending: faults.pending().length };
    },
    'POST /__control/faults/clear': () => (control.clearFaults(), { ok: true }),
    'POST /__control/release': () => ({ ok: true, released: control.release() }),
    'GET /__control/state': () => control.snapshot(),
  };

  /** Answer for one control request. */
  function handle(method, path, bodyText) {
    if (method === 'OPTIONS') return { status: 204 };
    const route = routes[`${method} ${path}`];
    if (!route) return fail(404, `no control route ${method} ${path}`);
    let body;
    try {
      body = parseJsonBody(bodyText);
    } catch (answer) {
      return answer;
    }
    try {
      return json(200, route(body));
    } catch (e) {
      return fail(400, e.message);
    }
  }

  return { control, handle };
}

module.exports = { createControl, Recorder };
