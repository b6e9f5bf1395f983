#!/usr/bin/env bash
# The first impression, measured from outside by bench/window_probe.cpp (firstframe mode) with the
# root window painted a marker colour, each run with a fresh home folder:
#   - exec to the MapNotify of the window,
#   - exec to the loading page painted (its text shows in the middle of the window),
#   - the colours a point of the window (3/4 width, height - 30) showed in between,
# for the window (bin/quillbay, with a server that never gets ready), a bare GTK window linked like
# quillbay-host (bench/bare_window --no-view) and a bare WebKitGTK window showing the same page
# (bench/bare_window --no-server --accel=never, rendering as the window does here; the same with
# --sandbox, its web process in WebKit's sandbox as the window's is; and the same again with
# --host-renderer, WebKit's renderer chosen as the window chooses it), light and dark. Each round
# runs the five back to back, in an order that turns from round to round.
# Prints medians, the ratio of the medians and the median of the rounds' own ratios.
#
#   bench/first_frame.sh [BUILD_DIR] [ROUNDS]     (runs itself under Xvfb when needed; 9 rounds)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
rounds=${2:-9}
if [[ -z "${QB_BENCH_INSIDE:-}" ]]; then
  QB_BENCH_INSIDE=1 exec "$here/../scripts/headless-display.sh" "$0" "$build" "$rounds"
fi

probe=$build/bench/window_probe
bare=$build/bench/bare_window
host=$build/app-root/bin/quillbay
# shellcheck source=bench/window_bench_home.sh
source "$here/window_bench_home.sh"

# The loading page's background and text colours (window/main_window.h).
declare -A background=([light]=f4f5f7 [dark]=111318)
declare -A text=([light]=15181e [dark]=eef0f4)
declare -A theme=([light]=Adwaita [dark]=Adwaita:dark)

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "nan" }'; }
field() { awk -v k="$1" '$1 == k { print $2 }'; }
declare -A results

run() { # appearance name text command...
  local appearance=$1 name=$2 shown=$3
  shift 3
  local out
  out=$(env $(fresh_home) GTK_THEME="${theme[$appearance]}" "$probe" firstframe \
    "${background[$appearance]}" "$shown" -- "$@")
  local key=$appearance.$name
  results[$key.mapped]+="$(field mapped_s <<<"$out") "
  results[$key.painted]+="$(field painted_s <<<"$out") "
  results[$key.wrong]+="$(field wrong_colours <<<"$out") "
  printf '  %-5s %-11s map %s  painted %s  colours%s\n' "$appearance" "$name" \
    "$(field mapped_s <<<"$out")" "$(field painted_s <<<"$out")" \
    "$(sed -n 's/^colours//p' <<<"$out")" >&2
}

echo "first frames, $rounds rounds (each run a fresh home folder):" >&2
for ((i = 1; i <= rounds; i++)); do
  for appearance in light dark; do
    programs=(app gtk webkit sandboxed like-app)
    for ((k = 0; k < 5; k++)); do
      case ${programs[(i + k) % 5]} in
        app) run "$appearance" app "${text[$appearance]}" env QUILLBAY_RESOURCE_DIR="$stalled" "$host" ;;
        gtk) run "$appearance" bare-gtk - "$bare" --no-view ;;
        webkit) run "$appearance" bare-webkit "${text[$appearance]}" "$bare" --no-server --accel=never ;;
        sandboxed)
          run "$appearance" bare-sandbox "${text[$appearance]}" "$bare" --no-server --accel=never \
            --sandbox
          ;;
        like-app)
          run "$appearance" bare-like-app "${text[$appearance]}" "$bare" --no-server \
            --accel=never --sandbox --host-renderer
          ;;
      esac
    done
  done
done

values() { tr ' ' '\n' <<<"$1" | { grep -v '^$' || true; }; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
paired() { # numerator-key denominator-key
  local -a top bottom
  read -r -a top <<<"${results[$1]}"
  read -r -a bottom <<<"${results[$2]}"
  for ((r = 0; r < ${#top[@]} && r < ${#bottom[@]}; r++)); do
    awk -v a="${top[r]}" -v b="${bottom[r]}" 'BEGIN { if (a > 0 && b > 0) printf "%.4f\n", a / b }'
  done | median | awk '{ printf "%.2f", $1 }'
}
rounds_with_wrong() { values "$1" | awk '$1 > 0 { n++ } END { print n + 0 }'; }

for appearance in light dark; do
  echo
  echo "$appearance (medians in seconds from exec; ratios: of the medians, and paired):"
  printf '  %-22s %8s %9s %11s %8s %8s\n' "" app bare-gtk bare-webkit ratio paired
  a=$(values "${results[$appearance.app.mapped]}" | median)
  g=$(values "${results[$appearance.bare-gtk.mapped]}" | median)
  w=$(values "${results[$appearance.bare-webkit.mapped]}" | median)
  printf '  %-22s %8s %9s %11s %8s %8s\n' "window mapped" "$a" "$g" "$w" "$(ratio "$a" "$g")" \
    "$(paired "$appearance.app.mapped" "$appearance.bare-gtk.mapped")"
  a=$(values "${results[$appearance.app.painted]}" | median)
  w=$(values "${results[$appearance.bare-webkit.painted]}" | median)
  printf '  %-22s %8s %9s %11s %8s %8s\n' "loading page painted" "$a" "-" "$w" "$(ratio "$a" "$w")" \
    "$(paired "$appearance.app.painted" "$appearance.bare-webkit.painted")"
  s=$(values "${results[$appearance.bare-sandbox.painted]}" | median)
  printf '  %-22s %8s %9s %11s %8s %8s\n' "  the same, sandboxed" "$a" "-" "$s" "$(ratio "$a" "$s")" \
    "$(paired "$appearance.app.painted" "$appearance.bare-sandbox.painted")"
  l=$(values "${results[$appearance.bare-like-app.painted]}" | median)
  printf '  %-22s %8s %9s %11s %8s %8s\n' "  and the app's renderer" "$a" "-" "$l" "$(ratio "$a" "$l")" \
    "$(paired "$appearance.app.painted" "$appearance.bare-like-app.painted")"
  printf '  %-22s %8s %9s %11s\n' "rounds, other colours" \
    "$(rounds_with_wrong "${results[$appearance.app.wrong]}")" \
    "$(rounds_with_wrong "${results[$appearance.bare-gtk.wrong]}")" \
    "$(rounds_with_wrong "${results[$appearance.bare-webkit.wrong]}")"
done
echo
echo "ratio: app over bare-gtk for the map, app over bare-webkit for the paint (and over the"
echo "same bare window with its web process in WebKit's sandbox, as the app's is, and with"
echo "WebKit's renderer chosen as the app chooses it)"
