#!/usr/bin/env bash
# scripts/check-deliverables.sh tells what ships from what the tests run: a stage of the shipped
# launcher.exe and LiveUpdate.dll passes, and a stage of their twins built for the tests, which
# have the automation hooks (common/automation_hooks.h), fails with each image named.
#
#   check_deliverables_test.sh ARCH bt.dat SHIPPED_LAUNCHER SHIPPED_MODULE TEST_LAUNCHER TEST_MODULE
set -uo pipefail
arch=$1
skin=$2
check=$(cd "$(dirname "$0")/../../scripts" && pwd)/check-deliverables.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-deliverables.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/shipped" "$work/for-tests"
cp "$3" "$4" "$skin" "$work/shipped/"
cp "$5" "$6" "$skin" "$work/for-tests/"

failures=0
if output=$("$check" "$work/shipped" "$arch" 2>&1); then
  echo "ok   the shipped images pass"
else
  echo "FAIL the shipped images fail the check:"
  echo "$output"
  failures=$((failures + 1))
fi
if output=$("$check" "$work/for-tests" "$arch" 2>&1); then
  echo "FAIL the images built for the tests pass the check"
  failures=$((failures + 1))
else
  for image in launcher.exe LiveUpdate.dll; do
    if grep -q "^check-deliverables: $image holds the automation hooks' variables (LAUNCHER_" <<<"$output"; then
      echo "ok   $image built for the tests is refused for its hooks"
    else
      echo "FAIL $image built for the tests is not refused for its hooks:"
      echo "$output"
      failures=$((failures + 1))
    fi
  done
fi
exit $((failures > 0))
