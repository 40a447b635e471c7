#!/usr/bin/env bash
# The whole road of a typical run, for real: a game directory of the old release with the staged
# launcher, an update site of the next release written by the publisher's tool and served by
# nginx on a loopback port, the server list from the same server. The launcher starts under Wine,
# shows the list and the stored pick, downloads and installs the update, records the new version;
# then the player opens the server list, picks the second server and clicks Enter Game, and qd.exe
# starts with that pick. The site is signed with a key pair made for the run, and the launcher
# holds the public key, so nothing installs that does not verify. Prints a report and exits 0
# only when every step did what it must and the installed directory equals the new release as the
# game reads it.
#
#   whole-road.sh STAGE OUT PUBLISH [--screenshots] [--rate RATE] [--limit MBPS]
#
#   STAGE      launcher.exe, LiveUpdate.dll, bt.dat and the stand-in programs (qd.exe,
#              launcherupdate.exe,
#              vuRuze.exe, vuRuze.dll, Register.dll)
#   OUT        written afresh: releases/, site/, game/, server/ and the screenshots
#   PUBLISH    the publisher's tool (a native build of tools/publish)
#   --screenshots   road_start.png, road_mid_update.png, road_updated.png, road_server_list.png
#   --rate     nginx's limit on each package download (default 4m: 4 MB/s, so the progress
#              bar is seen moving); 0 for none
#   --limit    the player's download limit in MB/s (resolution.ini [Setting] DownloadLimit: 1, 2,
#              5 or 10), set before the launcher starts; by default none
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
stage=$(cd "$1" && pwd)
out=$2
publish=$3
shift 3
screenshots=0
rate=4m
limit=0
while [ $# -gt 0 ]; do
  case $1 in
    --screenshots) screenshots=1 ;;
    --rate) rate=$2; shift ;;
    --limit) limit=$2; shift ;;
    *) echo "whole-road: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

