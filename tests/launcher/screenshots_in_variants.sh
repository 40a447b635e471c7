#!/usr/bin/env bash
# Screenshots of the staged launcher on screens that give the three skin variants: each picture
# must show the window (not blank) with the Enter Game button where that variant's skin puts it.
#
#   screenshots_in_variants.sh OUT_DIR SKIN_SOURCE_DIR launcher.exe LiveUpdate.dll bt.dat
set -uo pipefail
out=$1
skin=$2
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)
stage=$(mktemp -d "${TMPDIR:-/tmp}/launcher-shots.XXXXXX")
trap 'rm -rf "$stage"' EXIT
cp "$3" "$4" "$5" "$stage/"
mkdir -p "$out"

# mean of a channel (0..1) over a rectangle of a picture
mean() { convert "$1" -crop "$2" +repage -format "%[fx:mean.$3]" info:; }

failures=0
while read -r screen variant skinfile; do
  shot=$out/variant_$variant.png
  if ! "$scripts/screenshot.sh" "$stage" "$shot" "$screen" >/dev/null; then
    echo "FAIL $screen: no screenshot"; failures=$((failures + 1)); continue
  fi
  IFS=x read -r width height <<<"$screen"
  x0=$(((width - 800) / 2)); y0=$(((height - 572) / 2))
  window_std=$(convert "$shot" -crop "800x572+$x0+$y0" +repage -format '%[fx:standard_deviation]' info:)
  pos=$(sed -n 's/.*name="EnterGameBtn"[^>]* pos="\([0-9,]*\)".*/\1/p' "$skin/$skinfile")
  IFS=, read -r left top right bottom <<<"$pos"
  # the middle of the button face, clear of its text
  bw=$(((right - left) / 2)); bh=$(((bottom - top) / 6))
  button="${bw}x${bh}+$((x0 + left + (right - left) / 4))+$((y0 + top + (bottom - top) / 8))"
  red=$(mean "$shot" "$button" r); green=$(mean "$shot" "$button" g); blue=$(mean "$shot" "$button" b)
  verdict=$(awk -v s="$window_std" -v r="$red" -v g="$green" -v b="$blue" \
    'BEGIN { print (s > 0.05 && r > 0.45 && r > g + 0.15 && r > b + 0.15) ? "ok" : "FAIL" }')
  echo "$verdict $screen variant $variant ($skinfile): window spread $window_std, Enter Game rgb $red $green $blue"
  [ "$verdict" = ok ] || failures=$((failures + 1))
done <<'CASES'
1280x1024 0 launcherSkin.xml
1024x720 1 launcherSkin_720.xml
800x600 2 launcherSkin_600.xml
CASES
exit $((failures > 0))
