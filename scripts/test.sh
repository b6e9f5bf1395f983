#!/usr/bin/env bash
# Sets up, builds and runs every test: the format check, the normal build (warnings as errors,
# real-window tests under Xvfb), the ASan+UBSan build (real-window tests included), and each fuzz
# target for a bounded time. Benchmarks are built here but run by hand. Each build is a preset of
# CMakePresets.json, so `cmake --preset X && cmake --build --preset X && ctest --preset X` repeats
# a stage by hand.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
fuzz_seconds=${QB_FUZZ_SECONDS:-45}

bash scripts/setup.sh

echo "== format"
bash scripts/check-format.sh

# Configures and builds one preset, its output in <build folder>.log unless it fails.
build_preset() {
  local preset=$1 log=$2
  cmake --preset "$preset" > "$log" 2>&1 || { cat "$log"; exit 1; }
  cmake --build --preset "$preset" -j"$jobs" >> "$log" 2>&1 || { tail -n 80 "$log"; exit 1; }
}

echo "== build"
build_preset normal build.log
echo "== tests"
ctest --preset normal -j"$jobs"

echo "== sanitizer build (ASan + UBSan)"
build_preset sanitizers build-asan.log
ctest --preset sanitizers -j"$jobs"

echo "== fuzzing (${fuzz_seconds}s per target)"
build_preset fuzz build-fuzz.log
bash scripts/fuzz.sh build-fuzz "$fuzz_seconds"

echo "== all tests passed"
