#!/usr/bin/python3
"""vantor-cli serve, started for real against simulated drives: its API over HTTP, its safety
rules, and its dashboard in a headless Chromium (skipped, with the HTTP checks kept, where no
Chromium runs).

usage: serve_test.py VANTOR_CLI DEMO_IMAGE ARTEFACT_FOLDER
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from serve_helpers import (ARTEFACTS, CLI, QUICK, SLOW, WAIT_S, Server, first_state,
                           free_port, raw_status, request, run_tests, start_browser,
                           stream_status, wait_for)


class LineInABrowser(unittest.TestCase):
    """The dashboard drives the line; the API sees the same line."""

    def setUp(self):
        self.server = Server().wait_ready()
        self.browser = None

    def tearDown(self):
        if self.browser is not None:
            self.browser.quit()
        self.assertEqual(self.server.end(), 143)

    def tile_state(self, number):
        return self.browser.find_element("id", "station-%d" % number).get_attribute("data-state")

    def test_a_cross_site_or_rebound_request_starts_nothing(self):
        base = self.server.base
        status, body = request(base + "/api/start", "POST", {"Origin": "http://evil.example"})
        self.assertEqual(status, 403, body)
        status, body = request(base + "/api/stations/1/start", "POST",
                               {"Host": "evil.example:%d" % self.server.port})
        self.assertEqual(status, 403, body)
        self.assertEqual([s["state"] for s in self.server.stations()], ["idle"] * 5)
        self.assertEqual(request(base + "/api/stations/1/traffic-log")[0], 404)
        self.assertEqual(request(base + "/api/stations/0/traffic-log")[0], 404)
        self.assertEqual(request(base + "/api/history?limit=5"), (200, []))
        self.assertEqual(request(base + "/api/history?limit=0")[0], 400)

    def test_the_dashboard_runs_the_line(self):
        self.browser = start_browser()
        if self.browser is None:
            self.skipTest("Chromium cannot run here")
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys
        base = self.server.base
        browser = self.browser
        browser.get(base + "/")
        wait_for(lambda: len(browser.find_elements(By.CSS_SELECTOR, ".tile")) == 5, "five tiles")
        self.assertIn("demo.orb", browser.find_element(By.ID, "image-name").text)
        self.assertFalse(browser.find_element(By.ID, "token-form").is_displayed())
        # Start all from the keyboard: the button is a real one.
        browser.find_element(By.ID, "start-all").send_keys(Keys.ENTER)
        wait_for(lambda: self.tile_state(5) == "running", "the slow station to run")
        # The API sees the same line: a running station cannot be started again.
        status, body = request(base + "/api/start", "POST")
        self.assertEqual(status, 409, body)
        self.assertEqual(request(base + "/api/stations/5/start", "POST")[0], 409)
        self.assertEqual(request(base + "/api/stations/6/start", "POST")[0], 404)
        slow = browser.find_element(By.ID, "station-5")
        wait_for(lambda: "packet" in slow.find_element(By.CSS_SELECTOR, ".packets").text,
                 "the slow station's packets")
        browser.save_screenshot(os.path.join(ARTEFACTS, "serve_dashboard_running.png"))
        for number in range(1, 5):
            wait_for(lambda n=number: self.tile_state(n) == "success", "station %d" % number)
            tile = browser.find_element(By.ID, "station-%d" % number)
            # Readable without colour: the result in words.
            self.assertEqual(tile.find_element(By.CSS_SELECTOR, ".word").text, "passed")
        self.assertEqual(self.tile_state(5), "running")
        slow.find_element(By.CSS_SELECTOR, "button.stop").click()
        wait_for(lambda: self.tile_state(5) == "stopped", "the slow station to stop")
        self.assertEqual(slow.find_element(By.CSS_SELECTOR, ".word").text, "stopped")
        self.assertEqual(browser.find_element(By.ID, "total-failed").text, "0")
        self.assertEqual(browser.find_element(By.ID, "total-stopped").text, "1")
        browser.save_screenshot(os.path.join(ARTEFACTS, "serve_dashboard_after.png"))
        stations = self.server.stations()
        self.assertEqual([s["state"] for s in stations], ["success"] * 4 + ["stopped"])
        self.assertEqual([s["number"] for s in stations], [1, 2, 3, 4, 5])
        self.assertEqual([s["recorded"] for s in stations], [True] * 5)
        self.assertFalse(browser.find_element(By.ID, "unrecorded").is_displayed())
        self.assertEqual(stations[2]["identity"].split(", ")[-1], "address 2")
        self.assertEqual((stations[0]["packets_sent"], stations[0]["packets_total"]), (8, 8))
        self.assertEqual(stations[4]["result"], "interrupted")
        status, log = request(base + "/api/stations/1/traffic-log")
        self.assertEqual(status, 200)
        self.assertIn("port opened", log)
        # The traffic logs are listed with links to them.
        wait_for(lambda: len(browser.find_elements(By.CSS_SELECTOR, "#logs a")) == 5, "log links")
        links = browser.find_elements(By.CSS_SELECTOR, "#logs a")
        self.assertTrue(all("/traffic-log" in l.get_attribute("href") for l in links))
        self.assertEqual(browser.find_element(By.ID, "total-passed").text, "4")
        # Each station's child recorded its run; the latest come first.
        status, runs = request(base + "/api/history?limit=3")
        self.assertEqual(status, 200, runs)
        self.assertEqual(len(runs), 3)
        status, runs = request(base + "/api/history")
        self.assertEqual(sorted((r["port"], r["result"]) for r in runs),
                         sorted([(p, "success") for p in QUICK] + [(SLOW, "interrupted")]))
        self.assertTrue(all(r["image"].endswith("demo.orb") for r in runs))
        wait_for(lambda: len(browser.find_elements(By.CSS_SELECTOR, "#history tr")) == 5,
                 "the history's five runs on the page")
        browser.set_window_size(390, 844)
        browser.save_screenshot(os.path.join(ARTEFACTS, "serve_dashboard_phone.png"))

    def test_the_live_stream_sends_the_line_under_growing_ids(self):
        first = first_state(self.server.port)
        self.assertEqual((first["event"], first["retry"]), ("state", "2000"))
        state = first["data"]
        self.assertEqual(len(state["stations"]), 5)
        self.assertEqual(state["line"]["image"]["name"], "demo.orb")
        self.assertEqual(state["line"]["last_hour"]["passed"], 0)
        # A client back with the id it saw gets the whole state again, under a later id: the
        # line is shown once a second even while nothing runs.
        def later():
            try:
                again = first_state(self.server.port, {"Last-Event-ID": first["id"]})
            except urllib.error.HTTPError as error:  # the clients just gone still count
                self.assertEqual(error.code, 503)
                return None
            return again if int(again["id"]) > int(first["id"]) else None
        again = wait_for(later, "a later event")
        self.assertGreater(again["data"]["line"]["now"], state["line"]["now"])


class FailureSound(unittest.TestCase):
    """The dashboard beeps at a new failure only once the operator has turned the sound on,
    and the browser remembers that choice."""

    # Counts the tones the page starts; they still play as they would.
    COUNT_TONES = ("window.tones = 0; const start = OscillatorNode.prototype.start;"
                   "OscillatorNode.prototype.start = function (...when) {"
                   " window.tones += 1; return start.apply(this, when); };")

    def test_a_new_failure_beeps_only_with_the_sound_on(self):
        server = Server(ports=["sim:address=3,unplug-at=300"]).wait_ready()
        browser = start_browser()
        try:
            if browser is None:
                self.skipTest("Chromium cannot run here")
            from selenium.webdriver.common.by import By
            browser.get(server.base + "/")
            tile = wait_for(lambda: browser.find_elements(By.ID, "station-1"), "the tile")[0]
            toggle = browser.find_element(By.ID, "sound")
            self.assertEqual(toggle.get_attribute("aria-pressed"), "false")
            browser.execute_script(self.COUNT_TONES)
            tile.find_element(By.CSS_SELECTOR, "button.start").click()
            wait_for(lambda: tile.get_attribute("data-state") == "failed", "the station to fail")
            self.assertEqual(browser.execute_script("return window.tones"), 0)
            toggle.click()
            self.assertEqual(toggle.get_attribute("aria-pressed"), "true")
            # Kept over a reload; the failure shown already is no news.
            browser.refresh()
            failed = "#station-1[data-state=failed]"
            tile = wait_for(lambda: browser.find_elements(By.CSS_SELECTOR, failed),
                            "the failed tile")[0]
            self.assertEqual(browser.find_element(By.ID, "sound").get_attribute("aria-pressed"),
                             "true")
            browser.execute_script(self.COUNT_TONES)
            tile.find_element(By.CSS_SELECTOR, "button.start").click()
            # One beep, of two tones, for the new failure.
            wait_for(lambda: browser.execute_script("return window.tones") == 2,
                     "the failure's beep")
        finally:
            if browser is not None:
                browser.quit()
            self.assertEqual(server.end(), 143)


class AgainstStuckClients(unittest.TestCase):
    """Clients that never read their live stream, and connections that never finish their
    request, hold neither the line nor, for long, the API."""

    def test_the_line_runs_on_and_the_api_answers(self):
        server = Server(ports=["sim", "sim:address=2"]).wait_ready()
        held = []
        try:
            host = "Host: 127.0.0.1:%d\r\n" % server.port
            for _ in range(4):
                stream = socket.socket()
                stream.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
                stream.connect(("127.0.0.1", server.port))
                stream.sendall(("GET /api/events HTTP/1.1\r\n" + host + "\r\n").encode())
                held.append(stream)
            wait_for(lambda: stream_status(server.port) == 503,
                     "a fifth stream client of one address to be turned away")
            for _ in range(12):
                slow = socket.create_connection(("127.0.0.1", server.port))
                slow.sendall(("GET /api/stations HTTP/1.1\r\n" + host).encode())
                held.append(slow)
            call = urllib.request.Request(server.base + "/api/start", method="POST", data=b"")
            with urllib.request.urlopen(call, timeout=WAIT_S) as answer:
                self.assertEqual(answer.status, 200)
            wait_for(lambda: [s["state"] for s in server.stations()] == ["success"] * 2,
                     "both stations to pass with the stuck clients connected")
            # The dashboard's own page still gets its place in the stream.
            own = "GET /api/events HTTP/1.1\r\n%sSec-Fetch-Site: same-origin\r\n\r\n" % host
            self.assertEqual(raw_status(server.port, own)[0], 200)
        finally:
            for connection in held:
                connection.close()
            self.assertEqual(server.end(), 143)


class AgainstSlowAndHostileClients(unittest.TestCase):
    """Sixteen clients sending a byte a second hold no thread the API needs; requests that
    bend the rules are refused at once, plain ones the rules allow are answered."""

    def test_slow_clients_hold_no_thread(self):
        server = Server(ports=["sim"]).wait_ready()
        slow = [socket.create_connection(("127.0.0.1", server.port)) for _ in range(16)]
        head = ("GET /api/stations HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Slow: " % server.port)
        try:
            took = []
            for second in range(4):
                for connection in slow:
                    connection.send(head[second].encode())
                started = time.monotonic()
                self.assertEqual(len(server.stations()), 1)
                took.append(time.monotonic() - started)
                time.sleep(1)
            print("GET /api/stations beside 16 slow clients: %s s" %
                  ", ".join("%.3f" % t for t in took), file=sys.stderr)
        finally:
            for connection in slow:
                connection.close()
            self.assertEqual(server.end(), 143)

    def test_hostile_requests_are_refused_and_plain_ones_answered(self):
        server = Server(ports=["sim"]).wait_ready()
        port = server.port
        host = "Host: 127.0.0.1:%d\r\n" % port
        try:
            twice = "GET /api/stations HTTP/1.1\r\n%sHost: evil.example\r\n\r\n" % host
            self.assertEqual(raw_status(port, twice)[0], 400)
            origins = ("POST /api/start HTTP/1.1\r\n%sOrigin: http://127.0.0.1:%d\r\n"
                       "Origin: http://evil.example\r\nContent-Length: 0\r\n\r\n" % (host, port))
            self.assertEqual(raw_status(port, origins)[0], 400)
            big = "GET / HTTP/1.1\r\n%sX-Big: %s\r\n\r\n" % (host, "b" * 8192)
            self.assertEqual(raw_status(port, big)[0], 431)
            many = "GET / HTTP/1.1\r\n%s%s\r\n" % (host, "X-N: 1\r\n" * 2000)
            self.assertEqual(raw_status(port, many)[0], 431)
            foreign = "GET /api/events HTTP/1.1\r\n%sSec-Fetch-Site: cross-site\r\n\r\n" % host
            self.assertEqual(raw_status(port, foreign)[0], 403)
            status, head = raw_status(port, "PUT /api/start HTTP/1.1\r\n%s\r\n" % host)
            self.assertEqual(status, 405)
            self.assertIn("Allow: POST\r\n", head)
            self.assertEqual(server.stations()[0]["state"], "idle")
            # A POST with neither a body nor a Content-Length has an empty body.
            bare = "POST /api/start HTTP/1.1\r\n%sConnection: close\r\n\r\n" % host
            self.assertEqual(raw_status(port, bare)[0], 200)
        finally:
            self.assertEqual(server.end(), 143)


class UnrecordedRuns(unittest.TestCase):
    """A station whose run the history cannot keep passes all the same, and the line says how
    many runs went unrecorded and why."""

    def test_the_line_counts_runs_not_recorded(self):
        folder = tempfile.mkdtemp()
        foreign = os.path.join(folder, "notes.sqlite")
        with open(foreign, "w") as text:
            text.write("not a database\n")
        server = Server("--history", foreign, ports=["sim"]).wait_ready()
        try:
            self.assertEqual(request(server.base + "/api/start", "POST")[0], 200)
            wait_for(lambda: server.stations()[0]["state"] == "success", "the station to pass")
            station = server.stations()[0]
            self.assertIs(station["recorded"], False)
            self.assertIn("not a history", station["history_error"])
            state = first_state(server.port)["data"]
            self.assertEqual(state["line"]["totals"]["not_recorded"], 1)
            self.assertIn("not a history", state["line"]["totals"]["history_error"])
        finally:
            self.assertEqual(server.end(), 143)
            shutil.rmtree(folder, ignore_errors=True)


class StationByStation(unittest.TestCase):
    """One station started and stopped by itself; an interruption stops the line's stations."""

    def test_start_and_stop_one_then_end_with_a_station_running(self):
        server = Server(ports=["sim", SLOW]).wait_ready()
        base = server.base
        status, run = request(base + "/api/stations/2/start", "POST")
        self.assertEqual(status, 200, run)
        self.assertEqual((run["station"]["number"], run["station"]["state"]), (2, "running"))
        self.assertEqual(server.stations()[0]["state"], "idle")
        self.assertEqual(request(base + "/api/stations/1/stop", "POST")[0], 409)
        wait_for(lambda: server.stations()[1]["packets_total"] == 8, "the slow station's packets")
        status, stations = request(base + "/api/stop", "POST")
        self.assertEqual(status, 200, stations)
        wait_for(lambda: server.stations()[1]["state"] == "stopped", "the slow station to stop")
        self.assertEqual(server.stations()[1]["result"], "interrupted")
        self.assertEqual(server.stations()[0]["state"], "idle")
        # Again, and this time the server itself is interrupted with the station running.
        self.assertEqual(request(base + "/api/stations/2/start", "POST")[0], 200)
        wait_for(lambda: server.stations()[1]["stage"].startswith("Downloading"),
                 "the slow station to download again")
        children = subprocess.run(["pgrep", "-P", str(server.process.pid)], text=True,
                                  stdout=subprocess.PIPE).stdout.split()
        self.assertEqual(len(children), 1)
        self.assertEqual(server.end(signal.SIGINT), 130)
        self.assertFalse(os.path.exists("/proc/" + children[0]), "the station outlived serve")


