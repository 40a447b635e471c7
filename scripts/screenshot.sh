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
use_private_prefix

# A display of our own, so the screen size is exactly the one asked for.
display_number=$((100 + RANDOM % 400))
while [ -e "/tmp/.X11-unix/X$display_number" ]; do display_number=$((display_number + 1)); done
Xvfb ":$display_number" -screen 0 "${screen}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
launcher_pid=
cleanup() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  release_private_prefix
}
trap cleanup EXIT
export DISPLAY=":$display_number"
for _ in $(seq 1 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

(cd "$stage" && exec wine ./launcher.exe) &
launcher_pid=$!
window=
for _ in $(seq 1 200); do
  window=$(xdotool search --onlyvisible --class launcher.exe 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
if [ -z "$window" ]; then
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