say() { echo "road: $*"; }
fail() { echo "road: FAIL: $*" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
old=$out/releases/old
new=$out/releases/new
site=$out/site
game=$out/game

# ---- the two releases and the site ----
python3 "$here/make_releases.py" "$old" "$new" || fail "the releases could not be written"
for release in "$old" "$new"; do
  cp "$stage"/launcher.exe "$stage"/LiveUpdate.dll "$stage"/bt.dat "$stage"/qd.exe \
    "$stage"/vuRuze.exe "$stage"/vuRuze.dll "$release/" || fail "the stage lacks a file"
  [ -f "$stage/Register.dll" ] && cp "$stage/Register.dll" "$release/"
done

. "$here/road-lib.sh"
. "$here/site-server.sh"
. "$here/../wine-env.sh"
launcher=
cleanup() {
  [ -n "$launcher" ] && kill "$launcher" 2>/dev/null
  end_road_run
}
trap cleanup EXIT

mkdir -p "$site"
start_site_server "$site" "$out/server" "$rate" || fail "no site server"
say "site served by nginx at $SITE_URL"
# The publisher's key pair: the site is signed with the private key, which never leaves the
# publisher's side; the launcher gets the public key in qd.ini.
key_line=$("$publish" key --out "$out/publisher.key") || fail "publish key exited with $?"
public_key=${key_line#UpdatePublicKey=}
"$publish" release --old "$old" --new "$new" --site "$site" --url "$SITE_URL" \
  --updater "$stage/launcherupdate.exe" --signing-key "$out/publisher.key" --quiet ||
  fail "publish release exited with $?"
"$publish" check "$site" --url "$SITE_URL" --old "$old" --new "$new" --public-key "$public_key" \
  --quiet || fail "publish check exited with $?"

# The game directory's settings, scrambled with qd.ini's key as operators ship them, and the
# signed server list.
cp -a "$old" "$game"
write_player_settings "$game" "$key_line" "$publish" "$out/plain" ||
  fail "publish settings (Do.ini, web.ini) exited with $?"
write_signed_server_list "$site" "$publish" "$out/publisher.key" "$out/plain" ||
  fail "publish settings (ServerList.xml) exited with $?"

release_bytes=$(du -sb --exclude=version.ini "$new" | cut -f1)
changed=$(diff -rq "$old" "$new" | wc -l)
say "releases 1.0.1 -> 1.0.2: $changed files changed, added or removed; new release $release_bytes bytes"

# The player's settings: the display mode of a first start, and the download limit if one is set.
if [ "$limit" != 0 ]; then
  printf '[Setting]\r\nResolution=1\r\nFullScreen=0\r\nVoice=1\r\nDownloadLimit=%s\r\n' "$limit" \
    >"$game/resolution.ini"
fi

# ---- the player's run ----
unset LAUNCHER_NO_SERVICE_COMMANDS
export LAUNCHER_MESSAGEBOX_LOG=$out/message_boxes.log
use_wine_for "$game/launcher.exe"
use_private_prefix || fail "no private Wine prefix"
start_private_display 1280x1024 || fail "no Xvfb screen"

shot() { [ $screenshots -eq 1 ] && import -window root "$out/$1" && say "screenshot $out/$1"; }
version_is() { grep -aq "Version=$1" "$game/version.ini" 2>/dev/null; }
# Bytes received so far by the transfers under way: the module writes each package into
# temp/NAME.download until it has arrived whole (the unpacked files beside it do not count).
arriving_bytes() {
  find "$game/temp" -maxdepth 1 -type f -name '*.download' -printf '%s\n' 2>/dev/null |
    awk '{ s += $1 } END { print s + 0 }'
}
transfer_shows() { [ "$(arriving_bytes)" -ge 262144 ]; } # enough for its size and speed
update_done() { version_is 1.0.2 && [ ! -e "$game/temp" ]; }

started=$SECONDS
(cd "$game" && exec "$WINE" ./launcher.exe) &
launcher=$!
window=$(wait_for_program_window launcher.exe) || fail "no launcher window"
wait_until 60 test -s "$game/ServerList.xml" || fail "the server list was not downloaded"
# The first screenshot once the window and its panels have painted: the news panel (at the
# window + (199, 323) in the large skin) is not black any more.
eval "$(xdotool getwindowgeometry --shell "$window")"
painted() {
  local mean
  mean=$(import -window root -crop "290x234+$((X + 199))+$((Y + 323))" +repage miff:- 2>/dev/null |
    convert miff:- -format '%[fx:int(mean*1000)]' info: 2>/dev/null)
  [ "${mean:-0}" -gt 20 ]
}
[ $screenshots -eq 0 ] || wait_until 30 painted || say "the window did not paint within 30 s"
shot road_start.png
if [ $screenshots -eq 1 ]; then
  # Taken while a package arrives, so that the bar and the transfer line under it (size, speed,
  # time left) show the download. The panel's line is refreshed four times a second: half a
  # second after the bytes reached the disk it shows them too. A transfer that ended meanwhile
  # (the picture may then show the install) is waited for again.
  mid_shot=0
  while [ $mid_shot -eq 0 ] && wait_until 120 transfer_shows; do
    sleep 0.5
    shot road_mid_update.png
    [ "$(arriving_bytes)" -gt 0 ] && mid_shot=1
  done
  [ $mid_shot -eq 1 ] || say "the update ended before a mid-update screenshot could be taken"
fi
wait_until 300 update_done || fail "the update did not end with version 1.0.2 within 5 minutes"
update_seconds=$((SECONDS - started))
shot road_updated.png

# The player opens the server list (the server button of the update panel) and picks the second
# line; the panel's controls are placed by the large skin, the panel at the window + (106, 580).
button=$(sed -n 's/.*name="ServerBtn"[^>]* pos="\([0-9,]*\)".*/\1/p' "$here/../../skin/src/server.xml")
IFS=, read -r left top right bottom <<<"$button"
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --sync $((X + 106 + (left + right) / 2)) $((Y + 580 + (top + bottom) / 2)) click 1
popup=
find_popup() {
  local w
  for w in $(xdotool search --onlyvisible --class launcher.exe 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w" | sed 's/^/P_/')"
    # The popup is as wide as the skin's server list and as high as its lines.
    if [ "$P_WIDTH" = 120 ]; then popup=$w; return 0; fi
  done
  return 1
}
if ! wait_until 10 find_popup; then
  for w in $(xdotool search --onlyvisible --class launcher.exe 2>/dev/null); do
    echo "road: window $w: $(xdotool getwindowgeometry "$w" | tr '\n' ' ')" >&2
  done
  shot road_failed.png
  fail "the server list popup did not open"
fi
shot road_server_list.png
# The list's lines are 27 pixels high below a 2-pixel border: the second line's middle.
xdotool mousemove --sync $((P_X + 60)) $((P_Y + 2 + 27 + 13)) click 1
wait_until 10 grep -aq "ServerSid=102" "$game/qd.ini" || fail "the second server was not picked"

# Enter Game, where the large skin puts it; the button is enabled once the update has ended.
enter=$(sed -n 's/.*name="EnterGameBtn"[^>]* pos="\([0-9,]*\)".*/\1/p' "$here/../../skin/src/launcherSkin.xml")
IFS=, read -r left top right bottom <<<"$enter"
for _ in 1 2 3 4 5; do
  xdotool mousemove --sync $((X + (left + right) / 2)) $((Y + (top + bottom) / 2)) click 1
  wait_until 5 test -s "$game/qd_start.log" && break
done
wait_until 30 bash -c "! kill -0 $launcher 2>/dev/null" || fail "the launcher did not end after Enter Game"
code=0
wait "$launcher" || code=$?
launcher=

# ---- the report ----
failures=0
check() { # description, then the command that must succeed
  local what=$1
  shift
  if "$@"; then say "ok   $what"; else say "FAIL $what"; failures=$((failures + 1)); fi
}
downloaded=$(site_bytes_sent)
downloaded_packages=$(site_bytes_sent '^/packages/')
echo
say "report"
say "  files changed, added or removed by the release: $changed"
say "  bytes downloaded: $downloaded (packages $downloaded_packages), against $release_bytes bytes of the new release ($((downloaded * 100 / release_bytes))%)"
say "  time from start to the installed update: ${update_seconds}s (downloads limited to $rate/s by the site, to ${limit} MB/s by the player; 0: none)"
check "launcher exit code 0 (was $code)" [ "$code" -eq 0 ]
check "qd.exe started: $(tr -d '\r' <"$game/qd_start.log" 2>/dev/null | cut -f3)" \
  grep -aq ' ws' "$game/qd_start.log"
check "qd.ini holds the pick: $(grep -a -E 'ServerAddr|ServerPort|ServerSid' "$game/qd.ini" | tr -d '\r' | tr '\n' ' ')" \
  grep -aq 'ServerAddr=10.0.0.2' "$game/qd.ini"
check "version.ini records 1.0.2" version_is 1.0.2
if logs_message_boxes "$stage/launcher.exe"; then
  check "no message box was shown" test ! -s "$LAUNCHER_MESSAGEBOX_LOG"
else
  say "     message boxes: the shipped launcher shows them on the screen (it has no log of them)"
fi
signatures=$(grep -c '\.sig 200 ' "$SITE_SERVER_DIR/access.log")
check "the server list, the manifest and the list verified against the publisher's key ($signatures signatures fetched)" \
  bash -c "[ $signatures -ge 3 ] && ! grep -aq 'refused' '$game/run.log'"
service_running() {
  wine sc query QuendaSafe 2>/dev/null | tr -d '\r' | grep -q 'STATE *: *[0-9]* *RUNNING'
}
check "the protection service QuendaSafe is installed and running" wait_until 20 service_running
check "the installed directory equals the new release" \
  "$publish" compare "$new" "$game" --quiet --exclude qd.ini --exclude Do.ini --exclude web.ini \
  --exclude '*.log' --exclude '*_start.log'
exit $((failures > 0))
