#!/usr/bin/env bash
# Cross-builds the launcher's third-party libraries for Windows from Debian's source packages
# (expat, wxWidgets base, libcurl with Schannel, minizip from zlib's contrib folder) into a cache
# outside the repository, and reuses that cache when the package versions and the toolchain are
# unchanged. Prints the prefix of the ready build on its last line.
#
#   scripts/build-deps.sh [ARCH]     build what is missing, print the prefix; ARCH is i686 (the
#                                    default: the deliverables) or x86_64 (the runnable build on
#                                    machines without 32-bit support)
#   LAUNCHER_DEPS_CACHE=dir          where the cache lives (default: ~/.cache/quenda-launcher/deps)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
arch=${1:-i686}
case $arch in
  i686 | x86_64) ;;
  *) echo "build-deps: unknown ARCH '$arch' (i686 or x86_64)" >&2; exit 2 ;;
esac
host=$arch-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix
cache_root=${LAUNCHER_DEPS_CACHE:-$HOME/.cache/quenda-launcher/deps}
jobs=$(nproc 2>/dev/null || echo 2)

log() { echo "build-deps: $*" >&2; }

# Versions apt offers for a source package, newest first.
source_versions() {
  apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u -r -V
}

# The cache key covers every input that changes the binaries: the versions apt offers, the
# compilers (and so the target), the target zlib and this script.
key_input() {
  echo "$host"
  for p in expat wxwidgets3.2 curl zlib; do echo "$p $(source_versions "$p" | head -1)"; done
  $cc --version | head -1
  $cxx --version | head -1
  dpkg-query -W -f='${Version}\n' libz-mingw-w64-dev
  cat "$0"
}
key=$(key_input | sha256sum | cut -c1-16)
prefix=$cache_root/$arch-$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

# One build per key at a time: a second caller waits and then finds the finished prefix.
mkdir -p "$cache_root"
exec 9>"$cache_root/$arch-$key.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"
mkdir -p "$prefix"/{include,lib,bin}

# Fetches and unpacks a Debian source package into $work/src-NAME and prints that directory.
# The newest version's files are sometimes missing from the archive: fall back to older ones.
fetch_source() {
  local name=$1 dir=$work/dl-$1 v
  mkdir -p "$dir"
  for v in $(source_versions "$name"); do
    rm -rf "${dir:?}"/*
    if (cd "$dir" && apt-get source -q --download-only "$name=$v" >&2); then
      (cd "$dir" && dpkg-source --no-check -x ./*.dsc "$work/src-$name" >&2) || {
        # dpkg-source refuses some patch sets: the pristine upstream tarball is enough then.
        mkdir -p "$work/src-$name"
        tar -xf "$dir"/*.orig.tar.* -C "$work/src-$name" --strip-components=1
      }
      log "$name $v"
      echo "$work/src-$name"
      return 0
    fi
    log "$name $v could not be downloaded, trying an older version"
  done
  log "no version of $name could be downloaded"
  return 1
}

export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig

# zlib itself comes from Debian's mingw-w64 package; minizip from zlib's contrib folder.
zsrc=$(fetch_source zlib)
mkdir -p "$prefix/include/minizip" "$work/minizip"
for f in ioapi unzip zip iowin32; do
  $cc -O2 -DNOCRYPT -DNOUNCRYPT -c "$zsrc/contrib/minizip/$f.c" -o "$work/minizip/$f.o"
  cp "$zsrc/contrib/minizip/$f.h" "$prefix/include/minizip/"
done
$host-ar rcs "$prefix/lib/libminizip.a" "$work"/minizip/*.o

# expat: its own CMake build, static.
esrc=$(fetch_source expat)
[ -f "$esrc/CMakeLists.txt" ] || esrc=$esrc/expat
cmake -S "$esrc" -B "$work/expat-build" -G Ninja \
  -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER=$cc -DCMAKE_CXX_COMPILER=$cxx \
  -DCMAKE_RC_COMPILER=$host-windres -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
  -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF \
  -DEXPAT_BUILD_PKGCONFIG=ON -DEXPAT_MSVC_STATIC_CRT=OFF >&2
# Debian's security patches test "#if XML_DTD == 1" while the CMake build defines the switches
# empty: give them the value the autotools build gives.
sed -i -E 's/^#define (XML_DTD|XML_NS|XML_GE)$/#define \1 1/' "$work/expat-build/expat_config.h"
cmake --build "$work/expat-build" --target install >&2

# wxWidgets: the base library only (no GUI), Unicode, static, XML on the expat above.
wsrc=$(fetch_source wxwidgets3.2)
mkdir -p "$work/wx-build"
(cd "$work/wx-build" && "$wsrc/configure" --host=$host CC=$cc CXX=$cxx \
  --prefix="$prefix" --disable-gui --disable-shared --enable-unicode --with-zlib=sys \
  --with-expat=sys --without-regex --disable-sockets --without-libcurl \
  CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" >&2)
make -C "$work/wx-build" -j"$jobs" >&2
make -C "$work/wx-build" install >&2
# The base-only install leaves out a header that wx/init.h includes.
wxinc=$(ls -d "$prefix"/include/wx-*/wx)
mkdir -p "$wxinc/msw"
cp "$wsrc/include/wx/msw/init.h" "$wxinc/msw/init.h"

# libcurl: static, Schannel for TLS, HTTP and HTTPS only.
csrc=$(fetch_source curl)
mkdir -p "$work/curl-build"
(cd "$work/curl-build" && "$csrc/configure" --host=$host CC=$cc --prefix="$prefix" \
  --disable-shared --enable-static --with-schannel --without-zlib --without-brotli \
  --without-zstd --without-libpsl --without-libidn2 --without-nghttp2 --without-ngtcp2 \
  --without-nghttp3 --without-librtmp --without-libssh2 --without-libgsasl \
  --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp --disable-dict \
  --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp \
  --disable-gopher --disable-mqtt --disable-manual --disable-docs --disable-ntlm-wb \
  --disable-alt-svc --disable-hsts >&2)
make -C "$work/curl-build/lib" -j"$jobs" >&2
make -C "$work/curl-build/lib" install >&2
make -C "$work/curl-build/include" install >&2
make -C "$work/curl-build" install-pkgconfigDATA >&2 || true

touch "$prefix/.complete"
log "ready in $prefix"
echo "$prefix"
