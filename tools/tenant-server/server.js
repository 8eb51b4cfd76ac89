#!/usr/bin/env node
'use strict';
// A stateful stand-in for a tenant's server, for the terminal's tests and benchmarks.
// Loopback only. The API lives under "/api/receive-app"; the test control interface under
// "/__control/" on the same port.
//
//   node tools/tenant-server/server.js [--port N] [--suppliers N] [--items N]

const http = require('node:http');
const { TenantState } = require('./state');
const { createApi, PREFIX } = require('./api');
const { Faults, faultAnswer } = require('./faults');
const { createControl, Recorder } = require('./control');
const { readBody, writeAnswer, fail } = require('./http-util');

const LOOPBACK = new Set(['127.0.0.1', '::1', 'localhost']);

/**
 * @param {{port?: number, host?: string, suppliers?: number, items?: number}} [opts]
 * @returns {Promise<{url: string, port: number, close: () => Promise<void>, takeDown: () => Promise<void>,
 *   bringBack: () => Promise<object>, state: object}>}
 */
function startServer(opts = {}) {
  const host = opts.host || '127.0.0.1';
  if (!LOOPBACK.has(host)) return Promise.reject(new Error(`the tenant server listens on loopback only, not ${host}`));
  const defaults = {
    suppliers: opts.suppliers === undefined ? 300 : opts.suppliers,
    items: opts.items === undefined ? 20 : opts.items,
  };

  // What the server knows and answers; `bringBack` makes a new one behind the same port.
  function makeInstance() {
    const tenant = new TenantState(defaults);
    const faults = new Faults();
    const recorder = new Recorder();
    const api = createApi(tenant);
    const { control, handle: handleControl } = createControl({ tenant, faults, recorder, defaults });
    async function onRequest(req, res) {
      const url = new URL(req.url, 'http://loopback');
      let bodyText;
      try {
        bodyText = await readBody(req);
      } catch {
        writeAnswer(req, res, fail(413, 'نص الطلب كبير جداً'));
        return;
      }

      if (url.pathname.startsWith('/__control/')) {
        writeAnswer(req, res, handleControl(req.method, url.pathname, bodyText));
        return;
      }

      const preflight = req.method === 'OPTIONS';
      const apiPath = url.pathname === PREFIX || url.pathname.startsWith(PREFIX + '/') ? url.pathname.slice(PREFIX.length) : null;
      const fault = apiPath === null ? null : faults.take(apiPath, req.method);
      recorder.add({
        method: req.method,
        path: url.pathname,
        query: url.search.replace(/^\?/, ''),
        headers: { ...req.headers },
        origin: req.headers.origin === undefined ? null : req.headers.origin,
        body: bodyText,
        at: new Date().toISOString(),
        preflight,
        fault: fault ? fault.kind : null,
      });

      if (fault && fault.kind === 'drop') {
        req.socket.destroy();
        return;
      }
      const injected = fault ? faultAnswer(fault) : null;
      if (injected) {
        writeAnswer(req, res, injected);
        return;
      }

      let answer;
      if (preflight) answer = { status: 204 }; // never behind auth
      else if (apiPath === null) answer = fail(404, 'المسار غير موجود');
      else answer = api.handle({ method: req.method, path: apiPath, query: url.searchParams, body: bodyText, headers: req.headers });

      if (fault && fault.kind === 'commit_then_drop') {
        req.socket.destroy();
        return;
      }
      if (fault && fault.kind === 'hold') {
        faults.hold(() => writeAnswer(req, res, answer));
        return;
      }
      writeAnswer(req, res, answer);
    }
    return { control, faults, onRequest };
  }

  // While the server is down its port stays bound, so nothing else on the machine can take it
  // before it comes back; every connection is cut at once, as a stopped server's would be refused.
  let current = makeInstance();
  const server = http.createServer((req, res) => {
    const instance = current;
    if (!instance) {
      req.socket.destroy();
      return;
    }
    instance.onRequest(req, res).catch((e) => {
      if (!res.headersSent) writeAnswer(req, res, fail(500, 'خطأ داخلي في الخادم', { detail: e && e.message }));
    });
  });
  server.on('connection', (socket) => {
    if (!current) socket.destroy();
  });

  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(opts.port || 0, host, () => {
      server.off('error', reject);
      const { port } = server.address();
      const url = `http://${host.includes(':') ? `[${host}]` : host}:${port}`;
      let closing = null;
      const cutConnections = () => {
        // Held answers would keep their sockets open; cut them along with the idle ones.
        if (current) current.faults.held = [];
        server.closeAllConnections();
      };
      const close = () => {
        if (!closing) {
          closing = new Promise((done) => {
            server.close(() => done());
            cutConnections();
            current = null;
          });
        }
        return closing;
      };
      const handleOf = (instance) => ({
        url,
        port,
        close,
        /** Stops answering (every connection cut) but keeps the port. */
        takeDown: async () => {
          cutConnections();
          current = null;
        },
        /** Answers again as a server just started on this port: a new handle, nothing remembered. */
        bringBack: async () => {
          if (closing) throw new Error('the tenant server was closed');
          current = makeInstance();
          return handleOf(current);
        },
        state: instance.control,
        ...instance.control,
      });
      resolve(handleOf(current));
    });
  });
}

function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i += 1) {
    const m = /^--(port|suppliers|items)(?:=(.*))?$/.exec(argv[i]);
    if (!m) throw new Error(`unknown argument: ${argv[i]}`);
    const raw = m[2] !== undefined ? m[2] : argv[(i += 1)];
    const n = Number(raw);
    if (raw === undefined || !Number.isInteger(n) || n < 0) throw new Error(`--${m[1]} needs a whole number`);
    out[m[1]] = n;
  }
  return out;
}

if (require.main === module) {
  let args;
  try {
    args = parseArgs(process.argv.slice(2));
  } catch (e) {
    process.stderr.write(`${e.message}\nusage: node tools/tenant-server/server.js [--port N] [--suppliers N] [--items N]\n`);
    process.exit(2);
  }
  startServer(args).then(
    (srv) => {
      process.stdout.write(`tenant server listening on ${srv.url}\n`);
      const stop = () => srv.close().then(() => process.exit(0));
      process.once('SIGTERM', stop);
      process.once('SIGINT', stop);
    },
    (e) => {
      process.stderr.write(`tenant server failed to start: ${e.message}\n`);
      process.exit(1);
    },
  );
}

module.exports = { startServer };
