#!/usr/bin/python3
"""The board wall in a real browser: headless Chromium driven through chromedriver, on a rack of
eight simulated boards that monitor watches and serves (glimtrace-wall-rack). One board fails
channels, one stalls, one is late, one is pulled out and plugged in again, one has a serial
number made of markup (and a path with markup in it).

Every wait below waits for what it expects, with a generous deadline; nothing waits a fixed time.
"""

import argparse
import json
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException, StaleElementReferenceException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

ARGS = None
EVENT_TIMEOUT = 90  # seconds; every wait ends as soon as what it waits for happened
INTERVAL_MS = 500
MARKUP_SERIAL = "<script>alert(1)</script>"
FAILING = "KT-0003-failing"
STALLED = "KT-0004-stalls"
PULLED = "KT-0005-pulled"
LATE = "KT-0008-late"
SERIALS = ["KT-0001", "KT-0002", FAILING, STALLED, PULLED, MARKUP_SERIAL, "KT-0007", LATE]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, predicate, timeout=EVENT_TIMEOUT):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = predicate()
            if last:
                return last
        except Exception as e:  # the page may be between two states
            last = e
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what} (last: {last!r})")


def http(port, path, method="GET"):
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", method=method)
    try:
        with urllib.request.urlopen(request, timeout=30) as r:
            return r.status, dict(r.headers), r.read()
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers), e.read()


def strict_json(data):
    """JSON as the standard has it: UTF-8, no duplicate keys, no NaN."""

    def no_duplicates(pairs):
        keys = [k for k, _ in pairs]
        if len(keys) != len(set(keys)):
            raise ValueError(f"duplicate keys {keys}")
        return dict(pairs)

    def no_constant(name):
        raise ValueError(f"not JSON: {name}")

    return json.loads(data.decode("utf-8", errors="strict"),
                      object_pairs_hook=no_duplicates, parse_constant=no_constant)


