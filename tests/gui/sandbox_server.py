#!/usr/bin/python3
"""The server for the sandbox page tests, started by the host as its boot.py.

Listens twice on 127.0.0.1: the server (pages under /tok/) and an "outside" address on another
port, written to $QB_OUTSIDE_PORT_FILE at once. Every request either listener gets is appended,
as "<server|outside> <method> <path>", to $QB_REQUEST_LOG; the body of each POST to the server is
appended to $QB_UPLOAD_LOG.

Pages: /tok/row?js=SCRIPT (title "row", runs SCRIPT once loaded); /tok/saved.txt (a text file);
any other path under /tok/ is a page titled with its path. Any POST is answered {}.
"""
import html
import http.server
import os
import socketserver
import sys
import threading
import urllib.parse

LOCK = threading.Lock()


def record(kind, handler):
    with LOCK:
        with open(os.environ["QB_REQUEST_LOG"], "a") as out:
            out.write("%s %s %s\n" % (kind, handler.command, handler.path))


def answer(handler, body, content_type="text/html; charset=utf-8"):
    data = body.encode()
    handler.send_response(200)
    handler.send_header("Content-Type", content_type)
    handler.send_header("Content-Length", str(len(data)))
    handler.end_headers()
    handler.wfile.write(data)


class Server(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        record("server", self)
        parts = urllib.parse.urlsplit(self.path)
        js = urllib.parse.parse_qs(parts.query).get("js", [""])[0]
        if parts.path == "/tok/row":
            answer(self, "<!doctype html><title>row</title><body>"
                   "<script>addEventListener('load', () => {%s});</script></body>" % js)
        elif parts.path == "/tok/saved.txt":
            answer(self, "saved from the server\n", "text/plain")
        else:
            answer(self, "<!doctype html><title>%s</title><body>ours</body>"
                   % html.escape(parts.path))

    def do_POST(self):
        record("server", self)
        body = self.rfile.read(int(self.headers.get("Content-Length", "0") or 0))
        with LOCK:
            with open(os.environ["QB_UPLOAD_LOG"], "ab") as out:
                out.write(body)
        answer(self, "{}", "application/json")


class Outside(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        record("outside", self)
        answer(self, "<!doctype html><title>outside</title><body>outside</body>")

    do_POST = do_GET


class Threaded(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    outside = Threaded(("127.0.0.1", 0), Outside)
    with open(os.environ["QB_OUTSIDE_PORT_FILE"], "w") as out:
        out.write(str(outside.server_address[1]))
    threading.Thread(target=outside.serve_forever, daemon=True).start()
    server = Threaded(("127.0.0.1", 0), Server)
    print("serving on http://127.0.0.1:%d/tok/" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    sys.exit(0)


if __name__ == "__main__":
    main()
