#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build (warnings as errors, real-window tests
# under Xvfb), the ASan+UBSan build, and each fuzz target for a bounded time. Benchmarks are built
# here but run by hand.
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

stage "setup"
bash scripts/setup.sh

stage "build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQB_WERROR=ON > build.log 2>&1 || { cat build.log; exit 1; }
cmake --build build -j"$jobs" >> build.log 2>&1 || { tail -n 80 build.log; exit 1; }

stage "tests"
(cd build && ctest --output-on-failure -j"$jobs" -LE wayland)

stage "wayland tests (headless weston)"
bash scripts/wayland-tests.sh build

stage "debian package: build, lintian, install, desktop, purge"
deb=$(bash scripts/package.sh build | tail -n 1)
bash scripts/package-test.sh "$deb"

stage "sanitizer build (ASan + UBSan)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQB_SANITIZE=ON -DQB_GTK=OFF -DQB_BENCH=OFF \
  > build-asan.log 2>&1 || { cat build-asan.log; exit 1; }
cmake --build build-asan -j"$jobs" >> build-asan.log 2>&1 || { tail -n 80 build-asan.log; exit 1; }
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j"$jobs")

stage "fuzzing (${fuzz_seconds}s per target)"
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQB_FUZZ=ON -DQB_GTK=OFF \
  -DQB_TESTS=OFF -DQB_BENCH=OFF > build-fuzz.log 2>&1 || { cat build-fuzz.log; exit 1; }
cmake --build build-fuzz -j"$jobs" >> build-fuzz.log 2>&1 || { tail -n 80 build-fuzz.log; exit 1; }
bash scripts/fuzz.sh build-fuzz "$fuzz_seconds"

stage ""
echo "== all tests passed in $((SECONDS - began)) s"
