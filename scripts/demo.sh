#!/usr/bin/env bash
# The main job: sets up everything (as root), builds and stages the launcher, runs it under
# Wine/Xvfb and saves a screenshot of it.
#
#   scripts/demo.sh [OUT_DIR]      (default: ./out/demo)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-out/demo}
mkdir -p "$out"
make stage DEST="$out/launcher"
scripts/screenshot.sh "$out/launcher" "$out/launcher.png" 1280x1024
echo "demo: staged launcher in $out/launcher, screenshot in $out/launcher.png"
