#!/usr/bin/env bash
# Runs a staged launcher under Wine on its own Xvfb screen of the given size, waits for its window,
# and writes a PNG of the whole screen. Closes the launcher afterwards.
#
#   scripts/screenshot.sh STAGE_DIR OUT.png [WIDTHxHEIGHT] [SETTLE_SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
stage=$(cd "$1" && pwd)
out=$2
screen=${3:-1280x1024}
settle=${4:-3}
. "$here/wine-env.sh"
use_wine_for "$stage/launcher.exe"
use_private_prefix

# A display of our own, so the screen size is exactly the one asked for.
start_private_display "$screen"
launcher_pid=
cleanup() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null || true
  # The prefix's programs end with its server before their display goes away.
  release_private_prefix
  stop_private_display
}
trap cleanup EXIT

(cd "$stage" && exec "$WINE" ./launcher.exe) &
launcher_pid=$!
if ! window=$(wait_for_program_window launcher.exe); then
  echo "screenshot: the launcher window did not appear" >&2
  exit 1
fi
sleep "$settle"
import -window root "$out"
echo "screenshot: wrote $out ($screen)"

# Close it the way a player does.
xdotool windowfocus --sync "$window" key alt+F4 2>/dev/null || true
for _ in $(seq 1 50); do kill -0 "$launcher_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$launcher_pid" 2>/dev/null; then
  (cd "$stage" && wine taskkill /f /im launcher.exe >/dev/null 2>&1) || true
fi
wait "$launcher_pid" 2>/dev/null || true
launcher_pid=
