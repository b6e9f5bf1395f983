#!/usr/bin/env bash
# A 1 GiB download side by side: the host, a bare WebKitGTK window and curl from one server
# (bench/download_speed.py says what is measured). Runs under Xvfb.
#
#   bench/download_speed.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ -z "${QB_BENCH_INSIDE:-}" ]]; then
  QB_BENCH_INSIDE=1 exec "$here/../scripts/headless-display.sh" "$0" "$@"
fi
exec /usr/bin/python3 "$here/download_speed.py" "$@"
