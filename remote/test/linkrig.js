/* Loads the remote's scripts into a fresh context with a hand-driven clock, fake sockets and a
 * recording model and store, for the link's unit tests. */
'use strict';
var fs = require('fs');
var path = require('path');
var vm = require('vm');
var crypto = require('crypto');

var JS = path.join(__dirname, '..', 'js');

function load(context, names) {
    for (var i = 0; i < names.length; i++) {
        var file = path.join(JS, names[i]);
        vm.runInContext(fs.readFileSync(file, 'utf8'), context, { filename: file });
    }
}

/* A clock and timers that move only when the test says so. */
function Clock(start) {
    this.ms = start;
    this.timers = [];
    this.nextId = 1;
}
Clock.prototype.add = function (f, ms, repeat) {
    var t = { id: this.nextId++, at: this.ms + ms, f: f, every: repeat ? ms : 0 };
    this.timers.push(t);
    return t.id;
};
Clock.prototype.remove = function (id) {
    this.timers = this.timers.filter(function (t) { return t.id !== id; });
};
Clock.prototype.advance = function (ms) {
    var end = this.ms + ms;
    for (;;) {
        var due = null;
        for (var i = 0; i < this.timers.length; i++) {
            var t = this.timers[i];
            if (t.at <= end && (due === null || t.at < due.at || (t.at === due.at && t.id < due.id))) {
                due = t;
            }
        }
        if (due === null) {
            break;
        }
        this.ms = due.at;
        if (due.every) {
            due.at += due.every;
        } else {
            this.remove(due.id);
        }
        due.f();
    }
    this.ms = end;
};

/* A socket that opens, talks and closes when the test says so. */
function makeSocketClass(clock, sockets) {
    function FakeSocket(url, protocol) {
        this.url = url;
        this.protocol = protocol;
        this.readyState = 0;
        this.sent = [];
        this.closedWith = null;
        this.bornMs = clock.ms;
        this.onopen = this.onmessage = this.onclose = this.onerror = null;
        sockets.push(this);
    }
    FakeSocket.prototype.send = function (text) {
        if (this.readyState !== 1) {
            throw new Error('not open');
        }
        this.sent.push(JSON.parse(text));
    };
    FakeSocket.prototype.close = function (code, reason) {
        this.closedWith = { code: code, reason: reason };
        this.readyState = 2;
    };
    FakeSocket.prototype.open = function () {
        this.readyState = 1;
        if (this.onopen) { this.onopen({}); }
    };
    FakeSocket.prototype.event = function (evt, members) {
        var e = { v: 1, t: 'evt', evt: evt, ts: clock.ms };
        for (var k in members || {}) { e[k] = members[k]; }
        if (this.onmessage) { this.onmessage({ data: JSON.stringify(e) }); }
    };
    FakeSocket.prototype.drop = function (code, reason) {
        this.readyState = 3;
        if (this.onclose) { this.onclose({ code: code, reason: reason || '' }); }
    };
    FakeSocket.prototype.bodies = function () {
        return this.sent.map(function (f) { return JSON.parse(f.body); });
    };
    return FakeSocket;
}

function FakeModel() {
    this.calls = [];
    this.role = 'operator';
    this.connected = false;
    this.resyncOn = {};
}
['dropPending', 'expire'].forEach(function (name) {
    FakeModel.prototype[name] = function (a) { this.calls.push([name, a]); };
});
FakeModel.prototype.setConnected = function (up) { this.connected = up; };
FakeModel.prototype.setRole = function (r) { this.role = r === 'band' ? 'band' : 'operator'; };
FakeModel.prototype.mayCommand = function () { return this.role !== 'band'; };
FakeModel.prototype.pend = function (id, label, key, value) { this.calls.push(['pend', id, label, key, value]); };
FakeModel.prototype.giveUp = function (id, why) { this.calls.push(['giveUp', id, why]); };
FakeModel.prototype.applyEvent = function (e) {
    this.calls.push(['apply', e.evt]);
    return { changed: true, resync: !!this.resyncOn[e.evt] };
};
FakeModel.prototype.named = function (name) {
    return this.calls.filter(function (c) { return c[0] === name; });
};

/* The store's counter rules, kept in memory: blocks are not the link's business. */
function FakeStore() {
    this.next = {};
}
FakeStore.prototype.nextCounter = function (dev) {
    var n = this.next[dev] || 1;
    this.next[dev] = n + 1;
    return n;
};
FakeStore.prototype.floorCounter = function (dev, minimum) {
    if (minimum >= (this.next[dev] || 1)) {
        this.next[dev] = minimum;
    }
};

function hmacHex(secret, text) {
    return crypto.createHmac('sha256', Buffer.from(secret, 'utf8')).update(Buffer.from(text, 'utf8')).digest('hex');
}

/* A link on a fresh context, its record in use. */
function makeLink(options) {
    options = options || {};
    var clock = new Clock(1700000000000);
    var sockets = [];
    var context = vm.createContext({ JSON: JSON, Math: Math, Date: Date, Promise: Promise });
    load(context, ['sha256.js', 'proto.js', 'link.js', 'live.js']);
    var model = new FakeModel();
    var store = new FakeStore();
    var unpaired = [];
    var target = {};
    context.KM.link.live(target, {
        model: model,
        store: store,
        client: 'test',
        onUnpaired: function (message) { unpaired.push(message); },
        WebSocket: makeSocketClass(clock, sockets),
        now: function () { return clock.ms; },
        setTimeout: function (f, ms) { return clock.add(f, ms, false); },
        clearTimeout: function (id) { clock.remove(id); },
        setInterval: function (f, ms) { return clock.add(f, ms, true); },
        clearInterval: function (id) { clock.remove(id); }
    });
    var record = options.record || {
        device_id: 'dev-1A2B', secret: 'S'.repeat(43), role: 'operator', name: 'Front phone',
        address: '127.0.0.1', port: 7781
    };
    target.use(record);
    return { link: target, clock: clock, sockets: sockets, model: model, store: store, unpaired: unpaired,
                      record: record, KM: context.KM,
                      last: function () { return sockets[sockets.length - 1]; } };
}

/* Settles promise callbacks queued by the code under test. */
function flush() {
    return new Promise(function (resolve) { setImmediate(resolve); });
}

module.exports = { load: load, makeLink: makeLink, hmacHex: hmacHex, flush: flush, vm: vm };
