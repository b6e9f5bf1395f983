#!/usr/bin/env python3
"""Holds the contract suite (tests/contract/) to the platform interface's headers.

Every function, callback and event of platform.h, menu.h and system.h has at least one case
tagged with it, and every tag names something the headers still declare. A tag is a comment
right above a case: "// Contract: Name, Name, ..." (it may go on over the comment lines that
follow), with names as porting_doc.py reads them from the headers.

The backend's own calls and events must be proved by a case that runs against every backend (a
file of tests/contract/ itself); what has one implementation for all backends (the main loop,
timers, child processes, HTTP, menu.h's pure functions and system.h) may be proved once
(tests/contract/once/). Fails naming each name without a case and each stale tag.

Usage: contract_names.py SOURCE_DIR
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from porting_doc import extract_names, report  # noqa: E402

SUITE = os.path.join("tests", "contract")
ONCE = "once"
HEADERS = ["platform/platform.h", "platform/menu.h", "platform/system.h"]
# What every backend shares, so one run proves it.
SHARED_CLASSES = {"Timer", "MainLoop", "SpawnSpec", "ChildProcess", "ChildCallbacks"}
SHARED_NAMES = {"Platform::launch", "Platform::sendHttp", "Platform::mainLoop"}
SHARED_HEADERS = {"platform/menu.h", "platform/system.h"}

TAG = re.compile(r"^\s*//\s*Contract:(.*)$")
COMMENT = re.compile(r"^\s*//(.*)$")


def required_names(root):
    """{name: (header, shared)} for every name a case must prove."""
    names = {}
    for header in HEADERS:
        with open(os.path.join(root, header), encoding="utf-8") as f:
            text = f.read()
        for name in extract_names(text):
            shared = (header in SHARED_HEADERS or name in SHARED_NAMES
                      or name.split("::")[0] in SHARED_CLASSES)
            names.setdefault(name, (header, shared))
    return names


def tags(text):
    """[(line number, name)] of every tag in a source file."""
    found = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        match = TAG.match(lines[i])
        if not match:
            i += 1
            continue
        number = i + 1
        listed = match.group(1)
        i += 1
        # The list goes on over the comment lines after it, while they read as names.
        while i < len(lines) and listed.rstrip().endswith(","):
            more = COMMENT.match(lines[i])
            if not more:
                break
            listed += more.group(1)
            i += 1
        for name in listed.split(","):
            if name.strip():
                found.append((number, name.strip()))
    return found


def suite_tags(root):
    """[(path relative to the root, line, name, runs on every backend)]."""
    found = []
    suite = os.path.join(root, SUITE)
    for folder, _, files in os.walk(suite):
        per_backend = os.path.normpath(folder) == os.path.normpath(suite)
        for file in sorted(files):
            if not file.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, file)
            with open(path, encoding="utf-8") as f:
                for number, name in tags(f.read()):
                    found.append((os.path.relpath(path, root), number, name, per_backend))
    return found


def check(root):
    """The problems found, as lines of text; none when the suite covers the headers."""
    names = required_names(root)
    problems = []
    proved, proved_per_backend = set(), set()
    for path, number, name, per_backend in suite_tags(root):
        if name not in names:
            problems.append(f"{path}:{number}: `{name}` is declared by none of the headers")
            continue
        proved.add(name)
        if per_backend:
            proved_per_backend.add(name)
    for name, (header, shared) in names.items():
        if name not in proved:
            problems.append(f"no case for `{name}` ({header})")
        elif not shared and name not in proved_per_backend:
            problems.append(f"`{name}` ({header}) is proved only once, not against every backend")
    return problems


def main(argv):
    return report(argv, __doc__, check,
                  "contract suite: {count} fault(s); a function or event of the interface comes "
                  f"with its case in {SUITE}/",
                  "contract suite: every name of the headers has its case")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
