#!/usr/bin/env python3
"""The core boundary check (core_boundary.py) finds what crosses the boundary, and only that."""

import json
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import core_boundary  # noqa: E402


class HeaderCheck(unittest.TestCase):
    def faults(self, files):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            for name, text in files.items():
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_text(text)
            return core_boundary.header_faults(root)

    def test_each_kind_of_include_that_crosses(self):
        cases = {
            "host/a.cpp": "#include <unistd.h>\n",
            "server/b.cpp": "#include <sys/types.h>\n",
            "window/c.h": "#  include <glib.h>\n",
            "control/d.cpp": '#include "platform/posix/unique_fd.h"\n',
            "app/launch.cpp": "#include <webkit2/webkit2.h>\n",
            "platform/system.h": "#include <linux/prctl.h>\n",
            "host/e.cpp": "#include <libsoup/soup.h>\n",
            "window/f.cpp": "#include <gtk/gtk.h>\n",
            "host/g.cpp": '#include "platform/linux/proc.h"\n',
            "window/h.cpp": '#include "platform/webkit/main_frame_filter.h"\n',
        }
        for name, text in cases.items():
            with self.subTest(name=name):
                self.assertEqual(len(self.faults({name: text})), 1, text)

    def test_what_stays_inside_passes(self):
        clean = {
            "host/a.cpp": '#include <csignal>\n#include <ctime>\n#include <filesystem>\n'
                          '#include <nlohmann/json.hpp>\n#include "platform/platform.h"\n'
                          '#include "window/downloads.h"\n',
            # The programs' main files join the backends; the backends are theirs.
            "app/main.cpp": "#include <unistd.h>\n",
            "app/host_main.cpp": '#include "platform/gtk/gtk_platform.h"\n',
            "platform/linux/system.cpp": "#include <unistd.h>\n",
            "tests/host/a_test.cpp": "#include <unistd.h>\n",
        }
        self.assertEqual(self.faults(clean), [])


class IncludePathCheck(unittest.TestCase):
    def faults(self, flags, backend_dirs):
        with tempfile.TemporaryDirectory() as folder:
            commands = pathlib.Path(folder) / "compile_commands.json"
            commands.write_text(json.dumps([
                {"file": "/src/host/logs.cpp", "command": f"c++ {flags} -c logs.cpp",
                 "output": "CMakeFiles/qb_core.dir/host/logs.cpp.o"},
                {"file": "/src/platform/gtk/w.cpp", "command": "c++ -I/usr/include/gtk-3.0 -c w",
                 "output": "CMakeFiles/qb_platform_gtk.dir/platform/gtk/w.cpp.o"},
            ]))
            return core_boundary.include_path_faults(pathlib.Path("/src"), commands, backend_dirs)

    def test_a_backend_folder_on_the_core_path_is_found_in_every_spelling(self):
        dirs = ["/usr/include/glib-2.0", "/usr/include"]
        for flags in ("-I/usr/include/glib-2.0", "-isystem /usr/include/glib-2.0",
                      "-I /usr/include/glib-2.0/gio", "-I/src/platform/posix"):
            with self.subTest(flags=flags):
                self.assertEqual(len(self.faults(f"-I/src {flags}", dirs)), 1)

    def test_the_source_root_and_the_system_folder_pass(self):
        # Only the core's own commands count: the GTK backend's path is its own.
        self.assertEqual(self.faults("-I/src -isystem /usr/include", ["/usr/include"]), [])


if __name__ == "__main__":
    unittest.main()
