'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { load, plain } = require('./harness');

// A page whose XMLHttpRequest is answered by reply(method, url, body object): {status, json}
// or {status, text} or 'network'. Every request is written down.
function page(reply) {
  const sent = [];
  class FakeRequest {
    open(method, url) { this.method = method; this.url = url; this.headers = {}; }
    setRequestHeader(name, value) { this.headers[name] = value; }
    send(body) {
      const parsed = body ? JSON.parse(body) : null;
      sent.push({ method: this.method, url: this.url, body: parsed, headers: this.headers });
      const answer = reply(this.method, this.url, parsed);
      setImmediate(() => {
        if (answer === 'network')
          return this.onerror();
        this.status = answer.status;
        this.responseText = answer.text !== undefined ? answer.text : JSON.stringify(answer.json);
        this.onload();
      });
    }
    abort() {}
  }
  const context = load(['sha256.js', 'x25519.js', 'proto.js', 'link.js'], {
    XMLHttpRequest: FakeRequest,
    setTimeout, clearTimeout,
    crypto: { getRandomValues: (a) => require('crypto').getRandomValues(a) },
  });
  return { KM: context.KM, sent };
}

function call(fn, ...args) {
  return new Promise((resolve) => fn(...args, (error, result) => resolve({ error, result: plain(result) })));
}

const ASK = { address: '127.0.0.1', port: 7790, pin: '123456', name: 'Side', role: 'band' };

// The player's half of a PIN exchange, made with the same primitives, with changes to its
// reply given by spoil(reply).
function player(KM, spoil) {
  const H = KM.hash, P = KM.proto;
  const server = KM.x25519.keyPair(Array.from(require('crypto').randomBytes(32)));
  const nonce = Array.from(require('crypto').randomBytes(16));
  let phoneKey = null;
  return (method, url, body) => {
    if (url.endsWith('/api/pin/hello')) {
      phoneKey = H.unb64url(body.epk);
      return { status: 200, json: { epk: H.b64url(server.publicKey), nonce: H.b64url(nonce), exp: 1 } };
    }
    const shared = KM.x25519.shared(server.privateKey, phoneKey);
    const key = P.pinKey(shared, nonce);
    if (P.pinProof(key, nonce, '123456') !== body.proof)
      return { status: 401, json: { error: 'That PIN was not accepted.' } };
    const secret = 'Q'.repeat(43);
    const stream = H.hkdf(shared, nonce, H.utf8('kmstage1-wrap'), 43);
    const wrapped = H.b64url(H.utf8(secret).map((b, i) => b ^ stream[i]));
    const reply = { device_id: 'dev-00F1', role: body.role, ctr_min: 0, player: 'Main', player_id: 'plr-1',
      secret_wrapped: wrapped, tag: H.hex(H.hmacParts(key, [H.utf8('server'), nonce, H.utf8(wrapped)])) };
    return { status: 200, json: spoil ? spoil(reply, { shared, key, nonce, stream }) : reply };
  };
}

test('PIN pairing: the whole exchange', async () => {
  let KM;
  const rig = page((...a) => handler(...a));
  KM = rig.KM;
  const handler = player(KM);
  const { error, result } = await call(KM.link.pairByPin, ASK, 1234);
  assert.equal(error, null);
  assert.deepEqual(result, { ctrMin: 0, record: { player_id: 'plr-1', player_name: 'Main', address: '127.0.0.1',
    port: 7790, device_id: 'dev-00F1', secret: 'Q'.repeat(43), role: 'band', name: 'Side', paired_ms: 1234, paired_by: 'pin' } });
  assert.deepEqual(rig.sent.map((r) => [r.method, r.url, Object.keys(r.body).join(','), r.headers['Content-Type']]), [
    ['POST', 'http://127.0.0.1:7790/api/pin/hello', 'epk', 'application/json'],
    ['POST', 'http://127.0.0.1:7790/api/pin', 'nonce,proof,name,role', 'application/json']]);
  assert.match(rig.sent[1].body.proof, /^[0-9a-f]{64}$/);
  assert.ok(!JSON.stringify(rig.sent).includes('123456'), 'the PIN itself never leaves the phone');
});

