#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need (run as root on Debian 12).
# Idempotent: a second run only checks. Both cross compilers are installed everywhere; 32-bit Wine
# only where the kernel runs 32-bit programs (elsewhere even its install scripts fail).
# The native fuzz build (scripts/fuzz.sh; the test command replays its committed inputs) needs
# clang with libFuzzer and the sanitizers, and the native wxWidgets base (wx-config comes with
# the GTK package, the only one that ships it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

packages=(
  g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64
  mingw-w64-tools libz-mingw-w64-dev
  cmake ninja-build make pkg-config dpkg-dev
  wine wine64
  xvfb xdotool imagemagick x11-utils fonts-wqy-microhei
  googletest python3 curl
  librsvg2-bin
  # the update site of the demo and of the whole-road test
  nginx
  # the publisher's tool, a native Linux program (tools/publish)
  g++ zlib1g-dev libminizip-dev libexpat1-dev nettle-dev libsodium-dev
  # its benchmark's wall times and peak memory (scripts/bench-publish.sh)
  time
  # libsodium's source package has no generated configure script (scripts/build-sodium.sh)
  autoconf automake libtool
  # the fuzz targets, natively with clang (scripts/fuzz.sh)
  clang libclang-rt-14-dev libwxgtk3.2-dev
)
runs_32bit=0
[ "$("$here/probe-arch.sh")" = i686 ] && runs_32bit=1 && packages+=(wine32)

missing=()
for p in "${packages[@]}"; do
  arch_p=$p
  [ "$p" = wine32 ] && arch_p=wine32:i386
  dpkg-query -W -f='${Status}' "$arch_p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

need_update=0
if [ $runs_32bit -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  need_update=1
fi
# Source packages (expat, wxWidgets, curl, zlib) come through apt-get source: enable deb-src.
for f in /etc/apt/sources.list.d/debian.sources; do
  if [ -f "$f" ] && grep -q '^Types: deb$' "$f"; then
    sed -i 's/^Types: deb$/Types: deb deb-src/' "$f"
    need_update=1
  fi
done
if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list && ! grep -q '^deb-src ' /etc/apt/sources.list; then
  sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >/etc/apt/sources.list.d/deb-src.list
  need_update=1
fi

if [ ${#missing[@]} -eq 0 ] && [ $need_update -eq 0 ]; then
  exit 0
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
[ ${#missing[@]} -eq 0 ] || apt-get install -y -q --no-install-recommends "${missing[@]}"
