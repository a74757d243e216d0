/* The live link against fake sockets on a hand-driven clock. */
'use strict';
var test = require('node:test');
var assert = require('node:assert');
var h = require('./linkrig.js');

/* Connects and opens the first socket. */
function up(rig) {
    rig.link.connect();
    rig.last().open();
    return rig.last();
}

/* Waits between a socket's failure and the construction of the next one, for n failures. */
function waits(rig, n) {
    var out = [];
    for (var i = 0; i < n; i++) {
        var s = rig.last();
        var count = rig.sockets.length;
        var from = rig.clock.ms;
        s.drop(1006, '');
        var step = 0;
        while (rig.sockets.length === count && step < 100) {
            rig.clock.advance(50);
            step += 1;
        }
        out.push(rig.last().bornMs - from);
    }
    return out;
}

test('reconnect waits grow 250, 500, 1000, 2000, then 5000, and start again after a snapshot', function () {
    var rig = h.makeLink();
    up(rig);
    assert.deepStrictEqual(waits(rig, 7), [250, 500, 1000, 2000, 5000, 5000, 5000]);
    assert.strictEqual(rig.link.status().state, 'reconnecting');
    rig.last().open();
    rig.last().event('snapshot', { ctr_min: 3, role: 'operator' });
    assert.strictEqual(rig.link.status().state, 'up');
    assert.deepStrictEqual(waits(rig, 2), [250, 500]);
});

test('the hello is the first frame on every socket, signed over the canonical text', function () {
    var rig = h.makeLink();
    var first = up(rig);
    rig.clock.advance(2500);
    first.drop(4503, 'the show was unloaded');
    rig.clock.advance(250);
    var second = rig.last();
    assert.notStrictEqual(second, first);
    second.open();
    [first, second].forEach(function (s) {
        var hello = JSON.parse(s.sent[0].body);
        assert.strictEqual(hello.cmd, 'hello');
        assert.deepStrictEqual([hello.role, hello.name, hello.client], ['operator', 'Front phone', 'test']);
    });
    assert.strictEqual(second.url, 'ws://127.0.0.1:7781/ws');
    assert.strictEqual(second.protocol, 'kmstage1');
    var counters = [];
    [first, second].forEach(function (s) {
        s.sent.forEach(function (f) {
            assert.deepStrictEqual([f.v, f.t, f.dev], [1, 'cmd', 'dev-1A2B']);
            var text = 'kmstage1\nws\ndev-1A2B\n' + f.ctr + '\n' + f.body;
            assert.strictEqual(f.sig, h.hmacHex('S'.repeat(43), text));
            counters.push(f.ctr);
        });
    });
    for (var i = 1; i < counters.length; i++) {
        assert.ok(counters[i] > counters[i - 1], 'counters only go up: ' + counters);
    }
});

test('round trip and link quality', function () {
    var cases = [
        [null, 'up'], [0, 'good'], [149, 'good'], [150, 'slow'], [800, 'slow'], [801, 'poor']
    ];
    var rig = h.makeLink();
    cases.forEach(function (c) {
        assert.strictEqual(rig.KM.link.qualityOf({ state: 'up', rtt: c[0] }), c[1], 'rtt ' + c[0]);
    });
    ['offline', 'connecting', 'reconnecting', 'unpaired'].forEach(function (state) {
        assert.strictEqual(rig.KM.link.qualityOf({ state: state, rtt: 20 }), state);
    });
    var s = up(rig);
    assert.strictEqual(rig.link.quality(), 'connecting');
    rig.clock.advance(1000);
    var ping = s.bodies().pop();
    assert.strictEqual(ping.cmd, 'ping');
    assert.strictEqual(ping.nonce, String(rig.clock.ms));
    rig.clock.advance(42);
    s.event('pong', { nonce: ping.nonce });
    assert.strictEqual(rig.link.status().rtt, 42);
    assert.strictEqual(rig.link.quality(), 'good');
});

