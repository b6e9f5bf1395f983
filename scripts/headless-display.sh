#!/usr/bin/env bash
# Runs a command under a private X server (Xvfb) and a private session bus, so real-window tests
# need no display and leave nothing running. QB_XVFB_SCREEN sets the screen (1280x800x24).
#
# -noreset: without it Xvfb resets whenever its last client leaves (every short xdotool call is
# such a client), and a client that connects during the reset is dropped before it is accepted.
# Xvfb's output, with every client's connect and disconnect (-audit 2), is kept; when the command
# fails, the display's number and that log are printed, so a failure explains itself.
set -euo pipefail

work=$(mktemp -d /tmp/qb-xvfb.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The command runs in a process group of its own (job control on), so a signal passed on reaches
# all of it at once: xvfb-run ends without stopping its Xvfb when it alone is signalled. No
# function in the trap: a second signal may arrive while it runs.
set -m
child=
signalled=0
for signal in TERM INT HUP; do
  trap "signalled=1; [[ -n \$child ]] && kill -s $signal -- -\$child 2>/dev/null; true" "$signal"
done

env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
  xvfb-run -a -e "$work/xvfb.log" \
  -s "-screen 0 ${QB_XVFB_SCREEN:-1280x800x24} -nolisten tcp -noreset -audit 2" \
  sh -c 'echo "$DISPLAY" >"$0"; exec dbus-run-session -- "$@"' "$work/display" "$@" &
child=$!
set +m

status=0
wait "$child" || status=$?
# A signal passed on interrupts the wait: wait again for the command's own end.
while ((signalled)); do
  signalled=0
  status=0
  wait "$child" || status=$?
done

if ((status != 0)); then
  {
    if [[ -s $work/display ]]; then
      echo "headless-display: the command ended with status $status on display $(cat "$work/display")"
    else
      echo "headless-display: the command ended with status $status; no display was started"
    fi
    lines=$(wc -l <"$work/xvfb.log" 2>/dev/null || echo 0)
    echo "headless-display: Xvfb's log ($lines lines, the last 300 shown):"
    tail -n 300 "$work/xvfb.log" 2>/dev/null || true
    echo "headless-display: end of Xvfb's log"
  } >&2
fi
exit "$status"
