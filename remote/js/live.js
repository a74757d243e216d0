/* The live link: one signed WebSocket to the player, pings, answers to commands and
 * reconnecting. It joins KM.link, which link.js (the requests and pairing) makes first.
 *
 * live(target, env) gives target the operations use, connect, disconnect, send, resync,
 * status, quality, device and revoked, and the signed HTTP requests for a browser console.
 * env holds the store, the model, the client word and the callbacks redraw() and
 * onUnpaired(); the browser's WebSocket, clock and timers are used unless env brings its
 * own (the unit tests do). Every socket carries a generation stamp, and events of a socket
 * that is no longer the newest are ignored. Runs on the page's one event loop. */
(function (root) {
    'use strict';
    var KM = root.KM = root.KM || {};
    var link = KM.link = KM.link || {};

    var BACKOFF_MS = [250, 500, 1000, 2000, 5000];
    var PING_MS = 1000;
    var MISSED_PONGS = 3;
    var ANSWER_MS = 3000;
    var CONNECT_MS = 8000;
    var RESYNC_SPACING_MS = 1500;
    var SWEEP_MS = 500;

    link.timing = {
        backoff: BACKOFF_MS, ping: PING_MS, missedPongs: MISSED_PONGS, answer: ANSWER_MS,
        connect: CONNECT_MS, resyncSpacing: RESYNC_SPACING_MS, sweep: SWEEP_MS
    };

    /* Link quality from the status: the state itself unless up, then by the round trip. */
    link.qualityOf = function (status) {
        if (status.state !== 'up') {
            return status.state;
        }
        if (status.rtt === null || status.rtt === undefined) {
            return 'up';
        }
        if (status.rtt < 150) {
            return 'good';
        }
        return status.rtt <= 800 ? 'slow' : 'poor';
    };

    /* A promise where the browser has one; a small stand-in with then() where it has not. */
    function deferred() {
        var out = {};
        if (typeof Promise === 'function') {
            out.promise = new Promise(function (resolve, reject) {
                out.resolve = resolve;
                out.reject = reject;
            });
            return out;
        }
        var done = false, ok = false, value, waiters = [];
        function finish(good, v) {
            if (done) {
                return;
            }
            done = true;
            ok = good;
            value = v;
            for (var i = 0; i < waiters.length; i++) {
                call(waiters[i]);
            }
            waiters = [];
        }
        function call(w) {
            var f = ok ? w[0] : w[1];
            if (typeof f === 'function') {
                f(value);
            }
        }
        out.resolve = function (v) { finish(true, v); };
        out.reject = function (v) { finish(false, v); };
        out.promise = {
            then: function (good, bad) {
                if (done) {
                    call([good, bad]);
                } else {
                    waiters.push([good, bad]);
                }
                return out.promise;
            }
        };
        return out;
    }

    link.live = function (target, env) {
        var WS = env.WebSocket || root.WebSocket;
        var now = env.now || function () { return Date.now(); };
        var later = env.setTimeout || function (f, ms) { return root.setTimeout(f, ms); };
        var cancel = env.clearTimeout || function (t) { root.clearTimeout(t); };
        var every = env.setInterval || function (f, ms) { return root.setInterval(f, ms); };
        var stopEvery = env.clearInterval || function (t) { root.clearInterval(t); };
        var proto = KM.proto;
        var model = env.model;
        var store = env.store;

        var record = null;
        var revoked = false;
        var stopped = true;
        var socket = null;
        var generation = 0;
        var attempt = 0;
        var retryTimer = null, connectTimer = null, pingTimer = null, sweepTimer = null;
        var missed = 0;
        var lastPingMs = 0;
        var lastAutoResyncMs = null;
        var jumpedSinceSnapshot = false;
        var sequence = 0;
        var waiting = {};
        var status = { state: 'offline', rtt: null, changedMs: now(), detail: '' };

        function changed() {
            if (env.redraw) {
                env.redraw();
            }
        }

        function setState(state, detail) {
            if (detail !== undefined) {
                status.detail = detail;
            }
            if (status.state !== state) {
                status.state = state;
                status.changedMs = now();
            }
            changed();
        }

        function stopTimers() {
            if (connectTimer !== null) { cancel(connectTimer); connectTimer = null; }
            if (pingTimer !== null) { stopEvery(pingTimer); pingTimer = null; }
            if (sweepTimer !== null) { stopEvery(sweepTimer); sweepTimer = null; }
        }

        function cancelRetry() {
            if (retryTimer !== null) {
                cancel(retryTimer);
                retryTimer = null;
            }
        }

        function failWaiting(why) {
            var ids = [];
            for (var id in waiting) {
                if (proto.has(waiting, id)) {
                    ids.push(id);
                }
            }
            for (var i = 0; i < ids.length; i++) {
                var w = waiting[ids[i]];
                delete waiting[ids[i]];
                cancel(w.timer);
                w.deferred.reject(why);
            }
        }

        /* Detaches every handler first, so nothing this socket does later reaches the link. */
        function silence(ws, reason) {
            ws.onopen = ws.onmessage = ws.onclose = ws.onerror = null;
            try {
                ws.close(1000, reason);
            } catch (e) {
                /* already closing or closed */
            }
        }

        function isOpen() {
            return socket !== null && socket.readyState === 1;
        }

        function deviceId() {
            return record ? String(record.device_id || '') : '';
        }

        function isBand() {
            return (record && record.role === 'band') || (model.mayCommand && !model.mayCommand());
        }

        /* Sends one signed frame with the next counter; throws what the socket throws. */
        function sendFrame(bodyText) {
            var dev = deviceId();
            var counter = store.nextCounter(dev);
            var sig = proto.sign(String(record.secret || ''), proto.canonicalWs(dev, counter, bodyText));
            socket.send(proto.commandFrame(dev, counter, bodyText, sig));
        }

        function nextId() {
            sequence = proto.nextSequence(sequence);
            return proto.commandId(deviceId(), now(), sequence);
        }

        function sendHello() {
            var body = proto.commandBody('hello', nextId(), {
                role: record.role, name: record.name || 'Remote', client: env.client || 'kelmarra-remote'
            });
            try {
                sendFrame(body);
                return true;
            } catch (e) {
                return false;
            }
        }

        function scheduleRetry() {
            if (stopped || retryTimer !== null) {
                return;
            }
            var wait = BACKOFF_MS[Math.min(attempt, BACKOFF_MS.length - 1)];
            attempt += 1;
            retryTimer = later(function () {
                retryTimer = null;
                open(false);
            }, wait);
        }

        function open(first) {
            if (!record || revoked) {
                return false;
            }
            cancelRetry();
            if (socket !== null) {
                failWaiting('link replaced');
                model.dropPending();
                silence(socket, 'replaced');
                socket = null;
            }
            stopTimers();
            generation += 1;
            var mine = generation;
            setState(first ? 'connecting' : 'reconnecting');
            var ws;
            try {
                ws = new WS('ws://' + hostOf(record.address) + ':' + record.port + '/ws', 'kmstage1');
            } catch (e) {
                scheduleRetry();
                return true;
            }
            socket = ws;
            connectTimer = later(function () {
                connectTimer = null;
                if (mine !== generation) {
                    return;
                }
                silence(ws, 'timeout');
                socket = null;
                model.setConnected(false);
                setState('reconnecting', 'the player did not answer');
                scheduleRetry();
            }, CONNECT_MS);
            ws.onopen = function () {
                if (mine !== generation) {
                    return;
                }
                model.setConnected(true);
                missed = 0;
                sendHello();
                if (connectTimer !== null) {
                    cancel(connectTimer);
                    connectTimer = null;
                }
                pingTimer = every(ping, PING_MS);
                sweepTimer = every(sweep, SWEEP_MS);
                changed();
            };
            ws.onmessage = function (e) {
                if (mine === generation) {
                    receive(e.data);
                }
            };
            ws.onclose = function (e) {
                if (mine === generation) {
                    closed(e.code, e.reason);
                }
            };
            ws.onerror = function () { /* the close that follows says what happened */ };
            return true;
        }

        function hostOf(address) {
            var a = String(address || '');
            return a.indexOf(':') >= 0 && a.charAt(0) !== '[' ? '[' + a + ']' : a;
        }

        function ping() {
            if (!isOpen()) {
                return;
            }
            if (missed >= MISSED_PONGS) {
                /* A dead connection can keep the browser in its closing handshake for a long time;
                 * the link does not wait for it and treats the socket as closed now. */
                var ws = socket;
                silence(ws, 'stale');
                socket = null;
                closed(1000, '', 'no answer from the player');
                return;
            }
            missed += 1;
            lastPingMs = now();
            try {
                sendFrame(proto.commandBody('ping', nextId(), { nonce: String(lastPingMs) }));
            } catch (e) {
                missed = MISSED_PONGS;
            }
        }

        function sweep() {
            model.expire(now());
            changed();
        }

        function autoResync() {
            var t = now();
            if (lastAutoResyncMs !== null && t - lastAutoResyncMs < RESYNC_SPACING_MS) {
                return;
            }
            if (isOpen()) {
                lastAutoResyncMs = t;
                sendHello();
            }
        }

        function receive(text) {
            var event;
            try {
                event = JSON.parse(text);
            } catch (e) {
                return;
            }
            if (!event || typeof event !== 'object' || event.t !== 'evt') {
                return;
            }
            if (event.evt === 'pong') {
                missed = 0;
                status.rtt = Math.max(0, now() - lastPingMs);
                setState('up');
                return;
            }
            if (event.evt === 'ack') {
                var w = waiting[event.id];
                if (w) {
                    delete waiting[event.id];
                    cancel(w.timer);
                    if (event.ok === false) {
                        w.deferred.reject(event.err || 'error');
                    } else {
                        w.deferred.resolve({ ok: true, rev: event.rev });
                    }
                }
            } else if (event.evt === 'snapshot') {
                jumpedSinceSnapshot = false;
                attempt = 0;
                lastAutoResyncMs = null;
                if (typeof event.ctr_min === 'number') {
                    store.floorCounter(deviceId(), event.ctr_min + 1);
                }
                if (typeof event.role === 'string' && event.role !== '') {
                    model.setRole(event.role);
                }
                status.state = 'up';
                status.changedMs = now();
            }
            var applied = model.applyEvent(event);
            if (applied && applied.resync) {
                autoResync();
            }
            changed();
        }

        /* The pairing is gone: no retry, so a revoked phone does not knock all night. */
        function unpaired(code) {
            revoked = true;
            cancelRetry();
            if (socket !== null) {
                stopTimers();
                silence(socket, 'unpaired');
                socket = null;
                failWaiting('link lost');
                model.dropPending();
                model.setConnected(false);
            }
            setState('unpaired', proto.closeText(code));
            if (env.onUnpaired) {
                env.onUnpaired();
            }
        }

        function closed(code, reason, detail) {
            stopTimers();
            socket = null;
            model.setConnected(false);
            model.dropPending();
            failWaiting('link lost');
            var info = proto.closeReason(reason);
            if (code === proto.CLOSE.REPLAY && info && typeof info.ctr_min === 'number') {
                store.floorCounter(deviceId(), info.ctr_min + 1);
                if (!jumpedSinceSnapshot) {
                    jumpedSinceSnapshot = true;
                    attempt = 0;
                    setState('reconnecting', proto.closeText(code));
                    open(false);
                    return;
                }
            }
            if (code === proto.CLOSE.UNKNOWN_DEVICE || code === proto.CLOSE.BAD_SIGNATURE) {
                unpaired(code);
                return;
            }
            if (stopped) {
                setState('offline');
                return;
            }
            setState('reconnecting', detail !== undefined ? detail : (code ? proto.closeText(code) : ''));
            scheduleRetry();
        }

        target.use = function (r) {
            record = r;
            revoked = false;
            model.setRole(r && r.role === 'band' ? 'band' : 'operator');
        };

        target.connect = function () {
            if (revoked || !record) {
                return false;
            }
            stopped = false;
            attempt = 0;
            return open(true);
        };

        target.disconnect = function () {
            stopped = true;
            cancelRetry();
            stopTimers();
            if (socket !== null) {
                silence(socket, 'bye');
                socket = null;
            }
            failWaiting('disconnected');
            model.dropPending();
            model.setConnected(false);
            setState(revoked ? 'unpaired' : 'offline');
        };

        /* Sends a signed command; the promise settles with the player's answer, or fails with
         * "offline", "role", "no answer", "send failed", "link lost", "link replaced",
         * "disconnected" or the player's error code. */
        target.send = function (verb, fields, note) {
            var d = deferred();
            if (!isOpen()) {
                d.reject('offline');
                return d.promise;
            }
            if (isBand() && verb !== 'ping' && verb !== 'hello') {
                d.reject('role');
                return d.promise;
            }
            note = note || {};
            var id = nextId();
            var body = proto.commandBody(verb, id, fields);
            model.pend(id, note.label || verb, note.key, note.value);
            var w = { deferred: d, timer: null };
            waiting[id] = w;
            w.timer = later(function () {
                if (waiting[id] === w) {
                    delete waiting[id];
                    model.giveUp(id);
                    d.reject('no answer');
                    changed();
                }
            }, ANSWER_MS);
            try {
                sendFrame(body);
            } catch (e) {
                delete waiting[id];
                cancel(w.timer);
                model.giveUp(id, 'could not be sent');
                d.reject('send failed');
            }
            changed();
            return d.promise;
        };

        /* Asks for a whole snapshot now; false when there is no open socket to ask on. */
        target.resync = function () {
            if (!isOpen()) {
                return false;
            }
            lastAutoResyncMs = now();
            return sendHello();
        };

        target.status = function () {
            return { state: status.state, rtt: status.rtt, changedMs: status.changedMs, detail: status.detail };
        };

        target.quality = function () {
            return link.qualityOf(status);
        };

        target.device = function () {
            return record;
        };

        target.revoked = function () {
            return revoked;
        };

        /* Signed HTTP requests for a browser console; the page itself never makes them.
         * done(error, reply, status): error is "network", "timeout" or null. A 409 with
         * "ctr_min" raises the counter floor and is tried once more with a new counter; a 401
         * means the player no longer knows this device, as a close 4404 would. */
        function signedRequest(method, pathAndQuery, bodyText, done, retried) {
            if (!record) {
                done('offline');
                return;
            }
            var dev = deviceId();
            var counter = store.nextCounter(dev);
            var headers = {
                'X-KM-Dev': dev,
                'X-KM-Ctr': String(counter),
                'X-KM-Sig': proto.sign(String(record.secret || ''),
                                       proto.canonicalHttp(method, pathAndQuery, dev, counter, bodyText))
            };
            if (bodyText !== '') {
                headers['Content-Type'] = 'application/json';
            }
            var url = link.baseUrl(record.address, record.port) + pathAndQuery;
            link.request(method, url, bodyText === '' ? undefined : bodyText, headers, function (error, status, reply) {
                if (error) {
                    done(error);
                    return;
                }
                var ctrMin = reply && typeof reply === 'object' ? reply.ctr_min : undefined;
                if (status === 409 && typeof ctrMin === 'number' && !retried) {
                    store.floorCounter(dev, ctrMin + 1);
                    signedRequest(method, pathAndQuery, bodyText, done, true);
                    return;
                }
                if (status === 401) {
                    unpaired(proto.CLOSE.UNKNOWN_DEVICE);
                }
                done(null, reply, status);
            });
        }

        target.requestState = function (done) {
            signedRequest('GET', '/api/state', '', done, false);
        };

        target.requestCommand = function (verb, fields, done) {
            sequence = proto.nextSequence(sequence);
            signedRequest('POST', '/api/cmd', proto.commandBody(verb, proto.commandId(deviceId(), now(), sequence), fields),
                          done, false);
        };

        target.requestLog = function (sinceMs, done) {
            signedRequest('GET', '/api/log?since=' + encodeURIComponent(String(sinceMs)), '', done, false);
        };

        /* The player's unsigned health, for a console: done(error, reply, status). */
        target.requestHealth = function (done) {
            if (!record) {
                done('offline');
                return;
            }
            link.request('GET', link.baseUrl(record.address, record.port) + '/health', undefined, {}, function (error, status, reply) {
                done(error || null, reply, status);
            });
        };

        return target;
    };
})(this);
