#!/usr/bin/env bash
# Sets up, builds and runs every test: the format check, the normal build (warnings as errors,
# real-window tests under Xvfb), the same real-window tests under a headless Wayland compositor,
# the Debian package (built, checked, installed, used and purged), the ASan+UBSan build
# (real-window tests included), and each fuzz target for a bounded time. Benchmarks are built here
# but run by hand. Each build is a preset of CMakePresets.json, so
# `cmake --preset X && cmake --build --preset X && ctest --preset X` repeats a stage by hand.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
fuzz_seconds=${QB_FUZZ_SECONDS:-45}

# Each stage says how long the one before it took.
stage_name=""
stage_began=$SECONDS
began=$SECONDS
stage() {
  if [[ -n $stage_name ]]; then
    echo "   ($stage_name: $((SECONDS - stage_began)) s)"
  fi
  stage_name=$1
  stage_began=$SECONDS
  [[ -n $1 ]] && echo "== $1"
  return 0
}

# Configures and builds one preset, its output in <log> unless it fails.
build_preset() {
  local preset=$1 log=$2
  cmake --preset "$preset" > "$log" 2>&1 || { cat "$log"; exit 1; }
  cmake --build --preset "$preset" -j"$jobs" >> "$log" 2>&1 || { tail -n 80 "$log"; exit 1; }
}

stage "setup"
bash scripts/setup.sh

stage "format"
bash scripts/check-format.sh

stage "build"
build_preset normal build.log

stage "tests"
ctest --preset normal -j"$jobs"

stage "wayland tests (headless weston)"
ctest --preset wayland

stage "debian package: build, lintian, install, desktop, purge"
# The normal build has the package's hardening flags, so it is packaged as it is: a Release
# build of its own would build the product once more.
deb=$(bash scripts/package.sh build | tail -n 1)
bash scripts/package-test.sh "$deb"

stage "sanitizer build (ASan + UBSan)"
build_preset sanitizers build-asan.log
ctest --preset sanitizers -j"$jobs"

stage "fuzzing (${fuzz_seconds}s per target)"
build_preset fuzz build-fuzz.log
bash scripts/fuzz.sh build-fuzz "$fuzz_seconds"

stage ""
echo "== all tests passed in $((SECONDS - began)) s"
