#!/usr/bin/env bash
# The server's page: how soon a person sees it, measured side by side in one run, each run with a
# fresh home folder, with the demo server made to wait before it starts (a real server's imports)
# and with it ready at once:
#   - host: exec of bin/quillbay to the server's page painted (bench/window_probe.cpp, serverpage
#     mode), with the times from the exec to the server's first line of Python ("launch") and to
#     its address, and whether the loading page showed again after the server's page;
#   - alone: the same server from its exec to its address, with no window at all;
#   - bare: a bare WebKitGTK window (bench/bare_window --url) pointed at an already running server,
#     exec to its page painted, and the time its page was asked for; "bare-sandboxed" is the same
#     window with its web process in WebKit's sandbox, as the host's is, and "bare-like-host" the
#     same again with WebKit's renderer chosen as the host chooses it.
# Prints medians, the ratio of the medians and the median of the rounds' own ratios: host against
# the server alone with the waiting server, host against the bare window with the instant one.
# With QB_BENCH_BEFORE=APP_ROOT (another build's app-root, for example the main branch's) that
# build's host runs in each round too, and is printed beside this one.
#
#   bench/server_page.sh [BUILD_DIR] [ROUNDS] [WAIT]  (under Xvfb when needed; 5 rounds, 1 s wait)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
rounds=${2:-5}
wait_s=${3:-1}
if [[ -z "${QB_BENCH_INSIDE:-}" ]]; then
  QB_BENCH_INSIDE=1 exec "$here/../scripts/headless-display.sh" "$0" "$build" "$rounds" "$wait_s"
fi

probe=$build/bench/window_probe
bare=$build/bench/bare_window
python=$(readlink "$build/app-root/share/quillbay/python/bin/python3")
# Inside the window on a 1280x800 screen, away from any text: blank white on the demo page.
x=1100 y=700
# shellcheck source=bench/window_bench_home.sh
source "$here/window_bench_home.sh"

# A resource folder whose boot.py notes the time (CLOCK_MONOTONIC) of its first line, of its
# address and of the first request for its page (as it logs it) in $QB_BENCH_TIMES, waits $QB_BENCH_SERVER_WAIT seconds, then runs the demo server.
timed=$work/timed
mkdir -p "$timed/python/bin"
ln -s "$python" "$timed/python/bin/python3"
cp "$build/app-root/share/quillbay/boot.py" "$timed/demo_boot.py"
cat >"$timed/boot.py" <<'EOF'
import os, sys, time
def mark(name):
    path = os.environ.get("QB_BENCH_TIMES")
    if path:
        with open(path, "a") as out:
            out.write("%s %.6f\n" % (name, time.clock_gettime(time.CLOCK_MONOTONIC)))
mark("launched")
time.sleep(float(os.environ.get("QB_BENCH_SERVER_WAIT", "0")))
class Marking:
    def __init__(self, out):
        self.out, self.seen = out, set()
    def once(self, name):
        if name not in self.seen:
            self.seen.add(name)
            mark(name)
    def write(self, text):
        if "http://127.0.0.1:" in text:
            self.once("address")
        if text.startswith("demo: ") and "GET /" in text:
            self.once("requested")
        return self.out.write(text)
    def __getattr__(self, name):
        return getattr(self.out, name)
sys.stdout = Marking(sys.stdout)
import runpy
sys.argv[0] = os.path.join(os.path.dirname(os.path.abspath(__file__)), "demo_boot.py")
runpy.run_path(sys.argv[0], run_name="__main__")
EOF

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)]; else print "nan" }'; }
field() { awk -v k="$1" '$1 == k { print $2 }'; }
values() { tr ' ' '\n' <<<"$1" | { grep -v '^$' || true; }; }
declare -A results
add() { results[$1]+="$2 "; }

# host NAME APP_ROOT SERVER_WAIT: one run of a build's quillbay.
host() {
  local name=$1 root=$2 server_wait=$3 times out exec_at
  times=$(mktemp "$work/times-XXXXXX")
  out=$(env $(fresh_home) QUILLBAY_RESOURCE_DIR="$timed" QB_BENCH_TIMES="$times" \
    QB_BENCH_SERVER_WAIT="$server_wait" "$probe" serverpage $x $y -- "$root/bin/quillbay")
  exec_at=$(field exec_monotonic_s <<<"$out")
  local launched address requested
  at() { awk -v e="$exec_at" -v k="$1" '$1 == k { printf "%.3f", $2 - e; exit }' "$times"; }
  launched=$(at launched)
  address=$(at address)
  requested=$(at requested)
  add "$name.page" "$(field server_page_s <<<"$out")"
  add "$name.launch" "$launched"
  add "$name.address" "$address"
  add "$name.requested" "$requested"
  add "$name.flashes" "$(field flashes <<<"$out")"
  printf '  %-16s launch %s  address %s  requested %s  first paint %s  page %s  flashes %s\n' \
    "$name" "$launched" "$address" "$requested" "$(field first_painted_s <<<"$out")" \
    "$(field server_page_s <<<"$out")" "$(field flashes <<<"$out")" >&2
}

