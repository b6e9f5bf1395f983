#!/usr/bin/env bash
# The desktop's side of the package test (scripts/package-test.sh runs it under a private X server
# and session bus, with HOME a temporary folder): the link scheme's default handler is the
# installed entry, gtk-launch starts the installed program, `gio open` hands a link to it, and its
# own quit action ends it in order.
set -euo pipefail

home=${1:?usage: package-desktop-check.sh HOME}
id=org.quillbay.Host
host_log=$home/.hearthnest/logs/host.log
window_log=$home/Library/Logs/quillbay/window.log

fail() {
  echo "package-desktop-check: $*" >&2
  for file in "$host_log" "$window_log"; do [[ -f $file ]] && tail -n 20 "$file" >&2; done
  exit 1
}
# Waits (up to 30 s) until FILE holds TEXT.
wait_for() {
  for _ in $(seq 300); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# The installed package's processes now running (this session starts them, through gtk-launch):
# its four programs, and its server, known by the installed boot.py among its arguments (servers
# of other copies of quillbay on this machine are not ours).
ours() {
  local proc exe
  for proc in /proc/[0-9]*; do
    exe=$(readlink "$proc/exe" 2>/dev/null) || continue
    case $exe in
      /usr/bin/quillbay | /usr/libexec/quillbay/quillbay-host | /usr/libexec/quillbay/quillbay-guard | \
        /usr/libexec/quillbay/quillbay-open)
        echo "${proc#/proc/}"
        continue
        ;;
    esac
    if tr '\0' '\n' <"$proc/cmdline" 2>/dev/null | grep -qx /usr/share/quillbay/boot.py; then
      echo "${proc#/proc/}"
    fi
  done
}
# What each of those processes is, for a failure's message.
describe() {
  local pid
  for pid in "$@"; do
    echo "$pid: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
  done
}
cleanup() {
  local pids
  pids=$(ours)
  [[ -n $pids ]] && kill -KILL $pids 2>/dev/null
  return 0
}
trap cleanup EXIT

[[ -z $(ours) ]] || fail "the installed program runs already"

default=$(xdg-mime query default x-scheme-handler/quillbay)
[[ $default == "$id.desktop" ]] || fail "xdg-mime names '$default' for quillbay: links"

gtk-launch "$id" || fail "gtk-launch $id failed"
wait_for "$host_log" "quillbay is ready" || fail "gtk-launch did not start it"

gio open "quillbay://join/qb2-PackageGo1" || fail "gio open failed"
wait_for "$window_log" "invite passed on" || fail "the link did not reach the running program"
starts=$(grep -c "] start: quillbay " "$host_log")
[[ $starts == 1 ]] || fail "$starts starts, expected the running one only"

# The application's quit action, over the session bus: the close handshake runs.
gdbus call --session --dest "$id" --object-path /org/quillbay/Host \
  --method org.gtk.Actions.Activate quit "[]" "{}" >/dev/null || fail "no quit action on the bus"
wait_for "$host_log" "] closed" || fail "no close after the quit action"
grep -qF '"invite": "qb2-PackageGo1"' "$home/.hearthnest/demo-state.json" ||
  fail "the demo server did not save the invite"
for _ in $(seq 100); do
  [[ -z $(ours) ]] && break
  sleep 0.1
done
left=$(ours)
[[ -z $left ]] || fail "still running after its close: $(describe $left)"
echo "package-desktop-check: xdg-mime, gtk-launch, gio open and quit passed"
