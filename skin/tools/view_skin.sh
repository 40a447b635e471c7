#!/usr/bin/env bash
# Screenshots of the skins as the real ui layer draws them, through skin_viewer.exe on a private
# Xvfb screen (a designer's tool).
#
#   skin/tools/view_skin.sh BUILD_DIR CLASS [popup|settings] OUT.png ["X Y" to hover]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
size_class=$2
mode=$3
out=$4
hover=${5:-}
. "$here/../../scripts/wine-env.sh"
use_wine_for "$build/skin/skin_viewer.exe"
ensure_wine_prefix

display_number=$((500 + RANDOM % 300))
while [ -e "/tmp/.X11-unix/X$display_number" ]; do display_number=$((display_number + 1)); done
Xvfb ":$display_number" -screen 0 900x760x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
viewer_pid=
cleanup() {
  [ -n "$viewer_pid" ] && kill "$viewer_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY=":$display_number"
for _ in $(seq 1 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

package_dir="Z:$(echo "$build/skin" | tr '/' '\\')"
"$WINE" "$build/skin/skin_viewer.exe" "$package_dir" "$size_class" "$mode" &
viewer_pid=$!
sleep "${SETTLE:-6}"
if [ -n "$hover" ]; then
  # shellcheck disable=SC2086
  xdotool mousemove $hover
  sleep 1
fi
import -window root "$out"
echo "view_skin: wrote $out"
