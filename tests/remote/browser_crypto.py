#!/usr/bin/env python3
"""The remote web app's cryptography in headless Chromium, against implementations that are
not ours: SHA-256, HMAC and HKDF against Python's hashlib and hmac, X25519 against
python3-cryptography, each on random inputs and on the RFC test vectors; base64url against
Python's base64; and the signed texts, signatures and PIN exchange values against the ones the
player's own C++ code writes.

Usage: browser_crypto.py PLAYER SHOW SIGNING_VECTORS_PROGRAM

The player runs on SHOW inside `unshare -rn` and serves the app; Chromium loads it from there.
Ends 0 when every check held, 1 on the first failure, 77 when something needed is missing.
"""

import base64
import hashlib
import hmac
import json
import os
import random
import subprocess
import sys

from browserkit import Browser, check, isolate, Player, PAGE
from peerkit import scratch_folder, stop_at_first_failure, tour_arguments  # noqa: E402

# Each step here stands on what the checks before it saw.
stop_at_first_failure()

PLAYER, SHOW, VECTORS = tour_arguments(("program", "show", "vectors"))


def hkdf(ikm, salt, info, length):
    prk = hmac.new(salt, ikm, hashlib.sha256).digest()
    out, block, i = b"", b"", 1
    while len(out) < length:
        block = hmac.new(prk, block + info + bytes([i]), hashlib.sha256).digest()
        out += block
        i += 1
    return out[:length]


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def random_bytes(rng, low, high):
    return bytes(rng.randrange(256) for _ in range(rng.randint(low, high)))


# Runs a list of [operation, arguments...] in the page, arguments in hexadecimal; returns
# the results (hexadecimal, text, or null).
PAGE_RUN = """
var cases = arguments[0], H = KM.hash, X = KM.x25519, P = KM.proto, out = [], i;
function b(h) { return H.fromHex(h); }
function hx(v) { return v === null || v === undefined ? null : H.hex(v); }
for (i = 0; i < cases.length; i++) {
  var c = cases[i], op = c[0];
  if (op === 'sha256') out.push(hx(H.sha256(b(c[1]))));
  else if (op === 'hmac') out.push(hx(H.hmac(b(c[1]), b(c[2]))));
  else if (op === 'hkdf') out.push(hx(H.hkdf(b(c[1]), b(c[2]), b(c[3]), c[4])));
  else if (op === 'b64') out.push(H.b64url(b(c[1])));
  else if (op === 'unb64') out.push(hx(H.unb64url(c[1])));
  else if (op === 'utf8') out.push(hx(H.utf8(c[1])));
  else if (op === 'x25519') out.push(hx(X.scalarMult(b(c[1]), b(c[2]))));
  else if (op === 'public') out.push(hx(X.publicKey(b(c[1]))));
  else if (op === 'shared') out.push(hx(X.shared(b(c[1]), b(c[2]))));
  else if (op === 'equal') out.push(H.equal(c[1], c[2]));
  else out.push('unknown ' + op);
}
return out;
"""


def run_cases(browser, cases):
    results = []
    for start in range(0, len(cases), 100):
        results += browser.js(PAGE_RUN, cases[start:start + 100])
    return results


