#!/usr/bin/env python3
"""Pairing in the phone's browser: headless Chromium loads the remote web app from the real
player (QR) and from the real LAN remote server with the compiled app (PIN), inside `unshare
-rn`.

Usage: browser_pairing.py PLAYER SHOW PIN_HOST [SECTION...]

Sections: qr (the player's link), pin, paste, storage, random and markup (against the PIN host).

Checks: the page and its files come from the player alone; a QR pairing with the player's
printed link; a PIN pairing typed with blanks, and five digits refused without a request; a PIN
pasted with blanks or dashes kept whole and pairing, and a pasted seven digits refused rather
than cut; a browser that throws on localStorage; a browser without crypto.getRandomValues; names
holding markup shown as text. Ends 0 when every check held, 1 on the first failure, 77 when something
needed is missing.
"""

import hashlib
import hmac
import json
import os
import re
import subprocess
import time

from browserkit import Browser, check, isolate, PinHost, Player, qr_pair, wait_for, PAGE
from peerkit import run_side_by_side, scratch_folder, stop_at_first_failure, tour_arguments

# Each step here stands on what the checks before it saw.
stop_at_first_failure()

HOST_PORT = PinHost.PORT
HOST_PAGE = PinHost.PAGE
SECRET_RE = re.compile(r"[A-Za-z0-9_-]{43}")

NO_STORAGE = """
Object.defineProperty(window, 'localStorage', { configurable: true,
  get: function () { throw new DOMException('The site data is blocked.', 'SecurityError'); } });
"""
NO_RANDOM = """
(function () {
  try { delete Crypto.prototype.getRandomValues; } catch (e) {}
  try { Object.defineProperty(Crypto.prototype, 'getRandomValues', { value: undefined, configurable: true }); } catch (e) {}
})();
"""


def wait_up(browser, what):
    wait_for(lambda: browser.js("return KM.app.link.status().state") == "up", 15, what)


def stored_devices(browser):
    return json.loads(browser.storage("kmstage1:devices") or "[]")


def only_from(browser, origin):
    urls = browser.requests()
    strangers = [u for u in urls if not (u.startswith(origin) or u.startswith("data:"))]
    return urls, strangers


def curl(args):
    out = subprocess.run(["curl", "-s", "--max-time", "10"] + args, capture_output=True)
    return out.stdout.decode("utf-8", errors="replace")


