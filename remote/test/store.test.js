'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { load, plain, MemoryStorage } = require('./harness');

function storeOn(storage) {
  return load(['proto.js', 'store.js']).KM.store.create(storage);
}

function record(n, fields) {
  return Object.assign({ player_id: 'plr-' + n, player_name: 'P' + n, address: '10.0.0.' + n, port: 7781,
    device_id: 'dev-' + n, secret: 'S'.repeat(43), role: 'operator', name: 'me', paired_ms: n, paired_by: 'qr' }, fields || {});
}

test('counters never go back across a reload', () => {
  const storage = new MemoryStorage();
  let store = storeOn(storage);
  store.floorCounter('dev-1', 0 + 1); // a pairing reply with ctr_min 0
  assert.equal(storage.getItem('kmstage1:ctr:dev-1'), '64');
  const sent = [];
  for (let i = 0; i < 10; i++)
    sent.push(store.nextCounter('dev-1'));
  assert.deepEqual(sent, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
  store = storeOn(storage); // a reload
  assert.equal(store.nextCounter('dev-1'), 65);
  assert.equal(storage.getItem('kmstage1:ctr:dev-1'), '128');
});

test('the 65th command reserves the next block before it is used', () => {
  const storage = new MemoryStorage();
  const store = storeOn(storage);
  store.floorCounter('dev-1', 1);
  for (let i = 1; i <= 64; i++)
    assert.equal(store.nextCounter('dev-1'), i);
  assert.equal(storage.getItem('kmstage1:ctr:dev-1'), '64');
  storage.setItem = function (key, value) {
    // The reservation must be written before 65 is handed out.
    MemoryStorage.prototype.setItem.call(this, key, value);
    this.seenAt65 = value;
  };
  assert.equal(store.nextCounter('dev-1'), 65);
  assert.equal(storage.seenAt65, '128');
});

test('stored counters: what is not a number starts from nothing, a fraction is rounded down', async (t) => {
  for (const [stored, first] of [[null, 1], ['', 1], ['abc', 1], ['-5', 1], ['Infinity', 1], ['12.5', 13], ['200', 201]]) {
    await t.test(String(stored), () => {
      const storage = new MemoryStorage();
      if (stored !== null)
        storage.setItem('kmstage1:ctr:dev-9', stored);
      assert.equal(storeOn(storage).nextCounter('dev-9'), first);
    });
  }
});

test('a ctr_min raises the next counter and never lowers it', () => {
  const store = storeOn(new MemoryStorage());
  store.floorCounter('dev-1', 500 + 1);
  assert.equal(store.nextCounter('dev-1'), 501);
  store.floorCounter('dev-1', 10);
  assert.equal(store.nextCounter('dev-1'), 502);
});

test('records: newest first, at most 16, keyed by player id or address', () => {
  const storage = new MemoryStorage();
  const store = storeOn(storage);
  for (let n = 1; n <= 17; n++)
    store.save(record(n));
  const ids = plain(store.devices()).map((r) => r.player_id);
  assert.equal(ids.length, 16);
  assert.equal(ids[0], 'plr-17');
  assert.ok(!ids.includes('plr-1'), 'the one saved longest ago is dropped');
  assert.equal(store.activeKey(), 'plr-17');
  store.save(record(5, { name: 'again' }));
  assert.equal(plain(store.devices())[0].name, 'again');
  assert.equal(plain(store.devices()).filter((r) => r.player_id === 'plr-5').length, 1);
  const anonymous = record(30, { player_id: '', address: '192.168.1.9', port: 7782 });
  store.save(anonymous);
  assert.equal(store.activeKey(), '192.168.1.9:7782');
  assert.equal(store.active().address, '192.168.1.9');
  store.forget('192.168.1.9:7782');
  assert.equal(store.activeKey(), 'plr-5', 'the first remaining record becomes active');
  assert.equal(storeOn(storage).activeKey(), 'plr-5', 'and that is remembered');
});

test('unreadable stored records read as none', async (t) => {
  for (const stored of ['not json', '{"a":1}', '42', 'null']) {
    await t.test(stored, () => {
      const storage = new MemoryStorage();
      storage.setItem('kmstage1:devices', stored);
      assert.deepEqual(plain(storeOn(storage).devices()), []);
    });
  }
});

test('storage that throws: the store goes on in memory and says so', async (t) => {
  const blocked = {
    getItem() { throw new Error('SecurityError'); },
    setItem() { throw new Error('SecurityError'); },
    removeItem() { throw new Error('SecurityError'); },
  };
  await t.test('blocked from the start', () => {
    const store = storeOn(blocked);
    assert.equal(store.persistent(), false);
    store.save(record(1));
    store.floorCounter('dev-1', 1);
    assert.equal(store.active().player_id, 'plr-1');
    assert.equal(store.nextCounter('dev-1'), 1);
    store.pref('device_name', 'Side');
    assert.equal(store.pref('device_name'), 'Side');
  });
  await t.test('a write that fails later', () => {
    const storage = new MemoryStorage();
    const store = storeOn(storage);
    assert.equal(store.persistent(), true);
    storage.failWrites = true;
    store.save(record(2));
    assert.equal(store.persistent(), false);
    assert.equal(store.active().player_id, 'plr-2', 'kept in memory');
  });
  await t.test('no storage at all', () => {
    const store = load(['proto.js', 'store.js']).KM.store.create();
    assert.equal(store.persistent(), false);
  });
});
