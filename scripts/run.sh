#!/usr/bin/env bash
# Opens the client window; under a virtual display when there is no display.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build/native}
client="$BUILD_DIR/src/lib/quorvane"

if [[ -d local-service && -f local-service/package.json ]]; then
  # The stand-in also serves the web build at its web origin, where share links point.
  (cd local-service && QVN_SERVICE_WEB_DIST="$PWD/../web/dist" exec npm run --silent start) &
  service=$!
  trap 'kill $service 2>/dev/null || true' EXIT
fi

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  "$client"
else
  echo "run: no display; opening the window under xvfb-run"
  xvfb-run -a -s "-screen 0 1280x800x24" "$client"
fi
