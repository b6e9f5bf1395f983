#!/usr/bin/python3
"""A 1 GiB same-origin attachment from a server on 127.0.0.1, measured side by side in one run:
the host (bin/quillbay, the server's page loads the file into an inner frame, which the server's
own page may do), a bare WebKitGTK window (bench/bare_window --url) on the same page, and curl
from the same server. For each: the seconds from the server's first byte of the file to the
saved file complete, the throughput, and the CPU seconds of the window's program and of WebKit's
network process (curl: its own) in that time. Rounds alternate the host and the bare window;
prints each round and the medians, with host/bare and curl/host ratios of the medians.

    bench/download_speed.sh [BUILD_DIR] [ROUNDS]     (5 rounds; runs itself under Xvfb)

QB_BENCH_STRACE=1 adds one host run with the network process under `strace -c` and the sizes of
its reads and writes (`strace -e read,write,...`), printed after the figures.
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

SIZE = 1 << 30
HERE = os.path.dirname(os.path.abspath(__file__))

SERVER = r'''
import os, secrets, sys, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
SIZE = %d
TOKEN = "tok_" + secrets.token_hex(8)
TIMES = os.environ.get("QB_BENCH_TIMES")
def mark(name):
    if TIMES:
        with open(TIMES, "a") as out:
            out.write("%%s %%.6f\n" %% (name, time.clock_gettime(time.CLOCK_MONOTONIC)))
PIECE = b"\0" * (1 << 20)
class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_GET(self):
        if self.path == "/%%s/" %% TOKEN:
            body = b"<!doctype html><title>download</title><iframe src=big.bin></iframe>"
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif self.path == "/%%s/big.bin" %% TOKEN:
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Disposition", 'attachment; filename="big.bin"')
            self.send_header("Content-Length", str(SIZE))
            self.end_headers()
            mark("first-byte")
            left = SIZE
            try:
                while left:
                    n = min(left, len(PIECE))
                    self.wfile.write(PIECE[:n])
                    left -= n
            except OSError:
                pass
            mark("sent")
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
address = "http://127.0.0.1:%%d/%%s/" %% (server.server_address[1], TOKEN)
url_file = sys.argv[sys.argv.index("--window-url-file") + 1] if "--window-url-file" in sys.argv else None
if url_file:
    with open(url_file, "w") as out:
        out.write(address + "\n")
os.write(1, ("serving on " + address + "\n").encode())
server.serve_forever()
''' % SIZE


def cpu_seconds(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return 0.0


def descendants(pid):
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == parent:
                    found.append(int(entry))
                    todo.append(int(entry))
            except OSError:
                continue
    return found


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def read_marks(path):
    marks = {}
    try:
        with open(path) as f:
            for line in f:
                name, value = line.split()
                marks.setdefault(name, float(value))
    except OSError:
        pass
    return marks


def wait_for(predicate, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.01)  # a benchmark's poll, not a test's wait
    return False


class Round:
    def __init__(self, work, python):
        self.work, self.python = work, python

    def home(self, name):
        home = tempfile.mkdtemp(prefix=name + "-", dir=self.work)
        os.makedirs(home + "/Downloads")
        os.makedirs(home + "/.config")
        # The bare window saves where WebKit's default does: the desktop's download folder.
        with open(home + "/.config/user-dirs.dirs", "w") as out:
            out.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        return home, dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config",
                          XDG_DATA_HOME=home + "/.local/share", XDG_CACHE_HOME=home + "/.cache")

    def measure(self, name, start, env, home, times, strace=False):
        """Starts the window program, waits for the file, and returns (seconds, window CPU,
        network CPU)."""
        proc = subprocess.Popen(start, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)
        target = home + "/Downloads/big.bin"
        ok = wait_for(lambda: "first-byte" in read_marks(times), 60)
        procs = [proc.pid] + descendants(proc.pid)
        window = [p for p in procs if comm(p) in ("quillbay-host", "bare_window")]
        network = [p for p in procs if comm(p).startswith("WebKitNetwork")]
        tracer = None
        if strace and network:
            tracer = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=read,write,readv,writev,"
                                       "recvfrom,recvmsg,sendmsg,pwrite64,pwritev", "-o",
                                       self.work + "/strace.txt", "-p", str(network[0])],
                                      stderr=subprocess.DEVNULL)
        before = [cpu_seconds(p) for p in window + network]
        done = ok and wait_for(lambda: os.path.exists(target) and os.path.getsize(target) == SIZE,
                               600)
        end = time.clock_gettime(time.CLOCK_MONOTONIC)
        after = [cpu_seconds(p) for p in window + network]
        if tracer:
            tracer.send_signal(signal.SIGINT)
            tracer.wait()
        first = read_marks(times).get("first-byte", end)
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        if not done:
            return None
        spent = [a - b for a, b in zip(after, before)]
        return end - first, sum(spent[:len(window)]), sum(spent[len(window):])


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else HERE + "/../build")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    work = tempfile.mkdtemp(prefix="qb-download-bench-")
    try:
        python = os.readlink(build + "/app-root/share/quillbay/python/bin/python3")
        resources = work + "/resources"
        os.makedirs(resources + "/python/bin")
        os.symlink(python, resources + "/python/bin/python3")
        with open(resources + "/boot.py", "w") as f:
            f.write(SERVER)
        r = Round(work, python)
        results = {"host": [], "bare": [], "curl": []}
        order = ["host", "bare"]
        for index in range(rounds):
            for kind in (order if index % 2 == 0 else order[::-1]):
                times = "%s/%s-%d.times" % (work, kind, index)
                home, env = r.home(kind)
                env["QB_BENCH_TIMES"] = times
                if kind == "host":
                    env["QUILLBAY_RESOURCE_DIR"] = resources
                    got = r.measure(kind, [build + "/app-root/bin/quillbay"], env, home, times)
                else:
                    server = subprocess.Popen([python, "-c", SERVER], env=env,
                                              stdout=subprocess.PIPE)
                    address = server.stdout.readline().decode().split()[-1]
                    got = r.measure(kind, [build + "/bench/bare_window", "--url=" + address],
                                    env, home, times)
                    # curl from the same server, right after the bare window.
                    out = work + "/curl.bin"
                    t0 = time.monotonic()
                    usage0 = os.times()
                    subprocess.run(["curl", "-s", "-o", out, address + "big.bin"], check=False)
                    usage1 = os.times()
                    took = time.monotonic() - t0
                    cpu = (usage1.children_user - usage0.children_user +
                           usage1.children_system - usage0.children_system)
                    if os.path.getsize(out) == SIZE:
                        results["curl"].append((took, cpu, 0.0))
                    os.remove(out)
                    server.terminate()
                    server.wait()
                if got:
                    results[kind].append(got)
                    print("round %d %-5s %6.2f s %7.0f MB/s  window CPU %5.2f s  network CPU %5.2f s"
                          % (index + 1, kind, got[0], SIZE / got[0] / 1e6, got[1], got[2]),
                          flush=True)
                else:
                    print("round %d %-5s did not finish" % (index + 1, kind), flush=True)
                shutil.rmtree(home, ignore_errors=True)
        medians = {}
        for kind, values in results.items():
            if not values:
                continue
            seconds = statistics.median(v[0] for v in values)
            medians[kind] = seconds
            print("median %-5s %6.2f s %7.0f MB/s  CPU %5.2f s + %5.2f s  (%d runs)"
                  % (kind, seconds, SIZE / seconds / 1e6, statistics.median(v[1] for v in values),
                     statistics.median(v[2] for v in values), len(values)))
        if "host" in medians and "bare" in medians:
            print("host speed / bare window's: %.2f" % (medians["bare"] / medians["host"]))
        if "host" in medians and "curl" in medians:
            print("curl speed / host's: %.2f" % (medians["host"] / medians["curl"]))
        if os.environ.get("QB_BENCH_STRACE"):
            times = work + "/strace.times"
            home, env = r.home("strace")
            env["QB_BENCH_TIMES"] = times
            env["QUILLBAY_RESOURCE_DIR"] = resources
            r.measure("host", [build + "/app-root/bin/quillbay"], env, home, times, strace=True)
            summarize_strace(work + "/strace.txt")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def summarize_strace(path):
    """The network process's calls by name, with the sizes they moved."""
    import collections
    import re
    sizes = collections.defaultdict(collections.Counter)
    call = re.compile(r"^\d+\s+(\w+)\(.*\)\s+=\s+(\d+)")
    try:
        with open(path) as f:
            for line in f:
                m = call.match(line)
                if m:
                    sizes[m.group(1)][int(m.group(2))] += 1
    except OSError:
        print("no strace output")
        return
    for name, counts in sorted(sizes.items(), key=lambda kv: -sum(kv[1].values())):
        total = sum(counts.values())
        moved = sum(size * n for size, n in counts.items())
        common = ", ".join("%d B x%d" % (size, n) for size, n in counts.most_common(4))
        print("network %-9s %8d calls %10.1f MB  most: %s" % (name, total, moved / 1e6, common))


if __name__ == "__main__":
    main()