test('three unanswered pings drop the socket and the link reconnects by itself', function () {
    var rig = h.makeLink();
    var s = up(rig);
    rig.clock.advance(3000);
    assert.strictEqual(s.bodies().filter(function (b) { return b.cmd === 'ping'; }).length, 3);
    assert.strictEqual(s.closedWith, null);
    rig.clock.advance(1000);
    assert.deepStrictEqual(s.closedWith, { code: 1000, reason: 'stale' });
    assert.deepStrictEqual([rig.link.status().state, rig.link.status().detail],
                                                  ['reconnecting', 'no answer from the player']);
    var count = rig.sockets.length;
    rig.clock.advance(249);
    assert.strictEqual(rig.sockets.length, count);
    rig.clock.advance(1);
    assert.strictEqual(rig.sockets.length, count + 1);
    s.drop(1000, 'stale'); // the browser's late close of the dropped socket
    assert.strictEqual(rig.link.status().state, 'reconnecting');
    rig.last().open();
    rig.last().event('snapshot', {});
    assert.strictEqual(rig.link.status().state, 'up');
});

test('a pong keeps the link up through many pings', function () {
    var rig = h.makeLink();
    var s = up(rig);
    for (var i = 0; i < 10; i++) {
        rig.clock.advance(1000);
        s.event('pong', { nonce: 'x' });
    }
    assert.strictEqual(s.closedWith, null);
    assert.strictEqual(rig.link.status().state, 'up');
});

test('a socket that never opens is given up after 8000 ms', function () {
    var rig = h.makeLink();
    rig.link.connect();
    var s = rig.last();
    rig.clock.advance(7999);
    assert.strictEqual(rig.link.status().state, 'connecting');
    rig.clock.advance(1);
    assert.deepStrictEqual([rig.link.status().state, rig.link.status().detail],
                                                  ['reconnecting', 'the player did not answer']);
    assert.ok(s.closedWith !== null);
    rig.clock.advance(250);
    assert.strictEqual(rig.sockets.length, 2);
});

test('commands: answers, refusals, no answer and lost links', async function () {
    var rig = h.makeLink();
    var s = up(rig);
    var results = [];
    function track(p) {
        var entry = { state: 'waiting' };
        results.push(entry);
        p.then(function (v) { entry.state = 'ok'; entry.value = v; },
                      function (why) { entry.state = 'failed'; entry.value = why; });
        return entry;
    }
    var accepted = track(rig.link.send('app.visible', { value: false }, { label: 'back to splash', key: 'visible', value: false }));
    var refused = track(rig.link.send('page', { page: 'nope' }));
    var silent = track(rig.link.send('show.start', {}));
    var bodies = s.bodies().slice(1);
    assert.deepStrictEqual(bodies[0], { cmd: 'app.visible', id: bodies[0].id, value: false });
    assert.deepStrictEqual(rig.model.named('pend')[0], ['pend', bodies[0].id, 'back to splash', 'visible', false]);
    assert.deepStrictEqual(rig.model.named('pend')[1].slice(2), ['page', undefined, undefined]);
    s.event('ack', { id: bodies[0].id, ok: true, rev: 4 });
    s.event('ack', { id: bodies[1].id, ok: false, err: 'err.no_page' });
    rig.clock.advance(2999);
    await h.flush();
    assert.deepStrictEqual([accepted.state, accepted.value.rev], ['ok', 4]);
    assert.deepStrictEqual([refused.state, refused.value], ['failed', 'err.no_page']);
    assert.strictEqual(silent.state, 'waiting');
    rig.clock.advance(1);
    await h.flush();
    assert.deepStrictEqual([silent.state, silent.value], ['failed', 'no answer']);
    assert.deepStrictEqual(rig.model.named('giveUp').map(function (c) { return c[1]; }), [bodies[2].id]);

    var lost = track(rig.link.send('show.stop', {}));
    s.event('pong', {});
    s.drop(1006, '');
    await h.flush();
    assert.deepStrictEqual([lost.state, lost.value], ['failed', 'link lost']);
    var offline = track(rig.link.send('show.stop', {}));
    await h.flush();
    assert.deepStrictEqual([offline.state, offline.value], ['failed', 'offline']);
});

