#!/usr/bin/env bash
# The window side by side with a bare WebKitGTK 4.1 window (bench/bare_window.cpp), measured
# from outside by bench/window_probe.cpp, each run with a fresh home folder:
#   - exec to the first page painted (the loading page, or the server's page when it is ready
#     first), exec to the demo server's page shown,
#   - peak RSS of the window's process, and its context switches over 10 s of idling (10 s after
#     that), and the peak RSS of quillbay standing in for it,
#   - the CPU the loading page's animation costs the web process (software rendering here).
# Prints medians and the host/bare ratios.
#
#   bench/window_startup.sh [BUILD_DIR] [ROUNDS]     (runs itself under Xvfb when needed)
#
# With QB_BENCH_SANDBOX=1 it measures the host with the page's sandbox on against the host with
# it off (WebKit's switch), paired round by round, the whole tree's peak RSS included. With
# QB_BENCH_BEFORE=APP_ROOT (another build's app-root folder, e.g. one of main) it pairs this
# build's host against that one's in the same way.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
rounds=${2:-5}
if [[ -z "${QB_BENCH_INSIDE:-}" ]]; then
  QB_BENCH_INSIDE=1 exec "$here/../scripts/headless-display.sh" "$0" "$build" "$rounds"
fi

probe=$build/bench/window_probe
bare=$build/bench/bare_window
host=$build/app-root/bin/quillbay
# Inside both windows on a 1280x800 screen, away from any text: the loading page's background,
# and blank white on the demo page.
x=1100 y=700
# shellcheck source=bench/window_bench_home.sh
source "$here/window_bench_home.sh"

# The numbers in a space-separated list, one a line (none for a figure a program doesn't have).
values() { tr ' ' '\n' <<<"$1" | { grep -v '^$' || true; }; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "nan" }'; }
field() { awk -v k="$1" '$1 == k { print $2 }'; }

declare -A results
run_startup() { # name command...
  local name=$1
  shift
  local out
  out=$(env $(fresh_home) "$probe" startup $x $y -- "$@")
  for key in loading_painted_s server_page_s peak_rss_kb tree_peak_rss_kb idle_switches_10s \
    stand_in_rss_kb; do
    results[$name.$key]+="$(field $key <<<"$out") "
  done
  echo "  $name: $(tr '\n' ' ' <<<"$out" | sed 's/idle_switches_by_thread/threads:/')" >&2
}

echo "startup, $rounds rounds (each a fresh home folder):" >&2
pair_sides=()
if [[ "${QB_BENCH_SANDBOX:-}" == 1 ]]; then
  pair_sides=(on off)
  run_on() { run_startup on env -u WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS "$host"; }
  run_off() { run_startup off env WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 "$host"; }
elif [[ -n "${QB_BENCH_BEFORE:-}" ]]; then
  baseline=$(cd "$QB_BENCH_BEFORE" && pwd)/bin/quillbay
  pair_sides=(this baseline)
  run_on() { run_startup this env -u WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS "$host"; }
  run_off() { run_startup baseline env -u WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS "$baseline"; }
fi
if ((${#pair_sides[@]})); then
  # Which goes first alternates, so neither always meets a warmer cache.
  for ((i = 1; i <= rounds; i++)); do
    if ((i % 2)); then
      run_on
      run_off
    else
      run_off
      run_on
    fi
  done
  first=${pair_sides[0]} second=${pair_sides[1]}
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
  printf '\n%-22s %10s %10s %8s %12s\n' "median" "$first" "$second" "ratio" "paired ratio"
  for key in loading_painted_s server_page_s peak_rss_kb tree_peak_rss_kb; do
    on=$(values "${results[$first.$key]}" | median)
    off=$(values "${results[$second.$key]}" | median)
    read -r -a top <<<"${results[$first.$key]}"
    read -r -a bottom <<<"${results[$second.$key]}"
    pairs=$(for ((r = 0; r < ${#top[@]} && r < ${#bottom[@]}; r++)); do
      awk -v a="${top[r]}" -v b="${bottom[r]}" 'BEGIN { if (b > 0) printf "%.4f\n", a / b }'
    done | median)
    printf '%-22s %10s %10s %8s %12.2f\n' "$key" "$on" "$off" "$(ratio "$on" "$off")" "$pairs"
  done
  exit 0
fi
# The floor renders like the host does here (no GPU: no accelerated compositing), so the ratio
# shows the host's own cost; WebKit's default policy is the animation section's first line.
# "unsplit": the window's program started directly, without quillbay standing in for it, to
# show what the stand-in adds to the start.
for ((i = 1; i <= rounds; i++)); do
  run_startup bare "$bare" --accel=never
  run_startup host "$host"
  run_startup unsplit "$build/app-root/libexec/quillbay/quillbay-host"
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
# The median of the rounds' own ratios: each round runs the three one after the other, so a
# ratio within a round is less touched by the machine's load drifting between rounds.
paired() { # key numerator denominator
  local -a top bottom
  read -r -a top <<<"${results[$2.$1]}"
  read -r -a bottom <<<"${results[$3.$1]}"
  for ((r = 0; r < ${#top[@]} && r < ${#bottom[@]}; r++)); do
    awk -v a="${top[r]}" -v b="${bottom[r]}" 'BEGIN { if (b > 0) printf "%.4f\n", a / b }'
  done | median | awk '{ printf "%.2f", $1 }'
}
printf '\n%-22s %10s %10s %10s %10s %13s %12s\n' "median" "bare" "host" "unsplit" "host/bare" \
  "host/unsplit" "paired h/b"
for key in loading_painted_s server_page_s peak_rss_kb idle_switches_10s stand_in_rss_kb; do
  b=$(values "${results[bare.$key]}" | median)
  h=$(values "${results[host.$key]}" | median)
  u=$(values "${results[unsplit.$key]}" | median)
  printf '%-22s %10s %10s %10s %10s %13s %12s\n' "$key" "$b" "$h" "$u" "$(ratio "$h" "$b")" \
    "$(ratio "$h" "$u")" "$(paired "$key" host bare)"
done

echo
echo "loading page animation, web process CPU over 10 s (percent of one core):"
anim() { # label command...
  local label=$1
  shift
  local out
  out=$(env $(fresh_home) "$probe" animation 10 $x $y -- "$@")
  printf '  %-34s web %6s%%  program %5s%%\n' "$label" \
    "$(field web_process_cpu_percent <<<"$out")" "$(field host_cpu_percent <<<"$out")"
}
anim "bare, WebKit's default policy" "$bare" --no-server
anim "bare, acceleration never" "$bare" --no-server --accel=never
anim "host (its own policy)" env QUILLBAY_RESOURCE_DIR="$stalled" "$host"
