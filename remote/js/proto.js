/* The "kmstage1" wire format as the phone speaks it: the texts a device signs and their
 * signatures, the pairing offer carried in the page's fragment, the phone's half of the PIN
 * exchange, random bytes, and the one way every module reads members of received objects. Pure functions over KM.hash and KM.x25519; no page, no network. */
(function (root) {
    'use strict';
    var KM = root.KM = root.KM || {};
    var H = KM.hash;

    var WORD = 'kmstage1';
    var LF = '\n';

    /* Whether key is an own member of object, never one inherited from a prototype: how every
     * module reads an object that came from the player, another phone or storage, where a key
     * such as "__proto__" or "toString" is only a key. */
    function has(object, key) {
        return object !== null && typeof object === 'object' && Object.prototype.hasOwnProperty.call(object, key);
    }

    /* The value of an own member, or undefined. */
    function ownValue(object, key) {
        return has(object, key) ? object[key] : undefined;
    }

    // The text signed for a WebSocket command: the body exactly as it stands in the frame.
    function canonicalWs(deviceId, counter, body) {
        return WORD + LF + 'ws' + LF + deviceId + LF + String(counter) + LF + (body || '');
    }

    // The text signed for an HTTP request: the path and query as the request line carries them.
    function canonicalHttp(method, pathAndQuery, deviceId, counter, body) {
        return WORD + LF + String(method).toUpperCase() + LF + pathAndQuery + LF + deviceId + LF + String(counter) +
            LF + (body || '');
    }

    // The lower-case hexadecimal HMAC-SHA256 keyed with the secret's text, never its bytes.
    function sign(secret, text) {
        return H.hex(H.hmac(H.utf8(secret), H.utf8(text)));
    }

    function cryptoObject() {
        return root.crypto || root.msCrypto || null;
    }

    function hasSecureRandom() {
        var c = cryptoObject();
        return !!c && typeof c.getRandomValues === 'function';
    }

    var proto = {
        WORD: WORD,
        canonicalWs: canonicalWs,
        canonicalHttp: canonicalHttp,
        sign: sign,
        has: has,
        ownValue: ownValue,
        hasSecureRandom: hasSecureRandom,
        // Raised when bytes had to come from Math.random.
        weakRandom: false
    };

    // Random bytes from crypto.getRandomValues, which needs no secure context; where it is
    // missing (or throws) the bytes come from Math.random and weakRandom is raised.
    proto.randomBytes = function (count) {
        var out = [], i, c = cryptoObject();
        if (c && typeof c.getRandomValues === 'function') {
            try {
                var buffer = new Uint8Array(count);
                c.getRandomValues(buffer);
                for (i = 0; i < count; i++)
                    out.push(buffer[i]);
                return out;
            } catch (e) {
                out = [];
            }
        }
        proto.weakRandom = true;
        for (i = 0; i < count; i++)
            out.push(Math.floor(Math.random() * 256) & 255);
        return out;
    };

    function decodePart(text) {
        return decodeURIComponent(text);
    }

    // The pairing offer in a fragment "#p=..&k=..&n=..&r=..&i=..", or null when it is none.
    proto.parseFragment = function (fragment) {
        var text = typeof fragment === 'string' ? fragment : '';
        if (text.charAt(0) === '#')
            text = text.substr(1);
        if (text === '')
            return null;
        var fields = {}, parts = text.split('&'), i, part, at, key, value;
        for (i = 0; i < parts.length; i++) {
            part = parts[i];
            if (part === '')
                continue;
            at = part.indexOf('=');
            try {
                key = decodePart(at < 0 ? part : part.substr(0, at));
                value = at < 0 ? '' : decodePart(part.substr(at + 1).replace(/\+/g, ' '));
            } catch (e) {
                return null;
            }
            // Own data properties only: a key such as "__proto__" is just a key here.
            Object.defineProperty(fields, 'f:' + key, { value: value, enumerable: true, configurable: true, writable: true });
        }
        function field(name) {
            return ownValue(fields, 'f:' + name);
        }
        var token = field('p'), secret = field('k');
        if (typeof secret !== 'string' || secret.length !== 43 || !H.isB64url(secret))
            return null;
        if (typeof token !== 'string' || token.length < 16 || token.length > 64 || !H.isB64url(token))
            return null;
        return {
            token: token,
            secret: secret,
            player_name: field('n') || 'Kelmarra',
            role: field('r') === 'band' ? 'band' : 'operator',
            player_id: field('i') || ''
        };
    };

    // The PIN key and proof of the phone's half of the exchange: shared is the X25519 result,
    // nonce the 16 raw bytes of the player's nonce, pin the six digits.
    proto.pinKey = function (shared, nonce) {
        return H.hkdf(shared, nonce, H.utf8(WORD + '-pin'), 32);
    };

    proto.pinProof = function (pinKey, nonce, pin) {
        return H.hex(H.hmacParts(pinKey, [H.utf8('client'), nonce, H.utf8(pin)]));
    };

    // The device secret from the player's reply, or null unless the tag verifies and the
    // unwrapped text is a device secret (43 base64url characters).
    proto.unwrapSecret = function (shared, nonce, pinKey, wrappedText, tag) {
        if (typeof wrappedText !== 'string' || typeof tag !== 'string')
            return null;
        var wrapped = H.unb64url(wrappedText);
        if (!wrapped || wrapped.length !== 43)
            return null;
        var expected = H.hex(H.hmacParts(pinKey, [H.utf8('server'), nonce, H.utf8(wrappedText)]));
        if (!H.equal(expected, tag))
            return null;
        var stream = H.hkdf(shared, nonce, H.utf8(WORD + '-wrap'), 43);
        var plain = [], i;
        for (i = 0; i < 43; i++)
            plain.push(wrapped[i] ^ stream[i]);
        var secret = H.ascii(plain);
        return secret !== null && secret.length === 43 && H.isB64url(secret) ? secret : null;
    };

    KM.proto = proto;
})(this);