test('counters: a 4409 jumps past ctr_min at once, a second one before a snapshot waits', function () {
    var rig = h.makeLink();
    var s = up(rig);
    var count = rig.sockets.length;
    s.drop(4409, '{"ctr_min":900,"error":"replay"}');
    assert.strictEqual(rig.sockets.length, count + 1, 'a new socket at once, without a wait');
    assert.deepStrictEqual([rig.link.status().state, rig.link.status().detail],
                                                  ['reconnecting', 'The command counter was behind. Catching up.']);
    var jumped = rig.last();
    jumped.open();
    assert.ok(jumped.sent[0].ctr >= 901, 'the hello carries ' + jumped.sent[0].ctr);
    jumped.drop(4409, '{"ctr_min":950,"error":"replay"}');
    assert.strictEqual(rig.sockets.length, count + 1, 'the second 4409 waits for the backoff');
    rig.clock.advance(250);
    assert.strictEqual(rig.sockets.length, count + 2);
    rig.last().open();
    assert.ok(rig.last().sent[0].ctr >= 951);
    rig.last().event('snapshot', { ctr_min: 2000 });
    rig.clock.advance(1000);
    assert.ok(rig.last().sent[1].ctr >= 2001, "a snapshot's ctr_min is a floor too");
    rig.last().drop(4409, '{"ctr_min":3000,"error":"replay"}');
    assert.strictEqual(rig.sockets.length, count + 3, 'after a snapshot the jump is allowed again');
});

test('a device the player no longer knows: unpaired, no further attempts', function () {
    [[4404, 'The player does not know this device. Scan the QR again.'],
      [4401, 'This device is no longer trusted. Scan the QR again.']].forEach(function (c) {
        var rig = h.makeLink();
        var s = up(rig);
        s.drop(c[0], '{"error":"unknown device"}');
        assert.deepStrictEqual([rig.link.status().state, rig.link.status().detail], ['unpaired', c[1]]);
        assert.strictEqual(rig.unpaired.length, 1, 'start-up is told once');
        assert.strictEqual(rig.link.revoked(), true);
        var count = rig.sockets.length;
        rig.clock.advance(60000);
        assert.strictEqual(rig.link.connect(), false, 'the page coming to the front does not knock');
        rig.link.disconnect();
        assert.deepStrictEqual([rig.link.status().state, rig.link.status().detail], ['unpaired', c[1]]);
        assert.strictEqual(rig.sockets.length, count);
        rig.link.use(rig.record);
        assert.strictEqual(rig.link.connect(), true, 'using the record again lifts it');
    });
});

test('a band view refuses its own commands but still pings and says hello', async function () {
    var record = { device_id: 'dev-0B01', secret: 'B'.repeat(43), role: 'band', name: 'Drums',
                                  address: '127.0.0.1', port: 7781 };
    var rig = h.makeLink({ record: record });
    var s = up(rig);
    var why = [];
    ['page', 'app.visible', 'score.add', 'show.cue', 'state.set'].forEach(function (verb) {
        rig.link.send(verb, {}).then(null, function (w) { why.push(w); });
    });
    rig.clock.advance(1000);
    await h.flush();
    assert.deepStrictEqual(why, ['role', 'role', 'role', 'role', 'role']);
    assert.deepStrictEqual(s.bodies().map(function (b) { return b.cmd; }), ['hello', 'ping']);
    assert.strictEqual(s.bodies()[0].role, 'band');
    assert.strictEqual(rig.model.named('pend').length, 0);
});

test('a snapshot naming a band role makes the link refuse commands too', async function () {
    var rig = h.makeLink();
    var s = up(rig);
    s.event('snapshot', { role: 'band' });
    var why = null;
    rig.link.send('page', { page: 'intro' }).then(null, function (w) { why = w; });
    await h.flush();
    assert.strictEqual(why, 'role');
});

