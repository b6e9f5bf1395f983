"""The demo server (resources/boot.py), started for real as the host would start it."""

import json
import os
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
BOOT = os.path.join(HERE, "..", "..", "resources", "boot.py")
# The interpreter CTest runs this file with: the system one.
PYTHON = sys.executable
# Loopback only, whatever proxy the environment names.
OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def request(url, body=None, origin=None, timeout=5):
    """(status, content type, body bytes) of one GET, or one POST when body is given."""
    headers = {}
    data = None
    if body is not None:
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        headers["Content-Type"] = "application/json"
    if origin is not None:
        headers["Origin"] = origin
    req = urllib.request.Request(url, data=data, headers=headers)
    try:
        with OPENER.open(req, timeout=timeout) as reply:
            return reply.status, reply.headers.get("Content-Type"), reply.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers.get("Content-Type"), error.read()


class Server:
    """boot.py --window --window-url-file, in a temporary home folder of its own or the one given
    (a TemporaryDirectory, kept at the stop)."""

    def __init__(self, home=None):
        # A home of its own, removed at the stop; or the caller's, kept.
        self.own_home = home is None
        self.home = tempfile.TemporaryDirectory(prefix="qb-demo-") if home is None else home
        self.url_file = os.path.join(self.home.name, "address-1.txt")
        env = dict(os.environ, HOME=self.home.name, PYTHONUNBUFFERED="1")
        env.pop("HEARTHNEST_DATA_DIR", None)
        self.process = subprocess.Popen(
            [PYTHON, "-B", "-s", BOOT, "--window", "--window-url-file", self.url_file],
            cwd=self.home.name, env=env, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.output = b""
        ready = self.read_until(b"/\n")
        prefix = "quillbay is ready at "
        assert ready.startswith(prefix), ready
        self.url = ready[len(prefix):].strip()
        self.origin = self.url[: self.url.index("/", len("http://"))]
        self.port = int(self.origin.rsplit(":", 1)[1])
        self.token = self.url.rstrip("/").rsplit("/", 1)[1]

    def read_until(self, marker, seconds=10):
        """Output up to the first line that ends with `marker`; the rest stays in self.output."""
        deadline = time.monotonic() + seconds
        while True:
            for line in self.output.splitlines(keepends=True):
                if line.endswith(marker):
                    self.output = self.output.split(line, 1)[1]
                    return line.decode()
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.process.stdout], [], [], left)[0]:
                raise AssertionError("no %r in %r" % (marker, self.output))
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                raise AssertionError("output ended: %r" % self.output)
            self.output += chunk

    def stop(self, number=signal.SIGINT):
        if self.process.poll() is None:
            self.process.send_signal(number)
        try:
            return self.process.wait(timeout=10)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            self.process.stdout.close()
            if self.own_home:
                self.home.cleanup()


