"""What the peer scripts that drive the real player share: their verdict lines, the move into
a network namespace of their own (so that nothing they or the player send can leave the
machine), and a seeded paired-devices file."""

import json
import os
import shutil
import subprocess
import sys


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)
    print("ok: " + message, flush=True)


def reenter_isolated(marker, tools=(), modules=()):
    """Runs this script again inside `unshare -rn`, where only loopback exists, and exits with
    its code; inside, brings loopback up and returns. Skips (exit 77) with the reason when a
    tool or module is missing or no namespace can be made: it never runs on the host's network."""
    if os.environ.get(marker) == "1":
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    for tool in tools:
        if not shutil.which(tool):
            print("SKIP: %s is not installed" % tool)
            sys.exit(77)
    for module in modules:
        try:
            __import__(module)
        except ImportError:
            print("SKIP: python3-%s is not installed" % module)
            sys.exit(77)
    probe = subprocess.run(["unshare", "-rn", "true"], capture_output=True)
    if probe.returncode != 0:
        print("SKIP: no network namespace here: " + probe.stderr.decode(errors="replace").strip())
        sys.exit(77)
    env = dict(os.environ, **{marker: "1"})
    sys.exit(subprocess.run(["unshare", "-rn", sys.executable] + sys.argv, env=env).returncode)


def seed_devices(state, devices):
    """Writes state/stage-devices.json with devices given as (id, name, role, secret)."""
    os.makedirs(state, exist_ok=True)
    entries = [{"device_id": d[0], "name": d[1], "role": d[2], "secret": d[3], "counter": 0,
                "paired_ms": 1700000000000, "last_seen_ms": 0, "client": "", "paired_by": "qr", "address": ""}
               for d in devices]
    with open(os.path.join(state, "stage-devices.json"), "w") as f:
        json.dump({"v": 1, "player_id": "plr-00AA", "devices": entries}, f)