test('two opens a few milliseconds apart leave one live socket', function () {
    var rig = h.makeLink();
    var first = up(rig);
    first.event('snapshot', {});
    first.drop(1006, '');
    var lateClose = null;
    rig.clock.advance(248);
    rig.link.connect(); // the page comes to the front
    var older = rig.last();
    lateClose = older.onclose;
    var lateMessage = older.onmessage;
    rig.clock.advance(3); // the retry that was due would have fired here
    var newer = rig.last();
    rig.link.connect();
    var newest = rig.last();
    assert.notStrictEqual(newest, older);
    assert.deepStrictEqual(older.closedWith, { code: 1000, reason: 'replaced' });
    newest.open();
    newest.event('snapshot', {});
    assert.strictEqual(rig.link.status().state, 'up');
    lateClose({ code: 1006, reason: '' });
    lateMessage({ data: JSON.stringify({ v: 1, t: 'evt', evt: 'snapshot', role: 'band' }) });
    assert.strictEqual(rig.link.status().state, 'up');
    assert.strictEqual(rig.model.role, 'operator');
    var live = rig.sockets.filter(function (s) { return s.closedWith === null && s.readyState !== 3; });
    assert.deepStrictEqual(live, [newest]);
    assert.ok(newer === older || newer.closedWith !== null);
    for (var i = 0; i < 20; i++) {
        rig.clock.advance(1000);
        newest.event('pong', {});
    }
    assert.strictEqual(rig.last(), newest, 'no stray retry opens another socket');
});

test('resync: the meter always asks, the automatic path at most once per 1500 ms', function () {
    var rig = h.makeLink();
    assert.strictEqual(rig.link.resync(), false);
    var s = up(rig);
    rig.model.resyncOn.state = true;
    function hellos() { return s.bodies().filter(function (b) { return b.cmd === 'hello'; }).length; }
    s.event('state', { rev: 9 });
    s.event('state', { rev: 11 });
    assert.strictEqual(hellos(), 2);
    rig.clock.advance(1499);
    s.event('pong', {});
    s.event('state', { rev: 13 });
    assert.strictEqual(hellos(), 2);
    rig.clock.advance(1);
    s.event('state', { rev: 15 });
    assert.strictEqual(hellos(), 3);
    assert.strictEqual(rig.link.resync(), true);
    assert.strictEqual(rig.link.resync(), true);
    assert.strictEqual(hellos(), 5);
});

test('a snapshot raises the counter floor, sets the role and every event reaches the model', function () {
    var rig = h.makeLink();
    var s = up(rig);
    s.event('snapshot', { ctr_min: 500, role: 'operator' });
    s.event('log', { text: 'x' });
    s.event('page', { page: 'intro' });
    s.event('pong', {});
    s.onmessage({ data: '{oops' });
    s.onmessage({ data: JSON.stringify({ t: 'cmd' }) });
    assert.deepStrictEqual(rig.model.named('apply').map(function (c) { return c[1]; }), ['snapshot', 'log', 'page']);
    rig.clock.advance(1000);
    assert.ok(s.sent[1].ctr >= 501);
});

test("disconnect closes from the app's side and nothing reconnects", async function () {
    var rig = h.makeLink();
    var s = up(rig);
    var why = null;
    rig.link.send('show.start', {}).then(null, function (w) { why = w; });
    rig.link.disconnect();
    await h.flush();
    assert.strictEqual(why, 'disconnected');
    assert.strictEqual(rig.link.status().state, 'offline');
    assert.ok(s.closedWith !== null);
    rig.clock.advance(60000);
    assert.strictEqual(rig.sockets.length, 1);
});

test('command ids', function () {
    var rig = h.makeLink();
    var proto = rig.KM.proto;
    var t = 1700000000000;
    var cases = [
        ['dev-1A2B', 1, /^dev-1A2B-[0-9a-z]+-000001$/],
        ['', 42, /^rem-[0-9a-z]+-000042$/],
        ['dév 1_A/B', 7, /^dv1AB-[0-9a-z]+-000007$/],
        ['dev-' + 'x'.repeat(80), 999999, /^x+-[0-9a-z]+-999999$/]
    ];
    cases.forEach(function (c) {
        var id = proto.commandId(c[0], t, c[1]);
        assert.match(id, c[2]);
        assert.ok(id.length <= 64, id);
        assert.strictEqual(id.split('-').slice(-2)[0], t.toString(36));
    });
    assert.strictEqual(proto.commandId('dev-' + 'x'.repeat(80), t, 5).length, 64);
    assert.deepStrictEqual([proto.nextSequence(0), proto.nextSequence(1), proto.nextSequence(999999)], [1, 2, 0]);
    var s = up(rig);
    rig.clock.advance(2000);
    var ids = s.bodies().map(function (b) { return b.id; });
    assert.strictEqual(new Set(ids).size, ids.length);
    ids.forEach(function (id) { assert.match(id, /^dev-1A2B-[0-9a-z]+-\d{6}$/); });
});