class TrueStates(unittest.TestCase):
    """A pass with warnings, a failure, and a station the operator stopped each say what they
    are; a stop is never counted as a failure."""

    def test_each_end_in_its_own_words(self):
        warned = "sim:address=2,status=0x0080"  # every response says protected memory
        failing = "sim:address=3,unplug-at=300"  # the adapter goes away at once
        server = Server(ports=["sim", warned, failing, SLOW]).wait_ready()
        base = server.base
        try:
            self.assertEqual(request(base + "/api/start", "POST")[0], 200)
            wait_for(lambda: server.stations()[3]["packets_total"] == 8, "the slow station")
            status, stations = request(base + "/api/stations/4/stop", "POST")
            self.assertEqual((status, stations[3]["state"]), (200, "stopping"))
            status, body = request(base + "/api/stations/4/stop", "POST")
            self.assertEqual(status, 409)
            self.assertIn("stopping already", body["error"])
            wait_for(lambda: all(s["state"] not in ("running", "stopping")
                                 for s in server.stations()), "every station to end")
            stations = server.stations()
            self.assertEqual([s["state"] for s in stations],
                             ["success", "warned", "failed", "stopped"])
            self.assertIsNone(stations[0]["warnings"])
            self.assertEqual(stations[1]["warnings"]["protected_memory"], 8)
            self.assertEqual(stations[3]["result"], "interrupted")
            totals = first_state(server.port)["data"]["line"]["totals"]
            self.assertEqual({k: totals[k] for k in ("passed", "warned", "failed", "stopped")},
                             {"passed": 2, "warned": 1, "failed": 1, "stopped": 1})
            status, metrics = request(base + "/metrics")
            self.assertEqual(status, 200)
            for line in ('vantor_runs_total{result="stopped"} 1', 'vantor_runs_total{result="failed"} 1',
                         'vantor_stations{state="warned"} 1', "vantor_run_duration_seconds_count 4",
                         "vantor_history_write_failures_total 0"):
                self.assertIn(line + "\n", metrics)
            self.show_in_a_browser(base)
        finally:
            self.assertEqual(server.end(), 143)

    def show_in_a_browser(self, base):
        """The four ends on the dashboard, at a desk and on a phone (failures first)."""
        browser = start_browser()
        if browser is None:
            return
        from selenium.webdriver.common.by import By
        try:
            browser.get(base + "/")
            tile = lambda n: browser.find_element(By.ID, "station-%d" % n)
            drawn = lambda: browser.find_elements(By.CSS_SELECTOR, "#station-4[data-state=stopped]")
            wait_for(drawn, "the tiles")
            self.assertEqual(tile(2).find_element(By.CSS_SELECTOR, ".word").text,
                             "passed with warnings")
            self.assertEqual(tile(2).find_element(By.CSS_SELECTOR, ".warnings").text,
                             "8 protected memory warnings")
            self.assertTrue(browser.title.startswith("✖"), browser.title)
            for width, height in ((1400, 900), (390, 844)):
                browser.set_window_size(width, height)
                browser.save_screenshot(os.path.join(
                    ARTEFACTS, "serve_states_%dx%d.png" % (width, height)))
            tiles = browser.find_elements(By.CSS_SELECTOR, ".tile")
            top = min(tiles, key=lambda t: (t.location["y"], t.location["x"]))
            self.assertEqual(top.get_attribute("id"), "station-3")
        finally:
            browser.quit()


