#!/usr/bin/env bash
# Runs a staged launcher under Wine on its own Xvfb screen of the given size, waits for its window
# to be drawn and settled (two pictures in a row alike, the window not blank), and writes a PNG of
# the whole screen. Closes the launcher afterwards.
#
#   scripts/screenshot.sh STAGE_DIR OUT.png [WIDTHxHEIGHT] [MAX_SETTLE_SECONDS]
#
# MAX_SETTLE_SECONDS (default 30) bounds the wait; a window that never settles is pictured as it
# is then, with a warning.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
stage=$(cd "$1" && pwd)
out=$2
screen=${3:-1280x1024}
settle=${4:-30}
. "$here/wine-env.sh"
use_wine_for "$stage/launcher.exe"
use_private_prefix || { echo "screenshot: no private Wine prefix" >&2; exit 1; }

launcher_pid=
pictures=$(mktemp -d "${TMPDIR:-/tmp}/launcher-shot.XXXXXX")
cleanup() {
  rm -rf "$pictures"
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null || true
  # The prefix's programs end with its server before their display goes away.
  release_private_prefix
  stop_private_display
}
trap cleanup EXIT
# A display of our own, so the screen size is exactly the one asked for.
start_private_display "$screen" || { echo "screenshot: no Xvfb screen of $screen" >&2; exit 1; }

(cd "$stage" && exec "$WINE" ./launcher.exe) &
launcher_pid=$!
if ! window=$(wait_for_program_window launcher.exe); then
  echo "screenshot: the launcher window did not appear" >&2
  exit 1
fi
# Drawn: the window's part of the screen is not one colour. Settled: the same picture twice, a
# quarter of a second apart.
IFS=x read -r width height <<<"$screen"
window_area="800x572+$(((width - 800) / 2))+$(((height - 572) / 2))"
drawn() { [ "$(convert "$1" -crop "$window_area" +repage -format '%[fx:standard_deviation > 0.02]' info:)" = 1 ]; }
deadline=$((SECONDS + settle))
previous=
settled=0
while [ "$SECONDS" -lt "$deadline" ]; do
  import -window root "$pictures/now.png"
  current=$(convert "$pictures/now.png" -depth 8 rgb:- | md5sum)
  if [ "$current" = "$previous" ] && drawn "$pictures/now.png"; then
    settled=1
    break
  fi
  previous=$current
  sleep 0.25
done
[ $settled -eq 1 ] || echo "screenshot: the screen did not settle within ${settle} s" >&2
mv "$pictures/now.png" "$out"
echo "screenshot: wrote $out ($screen)"

# Close it the way a player does.
xdotool windowfocus --sync "$window" key alt+F4 2>/dev/null || true
for _ in $(seq 1 50); do kill -0 "$launcher_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$launcher_pid" 2>/dev/null; then
  (cd "$stage" && wine taskkill /f /im launcher.exe >/dev/null 2>&1) || true
fi
wait "$launcher_pid" 2>/dev/null || true
launcher_pid=