def random_checks(browser, rng):
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
    raw = dict(encoding=serialization.Encoding.Raw, format=serialization.PublicFormat.Raw)
    groups = {"sha256": [], "hmac": [], "hkdf": [], "b64": [], "utf8": [], "x25519": []}
    for _ in range(200):
        data = random_bytes(rng, 0, 300)
        groups["sha256"].append((["sha256", data.hex()], hashlib.sha256(data).hexdigest()))
    for _ in range(200):
        key, data = random_bytes(rng, 0, 140), random_bytes(rng, 0, 300)
        groups["hmac"].append((["hmac", key.hex(), data.hex()], hmac.new(key, data, hashlib.sha256).hexdigest()))
    for _ in range(100):
        ikm, salt, info = random_bytes(rng, 1, 80), random_bytes(rng, 0, 80), random_bytes(rng, 0, 40)
        length = rng.randint(1, 100)
        groups["hkdf"].append((["hkdf", ikm.hex(), salt.hex(), info.hex(), length], hkdf(ikm, salt, info, length).hex()))
    for _ in range(200):
        data = random_bytes(rng, 1, 90)
        groups["b64"].append((["b64", data.hex()], b64(data)))
        groups["b64"].append((["unb64", b64(data)], data.hex()))
    for _ in range(100):
        text = "".join(chr(rng.choice([rng.randint(32, 126), rng.randint(0xa0, 0x7ff), rng.randint(0x800, 0xd7ff),
                                      rng.randint(0x10000, 0x10ffff)])) for _ in range(rng.randint(0, 30)))
        groups["utf8"].append((["utf8", text], text.encode("utf-8").hex()))
    for _ in range(100):
        private, peer = os.urandom(32), X25519PrivateKey.generate()
        peer_public = peer.public_key().public_bytes(**raw)
        mine = X25519PrivateKey.from_private_bytes(private)
        groups["x25519"].append((["public", private.hex()], mine.public_key().public_bytes(**raw).hex()))
        groups["x25519"].append((["shared", private.hex(), peer_public.hex()], mine.exchange(
            X25519PublicKey.from_public_bytes(peer_public)).hex()))
    for name, pairs in groups.items():
        got = run_cases(browser, [p[0] for p in pairs])
        wrong = [(p[0], g, p[1]) for p, g in zip(pairs, got) if g != p[1]]
        check("%s agrees on %d random inputs%s" % (name, len(pairs), "" if not wrong else ": %r" % (wrong[:2],)), not wrong)