def qr_with_the_player(work):
    state = os.path.join(work, "player-state")
    player = Player(PLAYER, SHOW, work, state, ["--stage-pair", "operator"])
    browser = None
    try:
        url = player.wait_line("stage pair: http://127.0.0.1")[len("stage pair: "):]
        page = curl(["127.0.0.1:7781/"])
        check("curl / gets the page titled Kelmarra Remote", re.search(r"<title>Kelmarra Remote</title>", page) is not None)
        js = curl(["-o", "/dev/null", "-w", "%{http_code} %{content_type}", "127.0.0.1:7781/js/model.js"])
        check("the scripts are served from the compiled app (%s)" % js, js == "200 text/javascript; charset=utf-8")

        browser = Browser()
        fragment = url.split("#", 1)[1]
        secret = dict(p.split("=", 1) for p in fragment.split("&"))["k"]
        qr_pair(browser, url, "Stage left")
        check("the fragment left the address bar at once",
              browser.js("return location.hash") == "" and "#" not in browser.driver.current_url)
        check("the offer card: " + browser.text("offer-title"), browser.text("offer-title").startswith("Pair with "))
        check("the role note", browser.text("offer-role") == "This QR grants operator control of the Stage App.")
        check("the note asks for a name",
              browser.text("note") == "Name this device so it can be told apart in the player\u2019s list.")
        line = player.wait_line("stage remote: paired Stage left")
        check("the player: " + line, line == "stage remote: paired Stage left as operator")
        devices = wait_for(lambda: stored_devices(browser), what="the stored record")
        record = devices[0]
        check("kmstage1:devices holds the record: %r" % {k: v for k, v in record.items() if k != "secret"},
              record["name"] == "Stage left" and record["secret"] == secret and record["paired_by"] == "qr"
              and record["role"] == "operator" and record["address"] == "127.0.0.1" and record["port"] == 7781
              and re.fullmatch(r"dev-[0-9A-F]{4}", record["device_id"]) and record["player_id"])
        check("kmstage1:ctr holds 64", browser.storage("kmstage1:ctr:" + record["device_id"]) == "64")
        check("the record is the active one", browser.storage("kmstage1:active") == record["player_id"])
        check("the name is kept for next time", json.loads(browser.storage("kmstage1:pref:device_name")) == "Stage left")
        check("the offer card is gone", not browser.visible("offer"))
        # The panel takes the pairing view's place and links up; its back button leads to the
        # list of players, where the new one is listed.
        wait_for(lambda: browser.visible("panel") and not browser.visible("pairing"), what="the panel")
        wait_up(browser, "the link after pairing")
        browser.js("document.querySelector('#panel .back').click()")
        wait_for(lambda: browser.visible("pairing") and not browser.visible("panel"), what="the list of players")
        check("the known player is listed: " + browser.text("known-list"),
              browser.text("known-list").startswith(record["player_name"] + "  \u00b7  127.0.0.1  \u00b7  operator"))

        # Every request of the page went to the player.
        urls, strangers = only_from(browser, "http://127.0.0.1:7781/")
        wanted = {"/r", "/app.css", "/js/sha256.js", "/js/x25519.js", "/js/proto.js", "/js/store.js", "/js/model.js",
                  "/js/link.js", "/js/live.js", "/js/main.js", "/api/pair"}
        paths = {re.sub(r"^http://127\.0\.0\.1:7781", "", u.split("#")[0]) for u in urls}
        check("every file came from the player: %r %r" % (sorted(paths), strangers), not strangers and wanted <= paths)

        # The same link again: the player refuses a used offer, and the phone stays as it was.
        browser.driver.get("about:blank")  # a new page load, not a jump within this one
        qr_pair(browser, url, "Second try")
        wait_for(lambda: browser.text("note") == "That pairing code has expired. Show the QR again.",
                 what="the player's refusal in the note")
        check("a refused claim: the player's text, the button back, nothing stored but the name",
              browser.js("return document.getElementById('offer-pair').disabled") is False
              and stored_devices(browser) == devices
              and json.loads(browser.storage("kmstage1:pref:device_name")) == "Second try")
        reserved = int(browser.storage("kmstage1:ctr:" + record["device_id"]))
        check("a block is reserved before the reload (%d)" % reserved, reserved >= 64)
        browser.driver.get(PAGE)

        wait_for(lambda: browser.js("return !!(window.KM && window.KM.app)"), what="the reload")
        check("the reload uses the record", browser.js("return KM.app.store.active().device_id") == record["device_id"])
        # The reloaded page links up at once: its hello takes the first value past the old
        # block, which the player accepts, and the next block is reserved before that use.
        wait_up(browser, "the link after the reload")
        check("after a reload %d is reserved before it is used" % (reserved + 64),
              browser.storage("kmstage1:ctr:" + record["device_id"]) == str(reserved + 64))
        following = browser.js("return KM.app.store.nextCounter(arguments[0])", record["device_id"])
        check("after a reload the counters go on past %d, none used again (next %d)" % (reserved, following),
              reserved + 1 < following <= reserved + 64)
    finally:
        if browser:
            browser.quit()
        player.quit()


