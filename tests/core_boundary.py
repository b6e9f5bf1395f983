#!/usr/bin/env python3
"""Holds the portable core to its boundary: it sees the platform through the interface headers
alone.

Fails, naming each file and line, when a core file (host/, server/, window/, control/, and app/
less the programs' main files, which join the backends) or an interface header (platform/*.h)
includes a POSIX or Linux header, a GLib, GIO, GTK, WebKit or libsoup header, or a file of a
backend folder (platform/<backend>/: posix/, linux/, glib/, webkit/, headless/, gtk/, and any
folder added there); and when the core's compile commands see a backend's
include path. The core's link graph is checked when CMake configures (cmake/core_boundary.cmake).

Usage: core_boundary.py SOURCE_DIR COMPILE_COMMANDS [BACKEND_INCLUDE_DIR...]
"""

import json
import pathlib
import re
import shlex
import sys

CORE_FOLDERS = ("host", "server", "window", "control", "app")
# The programs' main files choose and join the backends.
JOINING_FILES = re.compile(r"^app/(main|\w+_main)\.cpp$")

# Headers of the system's C library that are POSIX or Linux, not ISO C or C++, and those of the
# GLib stack; a name is matched whole, or by its first folder when it ends in "/".
FORBIDDEN_HEADERS = (
    # POSIX
    "aio.h", "arpa/", "cpio.h", "dirent.h", "dlfcn.h", "fcntl.h", "fmtmsg.h", "fnmatch.h",
    "ftw.h", "glob.h", "grp.h", "iconv.h", "langinfo.h", "libgen.h", "monetary.h", "mqueue.h",
    "ndbm.h", "net/", "netdb.h", "netinet/", "nl_types.h", "poll.h", "pthread.h", "pwd.h",
    "regex.h", "sched.h", "search.h", "semaphore.h", "spawn.h", "strings.h", "sys/", "syslog.h",
    "tar.h", "termios.h", "trace.h", "ulimit.h", "unistd.h", "utime.h", "utmpx.h", "wordexp.h",
    # Linux and the GNU C library's own
    "linux/", "asm/", "bits/", "gnu/", "features.h", "byteswap.h", "endian.h", "err.h",
    "error.h", "execinfo.h", "malloc.h", "mntent.h", "paths.h", "pty.h", "utmp.h", "link.h",
    "elf.h",
    # GLib, GIO, GObject
    "glib.h", "glib/", "glib-object.h", "glib-unix.h", "gobject/", "gio/", "gmodule.h",
    # GTK and what it draws with
    "gtk/", "gdk/", "gdk-pixbuf/", "gdkx.h", "pango/", "cairo.h", "cairo/", "atk/",
    # WebKitGTK and JavaScriptCore
    "webkit2/", "webkit/", "jsc/", "JavaScriptCore/",
    # libsoup, and the spelling library
    "libsoup/", "enchant.h", "enchant-2/",
)

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
INCLUDE_FLAGS = ("-I", "-isystem", "-iquote", "-idirafter")


def forbidden(name):
    for entry in FORBIDDEN_HEADERS:
        if name == entry or (entry.endswith("/") and name.startswith(entry)):
            return True
    return False


def checked_files(source):
    files = []
    for folder in CORE_FOLDERS:
        for path in sorted((source / folder).glob("*")):
            relative = path.relative_to(source).as_posix()
            if path.suffix in (".h", ".cpp") and not JOINING_FILES.match(relative):
                files.append(path)
    files += sorted((source / "platform").glob("*.h"))
    return files


def header_faults(source):
    faults = []
    for path in checked_files(source):
        relative = path.relative_to(source).as_posix()
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            name = match.group(2)
            backend_file = re.match(r"^platform/[^/]+/", name)
            if forbidden(name) or backend_file:
                what = "a backend's file" if backend_file else "a system or toolkit header"
                faults.append(f"{relative}:{number}: includes {what}: {name}")
    return faults


def inside(path, folder):
    path, folder = pathlib.PurePosixPath(path), pathlib.PurePosixPath(folder)
    return path == folder or folder in path.parents


def include_path_faults(source, commands_file, backend_dirs):
    # The system's own folders are on every path; a backend's are the rest.
    backend_dirs = [d for d in backend_dirs if d and d not in ("/usr/include", "/usr/local/include")]
    backend_dirs.append((source / "platform").as_posix())
    commands = json.loads(pathlib.Path(commands_file).read_text(encoding="utf-8"))
    core = [c for c in commands if "CMakeFiles/qb_core.dir/" in c.get("output", c["command"])]
    if not core:
        return [f"{commands_file}: no compile command of the core (qb_core)"]
    faults = []
    for entry in core:
        words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
        for index, word in enumerate(words):
            flag = next((f for f in INCLUDE_FLAGS if word.startswith(f)), None)
            if flag is None:
                continue
            folder = word[len(flag):] or (words[index + 1] if index + 1 < len(words) else "")
            if any(inside(folder, d) for d in backend_dirs):
                faults.append(f"{entry['file']}: compiled with a backend's include path {folder}")
    return sorted(set(faults))


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    source = pathlib.Path(argv[1]).resolve()
    faults = header_faults(source) + include_path_faults(source, argv[2], argv[3:])
    for fault in faults:
        print(fault)
    if faults:
        print(f"core boundary: {len(faults)} fault(s); the core sees the platform through "
              "platform/*.h alone, which include none of these either")
        return 1
    print("core boundary: clean")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
