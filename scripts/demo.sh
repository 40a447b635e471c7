#!/usr/bin/env bash
# The main job: sets up everything (as root), builds and stages the launcher into a game
# directory with our stand-in game and protection service, and runs it under Wine/Xvfb:
#   1. screenshots of the launcher on a large, a medium and a small screen (three skins);
#   2. the whole road of a player's run (scripts/road/whole-road.sh): a game directory of release
#      1.0.1, an update site of release 1.0.2 written by the publisher's tool and served by nginx
#      on a loopback port, the server list from the same server. The launcher starts, installs
#      and starts the protection service, downloads and installs the update (screenshots at the
#      start, mid-update with the download's size, speed and time left under the progress bar,
#      and at the end) with the player's download limit at 2 MB/s, the player picks a server in the popup and clicks Enter
#      Game, qd.exe starts with "ws" and the pick in qd.ini, the launcher ends with exit code 0.
#      A report follows: files changed, bytes downloaded against the new release's bytes, time,
#      and whether the installed directory equals the new release.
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
# The publisher's tool, a native program.
publish_build=$build/publish-native/publish
cmake -S tools/publish -B "$publish_build" -G Ninja >/dev/null
cmake --build "$publish_build" --target publish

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
  scripts/screenshot.sh "$game" "$out/launcher_$screen.png" "$screen"
done
rm -f "$game/run.log"

echo "demo: the whole road of an update"
# The player's download limit (2 MB/s, below the site's 4 MB/s) keeps the download on screen long
# enough for the mid-update screenshot to show its line under the progress bar.
scripts/road/whole-road.sh "$game" "$out/road" "$publish_build/publish" --screenshots --limit 2
echo "demo: results in $out (screenshots, and road/: the releases, the site, the updated game)"