class KilledServer(unittest.TestCase):
    """Serve killed outright mid-download: every station still records its run, and the next
    server removes the folder the killed one left."""

    def test_every_record_survives_and_the_folder_goes(self):
        ports = ["sim:address=%d,process-ms=300" % a for a in range(1, 5)]
        server = Server(ports=ports).wait_ready()
        self.assertEqual(request(server.base + "/api/start", "POST")[0], 200)
        wait_for(lambda: all(s["stage"].startswith("Downloading") for s in server.stations()),
                 "every station to download")
        children = subprocess.run(["pgrep", "-P", str(server.process.pid)], text=True,
                                  stdout=subprocess.PIPE).stdout.split()
        self.assertEqual(len(children), 4)
        left = [f for f in os.listdir(tempfile.gettempdir())
                if f.startswith("vantor-serve-%d-" % server.process.pid)]
        self.assertEqual(len(left), 1)
        server.process.kill()
        server.process.wait()
        wait_for(lambda: not any(os.path.exists("/proc/" + c) for c in children),
                 "the stations to end")
        listed = subprocess.run([CLI, "history", "--history", server.history, "--json"],
                                stdout=subprocess.PIPE, text=True, check=True).stdout
        runs = [json.loads(line) for line in listed.splitlines() if line.strip()]
        self.assertEqual(sorted(r["port"] for r in runs), ports)
        self.assertTrue(os.path.isdir(os.path.join(tempfile.gettempdir(), left[0])))
        again = Server(ports=["sim"]).wait_ready()
        try:
            self.assertFalse(os.path.exists(os.path.join(tempfile.gettempdir(), left[0])))
        finally:
            again.end()
            server.end(None)


