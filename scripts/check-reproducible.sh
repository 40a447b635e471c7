#!/usr/bin/env bash
# Checks that the deliverables are the same bytes from any checkout: the committed sources are
# cloned into two folders of different names and lengths, each stages its deliverables from a
# clean build (`make stage`), and the staged files must be identical. What would tell them apart:
# a source path in a run-log line or in the debug information the debug link's checksum covers, a
# link time in an image's header.
#
#   scripts/check-reproducible.sh [ARCH]      ARCH: i686 (default) or x86_64
set -euo pipefail
arch=${1:-i686}
case $arch in
  i686 | x86_64) ;;
  *) echo "check-reproducible: unknown ARCH '$arch'" >&2; exit 2 ;;
esac
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT

stage() { # folder: a clean clone of HEAD there, its deliverables staged into folder/stage
  git clone --quiet --no-hardlinks "$root" "$1"
  make --no-print-directory -C "$1" stage ARCH="$arch" BUILD=build DEST="$1/stage" \
    CMAKE_ARGS=-DLAUNCHER_BUILD_TESTS=OFF >"$1.log" 2>&1 || {
    tail -n 40 "$1.log" >&2
    echo "check-reproducible: the build in $1 failed" >&2
    exit 1
  }
}
stage "$work/a"
stage "$work/a-checkout-with-a-longer-name"

differ=0
for shipped in launcher.exe LiveUpdate.dll bt.dat; do
  if ! cmp -s "$work/a/stage/$shipped" "$work/a-checkout-with-a-longer-name/stage/$shipped"; then
    echo "check-reproducible: $shipped differs between two checkouts of the same sources" >&2
    differ=1
  fi
done
[ $differ -eq 0 ] || exit 1
echo "check-reproducible: $arch deliverables from two checkouts are the same bytes"
