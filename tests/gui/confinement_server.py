#!/usr/bin/python3
"""The server for the confinement tests, started by the host as its boot.py.

Listens twice on 127.0.0.1: the server (pages under /tok/) and an "outside" address on another
port. Prints the server's address, then serves. Every request either listener gets is appended,
as "<server|outside> <Host header> <path>", to $QB_REQUEST_LOG; the outside port is written to
$QB_OUTSIDE_PORT_FILE at once, and the address is printed only once the file named by
$QB_ADDRESS_GATE exists.

Pages: /tok/row?js=SCRIPT (title "row", runs SCRIPT on load), /tok/meta?to=URL (a refresh to
URL), /tok/redirect?to=URL (a 302), /tok/inner?js=SCRIPT (a page for an inner frame); any other
path under /tok/ is a page titled with its path. The outside address serves a page with a link to
another outside path. Any POST is answered {}.
"""
import html
import http.server
import os
import socketserver
import sys
import threading
import time
import urllib.parse

LOCK = threading.Lock()


def record(kind, handler):
    with LOCK:
        with open(os.environ["QB_REQUEST_LOG"], "a") as out:
            out.write("%s %s %s\n" % (kind, handler.headers.get("Host", ""), handler.path))


def page(handler, body, status=200):
    data = body.encode()
    handler.send_response(status)
    handler.send_header("Content-Type", "text/html; charset=utf-8")
    handler.send_header("Content-Length", str(len(data)))
    handler.end_headers()
    handler.wfile.write(data)


class Server(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        record("server", self)
        parts = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(parts.query)
        js = query.get("js", [""])[0]
        to = query.get("to", [""])[0]
        if parts.path == "/tok/row":
            page(self, "<!doctype html><title>row</title><body><p>row page</p>"
                 "<script>addEventListener('load', () => setTimeout(() => {%s}, 50));</script>"
                 "</body>" % js)
        elif parts.path == "/tok/inner":
            page(self, "<!doctype html><title>inner</title><body>inner"
                 "<script>%s</script></body>" % js)
        elif parts.path == "/tok/meta":
            page(self, '<!doctype html><title>row</title><meta http-equiv="refresh" '
                 'content="0;url=%s"><body>meta</body>' % html.escape(to))
        elif parts.path == "/tok/redirect":
            self.send_response(302)
            self.send_header("Location", to)
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            page(self, "<!doctype html><title>%s</title><body>ours</body>"
                 % html.escape(parts.path))

    def do_POST(self):
        record("server", self)
        length = int(self.headers.get("Content-Length", "0") or 0)
        self.rfile.read(length)
        body = b"{}"
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Outside(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        record("outside", self)
        page(self, '<!doctype html><title>outside</title><body>'
             '<a id="next" href="/inside-the-frame">next</a></body>')

    do_POST = do_GET


class Threaded(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    outside = Threaded(("127.0.0.1", 0), Outside)
    with open(os.environ["QB_OUTSIDE_PORT_FILE"], "w") as out:
        out.write(str(outside.server_address[1]))
    threading.Thread(target=outside.serve_forever, daemon=True).start()
    server = Threaded(("127.0.0.1", 0), Server)
    while not os.path.exists(os.environ["QB_ADDRESS_GATE"]):
        time.sleep(0.05)
    print("serving on http://127.0.0.1:%d/tok/" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    sys.exit(0)


if __name__ == "__main__":
    main()
