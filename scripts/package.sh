#!/usr/bin/env bash
# Builds the Debian package from a build tree (default: build) with CPack and prints its path as
# the last line: quillbay_<version>_<arch>.deb, installing under /usr.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
[[ -f $build/CPackConfig.cmake ]] || {
  echo "package: $build is not a configured build folder (run cmake -S . -B $build first)" >&2
  exit 1
}
cmake --build "$build" -j"$(nproc)" >"$build/package.log" 2>&1 || { tail -n 40 "$build/package.log" >&2; exit 1; }
rm -f "$build"/quillbay_*.deb
(cd "$build" && cpack -G DEB) >>"$build/package.log" 2>&1 || { tail -n 40 "$build/package.log" >&2; exit 1; }
shopt -s nullglob
debs=("$PWD/$build"/quillbay_*_*.deb)
((${#debs[@]} == 1)) || { echo "package: expected one package in $build, found ${#debs[@]}" >&2; exit 1; }
echo "${debs[0]}"
