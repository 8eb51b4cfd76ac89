'use strict';
// node:test's test() and describe() with a bound: a page test that waits for something that never
// comes (a promise never settled, a write never answered) fails after PAGE_TEST_TIMEOUT_MS instead
// of hanging its file. A test's own `timeout` stands.
const nodeTest = require('node:test');

const PAGE_TEST_TIMEOUT_MS = 120000;

function withBound(fn) {
  return function bounded(name, opts, body) {
    if (typeof name === 'function') return fn({ timeout: PAGE_TEST_TIMEOUT_MS }, name);
    if (typeof opts === 'function') return fn(name, { timeout: PAGE_TEST_TIMEOUT_MS }, opts);
    return fn(name, { timeout: PAGE_TEST_TIMEOUT_MS, ...(opts || {}) }, body);
  };
}

const test = withBound(nodeTest);
Object.assign(test, nodeTest, { test, it: test, describe: withBound(nodeTest.describe), suite: withBound(nodeTest.describe) });

module.exports = test;
module.exports.PAGE_TEST_TIMEOUT_MS = PAGE_TEST_TIMEOUT_MS;
