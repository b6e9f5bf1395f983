#!/usr/bin/env bash
# The real-window tests that need no typed keys, in a Wayland session: each test program under a
# headless compositor of its own (scripts/headless-wayland.sh). Usage: wayland-tests.sh [BUILD]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cd "$build" && ctest --output-on-failure -L wayland
