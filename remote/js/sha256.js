/* Hashing for the remote: SHA-256, HMAC-SHA256, HKDF-SHA256, UTF-8, hexadecimal, base64url and
 * a constant-time comparison. The page is served over plain HTTP from a LAN address, where the
 * browser's own crypto interface is missing, so every signature the phone makes is made here.
 *
 * Byte strings are plain arrays of numbers 0..255 (array-likes such as Uint8Array are read as
 * well). Written in the oldest dialect the spare tablets run: no let, const, arrows or classes. */
(function (root) {
    'use strict';
    var KM = root.KM = root.KM || {};

    var K = [
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2
    ];
    var ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';

    function compress(state, w) {
        var a = state[0], b = state[1], c = state[2], d = state[3];
        var e = state[4], f = state[5], g = state[6], h = state[7];
        var i, s0, s1, t1, t2, x, y;
        for (i = 16; i < 64; i++) {
            x = w[i - 15];
            y = w[i - 2];
            s0 = ((x >>> 7) | (x << 25)) ^ ((x >>> 18) | (x << 14)) ^ (x >>> 3);
            s1 = ((y >>> 17) | (y << 15)) ^ ((y >>> 19) | (y << 13)) ^ (y >>> 10);
            w[i] = (w[i - 16] + s0 + w[i - 7] + s1) | 0;
        }
        for (i = 0; i < 64; i++) {
            s1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7));
            t1 = (h + s1 + ((e & f) ^ (~e & g)) + K[i] + w[i]) | 0;
            s0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10));
            t2 = (s0 + ((a & b) ^ (a & c) ^ (b & c))) | 0;
            h = g; g = f; f = e; e = (d + t1) | 0;
            d = c; c = b; b = a; a = (t1 + t2) | 0;
        }
        state[0] = (state[0] + a) | 0; state[1] = (state[1] + b) | 0;
        state[2] = (state[2] + c) | 0; state[3] = (state[3] + d) | 0;
        state[4] = (state[4] + e) | 0; state[5] = (state[5] + f) | 0;
        state[6] = (state[6] + g) | 0; state[7] = (state[7] + h) | 0;
    }

    // The digest of the concatenation of the byte strings in parts (saves joining them first).
    function sha256Parts(parts) {
        var state = [0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19];
        var w = new Array(64);
        var block = new Array(64);
        var fill = 0, total = 0, p, i, bytes, j, out;
        function push(byte) {
            block[fill++] = byte;
            if (fill === 64) {
                for (j = 0; j < 16; j++)
                    w[j] = (block[4 * j] << 24) | (block[4 * j + 1] << 16) | (block[4 * j + 2] << 8) | block[4 * j + 3];
                compress(state, w);
                fill = 0;
            }
        }
        for (p = 0; p < parts.length; p++) {
            bytes = parts[p];
            for (i = 0; i < bytes.length; i++)
                push(bytes[i] & 255);
            total += bytes.length;
        }
        push(0x80);
        while (fill !== 56)
            push(0);
        // The bit length as 64 bits; messages here are far below 2^53 bits.
        var high = Math.floor(total / 0x20000000), low = (total * 8) >>> 0;
        push((high >>> 24) & 255); push((high >>> 16) & 255); push((high >>> 8) & 255); push(high & 255);
        push((low >>> 24) & 255); push((low >>> 16) & 255); push((low >>> 8) & 255); push(low & 255);
        out = [];
        for (i = 0; i < 8; i++)
            out.push((state[i] >>> 24) & 255, (state[i] >>> 16) & 255, (state[i] >>> 8) & 255, state[i] & 255);
        return out;
    }

    function sha256(bytes) {
        return sha256Parts([bytes]);
    }

    // HMAC-SHA256 of the concatenation of the byte strings in parts.
    function hmacParts(key, parts) {
        var k = key.length > 64 ? sha256(key) : key;
        var inner = new Array(64), outer = new Array(64), i;
        for (i = 0; i < 64; i++) {
            var b = i < k.length ? (k[i] & 255) : 0;
            inner[i] = b ^ 0x36;
            outer[i] = b ^ 0x5c;
        }
        return sha256Parts([outer, sha256Parts([inner].concat(parts))]);
    }

    function hmac(key, data) {
        return hmacParts(key, [data]);
    }

    // HKDF-SHA256; an empty array for a length outside 1..8160.
    function hkdf(ikm, salt, info, length) {
        if (!(length >= 1 && length <= 8160))
            return [];
        var prk = hmac(salt || [], ikm);
        var out = [], t = [], i = 1;
        while (out.length < length) {
            t = hmacParts(prk, [t, info, [i]]);
            out = out.concat(t);
            i++;
        }
        return out.slice(0, length);
    }

    function utf8(text) {
        var out = [], i, c, d;
        text = String(text);
        for (i = 0; i < text.length; i++) {
            c = text.charCodeAt(i);
            if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
                d = text.charCodeAt(i + 1);
                if (d >= 0xdc00 && d <= 0xdfff) {
                    c = 0x10000 + ((c - 0xd800) << 10) + (d - 0xdc00);
                    i++;
                }
            }
            if (c >= 0xd800 && c <= 0xdfff)
                c = 0xfffd; // a lone surrogate, as a browser's encoder writes it
            if (c < 0x80) {
                out.push(c);
            } else if (c < 0x800) {
                out.push(0xc0 | (c >> 6), 0x80 | (c & 63));
            } else if (c < 0x10000) {
                out.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
            } else {
                out.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
            }
        }
        return out;
    }

    // The text of bytes that are all ASCII; null otherwise.
    function ascii(bytes) {
        var out = '', i;
        for (i = 0; i < bytes.length; i++) {
            if (bytes[i] > 127)
                return null;
            out += String.fromCharCode(bytes[i]);
        }
        return out;
    }

    function hex(bytes) {
        var out = '', i;
        for (i = 0; i < bytes.length; i++)
            out += (bytes[i] < 16 ? '0' : '') + (bytes[i] & 255).toString(16);
        return out;
    }

    // Bytes of a hexadecimal text; null for an odd length or any other character.
    function fromHex(text) {
        if (typeof text !== 'string' || text.length % 2 !== 0 || !/^[0-9a-fA-F]*$/.test(text))
            return null;
        var out = [], i;
        for (i = 0; i < text.length; i += 2)
            out.push(parseInt(text.substr(i, 2), 16));
        return out;
    }

    function b64url(bytes) {
        var out = '', i, n, rest = bytes.length % 3, whole = bytes.length - rest;
        for (i = 0; i < whole; i += 3) {
            n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
            out += ALPHABET.charAt(n >> 18) + ALPHABET.charAt((n >> 12) & 63) + ALPHABET.charAt((n >> 6) & 63) +
                ALPHABET.charAt(n & 63);
        }
        if (rest === 1) {
            n = bytes[whole] << 16;
            out += ALPHABET.charAt(n >> 18) + ALPHABET.charAt((n >> 12) & 63);
        } else if (rest === 2) {
            n = (bytes[whole] << 16) | (bytes[whole + 1] << 8);
            out += ALPHABET.charAt(n >> 18) + ALPHABET.charAt((n >> 12) & 63) + ALPHABET.charAt((n >> 6) & 63);
        }
        return out;
    }

    // Decodes as the player does: null for an empty text or any character outside the
    // alphabet (padding included); a last lone character gives nothing, spare bits are dropped.
    function unb64url(text) {
        if (typeof text !== 'string' || text.length === 0)
            return null;
        var out = [], bits = 0, count = 0, i, v;
        for (i = 0; i < text.length; i++) {
            v = ALPHABET.indexOf(text.charAt(i));
            if (v < 0)
                return null;
            bits = ((bits << 6) | v) & 0xffffff;
            count += 6;
            if (count >= 8) {
                count -= 8;
                out.push((bits >> count) & 255);
            }
        }
        return out;
    }

    function isB64url(text) {
        return typeof text === 'string' && /^[A-Za-z0-9_-]*$/.test(text);
    }

    // Equality of two byte strings or two texts; the time depends on the lengths only.
    function equal(a, b) {
        var x = typeof a === 'string' ? utf8(a) : a;
        var y = typeof b === 'string' ? utf8(b) : b;
        var diff = x.length ^ y.length, n = Math.max(x.length, y.length), i;
        for (i = 0; i < n; i++)
            diff |= (i < x.length ? x[i] : 0) ^ (i < y.length ? y[i] : 0);
        return diff === 0;
    }

    KM.hash = {
        sha256: sha256,
        sha256Parts: sha256Parts,
        hmac: hmac,
        hmacParts: hmacParts,
        hkdf: hkdf,
        utf8: utf8,
        ascii: ascii,
        hex: hex,
        fromHex: fromHex,
        b64url: b64url,
        unb64url: unb64url,
        isB64url: isB64url,
        equal: equal
    };
})(this);
