#!/usr/bin/env bash
# Runs every libFuzzer target built in a fuzz build folder for a bounded time each.
#   scripts/fuzz.sh [BUILD_DIR] [SECONDS]     (defaults: build-fuzz, 60)
# A target's seed corpus is fuzz/corpus/<name>/ when it exists, and its dictionary
# fuzz/<name>.dict; new inputs go to a scratch folder, never into the source tree.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build-fuzz}
seconds=${2:-60}
fuzz_dir="$build_dir/fuzz"

shopt -s nullglob
targets=("$fuzz_dir"/*_fuzz)
if ((${#targets[@]} == 0)); then
  echo "fuzz: no fuzz targets in $fuzz_dir (cmake --preset fuzz && cmake --build --preset fuzz)" >&2
  exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for target in "${targets[@]}"; do
  [[ -x "$target" ]] || continue
  name=$(basename "$target")
  corpus="$scratch/$name"
  mkdir -p "$corpus"
  options=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$scratch/$name-")
  [[ -f "fuzz/$name.dict" ]] && options+=(-dict="fuzz/$name.dict")
  seeds=()
  [[ -d "fuzz/corpus/$name" ]] && seeds+=("fuzz/corpus/$name")
  echo "== fuzz $name (${seconds}s)"
  if ! "$target" "${options[@]}" "$corpus" "${seeds[@]}" > "$scratch/$name.log" 2>&1; then
    tail -n 60 "$scratch/$name.log"
    for artifact in "$scratch/$name-"*; do
      echo "fuzz: failing input ($artifact):"
      od -c "$artifact" | head -n 20
    done
    exit 1
  fi
  grep -E '^(Done|stat::number_of_executed_units)' "$scratch/$name.log" || true
done
echo "fuzz: all targets ran clean"
