#!/usr/bin/env bash
# Runs a command under a private headless Wayland compositor (weston, pixman renderer, with
# screenshots allowed) and a private session bus, with no X display: what a person's Wayland
# session looks like to the program. The compositor is always stopped at the end.
set -euo pipefail

runtime=$(mktemp -d /tmp/qb-wayland.XXXXXX)
chmod 700 "$runtime"
socket=wayland-qb-$$
weston_pid=
cleanup() {
  if [[ -n $weston_pid ]]; then
    kill "$weston_pid" 2>/dev/null || true
    wait "$weston_pid" 2>/dev/null || true
  fi
  rm -rf "$runtime"
}
trap cleanup EXIT

env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$runtime" \
  weston --backend=headless-backend.so --use-pixman --width=1440 --height=900 \
  --socket="$socket" --idle-time=0 --debug >"$runtime/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 100); do
  [[ -S $runtime/$socket ]] && break
  if ! kill -0 "$weston_pid" 2>/dev/null; then
    cat "$runtime/weston.log" >&2
    echo "headless-wayland: weston did not start" >&2
    exit 1
  fi
  sleep 0.1
done
[[ -S $runtime/$socket ]] || { echo "headless-wayland: no socket" >&2; exit 1; }

status=0
env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" \
  GDK_BACKEND=wayland dbus-run-session -- "$@" || status=$?
exit "$status"
