'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { load } = require('./harness');

// A page that is still loading: start-up waits for it, so only the helpers run here.
const KM = load(['sha256.js', 'x25519.js', 'proto.js', 'store.js', 'model.js', 'link.js', 'live.js', 'main.js'], {
  document: { readyState: 'loading', addEventListener() {} },
}).KM;

test('the client word and the default device name by user agent', async (t) => {
  const cases = [
    ['Mozilla/5.0 (iPad; CPU OS 12_5 like Mac OS X) AppleWebKit/605.1.15 Mobile/15E148', 'safari/ios', 'iPad'],
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) Version/17.0 Mobile/15E148 Safari/604.1', 'safari/ios', 'iPhone'],
    ['Mozilla/5.0 (Linux; Android 13; Pixel 7) Chrome/120.0 Mobile Safari/537.36', 'chrome/android', 'Android phone'],
    ['Mozilla/5.0 (Linux; Android 9; SM-T510) Chrome/120.0 Safari/537.36', 'chrome/android', 'Android tablet'],
    ['Mozilla/5.0 (Linux; Android 13) Firefox/120.0 Mobile', 'chrome/android', 'Android phone'],
    ['Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0', 'firefox', 'Remote'],
    ['Mozilla/5.0 (Windows NT 10.0) Chrome/120.0 Safari/537.36 Edg/120.0', 'edge', 'Remote'],
    ['Mozilla/5.0 (X11; Linux x86_64) HeadlessChrome/156.0 Safari/537.36', 'browser', 'Remote'],
    ['', 'browser', 'Remote'],
  ];
  for (const [agent, word, name] of cases) {
    await t.test(agent || '(none)', () => {
      assert.equal(KM.main.clientWord(agent), word);
      assert.equal(KM.main.agentName(agent), name);
    });
  }
});

// What the PIN field keeps of a paste or of keys typed: the digits, judged on their number and
// never cut to a different PIN. The field once cut the text at six characters before the blanks
// went, so a pasted "12 34 56" became "1234".
test('the PIN field keeps the digits of what is pasted or typed', async (t) => {
  const cases = [
    ['123456', '123456'],
    ['123 456', '123456'],
    ['12 34 56', '123456'],
    ['12-34-56', '123456'],
    ['1 2 3 4 5 6', '123456'],
    [' 026 280 ', '026280'],
    ['026\u00a0280', '026280'],
    ['12345', '12345'],
    // More than six stay more than six: Pair refuses them rather than taking the first six.
    ['1234567', '1234567'],
    ['123 456 7', '1234567'],
    ['1234567890123456', '123456789012'],
    ['', ''],
    ['PIN', ''],
  ];
  for (const [pasted, kept] of cases) {
    await t.test(JSON.stringify(pasted), () => {
      assert.equal(KM.main.pinFieldDigits(pasted), kept);
    });
  }
});
