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
ensure_wine_prefix
ensure_display
exec "$WINE" "$@"
