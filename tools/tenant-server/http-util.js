'use strict';
// Small HTTP helpers shared by the API and the control interface. Handlers build an
// "answer" ({status, type, body, headers}) instead of writing to the response, so that
// the fault layer can send it, hold it or throw it away.

const MAX_BODY = 8 * 1024 * 1024;

const ALLOW_METHODS = 'GET, POST, OPTIONS';
// Named one by one: a "*" in Allow-Headers does not cover Authorization.
const ALLOW_HEADERS = 'Accept, Authorization, Content-Type, X-Requested-With';

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > MAX_BODY) {
        reject(Object.assign(new Error('body too large'), { code: 'E_TOO_LARGE' }));
        req.destroy();
        return;
      }
      chunks.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

/** CORS headers for one request: the caller's origin is echoed, on every answer. */
function corsHeaders(req) {
  const origin = req.headers.origin;
  return {
    'Access-Control-Allow-Origin': origin || '*',
    'Access-Control-Allow-Methods': ALLOW_METHODS,
    'Access-Control-Allow-Headers': ALLOW_HEADERS,
    Vary: 'Origin',
  };
}

function json(status, body) {
  return { status, type: 'application/json; charset=utf-8', body };
}

function html(status, text) {
  return { status, type: 'text/html; charset=utf-8', body: text };
}

/** A JSON failure in the envelope the terminal reads: success false and a message. */
function fail(status, message, extra) {
  return json(status, { success: false, message, ...(extra || {}) });
}

function writeAnswer(req, res, answer) {
  if (res.writableEnded || res.destroyed) return;
  const headers = { ...corsHeaders(req), ...(answer.headers || {}) };
  let payload = '';
  if (answer.body !== undefined && answer.body !== null) {
    payload = typeof answer.body === 'string' || Buffer.isBuffer(answer.body) ? answer.body : JSON.stringify(answer.body);
  }
  if (payload.length && answer.type) headers['Content-Type'] = answer.type;
  headers['Content-Length'] = Buffer.byteLength(payload);
  res.writeHead(answer.status, headers);
  res.end(payload);
}

/** Parses a JSON body; undefined for an empty body, throws a 400 answer for bad JSON. */
function parseJsonBody(text) {
  if (!text || !text.trim()) return undefined;
  try {
    return JSON.parse(text);
  } catch (e) {
    throw fail(400, 'نص الطلب ليس JSON صالحاً', { detail: e.message });
  }
}

module.exports = { readBody, corsHeaders, json, html, fail, writeAnswer, parseJsonBody, ALLOW_HEADERS, ALLOW_METHODS };
