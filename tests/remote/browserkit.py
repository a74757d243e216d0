"""Headless Chromium for the remote web app's tests, driven through Debian's chromedriver
with python3-selenium (the driver's path is given, so nothing is downloaded).

Use from a script under tests/remote/: call `isolate(marker)` first (the script runs again
inside `unshare -rn`, where only loopback exists, or skips with 77), then `Browser()`.
Run under /usr/bin/python3, which sees Debian's modules."""

import json
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))

from peerkit import check, fail, Player, reenter_isolated  # noqa: E402,F401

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


def wait_for(probe, timeout=10.0, what="the condition"):
    """Polls probe() until it returns something true, and returns that; fails after timeout."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = probe()
        except Exception as error:  # a page that is still loading may throw
            last = error
        if last and not isinstance(last, Exception):
            return last
        time.sleep(0.05)
    fail("timed out waiting for %s (last: %r)" % (what, last))


class Browser:
    """One headless Chromium with a fresh profile. before_load: script text run in every page
    before the page's own scripts (to take away localStorage or crypto.getRandomValues)."""

    def __init__(self, before_load=None):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        self.profile = tempfile.mkdtemp(prefix="km-chromium-")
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
