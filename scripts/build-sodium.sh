#!/usr/bin/env bash
# Cross-builds libsodium for Windows (static) from Debian's source package into a cache of its own
# outside the repository, for the signature check of update sites. Prints the prefix on its last
# line. Kept apart from build-deps.sh so that neither cache key changes when the other's inputs do.
#
#   scripts/build-sodium.sh [ARCH]   ARCH is i686 (the default) or x86_64
#   LAUNCHER_DEPS_CACHE=dir          where the cache lives (default: ~/.cache/quenda-launcher/deps)
set -euo pipefail

arch=${1:-i686}
case $arch in
  i686 | x86_64) ;;
  *) echo "build-sodium: unknown ARCH '$arch' (i686 or x86_64)" >&2; exit 2 ;;
esac
host=$arch-w64-mingw32
cc=$host-gcc-posix
cache_root=${LAUNCHER_DEPS_CACHE:-$HOME/.cache/quenda-launcher/deps}
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 2 ] || jobs=2

log() { echo "build-sodium: $*" >&2; }

source_versions() {
  apt-cache showsrc libsodium 2>/dev/null | sed -n 's/^Version: //p' | sort -u -r -V
}

# The key covers the source version, the compiler (and so the target) and this script.
key=$({
  echo "$host"
  echo "libsodium $(source_versions | head -1)"
  $cc --version | head -1
  cat "$0"
} | sha256sum | cut -c1-16)
prefix=$cache_root/sodium-$arch-$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache_root"
exec 9>"$cache_root/sodium-$arch-$key.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-sodium.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"
mkdir -p "$prefix"

# The newest version's files are sometimes missing from the archive: fall back to older ones.
src=
for v in $(source_versions); do
  rm -rf "$work/dl" && mkdir -p "$work/dl"
  if (cd "$work/dl" && apt-get source -q --download-only "libsodium=$v" >&2); then
    (cd "$work/dl" && dpkg-source --no-check -x ./*.dsc "$work/src" >&2) || {
      mkdir -p "$work/src"
      tar -xf "$work"/dl/*.orig.tar.* -C "$work/src" --strip-components=1
    }
    log "libsodium $v"
    src=$work/src
    break
  fi
  log "libsodium $v could not be downloaded, trying an older version"
done
[ -n "$src" ] || { log "no version of libsodium could be downloaded"; exit 1; }

# Debian's upstream tarball is a tag archive without the generated configure script.
[ -x "$src/configure" ] || (cd "$src" && autoreconf -fi >&2)

# The minimal build keeps crypto_sign (Ed25519), which is all the launcher calls.
mkdir -p "$work/build"
(cd "$work/build" && "$src/configure" --host=$host CC=$cc --prefix="$prefix" \
  --disable-shared --enable-static --enable-minimal --disable-pie >&2)
make -C "$work/build" -j"$jobs" >&2
make -C "$work/build" install >&2

touch "$prefix/.complete"
log "ready in $prefix"
echo "$prefix"
