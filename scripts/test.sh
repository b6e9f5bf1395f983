#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build (warnings as errors, real-window tests
# under Xvfb), the ASan+UBSan build, and each fuzz target for a bounded time. Benchmarks are built
# here but run by hand.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
fuzz_seconds=${QB_FUZZ_SECONDS:-45}

bash scripts/setup.sh

echo "== build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQB_WERROR=ON > build.log 2>&1 || { cat build.log; exit 1; }
cmake --build build -j"$jobs" >> build.log 2>&1 || { tail -n 80 build.log; exit 1; }

echo "== tests"
(cd build && ctest --output-on-failure -j"$jobs")

echo "== sanitizer build (ASan + UBSan)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQB_SANITIZE=ON -DQB_GTK=OFF -DQB_BENCH=OFF \
  > build-asan.log 2>&1 || { cat build-asan.log; exit 1; }
cmake --build build-asan -j"$jobs" >> build-asan.log 2>&1 || { tail -n 80 build-asan.log; exit 1; }
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j"$jobs")

echo "== fuzzing (${fuzz_seconds}s per target)"
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQB_FUZZ=ON -DQB_GTK=OFF \
  -DQB_TESTS=OFF -DQB_BENCH=OFF > build-fuzz.log 2>&1 || { cat build-fuzz.log; exit 1; }
cmake --build build-fuzz -j"$jobs" >> build-fuzz.log 2>&1 || { tail -n 80 build-fuzz.log; exit 1; }
bash scripts/fuzz.sh build-fuzz "$fuzz_seconds"

echo "== all tests passed"
