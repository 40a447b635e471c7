#!/usr/bin/env bash
# Says which build of the launcher this machine can run: "i686" where the kernel runs 32-bit
# programs (and so 32-bit Wine), "x86_64" where it cannot (some kernels boot with their 32-bit
# emulation switched off; every i386 program then fails with "Exec format error").
#
#   scripts/probe-arch.sh          prints i686 or x86_64
#   scripts/probe-arch.sh --why    prints one line: the build and the reason
set -uo pipefail

# The installed 32-bit Wine loader is the question itself; before it is installed, a 93-byte
# i386 program that only exits tells the same.
runs_32bit() {
  if [ -x /usr/lib/wine/wine ]; then
    /usr/lib/wine/wine --version >/dev/null 2>&1
    return
  fi
  local probe
  probe=$(mktemp "${TMPDIR:-/tmp}/launcher-probe32.XXXXXX") || return 1
  # ELF32 header, one loadable segment, then: mov eax,1; xor ebx,ebx; int 0x80 (exit 0).
  printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08\x5d\x00\x00\x00\x5d\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00\xb8\x01\x00\x00\x00\x31\xdb\xcd\x80' >"$probe"
  chmod +x "$probe"
  "$probe" 2>/dev/null
  local rc=$?
  rm -f "$probe"
  return $rc
}

if runs_32bit; then
  arch=i686
  why="this machine runs 32-bit programs"
else
  arch=x86_64
  why="this machine cannot run 32-bit programs (its kernel has 32-bit emulation off); the i686 deliverables are built and checked statically"
fi
if [ "${1:-}" = --why ]; then
  echo "$arch: $why"
else
  echo "$arch"
fi
