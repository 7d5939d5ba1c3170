#!/usr/bin/python3
"""vantor-cli serve as test equipment meets it: one station at a time, a start that names the
unit and answers its run's id, and that run's result waited for. The real program against
simulated drives, over real HTTP; the helpers are serve_test.py's.

usage: serve_api_test.py VANTOR_CLI DEMO_IMAGE ARTEFACT_FOLDER
"""
import json
import os
import shutil
import socket
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from serve_helpers import (QUICK, SLOW, WAIT_S, Server, free_port, request,  # noqa: E402
                           run_tests, wait_for)

UNIT = {"unit_serial": "SN12345", "operator": "ana", "order": "WO-118"}


def start(base, number, body=None):
    data = None if body is None else (body if isinstance(body, bytes) else json.dumps(body).encode())
    return request(base + "/api/stations/%d/start" % number, "POST",
                   {"Content-Type": "application/json"}, data)


class OneUnitAtATime(unittest.TestCase):
    """A station's object, a start for one unit, and its run waited for."""

    def setUp(self):
        self.server = Server(ports=QUICK).wait_ready()
        self.base = self.server.base

    def tearDown(self):
        self.assertEqual(self.server.end(), 143)

    def test_a_start_with_a_wrong_body_starts_nothing(self):
        for body, words in ((b"SN1", "JSON object"), ({"unit": "SN1"}, '"unit" is not a field'),
                            ({"unit_serial": 12345}, "unit_serial: a string"),
                            ({"operator": "x" * 65}, "operator: the value has 65 characters"),
                            ({"order": "WO\n1"}, "control character"),
                            ([UNIT], "JSON object")):
            status, answer = start(self.base, 2, body)
            self.assertEqual(status, 400, body)
            self.assertIn(words, answer["error"])
        status, answer = request(self.base + "/api/start", "POST", data=b'{"unit_serial":"A"}')
        self.assertEqual(status, 400, answer)
        self.assertIn("names one unit", answer["error"])
        self.assertEqual([s["state"] for s in self.server.stations()], ["idle"] * 4)
        self.assertEqual(request(self.base + "/api/stations/5")[0], 404)
        self.assertEqual(request(self.base + "/api/stations/0")[0], 404)
        self.assertEqual(request(self.base + "/api/runs/0000")[0], 404)
        self.assertEqual(request(self.base + "/api/runs/0000?wait=301")[0], 400)

    def test_start_one_unit_and_wait_for_its_result(self):
        status, station = request(self.base + "/api/stations/2")
        self.assertEqual(status, 200, station)
        self.assertEqual((station["number"], station["state"], station["run_id"]), (2, "idle", None))
        runs = []
        for serial in ("SN12345", "SN12346"):
            status, run = start(self.base, 2, dict(UNIT, unit_serial=serial))
            self.assertEqual(status, 200, run)
            # The new run alone: its station, nothing of the run before.
            self.assertEqual((run["done"], run["record"]), (False, None))
            self.assertEqual(run["station"]["number"], 2)
            self.assertEqual(run["station"]["bytes_sent"], 0)
            self.assertEqual(run["station"]["unit_serial"], serial)
            status, ended = request(self.base + "/api/runs/%s?wait=120" % run["id"])
            self.assertEqual(status, 200, ended)
            self.assertTrue(ended["done"], ended)
            self.assertEqual(ended["station"]["state"], "success")
            self.assertEqual(ended["record"]["result"], "success")
            self.assertEqual((ended["station"]["operator"], ended["station"]["order"]),
                             ("ana", "WO-118"))
            runs.append(run["id"])
        self.assertNotEqual(runs[0], runs[1])
        # The first run is still there, as it ended; the station names its last.
        status, first = request(self.base + "/api/runs/" + runs[0])
        self.assertEqual((status, first["station"]["unit_serial"]), (200, "SN12345"))
        stations = self.server.stations()
        self.assertEqual(stations[1]["run_id"], runs[1])
        self.assertEqual([s["state"] for s in stations], ["idle", "success", "idle", "idle"])
        # A start without a body is still one.
        status, run = request(self.base + "/api/stations/3/start", "POST")
        self.assertEqual((status, run["station"]["unit_serial"]), (200, None))
        self.assertTrue(request(self.base + "/api/runs/%s?wait=120" % run["id"])[1]["done"])
        status, history = request(self.base + "/api/history")
        self.assertEqual(status, 200, history)
        self.assertEqual(len(history), 3)
        for record in history:
            self.assertIn("download", record["command"])
            self.assertTrue(record["user"])
            self.assertEqual(record["hardware_revision"], 2)
            self.assertEqual(record["warnings"]["missing_responses"], 0)


class FewWaitsAtOnce(unittest.TestCase):
    """Requests that wait for a run hold HTTP threads: at most eight do, and the dashboard's
    requests are answered meanwhile; a stop ends every wait with the run."""

    def test_a_ninth_wait_is_turned_away(self):
        server = Server(ports=[SLOW]).wait_ready()
        try:
            status, run = start(server.base, 1, {"unit_serial": "SN-SLOW-1"})
            self.assertEqual(status, 200, run)
            url = server.base + "/api/runs/%s?wait=120" % run["id"]
            answers = []
            waits = [threading.Thread(target=lambda: answers.append(request(url)))
                     for _ in range(9)]
            for wait in waits:
                wait.start()
            # Eight wait for the run; whichever comes ninth is told to try again.
            refused = wait_for(lambda: [a for s, a in answers if s == 503], "a ninth wait")
            self.assertIn("too many requests wait for runs", refused[0]["error"])
            self.assertEqual(server.stations()[0]["state"], "running")
            self.assertEqual(request(server.base + "/api/stations/1/stop", "POST")[0], 200)
            for wait in waits:
                wait.join(WAIT_S)
            ended = [a for s, a in answers if s == 200]
            self.assertEqual((len(answers), len(ended)), (9, 8))
            for run_now in ended:
                self.assertEqual((run_now["done"], run_now["station"]["state"]), (True, "stopped"))
        finally:
            self.assertEqual(server.end(), 143)


