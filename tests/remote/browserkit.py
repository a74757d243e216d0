"""Headless Chromium for the remote web app's tests, driven through Debian's chromedriver
with python3-selenium (the driver's path is given, so nothing is downloaded).

Use from a script under tests/remote/: call `isolate(marker)` first (the script runs again
inside `unshare -rn`, where only loopback exists, or skips with 77), then `Browser()`.
Run under /usr/bin/python3, which sees Debian's modules."""

import json
import os
import shutil
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))

from peerkit import (check, fail, forget_on_failure, on_failure, Player, reenter_isolated,  # noqa: E402,F401
                     scratch_folder, start_program, wait_until)

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage"]
PAGE = "http://127.0.0.1:7781/"


def isolate(marker):
    """Re-enters this script inside its own network namespace (see peerkit.reenter_isolated),
    skipping when Chromium, its driver or selenium is missing."""
    for path in (CHROMIUM, CHROMEDRIVER):
        if not os.path.exists(path):
            print("SKIP: %s is not installed" % path)
            sys.exit(77)
    reenter_isolated(marker, modules=("selenium",))


def wait_for(probe, timeout=20.0, what="the condition"):
    """Asks probe() (peerkit.wait_until) until it gives something true, and returns that; fails
    naming what it waited for and what probe gave last. A page that is still loading may throw:
    that counts as not yet."""
    last = [None]

    def asked():
        try:
            last[0] = probe()
        except Exception as error:  # a page that is still loading may throw
            last[0] = error
            return None
        return last[0]
    got = wait_until(asked, timeout, 0.05)
    if got:
        return got
    fail("timed out waiting for %s (last: %r)" % (what, last[0]))


class Browser:
    """One headless Chromium with a fresh profile. before_load: script text run in every page
    before the page's own scripts (to take away localStorage or crypto.getRandomValues). Until
    it quits, a failed check says where its page stood (where())."""

    _opened = 0  # browsers opened in this run, to tell their reports apart

    def __init__(self, before_load=None):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        # In the run's own folder: a tour that ends before quit() leaves it nowhere else.
        self.profile = scratch_folder("chromium")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in FLAGS:
            options.add_argument(flag)
        options.add_argument("--user-data-dir=" + self.profile)
        options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)
        self.driver.set_script_timeout(60)
        if before_load:
            self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": before_load})
        Browser._opened += 1
        # Two calls to a browser that answers at once; one that hangs costs the report 5 s.
        self._reported = on_failure(self.where, "browser" if Browser._opened == 1 else
                                    "browser %d" % Browser._opened, seconds=5)

    def where(self):
        """The page's address and the start of its text, for a failure's report."""
        text = self.js("return document.body ? document.body.innerText : ''") or ""
        text = " ".join(text.split())
        lines = ["page %s" % self.driver.current_url,
                 "its text: %s" % ((text[:197] + "...") if len(text) > 200 else text or "(none)")]
        # A page that records its sockets (panelkit.SOCKET_RECORD) says how each one closed.
        closes = self.js("return window.__sockets ? window.__sockets.closes : null")
        if closes:
            lines.append("its sockets closed: %s" % ", ".join("%d with %s %s at %d ms" % (
                c["socket"], c["code"], c["reason"] or "''", c["t"]) for c in closes))
        return lines

    def open(self, url=PAGE):
        """Navigates to url (the network log starts afresh) and waits for the app to start."""
        self.requests()
        self.driver.get(url)
        wait_for(lambda: self.js("return !!(window.KM && window.KM.app)"), what="the app to start")

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def js_async(self, script, *args):
        """Runs script with a callback as its last argument (arguments[arguments.length - 1])."""
        return self.driver.execute_async_script(script, *args)

    def el(self, element_id):
        from selenium.webdriver.common.by import By
        return self.driver.find_element(By.ID, element_id)

    def type_into(self, element_id, text):
        field = self.el(element_id)
        field.clear()
        field.send_keys(text)

    def paste_into(self, element_id, text):
        """Empties a field and pastes text into it with Ctrl+V, as a phone's paste does: text is
        typed into a scratch box, copied to the browser's clipboard and the box taken away. A
        paste reaches the field whole, where keys typed one by one are each checked by it."""
        from selenium.webdriver.common.keys import Keys
        scratch = self.js("var box = document.createElement('textarea'); box.id = 'km-paste-scratch';"
                          "document.body.appendChild(box); return box;")
        scratch.send_keys(text)
        scratch.send_keys(Keys.CONTROL, "a")
        scratch.send_keys(Keys.CONTROL, "c")
        self.js("document.getElementById('km-paste-scratch').remove()")
        field = self.el(element_id)
        field.clear()
        field.click()
        field.send_keys(Keys.CONTROL, "v")

    def text(self, element_id):
        return self.js("return document.getElementById(arguments[0]).textContent", element_id)

    def visible(self, element_id):
        return self.js("var e = document.getElementById(arguments[0]); return !!e && !e.hidden && "
                       "e.getClientRects().length > 0", element_id)

    def storage(self, key):
        return self.js("try { return window.localStorage.getItem(arguments[0]); } catch (e) { return null; }", key)

    def requests(self):
        """URLs of every request that a web page made since the last call (the DevTools network
        log); the browser's own pages (its new tab page at start) are left out."""
        urls = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message.get("method") != "Network.requestWillBeSent":
                continue
            params = message["params"]
            if params.get("documentURL", "").startswith("chrome://"):
                continue
            urls.append(params["request"]["url"])
        return urls

    def quit(self):
        forget_on_failure(self._reported)
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)


def qr_pair(browser, url, name):
    """Opens a pairing link, names the device and presses "Pair"."""
    browser.open(url)
    wait_for(lambda: browser.visible("offer"), what="the offer card")
    browser.type_into("offer-name", name)
    browser.el("offer-pair").click()


class PinHost:
    """km_remote_pin_host (tests/remote/remotepinhost.cpp): the LAN remote alone, serving the
    compiled app on PORT, with its PIN and fresh QR offers on request; its output lines are
    kept as they come."""

    PORT = 7790
    PAGE = "http://127.0.0.1:7790/"

    def __init__(self, program, state):
        self.lines = []
        self.lock = threading.Lock()
        self.process = start_program([program, state, str(self.PORT)], "the PIN host", lines=self.lines,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stdout:
            with self.lock:
                self.lines.append(raw.decode("utf-8", errors="replace").rstrip("\n"))

    def line(self, prefix, timeout=15):
        def found():
            with self.lock:
                return next((l for l in self.lines if l.startswith(prefix)), None)
        return wait_for(found, timeout, "a host line starting %r (lines: %r)" % (prefix, self.lines[-10:]))

    def say(self, text):
        self.process.stdin.write((text + "\n").encode())
        self.process.stdin.flush()

    def pin(self):
        return self.line("pin: ")[len("pin: "):]

    def offer(self, role="operator"):
        """A fresh QR offer's pairing link for the role (single use, 120 s)."""
        with self.lock:
            seen = len(self.lines)
        self.say("offer " + role)

        def fresh():
            with self.lock:
                return next((l for l in self.lines[seen:] if l.startswith("offer: http://127.0.0.1")), None)
        return wait_for(fresh, 10, "an offer")[len("offer: "):]

    def quit(self):
        try:
            self.say("quit")
            self.process.wait(timeout=20)
        except Exception:
            self.process.kill()
