#!/usr/bin/env python3
"""The contract suite's name check (contract_names.py): its tags, and a name without a case, a
stale tag and a backend's call proved only once each failing."""

import os
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from contract_names import check, tags  # noqa: E402

PLATFORM = """
namespace qb::platform {
class MainLoop {
 public:
  virtual void post(int work) = 0;
};
class Window {
 public:
  virtual void close() = 0;
};
}
"""
MENU = "namespace qb::platform { inline int shortcutFor(int bar) { return bar; } }\n"
SYSTEM = "namespace qb::platform { int processId(); }\n"


def tree(root, cases, once):
    for path, text in [("platform/platform.h", PLATFORM), ("platform/menu.h", MENU),
                       ("platform/system.h", SYSTEM), ("tests/contract/window_contract.cpp",
                                                      cases),
                       ("tests/contract/once/loop_contract.cpp", once)]:
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


class TagsTest(unittest.TestCase):
    def test_a_tag_goes_on_over_the_comment_lines_after_a_comma(self):
        text = ("// A case.\n// Contract: Window::close,\n//   MainLoop::post\nTEST(A, B) {}\n"
                "// Contract: processId\n// says why, not a name\n")
        self.assertEqual(tags(text), [(2, "Window::close"), (2, "MainLoop::post"),
                                      (5, "processId")])


class CheckTest(unittest.TestCase):
    def problems(self, cases, once):
        with tempfile.TemporaryDirectory() as root:
            tree(root, cases, once)
            return check(root)

    def test_every_name_proved_where_it_must_be_passes(self):
        self.assertEqual(
            self.problems("// Contract: Window::close\n",
                          "// Contract: MainLoop::post, shortcutFor, processId\n"), [])

    def test_missing_stale_and_once_only_names_fail(self):
        problems = self.problems("// Contract: Window::open\n",
                                 "// Contract: Window::close, MainLoop::post, shortcutFor\n")
        self.assertEqual(len(problems), 3, problems)
        self.assertIn("`Window::open` is declared by none of the headers", problems[0])
        self.assertIn("no case for `processId` (platform/system.h)", problems)
        self.assertIn("`Window::close` (platform/platform.h) is proved only once, not against "
                      "every backend", problems)


class ProjectTest(unittest.TestCase):
    def test_the_names_come_from_the_real_headers(self):
        root = str(pathlib.Path(__file__).resolve().parent.parent)
        with tempfile.TemporaryDirectory() as empty:
            # The real headers with no suite at all: every name is missing, none is stale.
            for header in ("platform.h", "menu.h", "system.h"):
                os.makedirs(os.path.join(empty, "platform"), exist_ok=True)
                with open(os.path.join(root, "platform", header), encoding="utf-8") as f:
                    text = f.read()
                with open(os.path.join(empty, "platform", header), "w", encoding="utf-8") as f:
                    f.write(text)
            problems = check(empty)
        self.assertTrue(all(p.startswith("no case for") for p in problems))
        for name in ("`Window::beginSheet`", "`Delegate::windowShouldClose`",
                     "`MainLoop::post`", "`shortcutPressedBy`", "`homeDirectory`"):
            self.assertTrue(any(name in p for p in problems), name)


if __name__ == "__main__":
    unittest.main()
