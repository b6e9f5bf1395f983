#!/usr/bin/env bash
# Sets up, builds and starts quillbay with the bundled demo server. Needs a desktop session (or
# see the README for running under Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo > build.log 2>&1 || { cat build.log; exit 1; }
cmake --build build -j"$(nproc)" --target quillbay >> build.log 2>&1 || { tail -n 80 build.log; exit 1; }
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run: no display; starting under Xvfb (nothing will be visible)" >&2
  exec bash scripts/headless-display.sh build/app-root/bin/quillbay "$@"
fi
exec build/app-root/bin/quillbay "$@"
