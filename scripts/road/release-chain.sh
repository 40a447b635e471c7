#!/usr/bin/env bash
# Every kind of package through the real launcher: the publisher's tool writes one signed site over
# four releases (scripts/road/make_chain.py: a merged login.dat, an index shipped whole in the tree
# package, a login.dat copied in whole after a new header, a delete list, and a new launcher.exe
# and protection service in the launcher step, installed by launcherupdate.exe), nginx serves it
# on a loopback port, and the launcher under Wine brings game directories of several players to
# the last release:
#
#   fresh    only the launcher and Version 0.0: the base, then the launcher step
#   chain    release 1.0: three steps in one run, then the launcher step; launcherupdate.exe
#            starts the new launcher, which finds the game current
#   skipped  release 1.1: two steps behind
#   cut      release 1.0, the launcher killed at random moments of its update and started again
#   service  release 1.3 without vuRuze.exe and vuRuze.dll: the launcher step brings them back
#
# Each result must equal the last release twice over: by `publish compare` and by
# read_game.py, which reads the game as the game does (index pairs through their index) without
# the launcher's or the publisher's code. Exits 0 only when every player's game does.
#
#   release-chain.sh STAGE OUT PUBLISH [PLAYER...]
#
#   STAGE    launcher.exe, LiveUpdate.dll, bt.dat and the stand-in programs (qd.exe,
#            launcherupdate.exe, vuRuze.exe, vuRuze.dll, Register.dll)
#   OUT      written afresh: releases/, site/, server/ and one game directory per player
#   PUBLISH  the publisher's tool (a native build of tools/publish)
#   PLAYER   the players to play (default: all of them, in the order above)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
stage=$(cd "$1" && pwd)
out=$2
publish=$3
shift 3
players=("$@")
[ ${#players[@]} -gt 0 ] || players=(fresh chain skipped cut service)

say() { echo "chain: $*"; }
fail() { echo "chain: FAIL: $*" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
releases=$out/releases
site=$out/site
last=$releases/1.3

. "$here/road-lib.sh"
. "$here/site-server.sh"
. "$here/../wine-env.sh"
trap end_road_run EXIT

# ---- the releases and the site ----
python3 "$here/make_chain.py" "$releases" || fail "the releases could not be written"
for version in 1.0 1.1 1.2 1.3; do
  cp "$stage"/launcher.exe "$stage"/LiveUpdate.dll "$stage"/bt.dat "$stage"/qd.exe \
    "$stage"/vuRuze.exe "$stage"/vuRuze.dll "$releases/$version/" || fail "the stage lacks a file"
  [ -f "$stage/Register.dll" ] && cp "$stage/Register.dll" "$releases/$version/"
done
# The new launcher and protection service of 1.3: the same programs with other bytes at their
# end, which Windows ignores.
for file in launcher.exe vuRuze.exe vuRuze.dll; do
  head -c 4096 /dev/urandom >>"$last/$file"
done

mkdir -p "$site"
# Slow enough that a kill lands in a transfer as often as in an install.
start_site_server "$site" "$out/server" 2m || fail "no site server"
key_line=$("$publish" key --out "$out/publisher.key") || fail "publish key exited with $?"
public_key=${key_line#UpdatePublicKey=}
release() {
  "$publish" release "$@" --site "$site" --url "$SITE_URL" --updater "$stage/launcherupdate.exe" \
    --signing-key "$out/publisher.key" --quiet || fail "publish release $* exited with $?"
}
release --new "$releases/1.0"
release --old "$releases/1.0" --new "$releases/1.1"
release --old "$releases/1.1" --new "$releases/1.2"
release --old "$releases/1.2" --new "$last"
"$publish" check "$site" --url "$SITE_URL" --old "$releases/1.0" --new "$last" \
  --public-key "$public_key" --quiet || fail "publish check exited with $?"
write_signed_server_list "$site" "$publish" "$out/publisher.key" "$out/plain" ||
  fail "the server list could not be signed"
say "site of releases 1.0 to 1.3 served by nginx at $SITE_URL"

unset LAUNCHER_NO_SERVICE_COMMANDS
export LAUNCHER_MESSAGEBOX_LOG=$out/message_boxes.log
use_wine_for "$stage/launcher.exe"
use_private_prefix || fail "no private Wine prefix"
start_private_display 1280x1024 || fail "no Xvfb screen"

# ---- the players ----
# The game is current when it holds the last release, its launcher included, as the game reads it.
current() {
  local game=$1
  grep -aq "Version=1.3" "$game/version.ini" 2>/dev/null &&
    grep -aq "LVersion=2" "$game/version.ini" &&
    cmp -s "$game/launcher.exe" "$last/launcher.exe" &&
    python3 "$here/read_game.py" "$last" "$game" >/dev/null
}
# The replacement program counts as a launcher: it holds the game while it copies.
no_launchers() { ! wine tasklist 2>/dev/null | tr -d '\r' | grep -qiE '^launcher(update)?\.exe'; }
# Closes every launcher of the prefix as a player does (WM_CLOSE) and waits for their end.
close_launchers() {
  wine taskkill /im launcher.exe >/dev/null 2>&1
  wait_until 30 no_launchers || {
    say "a launcher did not close within 30 s"; return 1; }
}
start_launcher() { (cd "$1" && exec "$WINE" ./launcher.exe) & }
# Ends every launcher of the prefix at once (TerminateProcess) and waits for their end.
kill_launchers() {
  wine taskkill /f /im launcher.exe >/dev/null 2>&1
  wait_until 30 no_launchers || { say "a killed launcher still runs after 30 s"; return 1; }
}

# A file the update wrote in GAME's download folder after MARKER: a step's package being
# downloaded or staged.
step_files_since() { [ -n "$(find "$1/temp" -type f -newer "$2" -print -quit 2>/dev/null)" ]; }
recorded_last() { grep -aq "Version=1.3" "$1/version.ini"; }
# The update is at work: a step's files are there and the last release is not yet recorded.
update_at_work() { step_files_since "$1" "$2" && ! recorded_last "$1"; }
first_download_or_last() { step_files_since "$1" "$2" || recorded_last "$1"; }

# The "cut" player: starts of the launcher killed while their update works, until 3 kills have
# landed, at most 8 starts, and only while the last release is not recorded (the launcher step
# after it is not cut). A start on the untouched release 1.0 is killed within 0.2 s of its first
# download, so that its kill falls into the first step's work (a start that recorded the last
# release before any kill landed begins again from 1.0); the others at a random moment up to 3 s
# after their window shows: before the first download, in a transfer, an install or a merge, or after the
# release (which ends the cuts). A kill landed when the update was at work as the launcher died
# (update_at_work once no launcher runs: a dead one changes nothing more). Fails when no kill
# landed, when a start shows no window, or when a killed launcher keeps running.
cut_while_updating() {
  local game=$1 marker=$out/cut-start starts=0 landed=0 fresh=1 pid delay outcome
  while [ $landed -lt 3 ] && [ $starts -lt 8 ]; do
    starts=$((starts + 1))
    touch "$marker"
    start_launcher "$game"
    pid=$!
    if ! wait_for_program_window launcher.exe >/dev/null; then
      say "FAIL cut: start $starts shows no launcher window"
      kill -9 "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
      kill_launchers
      return 1
    fi
    if [ $fresh -eq 1 ]; then
      delay=$((RANDOM % 200))
      if ! wait_until 120 first_download_or_last "$game" "$marker"; then
        say "FAIL cut: the first start downloaded nothing within 120 s"
        kill_launchers
        return 1
      fi
    else
      delay=$((RANDOM % 3000))
    fi
    sleep "$((delay / 1000)).$(printf '%03d' $((delay % 1000)))"
    if recorded_last "$game"; then
      [ $landed -gt 0 ] && break
      # The whole update was through before the first kill: the player starts again from 1.0.
      say "cut: start $starts recorded the last release before its kill; starting again from 1.0"
      kill -9 "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
      kill_launchers || { say "FAIL cut: start $starts was not ended"; return 1; }
      rm -rf "$game"
      cp -a "$releases/1.0" "$game"
      write_player_settings "$game" "$key_line" "$publish" "$out/plain" ||
        { say "FAIL cut: the settings could not be written"; return 1; }
      fresh=1
      continue
    fi
    fresh=0
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    kill_launchers || { say "FAIL cut: start $starts was not ended"; return 1; }
    outcome=missed
    if update_at_work "$game" "$marker"; then
      landed=$((landed + 1)) outcome=landed
    fi
    say "cut: start $starts killed $delay ms after its $([ $starts -eq 1 ] && echo first download || echo window)" \
      "($(grep -ao 'Version=[0-9.]*' "$game/version.ini" | head -1)): $outcome"
  done
  if [ $landed -eq 0 ]; then
    say "FAIL cut: none of $starts starts was killed while its update was at work"
    return 1
  fi
  say "cut: $landed of $starts starts killed while their update was at work"
}

failures=0
play() {
  local player=$1 game=$out/$1 started=$SECONDS
  case $player in
    fresh)
      mkdir -p "$game"
      cp "$releases/1.0/launcher.exe" "$releases/1.0/LiveUpdate.dll" "$releases/1.0/bt.dat" "$game/"
      printf '[Version]\r\nVersion=0.0\r\nLVersion=1\r\n' >"$game/version.ini" ;;
    chain | cut) cp -a "$releases/1.0" "$game" ;;
    skipped) cp -a "$releases/1.1" "$game" ;;
    service) cp -a "$last" "$game"; rm "$game/vuRuze.exe" "$game/vuRuze.dll" ;;
  esac
  write_player_settings "$game" "$key_line" "$publish" "$out/plain" ||
    fail "$player: the settings could not be written"
  if [ "$player" = cut ]; then
    cut_while_updating "$game" || { failures=$((failures + 1)); return; }
  fi
  # A cut start that recorded the last release before its kill runs on (into the launcher step's
  # hand-over): the player keeps it rather than starting a second launcher beside it.
  if [ "$player" != cut ] || no_launchers; then
    start_launcher "$game"
  fi
  if ! wait_until 300 current "$game"; then
    say "FAIL $player: not current within 5 minutes"
    python3 "$here/read_game.py" "$last" "$game" | head -5 | sed 's/^/chain:   /'
    tr -d '\r' <"$game/run.log" 2>/dev/null | tail -5 | sed 's/^/chain:   /'
    [ -f "$game/launcherupdate.log" ] && sed 's/^/chain:   /' "$game/launcherupdate.log"
    close_launchers
    failures=$((failures + 1))
    return
  fi
  # A launcher runs at the end: after a hand-over, the new one that launcherupdate.exe started,
  # which found nothing more to install. The replacement program logs only its failures.
  if ! wait_for_program_window launcher.exe 60 >/dev/null; then
    say "FAIL $player: no launcher runs at the end"
    failures=$((failures + 1))
  elif [ -f "$game/launcherupdate.log" ]; then
    say "FAIL $player: launcherupdate.exe failed:"
    tr -d '\r' <"$game/launcherupdate.log" | sed 's/^/chain:   /'
    failures=$((failures + 1))
  fi
  close_launchers || failures=$((failures + 1))
  if "$publish" compare "$last" "$game" --quiet --exclude qd.ini --exclude Do.ini \
    --exclude web.ini --exclude '*.log' && python3 "$here/read_game.py" "$last" "$game"; then
    say "ok   $player: the last release in $((SECONDS - started)) s"
  else
    say "FAIL $player: the game differs from the last release"
    failures=$((failures + 1))
  fi
}
for player in "${players[@]}"; do
  play "$player"
done
if ! logs_message_boxes "$stage/launcher.exe"; then
  say "message boxes: the shipped launcher shows them on the screen (it has no log of them)"
elif [ -s "$LAUNCHER_MESSAGEBOX_LOG" ]; then
  say "FAIL message boxes were shown:"; sed 's/^/chain:   /' "$LAUNCHER_MESSAGEBOX_LOG"
  failures=$((failures + 1))
fi
exit $((failures > 0))
