#!/usr/bin/env bash
# Runs a Windows program under the launcher's 32-bit Wine prefix with an Xvfb display; its exit
# code is the program's. Used by ctest (as the cross-compiling emulator), the demo and the tools.
#
#   scripts/wine-run.sh program.exe [arguments...]
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/wine-env.sh"
ensure_wine_prefix
ensure_display
exec wine "$@"
