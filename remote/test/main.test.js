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
