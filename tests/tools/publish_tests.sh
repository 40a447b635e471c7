#!/usr/bin/env bash
# The publisher's tool runs on the publisher's Linux machine, not under Wine: this test builds it
# natively (with its GoogleTest program, and the native scramble tool beside it), runs the
# GoogleTest program, and checks that the settings files it writes read back through the
# launcher's own decoder (scramble --decode) as the plain files with Windows line ends.
#
#   tests/tools/publish_tests.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2

# A native build: no cross compiler or flags from the environment.
unset CC CXX CFLAGS CXXFLAGS LDFLAGS
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$source_dir/tools/publish" -B "$build_dir/publish" "${generator[@]}" \
  -DPUBLISH_TESTS=ON >/dev/null
cmake --build "$build_dir/publish" -j2
cmake -S "$source_dir/tools/scramble" -B "$build_dir/scramble" "${generator[@]}" >/dev/null
cmake --build "$build_dir/scramble" -j2

"$build_dir/publish/publish_tests"

publish=$build_dir/publish/publish
scramble=$build_dir/scramble/scramble
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "publish_tests.sh: $*" >&2; exit 1; }

# The plain files: LF line ends, CR LF line ends, and UTF-8 text.
printf '[Addr]\nServerListUrl1=http://list.example/ServerList.xml\nUpdateVersionUrl1=http://127.0.0.1:8080/game/version.xml\n' >"$work/Do.ini"
printf '[Web]\r\nHomePage=http://www.example/\r\nTitle=Quenda\r\n' >"$work/web.ini"
printf '<quenda>\n  <area pid="1" name="推荐">\n    <server sid="101" name="一区" address="10.0.0.1" chargeIp="10.0.0.2" port="7000" state="1"/>\n  </area>\n</quenda>\n' >"$work/ServerList.xml"

# The launcher's copy of a scrambled file: the plain file with every line end as CR LF.
windows_text() { python3 -c 'import sys; d=open(sys.argv[1],"rb").read(); sys.stdout.buffer.write(d.replace(b"\r\n",b"\n").replace(b"\n",b"\r\n"))' "$1"; }

round_trip() { # key, qd.ini contents (empty: --key)
  local key=$1 qd=$2 out=$work/out-$RANDOM
  if [ -n "$qd" ]; then
    printf '%b' "$qd" >"$work/qd.ini"
    "$publish" settings --qd-ini "$work/qd.ini" --out "$out" "$work/Do.ini" "$work/web.ini" "$work/ServerList.xml"
  else
    "$publish" settings --key "$key" --out "$out" "$work/Do.ini" "$work/web.ini" "$work/ServerList.xml"
  fi
  for name in Do.ini web.ini ServerList.xml; do
    cmp -s "$out/$name" "$work/$name" && fail "$name was not scrambled"
    "$scramble" --decode "$key" "$out/$name" "$work/decoded"
    windows_text "$work/$name" >"$work/expected"
    cmp "$work/decoded" "$work/expected" || fail "$name does not read back with key $key"
  done
}

round_trip Other-key-8 '[Setup]\r\nConfigScrambleKey=Other-key-8\r\n'
round_trip TiRamB771893dex4620 '[Setup]\r\nServerAddr=10.0.0.1\r\n'   # the built-in key
round_trip Given-key ''
echo "publish_tests.sh: settings files read back through the launcher's decoder"

# compare: an installed directory as the launcher leaves it (its own run-time files beside the
# game's) equals its release; a changed or a missing file does not, with exit code 8.
mkdir -p "$work/release/data" "$work/installed/data"
printf 'map' >"$work/release/data/m.bin"
printf 'readme' >"$work/release/readme.txt"
cp -r "$work/release/." "$work/installed/"
printf 'log' >"$work/installed/run.log"
printf '[Setup]\r\n' >"$work/installed/qd.ini"
"$publish" compare "$work/release" "$work/installed" --exclude qd.ini --quiet ||
  fail "an equal installed directory was reported different"
code=0
"$publish" compare "$work/release" "$work/installed" --quiet 2>/dev/null || code=$?
[ $code -eq 8 ] || fail "a file the release lacks gave exit code $code, not 8"
printf 'MAP' >"$work/installed/data/m.bin"
code=0
"$publish" compare "$work/release" "$work/installed" --exclude qd.ini --quiet 2>/dev/null || code=$?
[ $code -eq 8 ] || fail "a changed file gave exit code $code, not 8"
echo "publish_tests.sh: compare tells an installed directory equal to its release from one that is not"
