# Sourced by the scripts that run Windows programs: the dedicated 32-bit Wine prefix, quiet and
# without Mono/Gecko prompts, and an Xvfb display. Defines ensure_wine_prefix and ensure_display.
: "${LAUNCHER_CACHE:=$HOME/.cache/quenda-launcher}"
export WINEPREFIX=${LAUNCHER_WINEPREFIX:-$LAUNCHER_CACHE/wine32}
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree=;mshtml=;winemenubuilder.exe=}
: "${LAUNCHER_XVFB_DISPLAY:=:71}"
: "${LAUNCHER_XVFB_SCREEN:=1280x1024x24}"

# Creates the prefix on first use (no network, no dialogs) and keeps a wineserver running, so
# later programs start in well under a second. Safe when several callers arrive at once.
ensure_wine_prefix() {
  mkdir -p "$LAUNCHER_CACHE"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.launcher-ready" ]; then
      rm -rf "$WINEPREFIX"
      wineboot -i >/dev/null 2>&1 || true
      wineserver -w
      # The skins name the usual Chinese UI fonts; on this machine they are WenQuanYi Micro Hei.
      local font
      for font in "Microsoft YaHei" "微软雅黑" "SimSun" "宋体" "SimHei" "黑体" "Tahoma"; do
        wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$font" /t REG_SZ \
          /d "WenQuanYi Micro Hei" /f >/dev/null 2>&1
      done
      wineserver -w
      touch "$WINEPREFIX/.launcher-ready"
    fi
  ) 9>"$LAUNCHER_CACHE/wine32.lock"
  # A persistent wineserver keeps the prefix warm between programs.
  wineserver -p 2>/dev/null || true
}

# Uses $DISPLAY when it is set; otherwise starts (once) an Xvfb on LAUNCHER_XVFB_DISPLAY.
ensure_display() {
  if [ -n "${DISPLAY:-}" ]; then
    return 0
  fi
  local disp=$LAUNCHER_XVFB_DISPLAY
  (
    flock 8
    if ! xdpyinfo -display "$disp" >/dev/null 2>&1; then
      # The server must not inherit the lock descriptor, or it holds the lock for its lifetime.
      Xvfb "$disp" -screen 0 "$LAUNCHER_XVFB_SCREEN" -nolisten tcp >/dev/null 2>&1 8>&- &
      for _ in $(seq 1 50); do
        xdpyinfo -display "$disp" >/dev/null 2>&1 && break
        sleep 0.1
      done
    fi
  ) 8>"$LAUNCHER_CACHE/xvfb${disp#:}.lock"
  export DISPLAY=$disp
}
