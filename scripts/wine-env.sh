# Sourced by the scripts that run Windows programs: a dedicated Wine prefix per kind of program,
# quiet and without Mono/Gecko prompts, and an Xvfb display. Defines use_wine_arch, use_wine_for,
# ensure_wine_prefix and ensure_display, and `wine`, which runs the chosen kind's loader.
#
# Two kinds of build run here: i686 (32-bit prefix "wine32", Wine's 32-bit loader) where the
# kernel runs 32-bit programs, and x86_64 (64-bit prefix "wine64", Wine's 64-bit loader) on
# every machine. Debian's /usr/bin/wine always prefers the 32-bit loader once it is installed,
# and the 64-bit loader must be called by its own path with WINELOADER naming it, so the loader
# is chosen here rather than left to /usr/bin/wine.
: "${LAUNCHER_CACHE:=$HOME/.cache/quenda-launcher}"
LAUNCHER_SCRIPTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree=;mshtml=;winemenubuilder.exe=}
: "${LAUNCHER_XVFB_DISPLAY:=:71}"
: "${LAUNCHER_XVFB_SCREEN:=1280x1024x24}"

# Prints i686 or x86_64 for a PE program or module (its COFF machine field); fails for anything
# else, such as a built-in Wine program named without a path ("reg", "sc").
pe_arch() {
  [ -f "$1" ] || return 1
  local header machine
  header=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ') || return 1
  [ -n "$header" ] || return 1
  [ "$(od -An -c -j"$header" -N2 "$1" 2>/dev/null | tr -d ' ')" = PE ] || return 1
  machine=$(od -An -tx2 -j$((header + 4)) -N2 "$1" | tr -d ' ')
  case $machine in
    014c) echo i686 ;;
    8664) echo x86_64 ;;
    *) return 1 ;;
  esac
}

# Chooses the Wine prefix and loader for programs of the given kind (i686 or x86_64).
use_wine_arch() {
  case $1 in
    i686)
      export WINEARCH=win32 WINEPREFIX=$LAUNCHER_CACHE/wine32 WINE=/usr/lib/wine/wine
      unset WINELOADER
      ;;
    x86_64)
      export WINEARCH=win64 WINEPREFIX=$LAUNCHER_CACHE/wine64 WINE=/usr/lib/wine/wine64
      export WINELOADER=$WINE
      ;;
    *)
      echo "wine-env: unknown kind of program '$1' (i686 or x86_64)" >&2
      return 2
      ;;
  esac
  export LAUNCHER_WINE_ARCH=$1
  LAUNCHER_SHARED_PREFIX=$WINEPREFIX
}

# Chooses the prefix and loader from a program's PE type; anything else (a built-in program)
# runs in the kind this machine tests: LAUNCHER_WINE_ARCH when set, else what it can run.
use_wine_for() {
  local arch
  arch=$(pe_arch "$1") || arch=${LAUNCHER_WINE_ARCH:-$("$LAUNCHER_SCRIPTS/probe-arch.sh")}
  use_wine_arch "$arch"
}

wine() {
  [ -n "${WINE:-}" ] || use_wine_for ""
  "$WINE" "$@"
}

# Creates the prefix on first use (no network, no dialogs) and keeps a wineserver running, so
# later programs start in well under a second. Safe when several callers arrive at once.
ensure_wine_prefix() {
  [ -n "${WINE:-}" ] || use_wine_for ""
  mkdir -p "$LAUNCHER_CACHE"
  # The lock's descriptor is closed for every program started under it: a server that inherited
  # it would hold the lock for as long as it runs.
  [ -f "$WINEPREFIX/.launcher-ready-3" ] || (
    flock 9
    if [ ! -f "$WINEPREFIX/.launcher-ready-3" ]; then
      wineserver -k 9>&- 2>/dev/null || true
      rm -rf "$WINEPREFIX"
      wine wineboot -i >/dev/null 2>&1 9>&- || true
      wineserver -w 9>&-
      # The skins name the usual Chinese UI fonts; on this machine they are WenQuanYi Micro Hei.
      local font
      for font in "Microsoft YaHei" "微软雅黑" "SimSun" "宋体" "SimHei" "黑体" "Tahoma"; do
        wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$font" /t REG_SZ \
          /d "WenQuanYi Micro Hei" /f >/dev/null 2>&1 9>&-
      done
      # A program that crashes ends at once with a backtrace on its standard error, instead of
      # waiting behind the crash dialog (a test would sit there until its time-out).
      wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
        >/dev/null 2>&1 9>&-
      wineserver -w 9>&-
      touch "$WINEPREFIX/.launcher-ready-3"
    fi
  ) 9>"$WINEPREFIX.lock"
  # A persistent wineserver keeps the prefix warm between programs. Neither it nor the system
  # processes a new server boots (services, devices) may inherit the caller's output: they live
  # on, and a caller reading that output through a pipe (ctest, $(...)) would wait for ever.
  if wineserver -p </dev/null >/dev/null 2>&1 8>&- 9>&-; then
    wine wineboot </dev/null >/dev/null 2>&1 8>&- 9>&- || true
  fi
}