# The server with no window: exec to its address on its output.
alone() {
  local name=$1 server_wait=$2 seconds
  seconds=$(env $(fresh_home) QB_BENCH_SERVER_WAIT="$server_wait" "$python" - "$timed" <<'EOF'
import os, signal, subprocess, sys, time
start = time.monotonic()
server = subprocess.Popen([os.path.join(sys.argv[1], "python/bin/python3"), "-B", "-s",
                           os.path.join(sys.argv[1], "boot.py"), "--window"],
                          stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
for line in server.stdout:
    if "http://127.0.0.1:" in line:
        print("%.3f" % (time.monotonic() - start))
        break
server.send_signal(signal.SIGINT)
server.wait()
EOF
  )
  add "$name.address" "$seconds"
  printf '  %-16s address %s\n' "$name" "$seconds" >&2
}

# A bare WebKitGTK window shown the page of a server that already runs.
bare_at_running_server() {
  local name=$1 url out times exec_at requested
  shift
  times=$(mktemp "$work/times-XXXXXX")
  exec {server}< <(env QB_BENCH_SERVER_WAIT=0 QB_BENCH_TIMES="$times" "$python" -B -s \
    "$timed/boot.py" --window)
  server_pid=$!
  read -r line <&"$server"
  url=$(grep -o 'http://127\.0\.0\.1:[0-9]*/[A-Za-z0-9_-]*/' <<<"$line")
  out=$(env $(fresh_home) "$probe" serverpage $x $y -- "$bare" --accel=never --url="$url" "$@")
  kill -INT "$server_pid"
  wait "$server_pid" || true
  exec {server}<&-
  exec_at=$(field exec_monotonic_s <<<"$out")
  requested=$(awk -v e="$exec_at" '$1 == "requested" { printf "%.3f", $2 - e; exit }' "$times")
  add "$name.requested" "$requested"
  add "$name.page" "$(field server_page_s <<<"$out")"
  printf '  %-16s requested %s  page %s\n' "$name" "$requested" "$(field server_page_s <<<"$out")" >&2
}

before=${QB_BENCH_BEFORE:-}
echo "the server's page, $rounds rounds, the waiting server waits $wait_s s:" >&2
for ((i = 1; i <= rounds; i++)); do
  # Which goes first turns from round to round, so none always meets a warmer cache.
  steps=(waiting instant alone bare bare-sandboxed bare-like-host)
  for ((k = 0; k < 6; k++)); do
    case ${steps[(i + k) % 6]} in
      waiting)
        host host-waiting "$build/app-root" "$wait_s"
        [[ -n "$before" ]] && host before-waiting "$before" "$wait_s"
        ;;
      instant)
        host host-instant "$build/app-root" 0
        [[ -n "$before" ]] && host before-instant "$before" 0
        ;;
      alone) alone alone-waiting "$wait_s" ;;
      bare) bare_at_running_server bare-instant ;;
      bare-sandboxed) bare_at_running_server bare-sandboxed --sandbox ;;
      bare-like-host) bare_at_running_server bare-like-host --sandbox --host-renderer ;;
    esac
  done
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
paired() { # numerator-key denominator-key
  local -a top bottom
  read -r -a top <<<"${results[$1]}"
  read -r -a bottom <<<"${results[$2]}"
  for ((r = 0; r < ${#top[@]} && r < ${#bottom[@]}; r++)); do
    awk -v a="${top[r]}" -v b="${bottom[r]}" 'BEGIN { if (b > 0) printf "%.4f\n", a / b }'
  done | median | awk '{ printf "%.2f", $1 }'
}
med() { values "${results[$1]:-}" | median; }

printf '\n%-38s %8s\n' "median (seconds from exec)" "value"
for key in host-waiting.launch host-waiting.address host-waiting.requested host-waiting.page \
  alone-waiting.address host-instant.launch host-instant.requested host-instant.page \
  bare-instant.requested bare-instant.page bare-sandboxed.requested bare-sandboxed.page \
  bare-like-host.requested bare-like-host.page \
  before-waiting.launch before-waiting.address before-waiting.requested \
  before-waiting.page before-instant.launch before-instant.requested before-instant.page; do
  [[ -n "${results[$key]:-}" ]] && printf '%-38s %8s\n' "$key" "$(med "$key")"
done
printf '%-38s %8s\n' "flashes after the page (all host runs)" \
  "$(values "${results[host-waiting.flashes]} ${results[host-instant.flashes]}" |
    awk '{ s += $1 } END { print s + 0 }')"

printf '\n%-44s %8s %8s\n' "ratio" "medians" "paired"
row() { printf '%-44s %8s %8s\n' "$1" "$(ratio "$(med "$2")" "$(med "$3")")" "$(paired "$2" "$3")"; }
row "waiting: host page / server alone address" host-waiting.page alone-waiting.address
row "instant: host page / bare window page" host-instant.page bare-instant.page
row "instant: host page / bare sandboxed window" host-instant.page bare-sandboxed.page
row "instant: host page / bare, sandboxed, renderer" host-instant.page bare-like-host.page
if [[ -n "$before" ]]; then
  row "before, waiting: page / server alone" before-waiting.page alone-waiting.address
  row "before, instant: page / bare window" before-instant.page bare-instant.page
fi
