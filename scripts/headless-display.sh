#!/usr/bin/env bash
# Runs a command under a private X server (Xvfb) and a private session bus, so real-window tests
# need no display and leave nothing running. QB_XVFB_SCREEN sets the screen (1280x800x24).
set -euo pipefail
exec env -u DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
  xvfb-run -a -s "-screen 0 ${QB_XVFB_SCREEN:-1280x800x24} -nolisten tcp -noreset" \
  dbus-run-session -- "$@"
