#!/usr/bin/env bash
# Builds the Debian package and prints its path as the last line:
# quillbay_<version>_<arch>.deb, installing under /usr.
#
#   scripts/package.sh [BUILD_DIR]     (default: build-package in the source tree)
#
# Works from a fresh clone: installs the build's packages (scripts/setup.sh), and configures
# BUILD_DIR as a Release build with Debian's hardening flags when it is not a configured build
# folder yet. A folder configured already (the normal preset's `build`, say) is used as it is, if
# it has the hardening flags. BUILD_DIR is taken from where the command is run.
set -euo pipefail

build=${1:-}
if [[ -n $build && $build != /* ]]; then build=$PWD/$build; fi
cd "$(dirname "$0")/.."
build=${build:-$PWD/build-package}

fail() {
  echo "package: $*" >&2
  exit 1
}

bash scripts/setup.sh >&2

mkdir -p "$build"
build=$(cd "$build" && pwd)
log=$build/package.log
: >"$log"
run() { # what command...
  local what=$1
  shift
  "$@" >>"$log" 2>&1 || {
    tail -n 40 "$log" >&2
    fail "$what failed (the whole log: $log)"
  }
}

if [[ ! -f $build/CPackConfig.cmake ]]; then
  echo "package: configuring a Release build in $build" >&2
  run "configure" cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQB_HARDEN=ON \
    -DBUILD_TESTING=OFF -DQB_BENCH=OFF
fi
grep -qiE "^QB_HARDEN:[A-Z]*=(ON|TRUE|YES|Y|1)$" "$build/CMakeCache.txt" ||
  fail "$build is configured without Debian's hardening flags (QB_HARDEN=ON); use another folder"

echo "package: building in $build" >&2
run "the build" cmake --build "$build" -j"$(nproc)"
rm -f "$build"/quillbay_*.deb
echo "package: packaging" >&2
(cd "$build" && run "cpack" cpack -G DEB)
shopt -s nullglob
debs=("$build"/quillbay_*_*.deb)
((${#debs[@]} == 1)) || fail "expected one package in $build, found ${#debs[@]}"
echo "${debs[0]}"