class DemoServerTest(unittest.TestCase):
    def setUp(self):
        self.server = Server()

    def tearDown(self):
        self.server.stop(signal.SIGKILL)

    def test_reports_its_address_on_output_and_in_the_address_file(self):
        s = self.server
        self.assertRegex(s.url, r"^http://127\.0\.0\.1:[0-9]+/[A-Za-z0-9_\-]+/$")
        with open(s.url_file, encoding="utf-8") as f:
            self.assertEqual(f.read().strip(), s.url)

    def test_serves_the_page_only_under_its_token(self):
        s = self.server
        status, kind, page = request(s.url)
        self.assertEqual((status, kind.split(";")[0]), (200, "text/html"))
        page = page.decode()
        self.assertIn("<title>quillbay demo</title>", page)
        for piece in ('href="https://example.com/"', 'href="mailto:', 'target="_blank"',
                      "window.open(", " download=", "files/data.bin", "alert(", "confirm(",
                      "prompt(", 'type="file" multiple', "webkitdirectory",
                      'src="http://localhost:%d/%s/frame"' % (s.port, s.token)):
            self.assertIn(piece, page)
        # Nothing the page loads by itself comes from another machine.
        for attribute in ("src=", "@import", "url("):
            for at in [i for i in range(len(page)) if page.startswith(attribute, i)]:
                self.assertNotIn("example.com", page[at:at + 40])
        for path in ("", "x", s.token, "wrong/", s.token + "x/"):
            self.assertEqual(request("%s/%s" % (s.origin, path))[0], 404, path)
        self.assertEqual(request(s.url + "frame")[0], 200)
        frame = "http://localhost:%d/%s/frame" % (s.port, s.token)
        self.assertEqual(request(frame)[0], 200)
        self.assertEqual(request(s.url + "files/data.bin")[1], "application/octet-stream")
        self.assertEqual(request(s.url + "files/notes.txt")[2], b"Notes from the quillbay demo.\n")

    def test_refuses_control_requests_from_any_other_origin(self):
        s = self.server
        others = [None, "http://localhost:%d" % s.port, s.origin + "/", "null",
                  "http://127.0.0.1:%d" % (s.port + 1)]
        for origin in others:
            for path in ("closing", "invite", "busy"):
                status = request(s.url + path, {"ask": True, "code": "x"}, origin)[0]
                self.assertEqual(status, 403, (origin, path))
        self.assertEqual(request(s.origin + "/closing", {}, s.origin)[0], 404)

    def test_answers_the_close_handshake_and_invites(self):
        s = self.server
        closing = s.url + "closing"
        ask = lambda: json.loads(request(closing, {"ask": True}, s.origin)[2])
        self.assertEqual(ask(), {"busy": False})

        busy = {"busy": True, "question": "Save the garden?", "project": "Garden"}
        self.assertEqual(request(s.url + "busy", busy, s.origin)[0], 200)
        self.assertEqual(ask(), busy)

        status, _, body = request(s.url + "invite", {"code": "qb2-abc"}, s.origin)
        self.assertEqual((status, json.loads(body)), (200, {"ok": True}))
        self.assertEqual(json.loads(request(s.url + "state")[2])["invite"], "qb2-abc")

        status, _, body = request(closing, {}, s.origin)
        self.assertEqual((status, json.loads(body)), (200, {"saved": True}))
        s.read_until(b"saved\n")
        state = os.path.join(s.home.name, ".hearthnest", "demo-state.json")
        with open(state, encoding="utf-8") as f:
            self.assertEqual(json.load(f)["invite"], "qb2-abc")

        self.assertEqual(request(closing, b"not json", s.origin)[0], 400)

    def test_ends_with_status_zero_on_sigint_and_sigterm(self):
        self.assertEqual(self.server.stop(signal.SIGINT), 0)
        second = Server()
        self.assertEqual(second.stop(signal.SIGTERM), 0)


class PortTest(unittest.TestCase):
    def test_keeps_its_port_beside_its_data_and_takes_another_only_when_that_one_is_taken(self):
        home = tempfile.TemporaryDirectory(prefix="qb-demo-")
        self.addCleanup(home.cleanup)
        kept = os.path.join(home.name, ".hearthnest", "demo-port")
        first = Server(home)
        port = first.port
        self.assertEqual(first.stop(), 0)
        with open(kept, encoding="utf-8") as f:
            self.assertEqual(f.read(), "%d\n" % port)

        second = Server(home)
        self.assertEqual(second.port, port)
        # While it runs, its port is taken: a third gets a free one and keeps that.
        third = Server(home)
        self.assertNotEqual(third.port, port)
        self.assertEqual(request(third.url)[0], 200)
        with open(kept, encoding="utf-8") as f:
            self.assertEqual(f.read(), "%d\n" % third.port)
        self.assertEqual(third.stop(), 0)
        self.assertEqual(second.stop(), 0)

        # Whatever the file holds that is no port, a free one is taken.
        for text in ("", "not a port", "80", "70000", "-1"):
            with open(kept, "w", encoding="utf-8") as f:
                f.write(text)
            other = Server(home)
            self.assertEqual(request(other.url)[0], 200, text)
            self.assertEqual(other.stop(), 0)


class UsageTest(unittest.TestCase):
    def run_boot(self, *arguments):
        return subprocess.run([PYTHON, "-B", "-s", BOOT, *arguments], capture_output=True,
                              text=True, timeout=10)

    def test_other_arguments_get_the_usage(self):
        for arguments, status in ((["--help"], 0), ([], 2), (["serve"], 2),
                                  (["--window", "--window-url-file"], 2), (["-psn"], 2)):
            result = self.run_boot(*arguments)
            self.assertEqual(result.returncode, status, arguments)
            self.assertIn("usage: boot.py", result.stdout + result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