test('command bodies and close texts', function () {
    var proto = h.makeLink().KM.proto;
    assert.strictEqual(proto.commandBody('score.add', 'i1', { team: 'Red', delta: 1, extra: undefined }),
                                          '{"cmd":"score.add","id":"i1","team":"Red","delta":1}');
    assert.strictEqual(proto.commandBody('show.start', 'i2'), '{"cmd":"show.start","id":"i2"}');
    var texts = [
        [4400, 'The player did not understand that message.'],
        [4403, 'This device is paired as a band view and cannot send commands.'],
        [4429, 'Too many commands at once. Reconnecting.'],
        [4503, 'The show was unloaded on the player.'],
        [1006, 'The link closed (1006).']
    ];
    texts.forEach(function (c) { assert.strictEqual(proto.closeText(c[0]), c[1]); });
    assert.deepStrictEqual(proto.closeReason('{"ctr_min":41,"error":"replay"}'), { ctr_min: 41, error: 'replay' });
    assert.strictEqual(proto.closeReason('the show was unloaded'), null);
});

test('signed HTTP requests: headers, one retry after a 409, and a 401 unpairs', function () {
    var rig = h.makeLink();
    var calls = [];
    var replies = [];
    rig.KM.link.request = function (method, url, body, headers, done) {
        calls.push({ method: method, url: url, body: body, headers: headers });
        var r = replies.shift();
        done(r[0], r[1], r[2]);
    };
    function signature(method, target, headers, body) {
        return h.hmacHex('S'.repeat(43), ['kmstage1', method, target, headers['X-KM-Dev'], headers['X-KM-Ctr'],
                                          body || ''].join('\n'));
    }
    var got = [];
    replies.push([null, 200, { evt: 'snapshot' }]);
    rig.link.requestState(function (e, reply, status) { got.push([e, status]); });
    replies.push([null, 409, { error: 'replay', ctr_min: 700 }], [null, 200, { ok: true }]);
    rig.link.requestCommand('page', { page: 'intro' }, function (e, reply, status) { got.push([e, status]); });
    replies.push(['timeout']);
    rig.link.requestLog(1700000000000, function (e) { got.push([e]); });
    assert.deepStrictEqual(got, [[null, 200], [null, 200], ['timeout']]);
    var table = [
        [calls[0], 'GET', 'http://127.0.0.1:7781/api/state', '/api/state'],
        [calls[1], 'POST', 'http://127.0.0.1:7781/api/cmd', '/api/cmd'],
        [calls[2], 'POST', 'http://127.0.0.1:7781/api/cmd', '/api/cmd'],
        [calls[3], 'GET', 'http://127.0.0.1:7781/api/log?since=1700000000000', '/api/log?since=1700000000000']
    ];
    table.forEach(function (c) {
        var call = c[0];
        assert.deepStrictEqual([call.method, call.url], [c[1], c[2]]);
        assert.strictEqual(call.headers['X-KM-Dev'], 'dev-1A2B');
        assert.strictEqual(call.headers['X-KM-Sig'], signature(c[1], c[3], call.headers, call.body));
        assert.strictEqual(call.headers['Content-Type'], call.body ? 'application/json' : undefined);
    });
    assert.strictEqual(calls[2].headers['X-KM-Ctr'], '701', 'the retry jumps past ctr_min');
    assert.strictEqual(calls[1].body, calls[2].body, 'the same command is tried again');
    assert.match(JSON.parse(calls[1].body).id, /^dev-1A2B-[0-9a-z]+-\d{6}$/);

    replies.push([null, 409, { ctr_min: 800 }], [null, 409, { ctr_min: 900 }]);
    var twice = null;
    rig.link.requestState(function (e, reply, status) { twice = status; });
    assert.strictEqual(twice, 409, 'only one retry');

    replies.push([null, 401, { error: 'This player does not know this device.' }]);
    rig.link.requestState(function () {});
    assert.deepStrictEqual([rig.link.status().state, rig.link.revoked(), rig.unpaired.length],
                           ['unpaired', true, 1]);
    assert.strictEqual(rig.link.connect(), false);
});