class ScrapedByPrometheus(unittest.TestCase):
    """A real Prometheus server scrapes /metrics and gives the line's figures back through its
    query API."""

    def test_prometheus_reads_the_runs(self):
        prometheus = shutil.which("prometheus")
        if prometheus is None:
            self.skipTest("no Prometheus server here (Debian's prometheus)")
        server = Server(ports=["sim"]).wait_ready()
        folder = tempfile.mkdtemp()
        config = os.path.join(folder, "prometheus.yml")
        with open(config, "w") as file:
            file.write("global: {scrape_interval: 1s}\nscrape_configs:\n"
                       "  - job_name: line\n    static_configs: [{targets: ['127.0.0.1:%d']}]\n"
                       % server.port)
        web = free_port()
        scraper = subprocess.Popen(
            [prometheus, "--config.file", config, "--storage.tsdb.path", folder + "/data",
             "--web.listen-address", "127.0.0.1:%d" % web],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.assertEqual(request(server.base + "/api/start", "POST")[0], 200)
            wait_for(lambda: server.stations()[0]["state"] == "success", "the station to pass")

            def figure(query):
                url = "http://127.0.0.1:%d/api/v1/query?query=%s" % (
                    web, urllib.request.quote(query))
                try:
                    status, body = request(url)
                except OSError:
                    return None
                results = body["data"]["result"] if status == 200 else []
                return results[0]["value"][1] if results else None
            runs = 'vantor_runs_total{result="success"}'
            wait_for(lambda: figure(runs) == "1", "Prometheus to see the pass")
            self.assertEqual(figure('vantor_stations{state="success"}'), "1")
            self.assertEqual(figure("vantor_run_duration_seconds_count"), "1")
            self.assertGreater(int(figure("vantor_bytes_sent_total")), 1752)
        finally:
            scraper.terminate()
            scraper.wait()
            shutil.rmtree(folder, ignore_errors=True)
            self.assertEqual(server.end(), 143)


class Safety(unittest.TestCase):
    """Beyond this machine only with a token that is the owner's alone."""

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.token = os.path.join(self.folder, "token")
        with open(self.token, "w") as file:
            file.write("k3y-of-the-line-0123456789\n")
        os.chmod(self.token, 0o600)

    def tearDown(self):
        shutil.rmtree(self.folder)

    def test_another_address_needs_a_token_file(self):
        server = Server("--listen", "0.0.0.0:%d" % free_port(), ports=["sim"])
        self.assertEqual(server.end(None), 64)

    def test_a_token_file_readable_by_others_is_refused(self):
        os.chmod(self.token, 0o644)
        server = Server("--token-file", self.token, ports=["sim"])
        self.assertEqual(server.end(None), 64)

    def test_every_request_needs_the_token(self):
        port = free_port()
        # Plain HTTP beyond loopback only as the operator says: the token crosses in clear.
        server = Server("--listen", "0.0.0.0:%d" % port, "--token-file", self.token,
                        "--allow-plain-token", ports=["sim"])
        server.base = "http://127.0.0.1:%d" % port
        try:
            server.wait_ready()
            self.assertEqual(request(server.base + "/api/stations")[0], 401)
            wrong = {"Authorization": "Bearer k3y-of-the-line-0123456788"}
            self.assertEqual(request(server.base + "/api/stations", headers=wrong)[0], 401)
            right = {"Authorization": "Bearer k3y-of-the-line-0123456789"}
            status, stations = request(server.base + "/api/stations", headers=right)
            self.assertEqual(status, 200)
            self.assertEqual(stations[0]["port"], "sim")
            # The dashboard's own files hold nothing of the line: a browser gets the page,
            # which asks for the token, or takes it from the address.
            browser = start_browser()
            if browser is None:
                return
            from selenium.webdriver.common.by import By
            try:
                browser.get(server.base + "/")
                wait_for(lambda: browser.find_element(By.ID, "token-form").is_displayed(),
                         "the page to ask for the token")
                self.assertEqual(browser.find_elements(By.CSS_SELECTOR, ".tile"), [])
                browser.get(server.base + "/#token=k3y-of-the-line-0123456789")
                browser.refresh()
                wait_for(lambda: len(browser.find_elements(By.CSS_SELECTOR, ".tile")) == 1,
                         "the tile of the station, with the token")
                browser.find_element(By.CSS_SELECTOR, "#station-1 button.start").click()
                wait_for(lambda: browser.find_element(By.ID, "station-1")
                         .get_attribute("data-state") == "success", "the station to pass")
            finally:
                browser.quit()
        finally:
            self.assertEqual(server.end(signal.SIGINT), 130)


if __name__ == "__main__":
    sys.exit(run_tests())
