#!/usr/bin/env bash
# Runs a Windows program under Wine with an Xvfb display; its exit code is the program's. The
# prefix and loader follow the program's PE type (32-bit or 64-bit), so callers never choose; a
# built-in Wine program ("reg", "sc") runs in the kind this machine tests. Used by ctest (as the
# cross-compiling emulator), the demo and the tools.
#
#   scripts/wine-run.sh program.exe [arguments...]
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/wine-env.sh"
use_wine_for "${1:-}" || exit 2
if [ ! -x "$WINE" ]; then
  echo "wine-run: no $LAUNCHER_WINE_ARCH Wine here ($WINE is missing); a machine that cannot run" \
    "32-bit programs runs the x86_64 build (ARCH=x86_64)" >&2
  exit 126
fi
# LAUNCHER_OWN_WINESERVER=NAME: the program runs in a prefix and server of its own (see
# use_dedicated_prefix), and the server ends with the program.
if [ -n "${LAUNCHER_OWN_WINESERVER:-}" ]; then
  use_dedicated_prefix "$LAUNCHER_OWN_WINESERVER" || exit 2
  trap end_dedicated_prefix EXIT
else
  ensure_wine_prefix
fi
ensure_display

# A program's first window can make Wine start the desktop process (explorer.exe /desktop), which
# inherits the program's Unix output and lives on while any program uses the desktop. A caller
# that reads the output through a pipe (ctest, $(...)) would wait for that process, not for the
# program. So, unless the output is a terminal, the program writes into files of its own and
# they are passed on when it ends.
if [ -t 1 ] && [ -z "${LAUNCHER_OWN_WINESERVER:-}" ]; then
  exec "$WINE" "$@"
fi
output=$(mktemp "${TMPDIR:-/tmp}/wine-run-out.XXXXXX")
errors=$(mktemp "${TMPDIR:-/tmp}/wine-run-err.XXXXXX")
program=
# However this script ends, the program ends with it (and a dedicated server with both); a
# signal that ends the script is passed on to the program first.
finish() {
  [ -n "$program" ] && kill "$program" 2>/dev/null
  [ -n "${LAUNCHER_OWN_WINESERVER:-}" ] && end_dedicated_prefix
  rm -f "$output" "$errors"
}
trap finish EXIT
signalled=
trap 'signalled=1; [ -n "$program" ] && kill "$program" 2>/dev/null' \
  TERM INT HUP QUIT PIPE USR1 USR2 ALRM
run_program() {
  "$WINE" "$@" >"$output" 2>"$errors" &
  program=$!
  code=
  while [ -z "$code" ]; do
    wait "$program"
    status=$?
    # wait returns early (above 128) when a trapped signal arrives; the program's own end does not.
    kill -0 "$program" 2>/dev/null || code=$status
  done
}
run_program "$@"
# LAUNCHER_RETRY_SILENT_START=1 (set for the tests, whose programs always print): a program that
# printed nothing at all never reached its own code, which on a loaded machine Wine has been seen
# to do once in thousands of starts. It is started once more, and the first end is named.
if [ -n "${LAUNCHER_RETRY_SILENT_START:-}" ] && [ -z "$signalled" ] && [ ! -s "$output" ] &&
  [ ! -s "$errors" ]; then
  first=$code
  run_program "$@"
  echo "wine-run: the first start printed nothing and ended with code $first; started again" >&2
fi
cat "$output"
cat "$errors" >&2
exit "$code"
