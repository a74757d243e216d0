'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { load, plain } = require('./harness');

const KM = load(['sha256.js', 'x25519.js', 'proto.js']).KM;
const K43 = 'abcdefghijABCDEFGHIJ0123456789-_abcdefghijk';
const P22 = 'tokentokentokentoken-_';

test('the pairing fragment', async (t) => {
  const cases = [
    ['', null],
    ['#', null],
    ['#p=' + P22, null],
    ['#p=' + P22 + '&k=' + K43.slice(1), null],
    ['#p=' + P22.slice(0, 15) + '&k=' + K43, null],
    ['#p=' + 'a'.repeat(65) + '&k=' + K43, null],
    ['#p=' + P22 + '&k=' + K43 + '&n=%E0%A4%A', null],
    ['#p=' + P22 + '&k=' + K43.slice(1) + '=', null],
    ['#p=' + P22 + '&k=' + K43.slice(1) + '+', null],
    ['#p=' + P22 + '&k=' + K43, { token: P22, secret: K43, player_name: 'Kelmarra', role: 'operator', player_id: '' }],
    ['#p=' + 'a'.repeat(16) + '&k=' + K43 + '&r=band&n=Main+stage%20A&i=plr-00AA',
      { token: 'a'.repeat(16), secret: K43, player_name: 'Main stage A', role: 'band', player_id: 'plr-00AA' }],
    ['#&&p=' + P22 + '&k=' + K43 + '&r=Band', { token: P22, secret: K43, player_name: 'Kelmarra', role: 'operator', player_id: '' }],
    ['p=' + P22 + '&k=' + K43 + '&n=&__proto__=x', { token: P22, secret: K43, player_name: 'Kelmarra', role: 'operator', player_id: '' }],
  ];
  for (const [fragment, expected] of cases) {
    await t.test(fragment || '(empty)', () => {
      assert.deepEqual(plain(KM.proto.parseFragment(fragment)), expected === null ? null : expected);
    });
  }
});

test('canonical texts', () => {
  assert.equal(KM.proto.canonicalWs('dev-1A2B', 12, '{}'), 'kmstage1\nws\ndev-1A2B\n12\n{}');
  assert.equal(KM.proto.canonicalHttp('get', '/api/state', 'dev-1A2B', 5, ''), 'kmstage1\nGET\n/api/state\ndev-1A2B\n5\n');
});

test('base64url decoding refuses what the player refuses', async (t) => {
  const H = KM.hash;
  for (const [text, expected] of [['', null], ['a', []], ['ab=', null], ['a+b', null], ['a/b', null], ['a b', null],
    ['AQID', [1, 2, 3]], ['AQI', [1, 2]], ['AQ', [1]]]) {
    await t.test(JSON.stringify(text), () => assert.deepEqual(plain(H.unb64url(text)), expected));
  }
});

test('own members only', async (t) => {
  const P = KM.proto;
  const parsed = JSON.parse('{"a": 1, "__proto__": 2, "zero": 0, "none": null}');
  const cases = [
    ['an own member', parsed, 'a', true, 1],
    ['a member named __proto__', parsed, '__proto__', true, 2],
    ['a member whose value is 0', parsed, 'zero', true, 0],
    ['a member whose value is null', parsed, 'none', true, null],
    ['an inherited member', parsed, 'toString', false, undefined],
    ['a missing member', parsed, 'b', false, undefined],
    ['an array index', [7, 8], '1', true, 8],
    ['null', null, 'a', false, undefined],
    ['undefined', undefined, 'a', false, undefined],
    ['a text', 'abc', 'length', false, undefined],
    ['a number', 5, 'toFixed', false, undefined],
  ];
  for (const [name, object, key, has, value] of cases) {
    await t.test(name, () => {
      assert.equal(P.has(object, key), has);
      assert.equal(P.ownValue(object, key), value);
    });
  }
});
