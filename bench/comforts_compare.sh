#!/usr/bin/env bash
# Two builds side by side in one run, alternating which goes first each round, each run with a
# fresh home folder: exec to the loading page painted (bench/window_probe), and the whole process
# tree's memory (PSS, the program, the web and network processes, the guard and the demo server)
# after 30 s idle on the demo server's page. Prints medians and after/before ratios. Made for the
# page's comforts (spelling loads its dictionary in the window program), usable for any change.
#
#   bench/comforts_compare.sh BEFORE_BUILD_DIR AFTER_BUILD_DIR [ROUNDS]   (runs under Xvfb)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
before=$(cd "$1" && pwd)
after=$(cd "$2" && pwd)
rounds=${3:-3}
if [[ -z "${QB_BENCH_INSIDE:-}" ]]; then
  QB_BENCH_INSIDE=1 exec "$here/../scripts/headless-display.sh" "$0" "$before" "$after" "$rounds"
fi
build=$after
probe=$after/bench/window_probe
x=1100 y=700
idle=${QB_BENCH_IDLE_SECONDS:-30}
source "$here/window_bench_home.sh"

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "nan" }'; }
field() { awk -v k="$1" '$1 == k { print $2 }'; }

tree() { # pid: it and every descendant
  local pid=$1 child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do tree "$child"; done
}

tree_pss_kb() {
  local total=0 pid kb
  for pid in $(tree "$1"); do
    kb=$(awk '$1 == "Pss:" { print $2 }' /proc/"$pid"/smaps_rollup 2>/dev/null || true)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

declare -A paint pss own
measure() { # name build
  local name=$1 dir=$2 out pid kb window windowkb
  out=$(env $(fresh_home) "$probe" startup $x $y -- env QUILLBAY_RESOURCE_DIR="$stalled" \
    "$dir/app-root/bin/quillbay")
  paint[$name]+="$(field loading_painted_s <<<"$out") "
  env $(fresh_home) "$dir/app-root/bin/quillbay" >/dev/null 2>&1 &
  pid=$!
  sleep "$idle"
  kb=$(tree_pss_kb "$pid")
  pss[$name]+="$kb "
  # The window program itself (the stand-in's child), where the dictionary loads.
  window=$(cat /proc/"$pid"/task/*/children 2>/dev/null | awk '{ print $1 }')
  windowkb=$(awk '$1 == "Pss:" { print $2 }' /proc/"$window"/smaps_rollup 2>/dev/null || echo 0)
  own[$name]+="$windowkb "
  kill -TERM "$pid"
  wait "$pid" || true
  echo "  $name: painted $(field loading_painted_s <<<"$out") s, tree PSS $kb kB, window program $windowkb kB" >&2
}

echo "$rounds rounds, ${idle}s idle each:" >&2
for ((i = 1; i <= rounds; i++)); do
  if ((i % 2)); then
    measure before "$before"
    measure after "$after"
  else
    measure after "$after"
    measure before "$before"
  fi
done
printf '\n%-24s %10s %10s %8s\n' median before after ratio
for figure in paint pss own; do
  declare -n values=$figure
  b=$(tr ' ' '\n' <<<"${values[before]}" | grep -v '^$' | median)
  a=$(tr ' ' '\n' <<<"${values[after]}" | grep -v '^$' | median)
  case $figure in
    paint) label="loading page painted s" ;;
    pss) label="tree PSS after idle kB" ;;
    own) label="window PSS after idle kB" ;;
  esac
  printf '%-24s %10s %10s %8s\n' "$label" "$b" "$a" \
    "$(awk -v a="$a" -v b="$b" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "-" }')"
done
