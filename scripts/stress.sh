#!/usr/bin/env bash
# Runs the real-window tests (label gui, and the Wayland lane in the normal build) and the server
# tests, the supervision and guard tests among them (label server), round after round while a
# CPU hog keeps one core busy: N rounds (default 5) in the normal build, then 2 in the sanitizer
# build. Both builds are configured and brought up to date first. Too long for CI: run it by
# hand, in the background, and read its logs.
#
#   scripts/stress.sh [N]
#
# One log per round in build/stress-<time>/ (QB_STRESS_LOGS names another folder). At the end it
# prints the failures per test and exits 1 if any round failed. QB_STRESS_FILTER, a ctest -R
# pattern, runs a subset of those tests; QB_STRESS_SANITIZER_ROUNDS sets the sanitizer build's
# rounds (0: that build is neither built nor run).
set -euo pipefail
logs=${QB_STRESS_LOGS:-}
if [[ -n $logs && $logs != /* ]]; then logs=$PWD/$logs; fi
cd "$(dirname "$0")/.."

rounds=${1:-5}
asan_rounds=${QB_STRESS_SANITIZER_ROUNDS:-2}
filter=${QB_STRESS_FILTER:-}
labels='^(gui|server)$'
jobs=$(nproc)
[[ $rounds =~ ^[0-9]+$ && $asan_rounds =~ ^[0-9]+$ ]] || {
  echo "usage: stress.sh [ROUNDS]   (QB_STRESS_SANITIZER_ROUNDS a number too)" >&2
  exit 2
}
logs=${logs:-$PWD/build/stress-$(date +%Y%m%d-%H%M%S)}
mkdir -p "$logs"
logs=$(cd "$logs" && pwd)

hog=
stop_hog() {
  if [[ -n $hog ]]; then
    kill "$hog" 2>/dev/null || true
    wait "$hog" 2>/dev/null || true
    hog=
  fi
}
trap stop_hog EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

presets=(normal)
((asan_rounds > 0)) && presets+=(sanitizers)
for preset in "${presets[@]}"; do
  echo "stress: building the $preset preset (log: $logs/build-$preset.log)"
  { cmake --preset "$preset" && cmake --build --preset "$preset" -j"$jobs"; } \
    >"$logs/build-$preset.log" 2>&1 || { tail -n 40 "$logs/build-$preset.log" >&2; exit 1; }
done

# One core kept busy: the load under which the real-window races showed.
(while :; do :; done) &
hog=$!
echo "stress: CPU hog $hog keeps one core busy"

failed_rounds=0
total_rounds=0
failures=$logs/failures.txt
: >"$failures"
run_rounds() { # preset rounds
  local preset=$1 count=$2 i log began status
  for ((i = 1; i <= count; i++)); do
    log=$logs/$preset-$i.log
    began=$SECONDS
    status=0
    ctest --preset "$preset" -L "$labels" ${filter:+-R "$filter"} -j"$jobs" --no-tests=error \
      >"$log" 2>&1 || status=$?
    # The Wayland lane is a preset of its own, built by the normal preset.
    if [[ $preset == normal ]]; then
      ctest --preset wayland ${filter:+-R "$filter"} --no-tests=ignore >>"$log" 2>&1 || status=$?
    fi
    total_rounds=$((total_rounds + 1))
    if ((status == 0)); then
      echo "stress: $preset round $i of $count passed ($((SECONDS - began)) s)"
    else
      failed_rounds=$((failed_rounds + 1))
      echo "stress: $preset round $i of $count FAILED ($((SECONDS - began)) s): $log"
      # ctest's closing list: "  42 - gui.app_window_test (Failed)".
      awk -v preset="$preset" '
        /^The following tests FAILED:/ { listing = 1; next }
        listing && /^[[:space:]]+[0-9]+ - / { sub(/^[[:space:]]+[0-9]+ - /, ""); print preset, $0 }
      ' "$log" >>"$failures"
    fi
  done
}
run_rounds normal "$rounds"
((asan_rounds > 0)) && run_rounds sanitizers "$asan_rounds"
stop_hog

echo
if ((failed_rounds == 0)); then
  echo "stress: 0 failures in $total_rounds rounds ($rounds normal, $asan_rounds sanitizer); logs in $logs"
  exit 0
fi
echo "stress: failures per test (times, build, test, how):"
sort "$failures" | uniq -c | sort -rn | sed 's/^/  /'
echo "stress: $failed_rounds of $total_rounds rounds failed ($rounds normal, $asan_rounds sanitizer); logs in $logs"
exit 1