/* Frames of the live link: command ids, bodies and frames, and the texts of the player's close
 * codes. */
(function (root) {
    'use strict';
    var KM = root.KM = root.KM || {};
    var proto = KM.proto = KM.proto || {};
    var has = proto.has;

    /* ---- Command bodies, ids, frames and close texts of the live link ---- */

    /* The codes the player closes the live link with: 4000 plus the HTTP status of the same
     * meaning. The player's own code names the same numbers. */
    var CLOSE = proto.CLOSE = {
        BAD_MESSAGE: 4400,
        BAD_SIGNATURE: 4401,
        WRONG_ROLE: 4403,
        UNKNOWN_DEVICE: 4404,
        SILENT: 4408,
        REPLAY: 4409,
        TOO_MANY: 4429,
        SHOW_UNLOADED: 4503
    };

    var CLOSE_TEXTS = {};
    CLOSE_TEXTS[CLOSE.BAD_MESSAGE] = 'The player did not understand that message.';
    CLOSE_TEXTS[CLOSE.BAD_SIGNATURE] = 'This device is no longer trusted. Scan the QR again.';
    CLOSE_TEXTS[CLOSE.WRONG_ROLE] = 'This device is paired as a band view and cannot send commands.';
    CLOSE_TEXTS[CLOSE.UNKNOWN_DEVICE] = 'The player does not know this device. Scan the QR again.';
    CLOSE_TEXTS[CLOSE.REPLAY] = 'The command counter was behind. Catching up.';
    CLOSE_TEXTS[CLOSE.TOO_MANY] = 'Too many commands at once. Reconnecting.';
    CLOSE_TEXTS[CLOSE.SHOW_UNLOADED] = 'The show was unloaded on the player.';

    proto.closeText = function (code) {
        if (has(CLOSE_TEXTS, code)) {
            return CLOSE_TEXTS[code];
        }
        return 'The link closed (' + code + ').';
    };

    function pad6(n) {
        var s = String(n);
        while (s.length < 6) {
            s = '0' + s;
        }
        return s;
    }

    /* The device id kept to letters, digits and dashes, the phone's clock in base 36 and a
     * six-digit sequence; the player keeps ids to 64 characters, so only the tail is kept. */
    proto.commandId = function (deviceId, nowMs, sequence) {
        var stem = String(deviceId || '').replace(/[^A-Za-z0-9\-]/g, '');
        if (stem === '') {
            stem = 'rem';
        }
        var id = stem + '-' + Math.floor(nowMs).toString(36) + '-' + pad6(sequence);
        return id.length > 64 ? id.slice(id.length - 64) : id;
    };

    /* The sequence after n: 1, 2, ... 999999, then 0 again. */
    proto.nextSequence = function (n) {
        return n >= 999999 ? 0 : n + 1;
    };

    /* The body text of a command: "cmd", "id", then the command's own members, those left
     * undefined left out. Serialised once: this exact text is signed and sent. */
    proto.commandBody = function (verb, id, fields) {
        var body = { cmd: verb, id: id };
        if (fields) {
            for (var key in fields) {
                if (has(fields, key) && fields[key] !== undefined && key !== 'cmd' && key !== 'id') {
                    body[key] = fields[key];
                }
            }
        }
        return JSON.stringify(body);
    };

    /* A command frame for the socket around a body text already signed. */
    proto.commandFrame = function (deviceId, counter, bodyText, signature) {
        return JSON.stringify({ v: 1, t: 'cmd', dev: deviceId, ctr: counter, body: bodyText, sig: signature });
    };

    /* A close reason as the player writes it: JSON when it is JSON, else nothing. */
    proto.closeReason = function (reason) {
        if (typeof reason !== 'string' || reason === '') {
            return null;
        }
        try {
            var parsed = JSON.parse(reason);
            return parsed && typeof parsed === 'object' ? parsed : null;
        } catch (e) {
            return null;
        }
    };
})(this);
