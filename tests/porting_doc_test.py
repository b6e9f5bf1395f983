#!/usr/bin/env python3
"""The porting document's check (porting_doc.py): the names it reads from a header, and a missing
row, a stale row and an empty cell each failing."""

import os
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from porting_doc import (  # noqa: E402
    DOCUMENT, HEADERS, SECTION, check, extract_names, header_names)

ROOT = str(pathlib.Path(__file__).resolve().parent.parent)


FIXTURE_HEADER = """
// A comment that mentions notAFunction() stays out.
#pragma once
#include <functional>
namespace qb::platform {
enum class Reply { Yes = 0, No = 1 };
struct Launch {
  std::string name;
  void (*setup)(void* data) = nullptr;
  bool operator==(const Launch&) const = default;
};
struct Callbacks {
  std::function<void(std::string chunk)> output;
  std::function<void()> ended;
};
class Thing {
 public:
  explicit Thing(std::function<void()> end) : end_(std::move(end)) {}
  virtual ~Thing() = default;
  virtual void run(const std::string& text = "a(b)") = 0;
  virtual bool ask(int x) { (void)x; return false; }
  static Thing make();
  template <typename T> void each(T visit);
  bool isOpen() const { return true; }
 private:
  void hidden();
  std::function<void()> end_;
};
[[noreturn]] void runForEver(int argc, char* argv[]);
std::vector<int> members(int group);
inline constexpr int kValue = 3;
}  // namespace qb::platform
"""


class ExtractionTest(unittest.TestCase):
    def test_functions_callbacks_and_members_are_found_and_nothing_else(self):
        self.assertEqual(
            extract_names(FIXTURE_HEADER),
            ["Launch::setup", "Callbacks::output", "Callbacks::ended", "Thing::run", "Thing::ask",
             "Thing::make", "Thing::each", "Thing::isOpen", "runForEver", "members"],
        )

    def test_enumerators_count_only_where_asked(self):
        self.assertIn("Reply::Yes", extract_names(FIXTURE_HEADER, enums=True))
        self.assertNotIn("Reply::Yes", extract_names(FIXTURE_HEADER))

    def test_the_real_headers_give_the_interface(self):
        names = header_names(ROOT)
        for name in ("MainLoop::post", "Window::createWebView", "Delegate::createWebView",
                     "ChildCallbacks::guardEnded", "SpawnSpec::childSetup",
                     "PrivateFile::createEmpty", "TerminateRequest::reply",
                     "StandardAction::PerformClose"):
            self.assertIn(name, names)
        self.assertNotIn("TerminateRequest::finish", names)  # private


class DocumentCheckTest(unittest.TestCase):
    """The check on a small tree of its own: one header, one document."""

    def run_check(self, rows):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "platform"))
            os.makedirs(os.path.join(root, "docs"))
            for header in HEADERS:
                with open(os.path.join(root, header), "w", encoding="utf-8") as f:
                    f.write(FIXTURE_HEADER if header == "platform/platform.h" else "")
            with open(os.path.join(root, DOCUMENT), "w", encoding="utf-8") as f:
                f.write("# Porting\n\n" + SECTION + "\n\n| call | macOS | Linux |\n|---|---|---|\n")
                f.write("\n".join(rows) + "\n")
                # Another section's table is not the interface's.
                f.write("\n## Afterwards\n\n| call | x |\n|---|---|\n| `gone` | y |\n")
            return check(root)

    FULL = [
        "| `Launch::setup` | none there | g_spawn's child setup |",
        "| `Callbacks::output`, `Callbacks::ended` | NSFileHandle | GLib |",
        "| `Thing::run` | a | b |",
        "| `Thing::ask` | a | b |",
        "| `Thing::make` | a | b |",
        "| `Thing::each` | a | b |",
        "| `Thing::isOpen` | a | b |",
        "| `runForEver` | a | b |",
        "| `members` | a | b |",
    ]

    def test_a_full_document_passes_and_other_sections_are_not_read(self):
        self.assertEqual(self.run_check(self.FULL), [])

    def test_a_missing_row_an_empty_cell_and_a_stale_name_each_fail(self):
        rows = [row for row in self.FULL if "`members`" not in row]
        rows[2] = "| `Thing::run` | a |  |"
        rows.append("| `Thing::removed` | a | b |")
        rows.append("| no name here | a | b |")
        problems = self.run_check(rows)
        self.assertEqual(len(problems), 4, problems)
        self.assertTrue(any("`Thing::run` has an empty cell" in p for p in problems))
        self.assertTrue(any("`Thing::removed` is declared by none" in p for p in problems))
        self.assertTrue(any("names no function" in p for p in problems))
        self.assertTrue(any("no row for `members`" in p for p in problems))


if __name__ == "__main__":
    unittest.main()
