#!/usr/bin/env bash
# The main job: sets up everything (as root), builds and stages the launcher into a game
# directory with our stand-in game and protection service, and runs it under Wine/Xvfb:
#   1. screenshots of the launcher on a large, a medium and a small screen (three skins);
#   2. a player's run: the launcher starts (its title from a scrambled web.ini), installs and
#      starts the protection service "QuendaSafe", and Enter Game (clicked with the mouse) saves
#      the chosen server, starts qd.exe with "ws" and ends the launcher with exit code 0.
#
# The demo runs the build this machine can run: i686 where the kernel runs 32-bit programs,
# x86_64 elsewhere (scripts/probe-arch.sh); ARCH=i686 or ARCH=x86_64 chooses.
#
#   scripts/demo.sh [OUT_DIR]      (default: ./out/demo)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=$(mkdir -p "${1:-out/demo}" && cd "${1:-out/demo}" && pwd)
game=$out/game

case ${ARCH:-} in
  i686 | x86_64) arch=$ARCH; echo "demo: $arch build (ARCH=$arch was given)" ;;
  *) arch=$(scripts/probe-arch.sh); echo "demo: $(scripts/probe-arch.sh --why)" ;;
esac
build=build
[ "$arch" = i686 ] || build=build-$arch
make build ARCH="$arch"
make stage DEST="$game" ARCH="$arch"
cmake --install "$build" --component outside_programs --prefix "$game" >/dev/null

# The game directory's settings: the chosen server in qd.ini, and a web.ini delivered scrambled
# with the default key, as operators ship it. The profile functions read web.ini in the system's
# ANSI code page, so the title is kept ASCII here (a Chinese Windows reads GBK titles).
printf '[Setup]\r\nServerAddr=127.0.0.1\r\nServerPort=7000\r\nChargeUrl=http://127.0.0.1/pay\r\nServerSid=1\r\n' \
  >"$game/qd.ini"
printf '[Setting]\r\nAppTitle=Quenda Demo Realm\r\n[Web]\r\nWebsiteUrl=http://127.0.0.1/\r\n' >"$out/web.ini.plain"
scripts/wine-run.sh "$build/tools/scramble/scramble.exe" TiRamB771893dex4620 \
  "$(winepath_of() { echo "Z:${1//\//\\}"; }; winepath_of "$out/web.ini.plain")" \
  "Z:${game//\//\\}\\web.ini" >/dev/null
rm -f "$game"/qd_start.log "$game"/run.log

echo "demo: screenshots"
for screen in 1280x1024 1024x720 800x600; do
  scripts/screenshot.sh "$game" "$out/launcher_$screen.png" "$screen" 3
done
rm -f "$game/run.log"

echo "demo: a player's run"
. scripts/wine-env.sh
use_wine_for "$game/launcher.exe"
use_private_prefix
start_private_display 1280x1024
cleanup() {
  # The prefix's programs end with its server before their display goes away.
  release_private_prefix
  stop_private_display
}
trap cleanup EXIT
# A message box would wait for a player: the demo records them instead.
export LAUNCHER_MESSAGEBOX_LOG="$out/message_boxes.log"
rm -f "$LAUNCHER_MESSAGEBOX_LOG"

(cd "$game" && exec "$WINE" ./launcher.exe) &
launcher=$!
window=$(wait_for_program_window launcher.exe) || {
  echo "demo: the launcher window did not appear" >&2
  exit 1
}
sleep 3
echo "demo: window title: $(xprop -id "$window" _NET_WM_NAME | sed 's/^[^"]*"\(.*\)"$/\1/')"
wine sc query QuendaSafe 2>/dev/null | tr -d '\r' | grep -E 'SERVICE_NAME|STATE' || true
import -window root "$out/player_run.png"

# Click Enter Game where the large skin puts it.
pos=$(sed -n 's/.*name="EnterGameBtn"[^>]* pos="\([0-9,]*\)".*/\1/p' skin/src/launcherSkin.xml)
IFS=, read -r left top right bottom <<<"$pos"
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --sync $((X + (left + right) / 2)) $((Y + (top + bottom) / 2)) click 1
code=0
wait "$launcher" || code=$?
echo "demo: launcher exit code $code"
for _ in $(seq 1 50); do [ -s "$game/qd_start.log" ] && break; sleep 0.1; done
echo "demo: qd.exe started as: $(tr -d '\r' <"$game/qd_start.log" 2>/dev/null || echo '(not started)')"
echo "demo: qd.ini now holds: $(grep -a -E 'ServerAddr|ServerPort' "$game/qd.ini" | tr -d '\r' | tr '\n' ' ')"
[ -s "$LAUNCHER_MESSAGEBOX_LOG" ] && echo "demo: message boxes: $(cat "$LAUNCHER_MESSAGEBOX_LOG")"
wine taskkill /f /im qd.exe >/dev/null 2>&1 || true
echo "demo: results in $out (game directory, screenshots, run.log)"
[ "$code" -eq 0 ] && [ -s "$game/qd_start.log" ]