# Uses $DISPLAY when it is set; otherwise starts (once) an Xvfb on LAUNCHER_XVFB_DISPLAY.
ensure_display() {
  if [ -n "${DISPLAY:-}" ]; then
    return 0
  fi
  local disp=$LAUNCHER_XVFB_DISPLAY
  xdpyinfo -display "$disp" >/dev/null 2>&1 || (
    flock 8
    if ! xdpyinfo -display "$disp" >/dev/null 2>&1; then
      Xvfb "$disp" -screen 0 "$LAUNCHER_XVFB_SCREEN" -nolisten tcp >/dev/null 2>&1 8>&- &
      for _ in $(seq 1 50); do
        xdpyinfo -display "$disp" >/dev/null 2>&1 && break
        sleep 0.1
      done
    fi
  ) 8>"$LAUNCHER_CACHE/xvfb${disp#:}.lock"
  export DISPLAY=$disp
}

# Switches this shell to a prefix of its own, $WINEPREFIX-NAME beside the shared one, with a
# server that serves only the caller; end_dedicated_prefix ends that server. It is copied from the
# shared prefix once (without its temporary files) and again whenever the shared one is made anew.
# For programs that leave something behind in their server for good: a program killed in the
# middle of a download can leave its socket in Wine's server, which then polls it without end and
# keeps a core busy for as long as that server runs.
use_dedicated_prefix() {
  ensure_wine_prefix || return 1
  local shared=$WINEPREFIX dedicated=$WINEPREFIX-$1
  if [ ! -f "$dedicated/.launcher-ready-3" ] ||
    [ "$shared/.launcher-ready-3" -nt "$dedicated/.launcher-ready-3" ]; then
    (
      flock 9
      if [ ! -f "$dedicated/.launcher-ready-3" ] ||
        [ "$shared/.launcher-ready-3" -nt "$dedicated/.launcher-ready-3" ]; then
        WINEPREFIX=$dedicated wineserver -k 9>&- 2>/dev/null || true
        rm -rf "$dedicated"
        mkdir -p "$dedicated"
        # Exit code 1 is tar's "a file changed as it was read": programs of other tests run in
        # the shared prefix meanwhile.
        tar -C "$shared" --exclude='./drive_c/users/*/Temp/*' --exclude=./wineserver -cf - . |
          tar -C "$dedicated" -xf -
        local copied=("${PIPESTATUS[@]}")
        [ "${copied[0]}" -le 1 ] && [ "${copied[1]}" -eq 0 ] || {
          echo "wine-env: the prefix $shared could not be copied to $dedicated" >&2
          rm -rf "$dedicated"
          exit 1
        }
        touch "$dedicated/.launcher-ready-3"
      fi
    ) 9>"$dedicated.lock" || return 1
  fi
  export WINEPREFIX=$dedicated
  LAUNCHER_DEDICATED_PREFIX=$dedicated
  if wineserver -p </dev/null >/dev/null 2>&1 8>&- 9>&-; then
    wine wineboot </dev/null >/dev/null 2>&1 8>&- 9>&- || true
  fi
}