ABC = b"abc".hex()
RFC_CASES = [
    # FIPS 180-4 examples
    ("SHA-256 of abc", ["sha256", ABC], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
    ("SHA-256 of nothing", ["sha256", ""], "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"),
    ("SHA-256 of 448 bits", ["sha256", b"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq".hex()],
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"),
    # RFC 4231
    ("HMAC case 1", ["hmac", "0b" * 20, b"Hi There".hex()],
     "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"),
    ("HMAC case 2", ["hmac", b"Jefe".hex(), b"what do ya want for nothing?".hex()],
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"),
    ("HMAC case 3", ["hmac", "aa" * 20, "dd" * 50], "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"),
    ("HMAC case 4", ["hmac", "0102030405060708090a0b0c0d0e0f10111213141516171819", "cd" * 50],
     "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"),
    ("HMAC case 6 (a key longer than a block)", ["hmac", "aa" * 131, b"Test Using Larger Than Block-Size Key - Hash Key First".hex()],
     "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"),
    ("HMAC case 7", ["hmac", "aa" * 131, b"This is a test using a larger than block-size key and a larger than block-size data. "
                                          b"The key needs to be hashed before being used by the HMAC algorithm.".hex()],
     "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"),
    # RFC 5869
    ("HKDF A.1", ["hkdf", "0b" * 22, "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9", 42],
     "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"),
    ("HKDF A.2", ["hkdf", bytes(range(0x00, 0x50)).hex(), bytes(range(0x60, 0xb0)).hex(), bytes(range(0xb0, 0x100)).hex(), 82],
     "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09b8"
     "367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"),
    ("HKDF A.3 (no salt, no info)", ["hkdf", "0b" * 22, "", "", 42],
     "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"),
    ("HKDF refuses length 0", ["hkdf", "0b", "", "", 0], ""),
    ("HKDF refuses length 8161", ["hkdf", "0b", "", "", 8161], ""),
    # RFC 7748
    ("X25519 5.2 first", ["x25519", "a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
                          "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"],
     "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"),
    ("X25519 5.2 second", ["x25519", "4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
                           "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493"],
     "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"),
    ("X25519 6.1 Alice's public key", ["public", "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"],
     "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"),
    ("X25519 6.1 Bob's public key", ["public", "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"],
     "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"),
    ("X25519 6.1 shared", ["shared", "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
                           "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"],
     "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"),
    ("X25519 gives nothing for an all-zero peer key", ["shared", "77" * 32, "00" * 32], None),
    ("X25519 gives nothing for a low-order peer point", ["shared", "77" * 32,
                                                          "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"], None),
    ("X25519 gives nothing for a 31-byte key", ["shared", "77" * 31, "09" + "00" * 31], None),
    ("equal: two empty texts", ["equal", "", ""], True),
    ("equal: abc and abcd differ", ["equal", "abc", "abcd"], False),
    ("equal: a different last character", ["equal", "abcd", "abce"], False),
]


def rfc_checks(browser):
    got = run_cases(browser, [c[1] for c in RFC_CASES])
    for (name, _, expected), value in zip(RFC_CASES, got):
        check(name if value == expected else "%s: got %r" % (name, value), value == expected)
    iterated = browser.js("""
        var X = KM.x25519, k = KM.hash.fromHex('09' + new Array(32).join('00')), u = k.slice(), r, i;
        for (i = 0; i < 1000; i++) { r = X.scalarMult(k, u); u = k; k = r; }
        return KM.hash.hex(k);""")
    check("X25519 after 1000 iterations of RFC 7748 section 5.2",
          iterated == "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51")


PLAYER_VECTORS = """
var cases = arguments[0], H = KM.hash, X = KM.x25519, P = KM.proto, wrong = [], i, c, text, shared, nonce, key;
for (i = 0; i < cases.length; i++) {
  c = cases[i];
  if (c.kind === 'ws' || c.kind === 'http') {
    text = c.kind === 'ws' ? P.canonicalWs(c.dev, Number(c.ctr), c.body)
                           : P.canonicalHttp(c.method, c.target, c.dev, Number(c.ctr), c.body);
    if (text !== c.text) wrong.push([i, 'text', text]);
    if (P.sign(c.secret, text) !== c.sig) wrong.push([i, 'sig']);
  } else if (c.kind === 'pin') {
    nonce = H.unb64url(c.nonce);
    shared = X.shared(H.fromHex(c.phone_private), H.fromHex(c.server_public));
    if (H.hex(shared) !== c.shared) { wrong.push([i, 'shared']); continue; }
    key = P.pinKey(shared, nonce);
    if (H.hex(key) !== c.pin_key) wrong.push([i, 'pin key']);
    if (P.pinProof(key, nonce, c.pin) !== c.proof) wrong.push([i, 'proof']);
    if (P.unwrapSecret(shared, nonce, key, c.secret_wrapped, c.tag) !== c.secret) wrong.push([i, 'unwrap']);
    if (P.unwrapSecret(shared, nonce, key, c.secret_wrapped, c.tag.toUpperCase()) !== null &&
        /[a-f]/.test(c.tag)) wrong.push([i, 'an upper-case tag was taken']);
    if (P.unwrapSecret(shared, nonce, key, c.secret_wrapped.slice(0, -1) + (c.secret_wrapped.slice(-1) === 'A' ? 'B' : 'A'),
                       c.tag) !== null) wrong.push([i, 'a changed wrapped secret was taken']);
  }
}
return wrong;
"""


def player_vector_checks(browser, work):
    path = os.path.join(work, "vectors.json")
    subprocess.run([VECTORS, path], check=True)
    with open(path) as f:
        cases = json.load(f)
    kinds = {k: sum(1 for c in cases if c["kind"] == k) for k in ("ws", "http", "pin")}
    wrong = browser.js(PLAYER_VECTORS, cases)
    check("canonical texts, signatures and PIN exchanges equal the player's (%s): %r" % (kinds, wrong[:3]), not wrong)


def main():
    isolate("KM_REMOTE_CRYPTO_INSIDE")
    try:
        import cryptography  # noqa: F401
    except ImportError:
        print("SKIP: python3-cryptography is not installed")
        sys.exit(77)
    work = scratch_folder("remote-crypto")
    player = Player(PLAYER, SHOW, work, os.path.join(work, "state"))
    browser = None
    try:
        player.wait_line("stage remote on port 7781")
        browser = Browser()
        browser.open(PAGE)
        rng = random.Random(int.from_bytes(os.urandom(4), "big"))
        rfc_checks(browser)
        random_checks(browser, rng)
        player_vector_checks(browser, work)
    finally:
        if browser:
            browser.quit()
        player.quit()
    print("all checks passed")


if __name__ == "__main__":
    main()