class Channel:
    """A test equipment's connection to the command channel: a line out, a line back."""

    def __init__(self, port):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=WAIT_S)
        self.lines = self.socket.makefile("rb")

    def ask(self, line):
        self.socket.sendall(line.encode() + b"\r\n")
        return self.answer()

    def answer(self):
        return self.lines.readline().decode().rstrip("\r\n")

    def close(self):
        self.lines.close()
        self.socket.close()


def with_channel(*options, ports=("sim", "sim:ident=0x3083")):
    """A server with its command channel, and the channel's port."""
    ate = free_port()
    server = Server("--ate-listen", "127.0.0.1:%d" % ate, *options, ports=list(ports))
    return server, ate


class CommandChannel(unittest.TestCase):
    """Test equipment starts a unit, waits for its result and reads the line, line by line."""

    def test_start_wait_status_stop_and_wrong_lines(self):
        server, port = with_channel()
        channel = None
        try:
            server.wait_ready()
            channel = Channel(port)
            self.assertTrue(channel.ask("HELP").startswith("OK commands: START n"))
            self.assertTrue(channel.ask("FLASH 2").startswith('ERR unknown command "FLASH"'))
            self.assertEqual(channel.ask("START 9 SN1"), 'ERR no station "9": 1 to 2')
            self.assertTrue(channel.ask("START 1 SN1 lot=7").startswith("ERR 1 "))
            answer = channel.ask("start 1 SN12345 operator=ana order=WO-118")
            self.assertRegex(answer, r"^OK 1 run=[0-9a-f-]{36}$")
            run = answer.split("run=")[1]
            self.assertEqual(channel.ask("START 1 SN12346"), "ERR 1 station 1 is running")
            self.assertRegex(channel.ask("WAIT 1"), r"^RESULT 1 0 success [0-9]+\.[0-9]s$")
            status, ended = request(server.base + "/api/runs/" + run)
            self.assertEqual((status, ended["station"]["unit_serial"]), (200, "SN12345"))
            self.assertEqual(ended["station"]["operator"], "ana")
            self.assertEqual(channel.ask("STATUS"), "STATUS 1 success 8/8, 2 idle")
            self.assertEqual(channel.ask("STATUS 1"), "STATUS 1 success 8/8 run=" + run)
            self.assertTrue(channel.ask("STOP 1").startswith("ERR 1 station 1 is not running"))
            self.assertEqual(channel.ask("WAIT 2"), "ERR 2 no run has been started on station 2")
            self.assertTrue(channel.ask("START 2 SN12347").startswith("OK 2 run="))
            self.assertEqual(channel.ask("WAIT 2 120"), "RESULT 2 106 the image is for hardware "
                             "revision 2 (KDX2), the drive is revision 3")
            # At most four connections; a fifth is told so.
            others = [Channel(port) for _ in range(3)]
            fifth = Channel(port)
            self.assertTrue(fifth.answer().startswith("ERR too many connections"))
            fifth.close()
            for other in others:
                other.close()
            # A line beyond 256 bytes ends the connection, after a word on why.
            channel.socket.sendall(b"S" * 300)
            self.assertEqual(channel.answer(), "ERR a line is at most 256 bytes")
            self.assertEqual(channel.answer(), "")
            channel.close()
            channel = Channel(port)
            self.assertEqual(channel.ask("QUIT"), "BYE")
        finally:
            if channel is not None:
                channel.close()
            self.assertEqual(server.end(), 143)

    def test_the_token_rules_of_the_web_side(self):
        folder = tempfile.mkdtemp()
        try:
            token = os.path.join(folder, "token")
            with open(token, "w") as file:
                file.write("k3y-of-the-line-0123456789\n")
            os.chmod(token, 0o600)
            server = Server("--ate-listen", "0.0.0.0:%d" % free_port(), ports=["sim"])
            self.assertEqual(server.end(None), 64)
            server, port = with_channel("--token-file", token, ports=["sim"])
            try:
                server.wait_ready(headers={"Authorization": "Bearer k3y-of-the-line-0123456789"})
                for first in ("STATUS", "TOKEN k3y-of-the-line-0123456788"):
                    channel = Channel(port)
                    self.assertEqual(channel.ask(first),
                                     "ERR this channel needs TOKEN x as its first line")
                    self.assertEqual(channel.answer(), "")
                    channel.close()
                channel = Channel(port)
                self.assertEqual(channel.ask("TOKEN k3y-of-the-line-0123456789"), "OK")
                self.assertEqual(channel.ask("STATUS"), "STATUS 1 idle")
                channel.close()
            finally:
                self.assertEqual(server.end(), 143)
        finally:
            shutil.rmtree(folder)


class WithoutHistory(unittest.TestCase):
    def test_no_history_is_shown(self):
        server = Server("--no-history", ports=["sim"]).wait_ready()
        try:
            status, run = start(server.base, 1)
            self.assertEqual(status, 200, run)
            status, ended = request(server.base + "/api/runs/%s?wait=120" % run["id"])
            self.assertEqual((status, ended["station"]["state"]), (200, "success"))
            status, answer = request(server.base + "/api/history")
            self.assertEqual(status, 404, answer)
            self.assertIn("--no-history", answer["error"])
        finally:
            self.assertEqual(server.end(), 143)


if __name__ == "__main__":
    sys.exit(run_tests())