# Ends the dedicated prefix's server (with every program still in it) and switches back to the
# shared prefix.
end_dedicated_prefix() {
  if [ -n "${LAUNCHER_DEDICATED_PREFIX:-}" ]; then
    WINEPREFIX=$LAUNCHER_DEDICATED_PREFIX wineserver -k 2>/dev/null || true
    WINEPREFIX=$LAUNCHER_DEDICATED_PREFIX wineserver -w 2>/dev/null || true
    LAUNCHER_DEDICATED_PREFIX=
    export WINEPREFIX=$LAUNCHER_SHARED_PREFIX
  fi
}

# Switches this shell to a private copy of the prefix with its own wineserver. Wine keeps the
# desktop size of the first display a wineserver served, so a program that must see a screen of
# another size (screenshots, screen-variant checks) runs under a server of its own.
# Call release_private_prefix when done.
use_private_prefix() {
  ensure_wine_prefix
  local copy
  copy=$(mktemp -d "${TMPDIR:-/tmp}/launcher-wine.XXXXXX")
  # Programs of other tests may be running in the shared prefix: a temporary file of theirs that
  # goes while the copy runs is not missed; any other failure is.
  if ! cp -a "$WINEPREFIX/." "$copy/" 2>"$copy.err" &&
    grep -v 'No such file or directory' "$copy.err" >&2; then
    rm -rf "$copy" "$copy.err"
    echo "wine-env: the prefix $WINEPREFIX could not be copied" >&2
    return 1
  fi
  rm -f "$copy.err"
  # The copy gets a server of its own, not the pointer to the shared prefix's server.
  rm -f "$copy/wineserver"
  export WINEPREFIX=$copy
  LAUNCHER_PRIVATE_PREFIX=$copy
}

# Ends the private copy's server, removes the copy and switches back to the shared prefix.
release_private_prefix() {
  if [ -n "${LAUNCHER_PRIVATE_PREFIX:-}" ]; then
    WINEPREFIX=$LAUNCHER_PRIVATE_PREFIX wineserver -k 2>/dev/null || true
    WINEPREFIX=$LAUNCHER_PRIVATE_PREFIX wineserver -w 2>/dev/null || true
    rm -rf "$LAUNCHER_PRIVATE_PREFIX"
    LAUNCHER_PRIVATE_PREFIX=
    export WINEPREFIX=$LAUNCHER_SHARED_PREFIX
  fi
}

# Starts an Xvfb screen of the given size (WIDTHxHEIGHT) on a free display and exports DISPLAY;
# stop_private_display ends it. Xvfb picks the display number itself (-displayfd), so two callers
# never race for one; fails when the screen does not answer within 10 seconds.
start_private_display() {
  local numbers disp= _
  numbers=$(mktemp "${TMPDIR:-/tmp}/launcher-xvfb.XXXXXX") || return 1
  Xvfb -displayfd 3 -screen 0 "${1}x24" -nolisten tcp 3>"$numbers" >/dev/null 2>&1 &
  LAUNCHER_PRIVATE_XVFB=$!
  for _ in $(seq 1 100); do
    disp=$(head -1 "$numbers" 2>/dev/null)
    [ -n "$disp" ] && DISPLAY=":$disp" xdpyinfo >/dev/null 2>&1 && break
    disp=
    kill -0 "$LAUNCHER_PRIVATE_XVFB" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$numbers"
  if [ -z "$disp" ]; then
    echo "wine-env: no Xvfb screen of ${1} could be started" >&2
    stop_private_display
    return 1
  fi
  export DISPLAY=":$disp"
}

stop_private_display() {
  if [ -n "${LAUNCHER_PRIVATE_XVFB:-}" ]; then
    kill "$LAUNCHER_PRIVATE_XVFB" 2>/dev/null || true
    LAUNCHER_PRIVATE_XVFB=
  fi
}

# Prints the id of the first visible window of the program (e.g. launcher.exe) on $DISPLAY,
# waiting up to $2 seconds (default 90: a fresh private prefix on a loaded machine can take half
# a minute before the first window); fails when none appears in time.
wait_for_program_window() {
  local window deadline=$((SECONDS + ${2:-90}))
  while [ "$SECONDS" -lt "$deadline" ]; do
    window=$(xdotool search --onlyvisible --class "$1" 2>/dev/null | head -1 || true)
    if [ -n "$window" ]; then
      echo "$window"
      return 0
    fi
    sleep 0.1
  done
  return 1
}
