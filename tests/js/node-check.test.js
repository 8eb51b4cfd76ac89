'use strict';
// The install step's reading of the lock file's Node.js ranges: which versions each form of range
// takes, what a range it cannot read gives, and the packages a version leaves unmet.
const test = require('node:test');
const assert = require('node:assert/strict');
const { satisfies, unmet } = require('../../tools/node-check.js');

test('a version against each form of range the lock file uses', () => {
  const cases = [
    // [range, versions it takes, versions it refuses]
    ['^20.19.0 || ^22.12.0 || >=24.0.0', ['20.19.0', '20.99.1', '22.12.0', '24.0.0', '26.1.0'], ['18.20.4', '20.18.9', '21.7.0', '22.11.9', '23.9.0']],
    ['>= 20.0.0', ['20.0.0', '22.24.0'], ['19.9.9']],
    ['>=v12.22.7', ['12.22.7'], ['12.22.6']],
    ['20 || >=22', ['20.0.0', '20.9.1', '22.0.0'], ['19.9.9', '21.5.0']],
    ['^10 || ^12.20.0 || ^14.13.0 || >=15.0.0', ['10.1.0', '12.20.0', '18.20.4'], ['11.0.0', '12.19.9', '14.12.0']],
    ['>=14.14', ['14.14.0'], ['14.13.9']],
    ['^0.2.3', ['0.2.3', '0.2.9'], ['0.3.0', '0.2.2']],
    ['^0.0.3', ['0.0.3'], ['0.0.4']],
    ['~1.2.3', ['1.2.3', '1.2.9'], ['1.3.0']],
    ['>20 <22', ['21.0.0'], ['20.9.9', '22.0.0']],
    ['<=20', ['20.9.9'], ['21.0.0']],
    ['1 - 2', ['1.0.0', '2.9.9'], ['3.0.0']],
    ['20.x', ['20.5.1'], ['21.0.0']],
    ['*', ['0.0.1', '99.0.0'], []],
  ];
  for (const [range, takes, refuses] of cases) {
    for (const v of takes) assert.equal(satisfies(`v${v}`, range), true, `${v} in ${range}`);
    for (const v of refuses) assert.equal(satisfies(`v${v}`, range), false, `${v} not in ${range}`);
  }
  for (const range of ['lts', '>=20 || latest', '^20.x.y']) assert.equal(satisfies('v22.0.0', range), undefined, range);
});

test('the unmet packages of a lock, the project’s own first, and ranges not read', () => {
  const lock = {
    name: 'app',
    packages: {
      '': { devDependencies: { jsdom: '1.0.0' } },
      'node_modules/aaa-dep': { version: '2.0.0', engines: { node: '>=20' } },
      'node_modules/jsdom': { version: '1.0.0', engines: { node: '^20.19.0 || >=22.12.0' } },
      'node_modules/jsdom/node_modules/inner': { version: '3.0.0', engines: { node: 'lts' } },
      'node_modules/old': { version: '1.0.0', engines: { node: '>=10' } },
      'node_modules/none': { version: '1.0.0' },
    },
  };
  assert.deepEqual(unmet(lock, 'v18.20.4'), [
    { name: 'jsdom', version: '1.0.0', range: '^20.19.0 || >=22.12.0', unread: false },
    { name: 'aaa-dep', version: '2.0.0', range: '>=20', unread: false },
    { name: 'inner', version: '3.0.0', range: 'lts', unread: true },
  ]);
  assert.deepEqual(unmet(lock, 'v22.24.0').map((f) => f.name), ['inner']);
});
