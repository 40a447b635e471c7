#!/usr/bin/env bash
# Checks every crash state of the step engine's three-step update (the test command runs a
# sample): every cut of the update and of each recovery, with every way of losing unflushed bytes
# and more random mixes. Prints the count of states checked and failed; exits nonzero when any
# failed, or when the broken copy (staged files not flushed before the record) is not caught.
#
#   scripts/crash-states.sh [BUILD_DIR]     default: the build this machine runs
set -euo pipefail
cd "$(dirname "$0")/.."
arch=$(scripts/probe-arch.sh)
build=${1:-$([ "$arch" = i686 ] && echo build || echo "build-$arch")}
program="$build/tests/launcher/update/crash_state_tests.exe"
[ -f "$program" ] || { echo "crash-states: $program is missing: run make build${arch:+ ARCH=$arch} first" >&2; exit 2; }
status=0
output=$(CRASH_STATES=full scripts/wine-run.sh "$program" 2>&1 | tr -d '\r') || status=$?
grep -E '^crash states' <<<"$output"
if [ $status -ne 0 ]; then
  grep -E 'Failure|FAILED|not one|first' <<<"$output" | head -20
  exit 1
fi
