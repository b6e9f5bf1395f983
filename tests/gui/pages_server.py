#!/usr/bin/python3
"""Pages for the real-window tests, served on 127.0.0.1 at a free port.

Prints "port N" on its first line once it listens. Modes:
  pages  the test pages (default)
  trap   answers nothing useful, and appends every request line it sees to the file named by
         the second argument: a proxy that must never be used.
"""
import http.server
import socketserver
import sys

PAGES = {
    "/index.html": "<!doctype html><title>server page</title><body><h1>served</h1>"
    '<a id="outside" href="https://outside.invalid/path?q=1">outside</a>'
    '<a id="blank" target="_blank" href="https://outside.invalid/blank">blank</a>'
    '<a id="ours-blank" target="_blank" href="/index.html?new">ours in a new window</a>'
    '<a id="file" href="/files/report.txt">report</a>'
    '<input id="field" value="abc">'
    "<script>document.addEventListener('keydown', e => {"
    " if (e.ctrlKey && e.key === 'z') { e.preventDefault(); document.title = 'page saw ctrl+z'; }"
    "});</script></body>",
    # An inner frame of another origin (another host name for this machine).
    "/framed.html": "<!doctype html><title>framed</title><body>"
    "<script>addEventListener('message', e => { document.title = e.data; });"
    "const f = document.createElement('iframe');"
    "f.src = 'http://localhost:' + location.port + '/inner.html'; document.body.appendChild(f);"
    "</script></body>",
    "/inner.html": "<!doctype html><body>inner<script>parent.postMessage('inner loaded', '*')"
    "</script></body>",
}


class Pages(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path.startswith("/files/"):
            body = b"fresh download\n"
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Disposition", 'attachment; filename="report.txt"')
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        page = PAGES.get(self.path)
        if page is None:
            self.send_error(404)
            return
        body = page.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Trap(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def record(self):
        with open(sys.argv[2], "a") as out:
            out.write(self.requestline + "\n")
        self.send_error(502)

    do_GET = do_POST = do_CONNECT = do_HEAD = record


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "pages"
    server = Server(("127.0.0.1", 0), Trap if mode == "trap" else Pages)
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
