#!/usr/bin/python3
"""The WebDriver lane: README's example (drive_quillbay.py) run against the real program in a
temporary home, then what it must leave behind: the server told to save before it stopped, the
host log's line, nothing handed to the desktop, and no process of the run. Also: an automated
start beside a person's quillbay in the same session is refused.

Usage (under scripts/headless-display.sh): webdriver_test.py APP_ROOT
"""
import ctypes
import os
import signal
import subprocess
import sys
import tempfile
import time

APP_ROOT = sys.argv[1]
QUILLBAY = os.path.join(APP_ROOT, "bin", "quillbay")
HERE = os.path.dirname(os.path.abspath(__file__))
PR_SET_CHILD_SUBREAPER = 36
REFUSAL = "quillbay is already running in this session; automation needs a session of its own"


def fail(message):
    print("FAILED: " + message, flush=True)
    sys.exit(1)


def temporary_home():
    home = tempfile.mkdtemp(prefix="qb-webdriver-")
    os.environ.update({"HOME": home, "XDG_CONFIG_HOME": home + "/.config",
                       "XDG_DATA_HOME": home + "/.local/share", "XDG_CACHE_HOME": home + "/.cache"})
    os.environ.pop("HEARTHNEST_DATA_DIR", None)
    # Links the desktop would open go to a script that writes them down.
    record = home + "/opened-urls.txt"
    apps = home + "/.local/share/applications"
    os.makedirs(apps)
    os.makedirs(home + "/.config")
    script = home + "/record-url.sh"
    with open(script, "w") as out:
        out.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % record)
    os.chmod(script, 0o700)
    with open(apps + "/qb-recorder.desktop", "w") as out:
        out.write("[Desktop Entry]\nType=Application\nName=Recorder\nExec=%s %%u\n"
                  "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n" % script)
    for path in (home + "/.config/mimeapps.list", apps + "/mimeapps.list"):
        with open(path, "w") as out:
            out.write("[Default Applications]\nx-scheme-handler/http=qb-recorder.desktop\n"
                      "x-scheme-handler/https=qb-recorder.desktop\n")
    return home, record


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as text:
            return text.read()
    except OSError:
        return ""


def wait_for_every_child(seconds):
    """Reaps this process's children, the orphans of the run among them, until none is left;
    False when some are still running after `seconds`."""
    def too_late(signum, frame):
        raise TimeoutError
    signal.signal(signal.SIGALRM, too_late)
    signal.alarm(seconds)
    try:
        while True:
            os.wait()
    except ChildProcessError:
        return True
    except TimeoutError:
        return False
    finally:
        signal.alarm(0)


def left_running():
    me = str(os.getpid())
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            fields = read("/proc/%s/stat" % pid).rsplit(")", 1)[1].split()
        except IndexError:
            continue
        if fields[1] == me:
            found.append(pid + " " + read("/proc/%s/cmdline" % pid).replace("\0", " "))
    return found


def owner_of_name():
    answer = subprocess.run(
        ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
         "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
         "org.quillbay.Host"], capture_output=True, text=True, timeout=20)
    return "true" in answer.stdout


def main():
    # Whatever the run leaves when its parents go comes to this process, to be seen and reaped.
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        fail("prctl(PR_SET_CHILD_SUBREAPER)")
    home, record = temporary_home()

    driven = subprocess.run([sys.executable, os.path.join(HERE, "drive_quillbay.py"), QUILLBAY],
                            capture_output=True, text=True, timeout=240)
    print(driven.stdout + driven.stderr, flush=True)
    if driven.returncode != 0:
        fail("the example ended with status %d" % driven.returncode)
    if not wait_for_every_child(60):
        fail("still running after the session's end:\n" + "\n".join(left_running()))

    logs = home + "/.hearthnest/logs/host.log"
    host_log = read(logs)
    window_log = read(home + "/Library/Logs/quillbay/window.log")
    if host_log.count("started under automation") != 1:
        fail("host.log:\n" + host_log)
    # The demo server prints "saved" when the close's save request reaches it.
    if "saved\n" not in window_log or "[window] closing: saved" not in window_log:
        fail("the save request did not reach the server:\n" + window_log)
    if "closed" not in host_log:
        fail("host.log:\n" + host_log)
    if read(record):
        fail("handed to the desktop: " + read(record))

    # Beside a person's quillbay in the same session, an automated start is refused.
    person = subprocess.Popen([QUILLBAY], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while not owner_of_name():
        if time.monotonic() > deadline or person.poll() is not None:
            fail("the person's quillbay never owned its name")
    environment = dict(os.environ, WEBKIT_INSPECTOR_SERVER="127.0.0.1:9")
    refused = subprocess.run([QUILLBAY, "--automation"], capture_output=True, text=True,
                             timeout=60, env=environment)
    person.send_signal(signal.SIGTERM)
    person.wait(timeout=60)
    if refused.returncode != 1 or REFUSAL not in refused.stderr:
        fail("status %d, %r" % (refused.returncode, refused.stderr))
    if not wait_for_every_child(60):
        fail("still running after the person's quit:\n" + "\n".join(left_running()))
    print("webdriver lane: passed", flush=True)


if __name__ == "__main__":
    main()
