"""quillbay's demo server: stands in for the real server behind the window.

    boot.py --window [--window-url-file PATH]

Serves one page, under a random token, on 127.0.0.1, made to exercise what the window must
handle (outside links, new windows, downloads, page dialogs, file choice, a frame of another
origin, the page's own storage), and answers the host's control requests ("closing", "invite").
Python standard library only; nothing it serves loads anything from outside this machine.

The port is the one it had last time, kept as "demo-port" in the data folder, unless that one is
taken: a page's storage belongs to its origin, port included, so a new port each run would give
the page empty storage at every start.
"""

import html
import json
import os
import secrets
import signal
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

USAGE = "usage: boot.py --window [--window-url-file PATH]\n"

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>quillbay demo</title>
<link rel="icon" href="data:,">
<style>
 body { font: 15px system-ui, sans-serif; margin: 2em; max-width: 50em; }
 section { border-top: 1px solid #ccc; padding: .5em 0; }
 output { font-family: monospace; background: #f3f3f3; padding: 0 .3em; }
 iframe { width: 100%; height: 5em; border: 1px dashed #999; }
</style></head>
<body>
<h1>quillbay demo</h1>
<p id="crash">CRASH</p>
<section><h2>Links</h2>
 <a id="outside" href="https://example.com/">an outside page</a> &middot;
 <a id="mail" href="mailto:someone@example.com?subject=hello">an e-mail</a> &middot;
 <a id="blank" href="https://example.com/new-window" target="_blank">a new window</a> &middot;
 <button id="popup" onclick="window.open('https://example.com/popup')">window.open</button>
</section>
<section><h2>Downloads</h2>
 <a id="download" href="files/notes.txt" download="notes.txt">save notes.txt</a> &middot;
 <a id="binary" href="files/data.bin">data.bin (not viewable)</a>
</section>
<section><h2>Page dialogs</h2>
 <button id="alert" onclick="alert('Hello from the page'); show('after alert')">alert</button>
 <button id="confirm" onclick="show(confirm('Keep going?'))">confirm</button>
 <button id="prompt" onclick="show(prompt('Your name?', 'Ada'))">prompt</button>
 answer: <output id="answer">none</output>
</section>
<section><h2>Files</h2>
 <label>one <input id="one" type="file"></label>
 <label>several <input id="several" type="file" multiple></label>
 <label>a folder <input id="folder" type="file" webkitdirectory></label>
 chosen: <output id="chosen">none</output>
</section>
<section><h2>Busy</h2>
 <label><input id="busy" type="checkbox"> busy</label>
 <input id="question" value="Save the changes to the project?">
 <input id="project" value="Garden plan">
 <button id="apply" onclick="setBusy()">apply</button> <output id="busyState">idle</output>
</section>
<section><h2>Invite</h2> last code: <output id="invite">none</output>
 <button id="refresh" onclick="refresh()">refresh</button></section>
<section><h2>Storage</h2> opened here <output id="opened">?</output> times (the page's own
 storage, which lasts while the port stays)</section>
<section><h2>Another origin</h2><iframe id="frame" src="http://localhost:PORT/TOKEN/frame"></iframe></section>
<script>
function show(value) { document.getElementById('answer').textContent = String(value); }
for (const id of ['one', 'several', 'folder']) {
  document.getElementById(id).addEventListener('change', (event) => {
    const names = Array.from(event.target.files, (f) => f.webkitRelativePath || f.name);
    document.getElementById('chosen').textContent = id + ': ' + (names.join(', ') || 'nothing');
  });
}
async function setBusy() {
  const body = {busy: document.getElementById('busy').checked,
                question: document.getElementById('question').value,
                project: document.getElementById('project').value};
  await fetch('busy', {method: 'POST', headers: {'Content-Type': 'application/json'},
                       body: JSON.stringify(body)});
  refresh();
}
async function refresh() {
  const state = await (await fetch('state')).json();
  document.getElementById('invite').textContent = state.invite || 'none';
  document.getElementById('busyState').textContent = state.busy ? 'busy' : 'idle';
}
const opened = Number(localStorage.getItem('opened') || 0) + 1;
localStorage.setItem('opened', String(opened));
document.getElementById('opened').textContent = opened;
fetch('opened?count=' + opened);
// No polling, so an idle page costs nothing: the window comes forward when an invite arrives.
refresh();
window.addEventListener('focus', refresh);
document.addEventListener('visibilitychange', refresh);
</script>
</body></html>
"""

FRAME = """<!doctype html><html><head><meta charset="utf-8"><link rel="icon" href="data:,">
</head><body>a frame from another origin:
<a id="frame-outside" href="https://example.com/from-frame">outside link</a></body></html>
"""


class State:
    def __init__(self, port, token, data_dir):
        self.port, self.token, self.data_dir = port, token, data_dir
        self.origin = "http://127.0.0.1:%d" % port
        self.lock = threading.Lock()
        self.busy, self.question, self.project = False, "", ""
        self.invite = None

    def save(self):
        # Stands in for saving the person's work: a small file in the data folder.
        with self.lock:
            state = {"invite": self.invite, "project": self.project}
        os.makedirs(self.data_dir, exist_ok=True)
        path = os.path.join(self.data_dir, "demo-state.json")
        with open(path + ".tmp", "w", encoding="utf-8") as out:
            json.dump(state, out)
        os.replace(path + ".tmp", path)
        print("saved", flush=True)


class Handler(BaseHTTPRequestHandler):
    server_version = "quillbay-demo"

    def log_message(self, format, *args):
        # Requests show in the window log, with the token kept out of it.
        line = format % args
        print("demo: " + line.replace(self.server.state.token, "TOKEN"), flush=True)

    def send(self, status, body, content_type="application/json", extra=()):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def route(self):
        """The path below /TOKEN/, or None when the token is missing."""
        prefix = "/" + self.server.state.token + "/"
        path = self.path.split("?", 1)[0]
        if not path.startswith(prefix):
            return None
        return path[len(prefix):]

    def do_GET(self):
        state = self.server.state
        name = self.route()
        if name == "":
            page = PAGE.replace("PORT", str(state.port)).replace("TOKEN", state.token)
            self.send(200, page.replace("CRASH", html.escape(crash_note(state.data_dir))),
                      "text/html; charset=utf-8")
        elif name == "frame":
            self.send(200, FRAME, "text/html; charset=utf-8")
        elif name == "state":
            with state.lock:
                self.send(200, json.dumps({"busy": state.busy, "invite": state.invite}))
        elif name == "opened":
            # The page says how often its storage saw it opened (the request shows in the log).
            self.send(200, "{}")
        elif name == "files/notes.txt":
            self.send(200, "Notes from the quillbay demo.\n", "text/plain; charset=utf-8")
        elif name == "files/data.bin":
            self.send(200, bytes(range(256)), "application/octet-stream")
        else:
            self.send(404, '{"error": "not found"}')

    def do_POST(self):
        state = self.server.state
        name = self.route()
        if name is None:
            return self.send(404, '{"error": "not found"}')
        if self.headers.get("Origin") != state.origin:
            return self.send(403, '{"error": "forbidden"}')
        try:
            length = int(self.headers.get("Content-Length") or 0)
            body = json.loads(self.rfile.read(length) or b"null")
        except ValueError:
            body = None
        if not isinstance(body, dict):
            return self.send(400, '{"error": "a JSON object is expected"}')
        if name == "closing" and body.get("ask") is True:
            with state.lock:
                reply = {"busy": state.busy}
                if state.busy:
                    reply.update(question=state.question, project=state.project)
            return self.send(200, json.dumps(reply))
        if name == "closing":
            try:
                state.save()
            except OSError as error:
                print("could not save: %s" % error.strerror, flush=True)
                return self.send(500, "could not save", "text/plain")
            return self.send(200, '{"saved": true}')
        if name == "invite" and isinstance(body.get("code"), str):
            with state.lock:
                state.invite = body["code"]
            print("invite received", flush=True)
            return self.send(200, '{"ok": true}')
        if name == "busy":
            with state.lock:
                state.busy = bool(body.get("busy"))
                state.question = str(body.get("question") or "")
                state.project = str(body.get("project") or "")
            return self.send(200, '{"ok": true}')
        self.send(404, '{"error": "not found"}')


def crash_note(data_dir):
    try:
        with open(os.path.join(data_dir, "logs", "crashed"), encoding="utf-8") as marker:
            reason = marker.read().strip()
    except OSError:
        return "The last run ended well."
    return "The last run had a problem (%s); a real server would offer to send a report." % reason


def data_folder():
    configured = os.environ.get("HEARTHNEST_DATA_DIR")
    return configured if configured else os.path.join(os.path.expanduser("~"), ".hearthnest")


def write_address(path, url):
    # Renamed into place, so the host never reads half an address.
    with open(path + ".tmp", "w", encoding="utf-8") as out:
        out.write(url + "\n")
    os.replace(path + ".tmp", path)


def listen(data_dir):
    """A server on the port of the last run when it is free, else on a free one, which is then
    remembered for the next."""
    remembered = os.path.join(data_dir, "demo-port")
    try:
        with open(remembered, encoding="utf-8") as saved:
            wanted = int(saved.read().strip())
    except (OSError, ValueError):
        wanted = 0
    server = None
    if 1024 <= wanted <= 65535:
        try:
            server = ThreadingHTTPServer(("127.0.0.1", wanted), Handler)
        except OSError:
            pass
    if server is None:
        server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    port = server.server_address[1]
    if port != wanted:
        try:
            os.makedirs(data_dir, exist_ok=True)
            with open(remembered + ".tmp", "w", encoding="utf-8") as out:
                out.write("%d\n" % port)
            os.replace(remembered + ".tmp", remembered)
        except OSError as error:
            print("could not keep the port: %s" % error.strerror, flush=True)
    return server


def serve(url_file):
    data_dir = data_folder()
    server = listen(data_dir)
    server.daemon_threads = True
    port = server.server_address[1]
    state = State(port, secrets.token_urlsafe(24), data_dir)
    server.state = state
    url = "http://127.0.0.1:%d/%s/" % (port, state.token)

    # Blocked before any thread starts (they inherit the mask) and taken by sigwait below. With a
    # handler instead, a signal the kernel hands to a serving thread would leave the main thread
    # asleep in its wait.
    quit_signals = {signal.SIGINT, signal.SIGTERM}
    signal.pthread_sigmask(signal.SIG_BLOCK, quit_signals)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    if url_file:
        write_address(url_file, url)
    print("quillbay is ready at " + url, flush=True)
    signal.sigwait(quit_signals)
    # No server.shutdown(): it waits out the loop's poll interval. The serving thread is a daemon
    # and ends with the process.
    print("stopped", flush=True)
    return 0


def main(arguments):
    if arguments in (["--help"], ["-h"]):
        sys.stdout.write(USAGE)
        return 0
    if arguments == ["--window"]:
        return serve(None)
    if len(arguments) == 3 and arguments[0] == "--window" and arguments[1] == "--window-url-file":
        return serve(arguments[2])
    sys.stderr.write(USAGE)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
