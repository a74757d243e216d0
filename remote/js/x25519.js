/* X25519 key agreement (RFC 7748) for PIN pairing, in script because the page has no secure
 * context. Without big integers, field elements mod 2^255 - 19 are sixteen limbs of 16 bits
 * held in doubles; a product of two elements stays far below 2^53 before it is carried.
 * Keys and results are byte arrays of 32. */
(function (root) {
    'use strict';
    var KM = root.KM = root.KM || {};

    var LIMBS = 16;

    function fe(values) {
        var r = new Float64Array(LIMBS), i;
        if (values)
            for (i = 0; i < values.length; i++)
                r[i] = values[i];
        return r;
    }

    function copy(o, a) {
        for (var i = 0; i < LIMBS; i++)
            o[i] = a[i];
    }

    // Brings every limb into 0..65535, folding the carry out of the top through 2^256 = 38.
    function carry(o) {
        var i, c;
        for (i = 0; i < LIMBS; i++) {
            c = Math.floor(o[i] / 65536);
            o[i] -= c * 65536;
            if (i < LIMBS - 1)
                o[i + 1] += c;
            else
                o[0] += 38 * c;
        }
    }

    function add(o, a, b) {
        for (var i = 0; i < LIMBS; i++)
            o[i] = a[i] + b[i];
    }

    function sub(o, a, b) {
        for (var i = 0; i < LIMBS; i++)
            o[i] = a[i] - b[i];
    }

    var wide = new Float64Array(2 * LIMBS);

    function mul(o, a, b) {
        var i, j;
        for (i = 0; i < 2 * LIMBS; i++)
            wide[i] = 0;
        for (i = 0; i < LIMBS; i++)
            for (j = 0; j < LIMBS; j++)
                wide[i + j] += a[i] * b[j];
        for (i = 0; i < LIMBS - 1; i++)
            wide[i] += 38 * wide[i + LIMBS];
        for (i = 0; i < LIMBS; i++)
            o[i] = wide[i];
        carry(o);
        carry(o);
    }

    function mulSmall(o, a, k) {
        for (var i = 0; i < LIMBS; i++)
            o[i] = a[i] * k;
        carry(o);
        carry(o);
    }

    // Swaps a and b when bit is 1, with the same work either way.
    function cswap(a, b, bit) {
        var i, t;
        for (i = 0; i < LIMBS; i++) {
            t = bit * (b[i] - a[i]);
            a[i] += t;
            b[i] -= t;
        }
    }

    // a^(p - 2) = 1/a; p - 2 = 2^255 - 21 has every bit set but bits 2 and 4.
    function invert(o, a) {
        var c = fe(), bit;
        copy(c, a);
        for (bit = 253; bit >= 0; bit--) {
            mul(c, c, c);
            if (bit !== 2 && bit !== 4)
                mul(c, c, a);
        }
        copy(o, c);
    }

    var P = [0xffed, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff,
             0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff, 0x7fff];

    // The canonical 32 bytes, little-endian, of a fully reduced element.
    function pack(a) {
        var t = fe(), m = fe(), i, pass, borrow, v;
        copy(t, a);
        carry(t);
        carry(t);
        carry(t);
        for (pass = 0; pass < 2; pass++) {
            borrow = 0;
            for (i = 0; i < LIMBS; i++) {
                v = t[i] - P[i] - borrow;
                borrow = v < 0 ? 1 : 0;
                m[i] = v + borrow * 65536;
            }
            cswap(t, m, 1 - borrow);
        }
        var out = [];
        for (i = 0; i < LIMBS; i++)
            out.push(t[i] & 255, (t[i] >> 8) & 255);
        return out;
    }

    function unpack(bytes) {
        var o = fe(), i;
        for (i = 0; i < LIMBS; i++)
            o[i] = (bytes[2 * i] & 255) + ((bytes[2 * i + 1] & 255) << 8);
        o[15] &= 0x7fff; // the top bit of u is ignored
        return o;
    }

    function clamp(bytes) {
        var k = [], i;
        for (i = 0; i < 32; i++)
            k.push(bytes[i] & 255);
        k[0] &= 248;
        k[31] &= 127;
        k[31] |= 64;
        return k;
    }

    // The Montgomery ladder of RFC 7748 section 5 over the clamped scalar.
    function scalarMult(scalar, u) {
        var k = clamp(scalar);
        var x1 = unpack(u), x2 = fe([1]), z2 = fe(), x3 = fe(), z3 = fe([1]);
        var a = fe(), aa = fe(), b = fe(), bb = fe(), e = fe(), c = fe(), d = fe(), da = fe(), cb = fe(), t = fe();
        var swap = 0, bit, kt;
        copy(x3, x1);
        for (bit = 254; bit >= 0; bit--) {
            kt = (k[bit >> 3] >> (bit & 7)) & 1;
            swap ^= kt;
            cswap(x2, x3, swap);
            cswap(z2, z3, swap);
            swap = kt;
            add(a, x2, z2);
            mul(aa, a, a);
            sub(b, x2, z2);
            mul(bb, b, b);
            sub(e, aa, bb);
            add(c, x3, z3);
            sub(d, x3, z3);
            mul(da, d, a);
            mul(cb, c, b);
            add(t, da, cb);
            mul(x3, t, t);
            sub(t, da, cb);
            mul(t, t, t);
            mul(z3, x1, t);
            mul(x2, aa, bb);
            mulSmall(t, e, 121665);
            add(t, aa, t);
            mul(z2, e, t);
        }
        cswap(x2, x3, swap);
        cswap(z2, z3, swap);
        invert(z2, z2);
        mul(x2, x2, z2);
        return pack(x2);
    }

    var BASE = [9];
    for (var fillBase = 1; fillBase < 32; fillBase++)
        BASE.push(0);

    function isBytes32(bytes) {
        return !!bytes && bytes.length === 32;
    }

    function publicKey(privateKey) {
        return isBytes32(privateKey) ? scalarMult(privateKey, BASE) : null;
    }

    // The shared secret, or null for keys of the wrong size and for an all-zero result
    // (a low-order peer point), which is tested without an early exit.
    function shared(privateKey, peerPublic) {
        if (!isBytes32(privateKey) || !isBytes32(peerPublic))
            return null;
        var out = scalarMult(privateKey, peerPublic), acc = 0, i;
        for (i = 0; i < 32; i++)
            acc |= out[i];
        return acc === 0 ? null : out;
    }

    // A key pair from 32 random bytes; the private key is kept clamped.
    function keyPair(random32) {
        if (!isBytes32(random32))
            return null;
        var privateKey = clamp(random32);
        return { privateKey: privateKey, publicKey: scalarMult(privateKey, BASE) };
    }

    KM.x25519 = {
        scalarMult: scalarMult,
        publicKey: publicKey,
        shared: shared,
        keyPair: keyPair
    };
})(this);