def pin_pairing(host):
    pin = host.pin()
    browser = Browser()
    try:
        scan = "Scan the QR on the player\u2019s Tonight screen, under Remotes."
        for name, fragment in (("a 15-character token", "p=" + "a" * 15 + "&k=" + "b" * 43),
                               ("a 42-character secret", "p=" + "a" * 22 + "&k=" + "b" * 42),
                               ("a broken escape", "p=" + "a" * 22 + "&k=" + "b" * 43 + "&n=%E0%A4%A")):
            browser.driver.get("about:blank")
            browser.open(HOST_PAGE + "r#" + fragment)
            check("a fragment with %s is no offer: the page starts as without one" % name,
                  not browser.visible("offer") and browser.text("note") == scan)
        browser.driver.get("about:blank")
        browser.open(HOST_PAGE)
        check("without an offer the page asks for the QR", browser.text("note") == scan)
        browser.js("document.getElementById('pin-section').open = true")
        check("the PIN form starts with the page's address and port",
              browser.js("return document.getElementById('pin-address').value") == "127.0.0.1"
              and browser.js("return document.getElementById('pin-port').value") == str(HOST_PORT))
        browser.requests()
        browser.type_into("pin-port", str(HOST_PORT))
        browser.type_into("pin-code", pin[:5])
        browser.type_into("pin-name", "Side phone")
        browser.el("pin-pair").click()
        check("five digits: " + browser.text("pin-status"), browser.text("pin-status") == "The PIN is six digits.")
        time.sleep(0.5)  # what is checked is that nothing comes: half a second for a request that must not
        check("and no request left the phone", not [u for u in browser.requests() if "/api/" in u])

        browser.type_into("pin-address", "127.0.0.1")
        browser.type_into("pin-code", "%s %s %s" % (pin[0:2], pin[2:4], pin[4:6]))
        check("the PIN typed with blanks", browser.js("return document.getElementById('pin-code').value") == pin)
        browser.el("pin-pair").click()
        line = host.line("stage remote: paired Side phone")
        check("the host: " + line, line == "stage remote: paired Side phone by PIN from 127.0.0.1")
        devices = wait_for(lambda: stored_devices(browser), what="the stored record")
        record = devices[0]
        check("the PIN record: %r" % {k: v for k, v in record.items() if k != "secret"},
              record["paired_by"] == "pin" and SECRET_RE.fullmatch(record["secret"]) and record["name"] == "Side phone"
              and record["role"] == "operator" and record["player_name"] == "Pin Host")
        check("kmstage1:ctr holds 64 after a PIN pairing", browser.storage("kmstage1:ctr:" + record["device_id"]) == "64")
        check("the PIN field and the note are cleared",
              browser.js("return document.getElementById('pin-code').value") == "" and browser.text("pin-status") == "")
        # The unwrapped secret is the one the player keeps: it signs a request the player takes.
        # The page's own link may have used counters already; this one lies past its reservation.
        counter = str(int(browser.storage("kmstage1:ctr:" + record["device_id"])) + 1)
        text = "\n".join(["kmstage1", "GET", "/api/state", record["device_id"], counter, ""]).encode()
        sig = hmac.new(record["secret"].encode(), text, hashlib.sha256).hexdigest()
        code = curl(["-o", "/dev/null", "-w", "%{http_code}", "-H", "X-KM-Dev: " + record["device_id"], "-H",
                     "X-KM-Ctr: " + counter, "-H", "X-KM-Sig: " + sig, HOST_PAGE + "api/state"])
        check("the unwrapped secret signs a request the player takes (%s)" % code, code == "200")
    finally:
        browser.quit()


def pasted_pins(host):
    """A PIN pasted from a message reaches the field whole: a limit on the field's text once cut
    "12 34 56" to "1234" before the blanks were taken out."""
    pin = host.pin()
    browser = Browser()
    try:
        browser.open(HOST_PAGE)
        browser.js("document.getElementById('pin-section').open = true")
        browser.type_into("pin-address", "127.0.0.1")
        browser.type_into("pin-port", str(HOST_PORT))
        browser.type_into("pin-name", "Pasted phone")
        pairs = (pin[0:2], pin[2:4], pin[4:6])
        for how, pasted in (("a blank in the middle", pin[:3] + " " + pin[3:]), ("blanks in pairs", " ".join(pairs)),
                            ("dashes in pairs", "-".join(pairs)), ("blanks around", " %s " % pin),
                            ("a blank between each", " ".join(pin))):
            browser.paste_into("pin-code", pasted)
            kept = browser.js("return document.getElementById('pin-code').value")
            check("a PIN pasted with %s (%r) is kept whole: %r" % (how, pasted, kept), kept == pin)

        browser.requests()
        for how, pasted, kept in (("five digits", " ".join(pairs)[:-1], pin[:5]),
                                  ("seven digits", " ".join(pairs) + " 7", pin + "7")):
            browser.paste_into("pin-code", pasted)
            field = browser.js("return document.getElementById('pin-code').value")
            check("%s pasted (%r) stay as pasted: %r" % (how, pasted, field), field == kept)
            browser.js("document.getElementById('pin-status').textContent = ''")
            browser.el("pin-pair").click()
            check("%s pasted are refused: %r" % (how, browser.text("pin-status")),
                  browser.text("pin-status") == "The PIN is six digits.")
        time.sleep(0.5)  # what is checked is that nothing comes: half a second for a request that must not
        check("and no request left the phone", not [u for u in browser.requests() if "/api/" in u])

        browser.paste_into("pin-code", "-".join(pairs))
        browser.el("pin-pair").click()
        line = host.line("stage remote: paired Pasted phone")
        check("the host: " + line, line == "stage remote: paired Pasted phone by PIN from 127.0.0.1")
        devices = wait_for(lambda: stored_devices(browser), what="the stored record")
        check("the pasted PIN's record: %r" % {k: v for k, v in devices[0].items() if k != "secret"},
              devices[0]["paired_by"] == "pin" and devices[0]["name"] == "Pasted phone")
    finally:
        browser.quit()


