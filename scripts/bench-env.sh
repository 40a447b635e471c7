# Sourced by the benchmarks (bench-liveupdate.sh, bench-update.sh): wine-env.sh, the build they
# measure, and the loopback site server their driver fetches from. Defines bench_build_dir and
# bench_start.
. "$(dirname "${BASH_SOURCE[0]}")/wine-env.sh"

# bench_build_dir [DIR]: prints DIR as an absolute path, or without it the build this machine
# runs (build/, or build-x86_64/ where the kernel cannot run 32-bit programs).
bench_build_dir() {
  local default=$LAUNCHER_SCRIPTS/../build
  [ "$("$LAUNCHER_SCRIPTS/probe-arch.sh")" = i686 ] || default=$LAUNCHER_SCRIPTS/../build-x86_64
  (cd "${1:-$default}" && pwd)
}

# bench_start NAME DRIVER [RATE]: needs LiveUpdate.dll and the driver program DRIVER (a path
# below $build) built, readies Wine for the driver and serves work/serve from a loopback server
# until the script exits, with files below work/serve/packages/ at RATE (see site-server.sh). Sets dll, driver, work (a new temporary directory named after NAME, removed on exit)
# and root (the server's address without the final '/').
bench_start() {
  local f
  dll=$build/liveupdate/LiveUpdate.dll
  driver=$build/$2
  for f in "$dll" "$driver"; do
    [ -f "$f" ] || {
      echo "missing $f: build LiveUpdate and $(basename "$driver" .exe) first" >&2
      exit 2
    }
  done
  use_wine_for "$driver"
  ensure_wine_prefix

  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  . "$LAUNCHER_SCRIPTS/road/site-server.sh"
  trap bench_cleanup EXIT
  mkdir -p "$work/serve"
  start_site_server "$work/serve" "$work/nginx" "${3:-0}" || exit 1
  root=${SITE_URL%/}
}

bench_cleanup() {
  stop_site_server
  # A Wine program that has just ended may still be letting go of a file for a moment.
  local _
  for _ in $(seq 1 50); do
    rm -rf "$work" 2>/dev/null && return 0
    sleep 0.1
  done
  rm -rf "$work"
}
