#!/usr/bin/env bash
# A road script as a test: stages the launcher's files and the stand-in programs given on the
# command line, then plays scripts/road/SCRIPT with the publisher's tool built by the
# publish_tool_tests fixture and the script's own arguments after "--".
#
#   road_test.sh SCRIPT PUBLISH FILE... [-- ARGUMENT...]
set -euo pipefail
script=$1
publish=$2
shift 2
files=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  files+=("$1")
  shift
done
[ $# -eq 0 ] || shift
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-road.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/stage"
cp "${files[@]}" "$work/stage/"
"$scripts/road/$script" "$work/stage" "$work/road" "$publish" "$@"
