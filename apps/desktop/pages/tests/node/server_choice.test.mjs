// Reading what the person typed as a server address, and the display helpers.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { addressCandidates, connectTyped } from '../../screens/address.js';
import { addressLine, displayName, hostText } from '../../screens/display.js';
import { hostedName, hostedOrigin } from '../../screens/settings.js';

test('a typed address gives its candidates, most likely first', () => {
  const cases = [
    ['nas', ['http://nas', 'https://nas']],
    ['nas:8080/x', ['http://nas:8080/x', 'https://nas:8080/x']],
    ['10.0.0.5', ['http://10.0.0.5', 'https://10.0.0.5']],
    ['nas.local', ['http://nas.local', 'https://nas.local']],
    ['example.org/path', ['https://example.org/path', 'http://example.org/path']],
    ['example.org:8443', ['http://example.org:8443', 'https://example.org:8443']],
    ['example.org?x=1.local', ['https://example.org?x=1.local', 'http://example.org?x=1.local']],
    ['HTTP://Example.org', ['HTTP://Example.org', 'https://Example.org']],
    ['https://example.org', ['https://example.org']],
    ['ftp://nas', ['ftp://nas']],
    ['  nas \t', ['http://nas', 'https://nas']],
    ['', ['']],
    ['   ', ['']],
  ];
  for (const [typed, candidates] of cases) assert.deepEqual(addressCandidates(typed), candidates, JSON.stringify(typed));
});

test('connecting tries each candidate and fails with the first error', async () => {
  const tried = [];
  const failing = (address) => { tried.push(address); return Promise.reject(`no ${address}`); };
  await assert.rejects(connectTyped(failing, 'nas'), (e) => e === 'no http://nas');
  assert.deepEqual(tried, ['http://nas', 'https://nas']);

  tried.length = 0;
  const secondWorks = (address) => { tried.push(address); return address.startsWith('https') ? Promise.resolve(null) : Promise.reject('no'); };
  await connectTyped(secondWorks, 'nas');
  assert.deepEqual(tried, ['http://nas', 'https://nas']);

  tried.length = 0;
  await connectTyped((address) => { tried.push(address); return Promise.resolve(); }, 'example.org');
  assert.deepEqual(tried, ['https://example.org'], 'the first success ends the attempt');

  tried.length = 0;
  await assert.rejects(connectTyped(failing, ''), (e) => e === 'no ');
  assert.deepEqual(tried, [''], 'an empty field is one call, for the app to answer');
});

test('servers are named by their name, else their address', () => {
  assert.equal(displayName({ origin: hostedOrigin, name: 'Whatever' }), hostedName);
  assert.equal(displayName({ origin: 'http://nas:8080', name: 'Home' }), 'Home');
  assert.equal(displayName({ origin: 'https://nas.example.org', name: '' }), 'nas.example.org');
  assert.equal(hostText('https://nas.local///'), 'nas.local');
  assert.equal(hostText('HTTPS://nas'), 'HTTPS://nas', 'only the lower-case schemes are taken off');
  assert.equal(addressLine({ origin: 'http://nas.local/', name: 'nas.local' }), null);
  assert.equal(addressLine({ origin: 'http://nas.local', name: 'Home' }), 'nas.local');
  assert.equal(addressLine({ origin: 'http://nas.local', name: '' }), null);
});