test('PIN pairing: failures and their texts', async (t) => {
  const shape = 'The player answered the PIN exchange in a shape this remote does not know.';
  const unverified = 'The player answered with a secret this remote could not verify.';
  const cases = [
    { name: 'a refused hello hides the player\'s text', hello: { status: 429, json: { error: 'Too many wrong PINs.' } },
      error: 'The player did not offer a PIN exchange.', requests: 1 },
    { name: 'no network', hello: 'network', error: 'The player did not offer a PIN exchange.', requests: 1 },
    { name: 'a hello without epk', hello: { status: 200, json: { nonce: 'AAAA' } },
      error: 'The player did not offer a PIN exchange.', requests: 1 },
    { name: 'a 31-byte key', hello: { status: 200, json: { epk: 'A'.repeat(42), nonce: 'AAAA' } }, error: shape, requests: 1 },
    { name: 'a nonce that does not decode', hello: { status: 200, json: { epk: 'A'.repeat(43), nonce: 'AA=A' } }, error: shape, requests: 1 },
    { name: 'an empty nonce', hello: { status: 200, json: { epk: 'A'.repeat(43), nonce: '' } }, error: shape, requests: 1 },
    { name: 'an all-zero key', hello: { status: 200, json: { epk: 'A'.repeat(43), nonce: 'AAAA' } },
      error: 'The PIN exchange failed. Ask for a new PIN.', requests: 1 },
    { name: 'a wrong PIN', ask: { pin: '654321' }, error: 'That PIN was not accepted.', requests: 2 },
    { name: 'a refusal with its own text', finish: { status: 410, json: { error: 'That PIN exchange has expired. Ask for a new PIN.' } },
      error: 'That PIN exchange has expired. Ask for a new PIN.', requests: 2 },
    { name: 'a refusal that is not JSON', finish: { status: 500, text: 'oops' }, error: 'That PIN was not accepted.', requests: 2 },
    { name: 'a tag in upper case', spoil: (r) => Object.assign(r, { tag: r.tag.toUpperCase() }), error: unverified },
    { name: 'a tag for other bytes', spoil: (r) => Object.assign(r, { tag: 'ab'.repeat(32) }), error: unverified },
    { name: 'a wrapped secret one byte short', spoil: (r, k) => Object.assign(r, { secret_wrapped: r.secret_wrapped.slice(0, 56) }),
      error: unverified },
    { name: 'a secret that is not base64url under a good tag', secret: '='.repeat(43), error: unverified },
    { name: 'a secret that is not ASCII under a good tag', secret: '\u00e9'.repeat(21) + 'a', error: unverified },
    { name: 'no device id', spoil: (r) => { delete r.device_id; return r; }, error: 'That PIN was not accepted.' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      let handler;
      const rig = page((...a) => handler(...a));
      const real = player(rig.KM, c.secret ? (r, k) => rewrap(rig.KM, r, k, c.secret) : c.spoil);
      handler = (method, url, body) => {
        if (url.endsWith('/hello') && c.hello)
          return c.hello;
        if (url.endsWith('/api/pin') && c.finish)
          return c.finish;
        return real(method, url, body);
      };
      const { error, result } = await call(rig.KM.link.pairByPin, Object.assign({}, ASK, c.ask || {}), 1);
      assert.equal(error, c.error);
      assert.equal(result, undefined);
      if (c.requests)
        assert.equal(rig.sent.length, c.requests);
    });
  }
});

// A reply that wraps another secret text under a valid tag.
function rewrap(KM, reply, k, secret) {
  const H = KM.hash;
  const wrapped = H.b64url(H.utf8(secret).map((b, i) => b ^ k.stream[i]));
  return Object.assign(reply, { secret_wrapped: wrapped, tag: H.hex(H.hmacParts(k.key, [H.utf8('server'), k.nonce, H.utf8(wrapped)])) });
}

test('QR pairing: the claim and its record', async (t) => {
  const offer = { token: 'T'.repeat(22), secret: 'K'.repeat(43), player_name: 'From link', role: 'band', player_id: '' };
  const target = { address: '10.0.0.5', port: 7781, url: '' };
  const cases = [
    { name: 'the reply fills what the link lacks', reply: { status: 200, json: { device_id: 'dev-0001', role: 'band', ctr_min: 3, player: 'Main', player_id: 'plr-9' } },
      record: { player_id: 'plr-9', player_name: 'Main', role: 'band' }, ctrMin: 3 },
    { name: 'the link\'s player id wins', offer: { player_id: 'plr-link' }, reply: { status: 200, json: { device_id: 'dev-0001', player_id: 'plr-9' } },
      record: { player_id: 'plr-link', player_name: 'From link', role: 'band' }, ctrMin: 0 },
    { name: 'a refusal shows the player\'s text', reply: { status: 410, json: { error: 'That pairing code has expired. Show the QR again.' } },
      error: 'That pairing code has expired. Show the QR again.' },
    { name: 'a 200 without a device id', reply: { status: 200, json: { role: 'band' } },
      error: 'The player would not take that pairing. Show the QR again.' },
    { name: 'no network', reply: 'network', error: 'The player would not take that pairing. Show the QR again.' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const rig = page(() => c.reply);
      const { error, result } = await call(rig.KM.link.pair, target, Object.assign({}, offer, c.offer || {}), 'Side', 'firefox', 77);
      assert.deepEqual(rig.sent.map((r) => [r.url, r.body]), [['/api/pair', { p: 'T'.repeat(22), name: 'Side', client: 'firefox' }]]);
      if (c.error) {
        assert.equal(error, c.error);
        return;
      }
      assert.equal(error, null);
      assert.equal(result.ctrMin, c.ctrMin);
      assert.deepEqual(result.record, Object.assign({ address: '10.0.0.5', port: 7781, device_id: 'dev-0001', secret: 'K'.repeat(43),
        name: 'Side', paired_ms: 77, paired_by: 'qr' }, c.record));
    });
  }
});
