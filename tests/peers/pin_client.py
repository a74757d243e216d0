#!/usr/bin/env python3
"""The phone's half of PIN pairing, built on python3-cryptography (X25519, HKDF, HMAC).

Usage: pin_client.py PORT PIN pair|lock|hello [NAME]
       pin_client.py PORT PIN tries STEPS

pair:  pairs with PIN as NAME ("Python phone" when not given), checks the tag, unwraps the secret and signs GET /api/state with it.
lock:  opens six exchanges, sends five wrong proofs, then the sixth finish and a new hello.
hello: one hello.
tries: opens one exchange per letter of STEPS (at most eight), then finishes them in order: "w" with a
       wrong PIN, "r" with PIN, "z" with an all-zero key; the finishes' statuses.
Prints one JSON object with what happened; the calling test judges it.
"""

import base64
import hashlib
import hmac
import http.client
import json
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

PORT, PIN, MODE = int(sys.argv[1]), sys.argv[2], sys.argv[3]
NAME = sys.argv[4] if len(sys.argv) > 4 else "Python phone"


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def unb64(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def post(path, body, headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=10)
    conn.request("POST", path, body=json.dumps(body).encode(), headers=headers or {})
    reply = conn.getresponse()
    data = reply.read()
    conn.close()
    return reply.status, json.loads(data)


def hkdf(shared, salt, info, length):
    return HKDF(algorithm=hashes.SHA256(), length=length, salt=salt, info=info).derive(shared)


def hello():
    key = X25519PrivateKey.generate()
    public = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    status, reply = post("/api/pin/hello", {"epk": b64(public)})
    return key, status, reply


def exchange_keys(key, reply):
    nonce = unb64(reply["nonce"])
    shared = key.exchange(X25519PublicKey.from_public_bytes(unb64(reply["epk"])))
    return nonce, shared, hkdf(shared, nonce, b"kmstage1-pin", 32)


def proof(pin_key, nonce, pin):
    return hmac.new(pin_key, b"client" + nonce + pin.encode(), hashlib.sha256).hexdigest()


def pair():
    key, status, reply = hello()
    if status != 200:
        return {"hello": status, "reply": reply}
    nonce, shared, pin_key = exchange_keys(key, reply)
    status, done = post("/api/pin", {"nonce": reply["nonce"], "proof": proof(pin_key, nonce, PIN),
                                     "name": NAME, "role": "operator"})
    result = {"hello": 200, "finish": status, "members": list(done)}
    if status != 200:
        return result
    expected_tag = hmac.new(pin_key, b"server" + nonce + done["secret_wrapped"].encode(), hashlib.sha256).hexdigest()
    stream = hkdf(shared, nonce, b"kmstage1-wrap", 43)
    secret = bytes(a ^ b for a, b in zip(unb64(done["secret_wrapped"]), stream)).decode()
    result.update(tag_ok=hmac.compare_digest(expected_tag, done["tag"]), wrapped_length=len(done["secret_wrapped"]),
                  secret_length=len(secret), device_id=done["device_id"])
    text = b"\n".join([b"kmstage1", b"GET", b"/api/state", done["device_id"].encode(), b"1", b""])
    sig = hmac.new(secret.encode(), text, hashlib.sha256).hexdigest()
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=10)
    conn.request("GET", "/api/state", headers={"X-Km-Dev": done["device_id"], "X-Km-Ctr": "1", "X-Km-Sig": sig})
    signed = conn.getresponse()
    body = json.loads(signed.read())
    result.update(signed=signed.status, signed_role=body.get("role"))
    return result


def lock():
    hellos = []
    for _ in range(6):
        key, status, reply = hello()
        hellos.append((key, reply))
    statuses = []
    for key, reply in hellos[:5]:
        nonce, _, pin_key = exchange_keys(key, reply)
        wrong = "%06d" % ((int(PIN) + 1) % 1000000)
        statuses.append(post("/api/pin", {"nonce": reply["nonce"], "proof": proof(pin_key, nonce, wrong)})[0])
    key, reply = hellos[5]
    nonce, _, pin_key = exchange_keys(key, reply)
    sixth = post("/api/pin", {"nonce": reply["nonce"], "proof": proof(pin_key, nonce, PIN)})
    _, status, locked = hello()
    return {"wrong": statuses, "finish": sixth[0], "finish_error": sixth[1].get("error"), "hello": status,
            "hello_error": locked.get("error")}


def tries(steps):
    # Every exchange is opened first: once wrong PINs lock PIN pairing, a hello is refused too.
    opened = []
    for step in steps:
        key = X25519PrivateKey.generate()
        epk = bytes(32) if step == "z" else key.public_key().public_bytes(serialization.Encoding.Raw,
                                                                           serialization.PublicFormat.Raw)
        status, reply = post("/api/pin/hello", {"epk": b64(epk)})
        if status != 200:
            return {"hello": status, "reply": reply}
        opened.append((step, key, reply))
    statuses = []
    for step, key, reply in opened:
        if step == "z":
            proof_text = "0" * 64
        else:
            nonce, _, pin_key = exchange_keys(key, reply)
            proof_text = proof(pin_key, nonce, PIN if step == "r" else "%06d" % ((int(PIN) + 1) % 1000000))
        statuses.append(post("/api/pin", {"nonce": reply["nonce"], "proof": proof_text, "name": "Tries phone"})[0])
    return {"finishes": statuses}


def main():
    if MODE == "pair":
        print(json.dumps(pair()))
    elif MODE == "lock":
        print(json.dumps(lock()))
    elif MODE == "tries":
        print(json.dumps(tries(sys.argv[4])))
    else:
        print(json.dumps({"hello": hello()[1]}))


if __name__ == "__main__":
    main()
