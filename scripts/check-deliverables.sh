#!/usr/bin/env bash
# Checks a staged launcher directory without running it, so the 32-bit deliverables are held
# also on machines that cannot run them: the three files a deployment ships,
# PE images of the expected machine, the module's two exports "GetLivePatch" and
# "LiveUpdateCapabilities" undecorated and nothing else,
# imports from Windows' own DLLs only (everything else is linked statically), and images shipped
# stripped that do not name the folder they were built in, and none of the automation hooks of the
# programs built for the tests. Prints their sizes.
#
#   scripts/check-deliverables.sh DIR [ARCH]      ARCH: i686 (default) or x86_64
set -uo pipefail
dir=${1:?usage: check-deliverables.sh DIR [i686|x86_64]}
arch=${2:-i686}
case $arch in
  i686) format=pei-i386 ;;
  x86_64) format=pei-x86-64 ;;
  *) echo "check-deliverables: unknown ARCH '$arch'" >&2; exit 2 ;;
esac
objdump=$arch-w64-mingw32-objdump

# DLLs every Windows since 7 carries; the C run-time (msvcrt) is one of them, and so is the native
# system interface (ntdll) under them all.
system_dlls=" advapi32.dll bcrypt.dll comctl32.dll comdlg32.dll crypt32.dll dbghelp.dll gdi32.dll
  imm32.dll kernel32.dll msimg32.dll msvcrt.dll ntdll.dll ole32.dll oleaut32.dll rpcrt4.dll
  secur32.dll shell32.dll shlwapi.dll user32.dll uuid.dll uxtheme.dll version.dll winmm.dll
  ws2_32.dll wsock32.dll "
system_dlls=" $(echo $system_dlls) " # one space between names

failures=0
fail() {
  echo "check-deliverables: $*" >&2
  failures=$((failures + 1))
}

# A stage may go into a game directory that holds more; the three files must be there.
for shipped in launcher.exe LiveUpdate.dll bt.dat; do
  [ -f "$dir/$shipped" ] || fail "$dir has no $shipped"
done

for image in launcher.exe LiveUpdate.dll; do
  path=$dir/$image
  [ -f "$path" ] || continue
  headers=$($objdump -p "$path" 2>&1) || { fail "$image: not a $format image ($headers)"; continue; }
  actual=$(sed -n 's/.*file format \(.*\)$/\1/p' <<<"$headers" | head -1)
  [ "$actual" = "$format" ] || fail "$image: $actual, expected $format"
  while read -r imported; do
    lower=$(tr 'A-Z' 'a-z' <<<"$imported")
    [[ $system_dlls == *" $lower "* ]] || fail "$image imports $imported, which Windows does not carry"
  done < <(sed -n 's/^\s*DLL Name: //p' <<<"$headers")
done

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Shipped stripped: the debug information stays beside the build, named by a debug link. Nothing
# in them names the folder they were built in (a player's run log would read it).
for image in launcher.exe LiveUpdate.dll; do
  path=$dir/$image
  [ -f "$path" ] || continue
  sections=$($objdump -h "$path" 2>/dev/null | awk '$1 ~ /^[0-9]+$/ {print $2}')
  grep -q '^\.debug_' <<<"$sections" && fail "$image carries debug sections; it ships stripped"
  grep -qx '\.gnu_debuglink' <<<"$sections" || fail "$image names no file of its debug information"
  python3 - "$path" "$root/" <<'PY' || fail "$image holds the build's source folder $root/"
import sys
image, root = open(sys.argv[1], "rb").read(), sys.argv[2]
sys.exit(1 if root.encode() in image or root.encode("utf-16-le") in image else 0)
PY
done

# The environment variables through which automated runs steer the programs built for the tests
# (common/automation_hooks.h). The shipped images run elevated and anyone may set the user's
# environment: they must not read any of them, so none of the names may be in them, as text or
# as UTF-16 (which GetEnvironmentVariableW takes).
hooks=$(grep -o 'L"LAUNCHER_[A-Z0-9_]*"' "$root/common/automation_hooks.cpp" | sed 's/^L"//; s/"$//' | sort -u)
[ -n "$hooks" ] || fail "common/automation_hooks.cpp names no environment variable; the check has nothing to look for"
for image in launcher.exe LiveUpdate.dll; do
  path=$dir/$image
  [ -f "$path" ] || continue
  found=$(python3 - "$path" $hooks <<'PY'
import sys
image = open(sys.argv[1], "rb").read()
print(" ".join(n for n in sys.argv[2:] if n.encode() in image or n.encode("utf-16-le") in image))
PY
  )
  [ -z "$found" ] || fail "$image holds the automation hooks' variables ($found): it is a build for the tests, not one that ships"
done

if [ -f "$dir/LiveUpdate.dll" ]; then
  exports=$($objdump -p "$dir/LiveUpdate.dll" 2>/dev/null |
    sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' | tr '\n' ' ')
  [ "$exports" = "GetLivePatch LiveUpdateCapabilities " ] ||
    fail "LiveUpdate.dll exports [$exports], expected exactly the undecorated GetLivePatch and LiveUpdateCapabilities"
fi

if [ -f "$dir/bt.dat" ]; then
  [ "$(head -c 4 "$dir/bt.dat" | od -An -tx1 | tr -d ' ')" = 504b0304 ] ||
    fail "bt.dat is not a ZIP package"
fi

if [ $failures -gt 0 ]; then
  exit 1
fi
echo "check-deliverables: $dir holds $arch ($format) launcher.exe, LiveUpdate.dll and bt.dat;" \
  "GetLivePatch and LiveUpdateCapabilities exported undecorated; system DLL imports only; stripped, with debug links;" \
  "no automation hooks ($(echo $hooks))"
for shipped in launcher.exe LiveUpdate.dll bt.dat; do
  printf 'check-deliverables:   %-15s %9d bytes\n' "$shipped" "$(stat -c %s "$dir/$shipped")"
done