class Rack:
    def __init__(self):
        self.port = free_port()
        self.output = tempfile.NamedTemporaryFile(prefix="wall-rack-", suffix=".jsonl")
        self.process = subprocess.Popen(
            [ARGS.rack, str(self.port), str(INTERVAL_MS), self.output.name],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        wait_for("monitor's web server",
                 lambda: http(self.port, "/boards.json")[0] == 200)

    def command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().strip()
        if answer == "error":
            raise AssertionError(f"the rack refused '{line}'")
        return answer

    def boards(self):
        status, _, body = http(self.port, "/boards.json")
        assert status == 200, status
        return {b["board"]: b for b in strict_json(body)}

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            self.process.wait(timeout=EVENT_TIMEOUT)
        self.output.close()


class TestWallInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rack = Rack()
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for a in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                  "--window-size=1400,1760", "--force-device-scale-factor=1",
                  "--no-first-run", "--disable-extensions", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", "--disable-default-apps"]:
            options.add_argument(a)
        cls.profile = tempfile.TemporaryDirectory(prefix="wall-chromium-")
        options.add_argument(f"--user-data-dir={cls.profile.name}")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        cls.driver = webdriver.Chrome(service=Service(ARGS.chromedriver), options=options)
        # An alert would be recorded here, whatever opened it.
        cls.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": (
            "window.__alerts = [];"
            "for (const f of ['alert', 'confirm', 'prompt'])"
            "  window[f] = (m) => { window.__alerts.push(String(m)); };")})
        cls.base = f"http://127.0.0.1:{cls.rack.port}/"

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.rack.close()
        cls.profile.cleanup()

    # The page as the browser shows it.

    def settled(self, read):
        """What `read` finds, read again when the wall replaced a part under it meanwhile."""
        for _ in range(100):
            try:
                return read()
            except StaleElementReferenceException:
                continue
        return read()

    def tiles(self):
        """Each tile as shown: its heading, badge, port, reason, failed channels, link."""
        return self.driver.execute_script("""
            const text = (t, s) => { const e = t.querySelector(s); return e ? e.innerText : null; };
            const out = {};
            for (const t of document.querySelectorAll('section.tile')) {
                out[text(t, 'h2')] = {
                    badge: text(t, '.badge'), port: text(t, '.port code'),
                    reason: text(t, '.reason'), text: t.innerText,
                    failed: Array.from(t.querySelectorAll('ul.failed li'), li => li.innerText),
                    link: t.querySelector('a').id, id: t.id,
                    drawn: t.querySelectorAll('.diagram svg *').length,
                };
            }
            return out;""")

    def tile(self, serial):
        return self.tiles().get(serial)

    def tile_state(self, serial):
        t = self.tile(serial)
        return t["badge"] if t else None

    def no_alert_and_no_console_error(self):
        self.assertEqual(self.driver.execute_script("return window.__alerts"), [])
        with self.assertRaises(NoAlertPresentException):
            self.driver.switch_to.alert.text
        errors = [e for e in self.driver.get_log("browser") if e["level"] in ("SEVERE", "WARNING")]
        self.assertEqual(errors, [])

    def requested_urls(self):
        """What the wall's page asked for (not the browser's own pages)."""
        urls = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent" and \
                    message["params"].get("documentURL", "").startswith(self.base):
                urls.append(message["params"]["request"]["url"])
        return urls

    def test_wall(self):
        d = self.driver
        d.get(self.base)
        # Every board by its identity, once the rack has settled: the stalled board stops
        # answering after its third reply, the late board never answers in time.
        wait_for("all eight tiles", lambda: sorted(self.tiles()) == sorted(SERIALS))
        wait_for("the stalled board not answering",
                 lambda: self.tile_state(STALLED) == "NOT ANSWERING")
        wait_for("the late board not answering", lambda: self.tile_state(LATE) == "NOT ANSWERING")
        wait_for("the failing board failing", lambda: self.tile_state(FAILING) == "FAILING")
        d.execute_script("window.__sameDocument = true")

        with self.subTest("the summary"):
            wait_for("the summary", lambda: d.find_element(By.ID, "summary").text ==
                     "8 boards: 5 good, 1 failing, 2 not answering, 0 lost")

        with self.subTest("the failing board, drawn and in words"):
            t = self.tile(FAILING)
            items = t["failed"]
            self.assertEqual(len(items), 3, items)
            for channel in (4, 20, 45):
                self.assertTrue(any(f"(channel {channel})" in i and "failed now" in i
                                    for i in items), items)
            # The picture is the board's drawing, with more in it than a good board's: the
            # crosses over the failed LEDs.
            good = self.tile("KT-0002")
            self.assertGreater(t["drawn"], good["drawn"])

        with self.subTest("the stalled and the late board say why, in the CLI's words"):
            late = self.tile(LATE)["reason"]
            self.assertIn("Not answering: no valid reply from", late)
            self.assertIn("late", late)
            stalled = self.tile(STALLED)["reason"]
            self.assertIn("Not answering:", stalled)

        with self.subTest("the markup serial is text, and nothing ran"):
            t = self.tile(MARKUP_SERIAL)
            self.assertIsNotNone(t)
            self.assertIn('"><img src=x onerror=alert(2)>', t["port"])
            self.assertEqual(d.find_elements(By.CSS_SELECTOR, "section.tile script"), [])
            self.assertEqual(d.find_elements(By.CSS_SELECTOR, "section.tile img"), [])
            self.no_alert_and_no_console_error()

        with self.subTest("the accessibility tree: a region per board named by its identity"):
            for serial, t in self.tiles().items():
                element = d.find_element(By.ID, t["id"])
                self.assertEqual(self.settled(lambda: element.aria_role), "region")
                self.assertEqual(self.settled(lambda: element.accessible_name), serial)
            tree = d.execute_cdp_cmd("Accessibility.getFullAXTree", {})["nodes"]
            regions = {n.get("name", {}).get("value") for n in tree
                       if n.get("role", {}).get("value") == "region"}
            self.assertTrue(set(SERIALS) <= regions, regions)
            texts = " ".join(str(n.get("name", {}).get("value", "")) for n in tree)
            self.assertIn("Position", texts)
            self.assertIn("(channel 45)", texts)

        with self.subTest("usable by keyboard: Tab reaches each board's picture link"):
            reached = set()
            for _ in range(40):
                ActionChains(d).send_keys(Keys.TAB).perform()
                reached.add(d.execute_script(
                    "return document.activeElement && document.activeElement.id"))
            for serial, t in self.tiles().items():
                self.assertIn(t["link"], reached, serial)

        # Changes show without a reload: the document stays the same one. How long the wall took
        # to show a change once monitor had it (in /boards.json) is said, not judged: that is
        # the benchmark's business on a shared machine.
        def changed_within(what, action, predicate, in_json):
            action()
            seen = {}

            def shown():
                if "json" not in seen and in_json(self.rack.boards()):
                    seen["json"] = time.monotonic()
                return predicate() and "json" in seen

            wait_for(what, shown)
            took = time.monotonic() - seen["json"]
            self.assertTrue(d.execute_script("return window.__sameDocument === true"),
                            f"{what}: the page was reloaded")
            print(f"{what}: on the wall {took * 1000:.0f} ms after monitor had it "
                  f"(interval {INTERVAL_MS} ms)", file=sys.stderr)

        with self.subTest("a channel failing shows, in words and drawn"):
            drawn = self.tile("KT-0001")["drawn"]
            changed_within("a new failure on KT-0001",
                           lambda: self.rack.command("fail 0 7"),
                           lambda: self.tile_state("KT-0001") == "FAILING" and
                           "(channel 7)" in self.tile("KT-0001")["text"] and
                           self.tile("KT-0001")["drawn"] > drawn,
                           lambda b: b["KT-0001"]["failed_now"] == [7])

        with self.subTest("the pulled board: lost, then found under its new path, one record"):
            old_path = self.rack.boards()[PULLED]["path"]
            changed_within("the pulled board lost", lambda: self.rack.command("pull 4"),
                           lambda: self.tile_state(PULLED) == "LOST",
                           lambda b: not b[PULLED]["up"])
            changed_within("the board back", lambda: self.rack.command("back 4"),
                           lambda: self.tile_state(PULLED) == "GOOD",
                           lambda b: b[PULLED]["up"] and b[PULLED]["detections"] > 0)
            tiles = d.execute_script(
                "return Array.from(document.querySelectorAll('section.tile h2'), h => h.innerText)")
            self.assertEqual(tiles.count(PULLED), 1, tiles)
            new_path = self.tile(PULLED)["port"]
            self.assertNotEqual(new_path, old_path)
            board = self.rack.boards()[PULLED]
            self.assertEqual((board["path"], board["found"], board["lost"]), (new_path, 2, 1))

        with self.subTest("nothing from another origin, no console error, no alert"):
            urls = self.requested_urls()
            self.assertTrue(urls)
            foreign = [u for u in urls if not u.startswith(self.base)]
            self.assertEqual(foreign, [])
            self.assertTrue(any(u.endswith("/tiles") for u in urls), urls)
            self.no_alert_and_no_console_error()

        # The wall as it looks on the rack, for the manual.
        wait_for("the summary after the changes", lambda: d.find_element(By.ID, "summary").text ==
                 "8 boards: 4 good, 2 failing, 2 not answering, 0 lost")
        d.execute_script("window.scrollTo(0, 0)")
        d.save_screenshot(ARGS.screenshot)

    def test_without_javascript_the_page_reloads_itself(self):
        status, headers, body = http(self.rack.port, "/")
        self.assertEqual(status, 200)
        page = body.decode("utf-8")
        self.assertIn('<noscript><meta http-equiv="refresh"', page)
        self.assertIn("&lt;script&gt;alert(1)&lt;/script&gt;", page)
        self.assertNotIn(MARKUP_SERIAL, page)
        self.assertIn("default-src 'none'", headers["Content-Security-Policy"])


