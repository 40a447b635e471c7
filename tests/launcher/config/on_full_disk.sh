#!/usr/bin/env bash
# Runs the full-disk cases of a test program on a small filesystem of their own (a 256 KB tmpfs,
# which needs root): the program fills it and then saves settings files on it.
#
#   on_full_disk.sh TEST_PROGRAM.exe
set -uo pipefail
program=$1
scripts=$(cd "$(dirname "$0")/../../../scripts" && pwd)
disk=$(mktemp -d "${TMPDIR:-/tmp}/launcher-full-disk.XXXXXX")
if ! mount -t tmpfs -o size=256k tmpfs "$disk" 2>/dev/null; then
  rmdir "$disk"
  echo "on_full_disk: cannot mount a small filesystem here (needs root); skipped"
  exit 77
fi
trap 'umount "$disk"; rmdir "$disk"' EXIT
output=$(LAUNCHER_TEST_FULL_DISK_DIR="Z:${disk//\//\\}\\" "$scripts/wine-run.sh" "$program" \
  --gtest_filter='OnAFullDisk.*' 2>&1)
code=$?
echo "$output"
# The cases skip themselves when they do not see the disk: that is a failure here.
if grep -q 'SKIPPED \]' <<<"$output" || ! grep -q '\[ RUN' <<<"$output"; then
  echo "on_full_disk: the cases did not run on the small filesystem"
  exit 1
fi
exit $code
