#!/usr/bin/env bash
# Runs the variant probe on Xvfb screens of the sizes that decide the launcher's screen variant and
# checks the variant each one gets.
set -uo pipefail
probe=$1
here=$(cd "$(dirname "$0")/../../scripts" && pwd)
. "$here/wine-env.sh"
use_wine_for "$probe"

failures=0
while read -r size expected; do
  if ! start_private_display "$size" || ! use_private_prefix; then
    echo "FAIL $size: no private screen and prefix"
    stop_private_display
    failures=$((failures + 1))
    continue
  fi
  output=$(wine "$probe" | tr -d '\r')
  release_private_prefix
  stop_private_display
  actual=$(sed -n 's/.*variant \([0-9]\).*/\1/p' <<<"$output")
  if [ "$actual" = "$expected" ]; then
    echo "ok   $size -> variant $actual ($output)"
  else
    echo "FAIL $size -> expected variant $expected, got: $output"
    failures=$((failures + 1))
  fi
done <<'CASES'
1024x768 0
1024x720 1
800x720 2
1280x719 2
CASES
exit $((failures > 0))