class TestWallData(unittest.TestCase):
    """What scripts read, what they may not do, and clients that never finish."""

    @classmethod
    def setUpClass(cls):
        cls.rack = Rack()
        wait_for("every board's first detection", lambda: all(
            b["detections"] + b["invalid"] > 0 for b in cls.rack.boards().values())
            and len(cls.rack.boards()) == 8)

    @classmethod
    def tearDownClass(cls):
        cls.rack.close()

    def test_boards_json_is_what_the_boards_reported(self):
        flags = json.loads(self.rack.command("flags"))
        boards = self.rack.boards()
        self.assertEqual(sorted(boards), sorted(SERIALS))
        for serial, b in boards.items():
            self.assertEqual(b["kind"], "board")
            self.assertEqual(b["serial"], serial)
            self.assertTrue(b["up"])
            if b["detections"] == 0:
                continue
            failed = [ch for ch, f in enumerate(flags[serial]) if f == "0"]
            self.assertEqual(b["failed_now"], failed, serial)
            self.assertEqual([c["channel"] for c in b["failed"]], failed, serial)
            self.assertIsNotNone(b["last_detection"])

    def test_each_picture_is_well_formed_svg(self):
        for serial in SERIALS:
            segment = urllib.request.quote(serial, safe="")
            for place in ("boards", "diagrams"):
                status, headers, body = http(self.rack.port, f"/{place}/{segment}.svg")
                self.assertEqual(status, 200, (place, serial))
                self.assertTrue(headers["Content-Type"].startswith("image/svg+xml"))
                lint = subprocess.run([ARGS.xmllint, "--noout", "-"], input=body,
                                      capture_output=True)
                self.assertEqual(lint.returncode, 0, lint.stderr)
                self.assertNotIn(b"<script", body)

    def test_only_get_and_head(self):
        for method in ["POST", "PUT", "DELETE", "PATCH", "OPTIONS", "PROPFIND", "MKCOL"]:
            for path in ["/", "/boards.json", "/metrics"]:
                status, headers, _ = http(self.rack.port, path, method)
                self.assertEqual(status, 405, (method, path))
                self.assertEqual(headers.get("Allow"), "GET, HEAD")
        # Methods civetweb itself does not take are refused before monitor sees them (400).
        for method in ["TRACE", "CONNECT", "FOO"]:
            status, _, body = http(self.rack.port, "/", method)
            self.assertIn(status, (400, 405), method)
            self.assertNotIn(b"board", body)
        status, headers, body = http(self.rack.port, "/boards.json", "HEAD")
        self.assertEqual((status, body), (200, b""))
        self.assertGreater(int(headers["Content-Length"]), 0)

    def test_odd_paths_are_refused_cleanly(self):
        for path in ["/../etc/passwd", "/boards/%00.svg", "/boards/..%2F..%2Fetc%2Fpasswd.svg",
                     "/boards/.svg", "/boards/KT-0001", "/boards/nosuch.svg", "/%2e%2e/metrics",
                     "/metrics/..", "/wall.js/", "/" + "a" * 4000]:
            status, _, _ = http(self.rack.port, path)
            self.assertEqual(status, 404, path)

    def test_headers_are_bounded(self):
        for name, request in [
                ("a 100 KB header", b"GET / HTTP/1.1\r\nHost: x\r\nX-A: " + b"a" * 100000 +
                 b"\r\n\r\n"),
                ("9000 headers", b"GET / HTTP/1.1\r\n" + b"X: y\r\n" * 9000 + b"\r\n")]:
            with socket.create_connection(("127.0.0.1", self.rack.port), timeout=30) as s:
                try:
                    s.sendall(request)
                except OSError:
                    pass  # closed before it was all sent: refused too
                answer = b""
                try:
                    while chunk := s.recv(65536):
                        answer += chunk
                except OSError:
                    pass
            self.assertTrue(answer == b"" or answer.startswith(b"HTTP/1.0 400") or
                            answer.startswith(b"HTTP/1.1 400"), (name, answer[:100]))
            self.assertEqual(http(self.rack.port, "/boards.json")[0], 200, name)

    def test_half_open_clients_delay_nothing(self):
        # 50 clients that connect and send half a request, and never the rest.
        idle = []
        try:
            for i in range(50):
                s = socket.create_connection(("127.0.0.1", self.rack.port), timeout=30)
                if i % 2:
                    s.sendall(b"GET /boards.json HTTP/1.1\r\nHost: x\r\n")
                idle.append(s)
            before = {k: b["detections"] for k, b in self.rack.boards().items()}
            for path in ["/metrics", "/", "/boards.json"]:
                status, _, _ = http(self.rack.port, path)
                self.assertEqual(status, 200, path)
            # Answered while they hang on, not after the server dropped them.
            for s in idle:
                s.setblocking(False)
                with self.assertRaises(BlockingIOError):
                    s.recv(1)
            # The boards went on being asked meanwhile.
            wait_for("more detections", lambda: all(
                b["detections"] > before[k] for k, b in self.rack.boards().items()
                if before[k] > 0 and b["state"] in ("good", "failing")))
        finally:
            for s in idle:
                s.close()


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--rack", required=True)
    parser.add_argument("--chromedriver", required=True)
    parser.add_argument("--xmllint", required=True)
    parser.add_argument("--screenshot", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
