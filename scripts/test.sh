#!/usr/bin/env bash
# The test command: sets up everything a fresh Debian machine needs (as root), builds, and runs
# every test under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
make test "$@"
