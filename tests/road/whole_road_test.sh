#!/usr/bin/env bash
# The whole road of an update as a test: stages the launcher's files and the stand-in programs
# given on the command line, then plays scripts/road/whole-road.sh with the publisher's tool
# built by the publish_tool_tests fixture.
#
#   whole_road_test.sh PUBLISH FILE...
set -euo pipefail
publish=$1
shift
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-road.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/stage"
cp "$@" "$work/stage/"
"$scripts/road/whole-road.sh" "$work/stage" "$work/road" "$publish"
