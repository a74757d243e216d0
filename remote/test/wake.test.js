/* Keeping the screen on: the lock, the video fallback and nothing, against fake browsers. */
'use strict';
var test = require('node:test');
var assert = require('node:assert');
var fs = require('fs');
var path = require('path');
var vm = require('vm');

/* A browser with or without a wake lock and a canvas stream; timers run by hand. */
function browser(options) {
    var timers = {}, nextTimer = 1, requests = [], locks = [], painted = [], stopped = [], appended = [];
    function Lock() {
        this.released = false;
        this.listeners = [];
    }
    Lock.prototype.addEventListener = function (kind, f) { this.listeners.push(f); };
    Lock.prototype.release = function () {
        this.released = true;
        this.listeners.forEach(function (f) { f(); });
    };
    var nav = {};
    if (options.lock) {
        nav.wakeLock = {
            request: function (kind) {
                requests.push(kind);
                if (options.lockRefused) {
                    return Promise.reject(new Error('NotAllowedError'));
                }
                var lock = new Lock();
                locks.push(lock);
                return Promise.resolve(lock);
            }
        };
    }
    var doc = {
        visibilityState: 'visible',
        body: { appendChild: function (e) { appended.push(e); e.parentNode = this; },
                removeChild: function (e) { appended.splice(appended.indexOf(e), 1); } },
        createElement: function (tag) {
            var e = { tag: tag, attributes: {}, setAttribute: function (k, v) { this.attributes[k] = v; } };
            if (tag === 'canvas' && options.stream) {
                e.getContext = function () {
                    return { fillRect: function () { painted.push(this.fillStyle); } };
                };
                e.captureStream = function (fps) {
                    return { fps: fps, getTracks: function () { return [{ stop: function () { stopped.push(fps); } }]; } };
                };
            }
            if (tag === 'video') {
                e.play = function () { return Promise.resolve(); };
                e.pause = function () {};
            }
            return e;
        }
    };
    var context = vm.createContext({
        navigator: nav, document: doc, Promise: Promise,
        setInterval: function (f, ms) { timers[nextTimer] = { f: f, ms: ms }; return nextTimer++; },
        clearInterval: function (id) { delete timers[id]; }
    });
    context.window = context;
    var file = path.join(__dirname, '..', 'js', 'wake.js');
    vm.runInContext(fs.readFileSync(file, 'utf8'), context, { filename: file });
    return { KM: context.KM, doc: doc, timers: timers, requests: requests, locks: locks, painted: painted,
             stopped: stopped, appended: appended };
}

function flush() {
    return new Promise(function (resolve) { setImmediate(resolve); });
}

test('switching on takes the lock, else the video, else nothing', async function () {
    var cases = [
        [{ lock: true, stream: true }, 'wakelock'],
        [{ lock: false, stream: true }, 'video'],
        [{ lock: true, lockRefused: true, stream: true }, 'video'],
        [{ lock: false, stream: false }, 'none']
    ];
    for (var i = 0; i < cases.length; i++) {
        var b = browser(cases[i][0]);
        var wake = b.KM.wake.create({});
        var told = null;
        wake.on(function (mode) { told = mode; });
        await flush();
        await flush();
        assert.deepStrictEqual([told, wake.mode(), wake.held()], [cases[i][1], cases[i][1], cases[i][1] !== 'none'],
                               JSON.stringify(cases[i][0]));
    }
});

test('the video repaints its canvas once a second in two shades, and switching off stops it all', async function () {
    var b = browser({ lock: false, stream: true });
    var wake = b.KM.wake.create({});
    wake.on();
    await flush();
    var ids = Object.keys(b.timers);
    assert.deepStrictEqual(ids.map(function (id) { return b.timers[id].ms; }), [1000]);
    b.timers[ids[0]].f();
    b.timers[ids[0]].f();
    assert.deepStrictEqual(b.painted, ['#000000', '#010101', '#000000']);
    assert.strictEqual(b.appended.length, 1);
    assert.strictEqual(b.appended[0].muted, true);
    wake.off();
    assert.deepStrictEqual([Object.keys(b.timers).length, b.stopped, b.appended.length, wake.mode()], [0, [1], 0, 'none']);
});

test('a lock the browser lets go while wanted is asked for again; the page coming back asks too', async function () {
    var b = browser({ lock: true, stream: true });
    var wake = b.KM.wake.create({});
    wake.on();
    await flush();
    b.locks[0].release();
    await flush();
    assert.deepStrictEqual([b.requests.length, wake.mode()], [2, 'wakelock']);

    b.doc.visibilityState = 'hidden';
    b.locks[1].release();
    await flush();
    assert.deepStrictEqual([b.requests.length, wake.mode()], [2, 'none'], 'not asked while hidden');
    b.doc.visibilityState = 'visible';
    wake.resume();
    await flush();
    assert.deepStrictEqual([b.requests.length, wake.mode()], [3, 'wakelock']);

    wake.off();
    assert.strictEqual(b.locks[2].released, true);
    wake.resume();
    await flush();
    assert.strictEqual(b.requests.length, 3, 'nothing asked once switched off');
});

test('the page coming back does not ask again while the video holds the screen', async function () {
    var b = browser({ lock: false, stream: true });
    var wake = b.KM.wake.create({});
    wake.on();
    await flush();
    var before = Object.keys(b.timers).length;
    wake.resume();
    await flush();
    assert.deepStrictEqual([wake.mode(), Object.keys(b.timers).length, b.appended.length], ['video', before, 1]);
});