def without_storage(host):
    browser = Browser(before_load=NO_STORAGE)
    try:
        qr_pair(browser, host.offer(), "No storage")
        check("a browser that throws on localStorage still pairs",
              host.line("stage remote: paired No storage") == "stage remote: paired No storage as operator")
        wait_for(lambda: browser.js("return KM.app.store.devices().length === 1"), what="the record in memory")
        check("the store says it is not persistent", browser.js("return KM.app.store.persistent()") is False)
        wait_for(lambda: browser.visible("panel"), what="the panel")
        browser.js("document.querySelector('#panel .back').click()")
        wait_for(lambda: browser.visible("pairing"), what="the pairing view")
        check("the pairing view shows the site data note",
              browser.visible("storage-note") and browser.text("storage-note") ==
              "This browser is not keeping site data, so the pairing will be lost when the page closes.")
    finally:
        browser.quit()


def without_random(host):
    browser = Browser(before_load=NO_RANDOM)
    try:
        weak = "This browser has no secure random source. Pair over a cable or use a different browser."
        url = host.offer()
        browser.open(url)
        check("getRandomValues is gone", browser.js("return typeof crypto.getRandomValues") == "undefined")
        check("the QR card's note warns: " + browser.text("note"), browser.text("note") == weak)
        browser.js("document.getElementById('pin-section').open = true")
        browser.requests()
        browser.type_into("pin-port", str(HOST_PORT))
        browser.type_into("pin-code", host.pin())
        browser.el("pin-pair").click()
        check("PIN pairing is refused: " + browser.text("pin-status"), browser.text("pin-status") == weak)
        time.sleep(0.5)  # what is checked is that nothing comes: half a second for an exchange that must not
        check("and no PIN exchange was started", not [u for u in browser.requests() if "/api/pin" in u])
        browser.type_into("offer-name", "Old tablet")
        browser.el("offer-pair").click()
        check("QR pairing still works, it needs no randomness from the phone",
              host.line("stage remote: paired Old tablet") == "stage remote: paired Old tablet as operator")
    finally:
        browser.quit()


MARKUP = '<img src=x onerror="window.__owned=1">'
SEEDED = """
localStorage.setItem('kmstage1:devices', JSON.stringify([{player_id: 'plr-x', player_name: %s, address: '127.0.0.9',
  port: 7781, device_id: 'dev-0001', secret: '%s', role: 'band', name: 'n', paired_ms: 1, paired_by: 'qr'}]));
""" % (json.dumps(MARKUP), "A" * 43)


def markup_as_text(host):
    browser = Browser()
    try:
        from urllib.parse import quote
        url = host.offer("band")
        url = re.sub(r"&n=[^&]*", "&n=" + quote(MARKUP, safe=""), url)
        browser.open(url)
        check("a player name from the fragment is text", browser.text("offer-title") == "Pair with " + MARKUP)
        check("the band offer's note",
              browser.text("offer-role") == "This QR grants a band view. It can watch, and it cannot send commands.")
        browser.js(SEEDED)
        browser.driver.get(HOST_PAGE)
        wait_for(lambda: browser.js("return !!(window.KM && window.KM.app)"), what="the app")
        browser.js("KM.app.store.setActiveKey(null)")
        browser.driver.get(HOST_PAGE)
        wait_for(lambda: browser.visible("known"), what="the known players")
        check("a stored player name is text in the list",
              browser.js("return document.getElementById('known-list').textContent").startswith(MARKUP + "  \u00b7  "))
        time.sleep(0.3)  # what is checked is that nothing runs: a moment for markup that must not
        check("no markup was made and nothing ran", browser.js("return document.querySelectorAll('img').length") == 0
              and browser.js("return window.__owned === undefined"))
    finally:
        browser.quit()


# Without a section named, two lanes side by side, each in a namespace of its own: Chromium's
# start-ups are most of this test's time, and no section needs another's browser or pairings.
SECTIONS = {"pin": pin_pairing, "paste": pasted_pins, "storage": without_storage, "random": without_random,
            "markup": markup_as_text}
LANES = [["qr", "storage", "paste"], ["pin", "random", "markup"]]
(PLAYER, SHOW, PIN_HOST), NAMED = tour_arguments(("program", "show", "pin_host"), sections=("qr",) + tuple(SECTIONS))


def main():
    if not NAMED:
        run_side_by_side(LANES, [PLAYER, SHOW, PIN_HOST])
    isolate("KM_REMOTE_PAIRING_INSIDE")
    work = scratch_folder("remote-pairing")
    if "qr" in NAMED:
        qr_with_the_player(work)
    hosted = [s for s in NAMED if s != "qr"]
    if hosted:
        host = PinHost(PIN_HOST, os.path.join(work, "host-state"))
        try:
            host.line("pin host on port %d" % HOST_PORT)
            for section in hosted:
                SECTIONS[section](host)
        finally:
            host.quit()
    print("all checks passed: " + " ".join(NAMED))


if __name__ == "__main__":
    main()
