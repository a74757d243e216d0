/* The remote's link to a player. This file holds the HTTP requests of the app and the two
 * pairing requests: claiming a QR offer (POST /api/pair) and the phone's half of PIN pairing
 * (POST /api/pin/hello, then POST /api/pin). Every request gives up after 8000 ms.
 *
 * Results come back through callbacks as done(error text, result); a pairing result is
 * {record, ctrMin} with the player record ready to store. */
(function (root) {
    'use strict';
    var KM = root.KM = root.KM || {};
    var H = KM.hash, P = KM.proto;
    var ownValue = P.ownValue;

    var REQUEST_MS = 8000;

    function parseJson(text) {
        try {
            return JSON.parse(text);
        } catch (e) {
            return null;
        }
    }

    function hostPart(address) {
        return address.indexOf(':') >= 0 && address.charAt(0) !== '[' ? '[' + address + ']' : address;
    }

    function baseUrl(address, port) {
        return 'http://' + hostPart(address) + ':' + port;
    }

    // One HTTP request: done(null, status, parsed JSON body or null) or done("network" or
    // "timeout"). XMLHttpRequest where there is one, else fetch.
    function request(method, url, body, headers, done) {
        var finished = false;
        function finish(error, status, reply) {
            if (finished)
                return;
            finished = true;
            done(error, status, reply);
        }
        var name;
        if (typeof root.XMLHttpRequest === 'function' || typeof root.XMLHttpRequest === 'object') {
            var xhr = new root.XMLHttpRequest();
            try {
                xhr.open(method, url, true);
                xhr.timeout = REQUEST_MS;
                for (name in headers)
                    if (P.has(headers, name))
                        xhr.setRequestHeader(name, headers[name]);
                xhr.onload = function () { finish(null, xhr.status, parseJson(xhr.responseText)); };
                xhr.onerror = function () { finish('network'); };
                xhr.ontimeout = function () { finish('timeout'); };
                xhr.onabort = function () { finish('network'); };
                xhr.send(body === undefined ? null : body);
            } catch (e) {
                finish('network');
            }
            // Old engines without the timeout property still give up in time.
            root.setTimeout(function () {
                if (!finished) {
                    try { xhr.abort(); } catch (e) { /* already done */ }
                    finish('timeout');
                }
            }, REQUEST_MS + 50);
            return;
        }
        if (typeof root.fetch !== 'function') {
            finish('network');
            return;
        }
        var timer = root.setTimeout(function () { finish('timeout'); }, REQUEST_MS);
        root.fetch(url, { method: method, headers: headers, body: body, cache: 'no-store' }).then(function (reply) {
            return reply.text().then(function (text) {
                root.clearTimeout(timer);
                finish(null, reply.status, parseJson(text));
            });
        }, function () {
            root.clearTimeout(timer);
            finish('network');
        });
    }

    function postJson(url, object, done) {
        request('POST', url, JSON.stringify(object), { 'Content-Type': 'application/json' }, done);
    }

    function ctrMinOf(reply) {
        var value = ownValue(reply, 'ctr_min');
        return typeof value === 'number' && isFinite(value) && value >= 0 ? value : 0;
    }

    function hasDeviceId(reply) {
        var id = ownValue(reply, 'device_id');
        return typeof id === 'string' && id !== '';
    }

    function textOr(value, fallback) {
        return typeof value === 'string' && value !== '' ? value : fallback;
    }

    // Claims a QR offer from the player that served the page. target: {address, port, url}
    // (url: where to send, normally "" for the page's own origin); offer from
    // KM.proto.parseFragment; name and client as sent; now the phone's clock.
    function pair(target, offer, name, client, now, done) {
        var url = (target.url === undefined ? '' : target.url) + '/api/pair';
        postJson(url, { p: offer.token, name: name, client: client }, function (error, status, reply) {
            if (error || status !== 200 || !hasDeviceId(reply)) {
                done(textOr(ownValue(reply, 'error'), 'The player would not take that pairing. Show the QR again.'));
                return;
            }
            var record = {
                player_id: textOr(offer.player_id, textOr(ownValue(reply, 'player_id'), '')),
                player_name: textOr(ownValue(reply, 'player'), textOr(offer.player_name, 'Kelmarra')),
                address: target.address,
                port: target.port,
                device_id: ownValue(reply, 'device_id'),
                secret: offer.secret,
                role: textOr(ownValue(reply, 'role'), offer.role),
                name: name,
                paired_ms: now,
                paired_by: 'qr'
            };
            done(null, { record: record, ctrMin: ctrMinOf(reply) });
        });
    }

    var PIN_FAILED = {
        hello: 'The player did not offer a PIN exchange.',
        shape: 'The player answered the PIN exchange in a shape this remote does not know.',
        zero: 'The PIN exchange failed. Ask for a new PIN.',
        refused: 'That PIN was not accepted.',
        secret: 'The player answered with a secret this remote could not verify.'
    };

    // The phone's half of PIN pairing. ask: {address, port, pin (six digits), name, role}.
    function pairByPin(ask, now, done) {
        var base = baseUrl(ask.address, ask.port);
        var keys = KM.x25519.keyPair(P.randomBytes(32));
        postJson(base + '/api/pin/hello', { epk: H.b64url(keys.publicKey) }, function (error, status, hello) {
            if (error || status !== 200 || typeof ownValue(hello, 'epk') !== 'string') {
                done(PIN_FAILED.hello);
                return;
            }
            var peer = H.unb64url(ownValue(hello, 'epk'));
            var nonceText = ownValue(hello, 'nonce');
            var nonce = typeof nonceText === 'string' ? H.unb64url(nonceText) : null;
            if (!peer || peer.length !== 32 || !nonce) {
                done(PIN_FAILED.shape);
                return;
            }
            var shared = KM.x25519.shared(keys.privateKey, peer);
            if (!shared) {
                done(PIN_FAILED.zero);
                return;
            }
            var pinKey = P.pinKey(shared, nonce);
            var finish = { nonce: nonceText, proof: P.pinProof(pinKey, nonce, ask.pin), name: ask.name, role: ask.role };
            postJson(base + '/api/pin', finish, function (error2, status2, reply) {
                if (error2 || status2 !== 200 || !hasDeviceId(reply)) {
                    done(textOr(ownValue(reply, 'error'), PIN_FAILED.refused));
                    return;
                }
                var secret = P.unwrapSecret(shared, nonce, pinKey, ownValue(reply, 'secret_wrapped'), ownValue(reply, 'tag'));
                if (secret === null) {
                    done(PIN_FAILED.secret);
                    return;
                }
                var record = {
                    player_id: textOr(ownValue(reply, 'player_id'), ''),
                    player_name: textOr(ownValue(reply, 'player'), 'Kelmarra'),
                    address: ask.address,
                    port: ask.port,
                    device_id: ownValue(reply, 'device_id'),
                    secret: secret,
                    role: textOr(ownValue(reply, 'role'), ask.role),
                    name: ask.name,
                    paired_ms: now,
                    paired_by: 'pin'
                };
                done(null, { record: record, ctrMin: ctrMinOf(reply) });
            });
        });
    }

    // env: {store, model, client, redraw, onUnpaired}: the two pairing requests and the live
    // link to the player (live.js).
    function create(env) {
        return KM.link.live({ client: env && env.client, pair: pair, pairByPin: pairByPin }, env);
    }

    KM.link = {
        REQUEST_MS: REQUEST_MS,
        request: request,
        baseUrl: baseUrl,
        pair: pair,
        pairByPin: pairByPin,
        create: create
    };
})(this);
