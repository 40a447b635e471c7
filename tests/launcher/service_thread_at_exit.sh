#!/usr/bin/env bash
# The launcher's own protection-service thread, for real, in a private Wine prefix: the service
# is registered with a stale program path, so the thread must delete and recreate it, and the
# player clicks Enter Game as soon as the window shows. However early the launcher ends, the
# service must end up installed with the launcher's program, copied into its protected folder
# below Program Files, and running, never deleted and left.
#
#   service_thread_at_exit.sh SKIN_XML launcher.exe LiveUpdate.dll bt.dat qd.exe vuRuze.exe \
#                             vuRuze.dll
set -uo pipefail
skin=$1
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)
game=$(mktemp -d "${TMPDIR:-/tmp}/launcher-service.XXXXXX")
cp "$2" "$3" "$4" "$5" "$6" "$7" "$game/"
printf '[Setup]\r\nServerAddr=127.0.0.1\r\nServerPort=7000\r\n' >"$game/qd.ini"
unset LAUNCHER_NO_SERVICE_COMMANDS
export LAUNCHER_MESSAGEBOX_LOG=$game/message_boxes.log

. "$scripts/wine-env.sh"
use_wine_for "$game/launcher.exe"
launcher=
cleanup() {
  [ -n "$launcher" ] && kill "$launcher" 2>/dev/null
  # The service is deleted only in the private prefix: never the shared prefix's.
  if [ -n "${LAUNCHER_PRIVATE_PREFIX:-}" ]; then
    wine sc delete QuendaSafe >/dev/null 2>&1
    release_private_prefix
  fi
  stop_private_display
  rm -rf "$game"
}
trap cleanup EXIT
use_private_prefix || { echo "FAIL: no private Wine prefix"; exit 1; }
start_private_display 1280x1024 || { echo "FAIL: no Xvfb screen"; exit 1; }

windows_game="Z:${game//\//\\}"
wine sc create QuendaSafe binPath= 'C:\elsewhere\vuRuze.exe' start= demand >/dev/null 2>&1

start_launcher() {
  (cd "$game" && exec "$WINE" ./launcher.exe) &
  launcher=$!
}
start_launcher
window=$(wait_for_program_window launcher.exe) || window=
if [ -z "$window" ] && ! kill -0 "$launcher" 2>/dev/null; then
  # Wine on a loaded machine has been seen to end a program before it ran, once in thousands of
  # starts: that launcher never began, and one more is started.
  echo "the launcher ended without a window; started again"
  start_launcher
  window=$(wait_for_program_window launcher.exe) || window=
fi
[ -n "$window" ] || { echo "FAIL: no launcher window"; exit 1; }
pos=$(sed -n 's/.*name="EnterGameBtn"[^>]* pos="\([0-9,]*\)".*/\1/p' "$skin")
IFS=, read -r left top right bottom <<<"$pos"
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --sync $((X + (left + right) / 2)) $((Y + (top + bottom) / 2)) click 1
for _ in $(seq 1 900); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$launcher" 2>/dev/null; then
  echo "FAIL: the launcher did not end after Enter Game"
  exit 1
fi
launcher=

failures=0
path=$(wine reg query 'HKLM\SYSTEM\CurrentControlSet\Services\QuendaSafe' /v ImagePath 2>/dev/null |
  tr -d '\r' | sed -n 's/.*ImagePath *REG_[A-Z_]* *//p')
path=${path//\"/}
# The system's Program Files of the prefix, for the launcher's kind (32-bit or 64-bit).
case "$path" in
  'C:\Program Files\QuendaSafe\vuRuze.exe') copy="$WINEPREFIX/drive_c/Program Files" ;;
  'C:\Program Files (x86)\QuendaSafe\vuRuze.exe') copy="$WINEPREFIX/drive_c/Program Files (x86)" ;;
  *) copy= ;;
esac
if [ -n "$copy" ] && cmp -s "$game/vuRuze.exe" "$copy/QuendaSafe/vuRuze.exe" &&
  cmp -s "$game/vuRuze.dll" "$copy/QuendaSafe/vuRuze.dll"; then
  echo "ok   registered program: $path, a copy of $windows_game\\vuRuze.exe"
else
  echo "FAIL registered program: '${path:-<service missing>}', expected the launcher directory's" \
    "vuRuze.exe and vuRuze.dll copied into C:\\Program Files\\QuendaSafe"
  failures=$((failures + 1))
fi
state=
for _ in $(seq 1 100); do
  state=$(wine sc query QuendaSafe 2>/dev/null | tr -d '\r' | sed -n 's/.*STATE *: *[0-9]* *//p')
  [ "$state" = RUNNING ] && break
  sleep 0.2
done
if [ "$state" = RUNNING ]; then
  echo "ok   state: RUNNING"
else
  echo "FAIL state: '${state:-<service missing>}', expected RUNNING"
  failures=$((failures + 1))
fi
exit $((failures > 0))
