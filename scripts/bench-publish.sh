#!/usr/bin/env bash
# Benchmark (not a test): the publisher's tool on a large game. Builds tools/publish natively (as
# tests/tools/publish_tests.sh does), makes an old and a new game whose "login.dat" is just under
# MiB MiB (4 GiB - 64 KiB by default) with its "login.dat.i" index of 4 KiB records, about 1 % of
# the records changed and a few added in the new one, and a few small files; then runs
#
#   publish release --old OLD --new NEW --site SITE --url http://x/
#   publish check SITE --old OLD --new NEW
#
# and prints the wall time and peak resident memory of each, measured by /usr/bin/time:
#
#   publish release: 123.4 s, peak 41 MB (goal: peak at most 64 MB)
#   publish check: 234.5 s, peak 38 MB (goal: peak at most 64 MB)
#
#   scripts/bench-publish.sh [MiB] [DIR]
#
# MiB: the size of login.dat in MiB, 64 KiB less (default 4096: the "4 GB game"; 512 makes a
# quick run). DIR: where the tool is built (DIR/publish, kept for the next run) and the games and
# the site are made (a temporary directory in DIR, removed on exit); default: a temporary
# directory, removed on exit. PUBLISH=/path/to/publish measures that build instead of building.
# The games, the site and the played copies take about 7 x MiB MiB of disk.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/.." && pwd)
mib=${1:-4096}
dir=${2:-}

[[ $mib =~ ^[0-9]+$ ]] && [ "$mib" -ge 1 ] && [ "$mib" -le 4096 ] || {
  echo "usage: $0 [MiB (1 to 4096)] [DIR]" >&2
  exit 2
}
[ -x /usr/bin/time ] || {
  echo "missing /usr/bin/time: run scripts/install-system-packages.sh (as root)" >&2
  exit 2
}

if [ -n "$dir" ]; then
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  work=$(mktemp -d "$dir/bench-publish.XXXXXX")
  build=$dir
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/bench-publish.XXXXXX")
  build=$work
fi
trap 'rm -rf "$work"' EXIT

need_kb=$((mib * 1024 * 7))
free_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "$free_kb" -lt "$need_kb" ]; then
  echo "bench-publish: $((free_kb / 1024)) MiB free in $work, about $((need_kb / 1024)) MiB needed" >&2
  exit 2
fi

publish=${PUBLISH:-}
if [ -z "$publish" ]; then
  # A native build: no cross compiler or flags from the environment.
  (
    unset CC CXX CFLAGS CXXFLAGS LDFLAGS
    generator=()
    command -v ninja >/dev/null && generator=(-G Ninja)
    cmake -S "$source_dir/tools/publish" -B "$build/publish" "${generator[@]}" >/dev/null
    nice cmake --build "$build/publish" --target publish -j2 >/dev/null
  )
  publish=$build/publish/publish
fi

# The old and the new game. login.dat: records of 4 KiB, each a 4 KiB piece of one random MiB
# with its number in its first 8 bytes, so that it neither deflates to nothing (the repeats are
# a MiB apart, beyond deflate's reach) nor takes long to make. The new one has about 1 % of the
# records rewritten with other bytes of the same length, and 4 more at the end.
echo "bench-publish: making the games (login.dat of $mib MiB - 64 KiB) in $work"
python3 - "$work" "$mib" <<'PY'
import os, random, shutil, struct, sys

work, mib = sys.argv[1], int(sys.argv[2])
record = 4096
count = mib * 256 - 16  # 64 KiB short of mib MiB
added = 4
rng = random.Random(23)
block = rng.randbytes(1 << 20)
per_block = len(block) // record
header = bytes(range(136))

def record_bytes(number):
    start = (number % per_block) * record
    return struct.pack("<Q", number) + block[start + 8:start + record]

def write_index(path, records):
    with open(path, "wb") as index:
        index.write(header)
        entries = bytearray(20 * records)
        for i in range(records):
            struct.pack_into("<IIHHII", entries, 20 * i, i * record, record, 1, 2, 3, i)
        index.write(entries)

def small_files(game, version, launcher):
    with open(os.path.join(game, "version.ini"), "w", newline="\r\n") as ini:
        ini.write("[Version]\nVersion=%s\nLVersion=1\n" % version)
    for name, text in (("launcher.exe", launcher), ("LiveUpdate.dll", "module"),
                       ("bt.dat", "skins"), ("vuRuze.exe", "service"),
                       ("vuRuze.dll", "service library"), ("qd.exe", "game client " + version),
                       ("maps/m1.map", "map one " * 1000), ("maps/m2.map", version * 5000)):
        path = os.path.join(game, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)

old = os.path.join(work, "old")
new = os.path.join(work, "new")
os.makedirs(os.path.join(old, "data"))
os.makedirs(os.path.join(new, "data"))
small_files(old, "1.0", "launcher 1")
small_files(new, "1.1", "launcher 1")
with open(os.path.join(work, "launcherupdate.exe"), "w") as f:
    f.write("replacement program")

old_data = os.path.join(old, "data", "login.dat")
with open(old_data, "wb") as data:
    for first in range(0, count, per_block):
        data.write(b"".join(record_bytes(n) for n in range(first, min(first + per_block, count))))
write_index(old_data + ".i", count)

new_data = os.path.join(new, "data", "login.dat")
shutil.copyfile(old_data, new_data)
with open(new_data, "r+b") as data:
    for number in sorted(rng.sample(range(count), max(1, count // 100))):
        data.seek(number * record)
        data.write(rng.randbytes(record))
    data.seek(count * record)
    data.write(rng.randbytes(added * record))
write_index(new_data + ".i", count + added)
PY

# run NAME COMMAND...: runs the command under /usr/bin/time and prints its figures.
status=0
run() {
  local name=$1 code=0 seconds kb
  shift
  nice /usr/bin/time -f "%e %M" -o "$work/time" "$@" --quiet >"$work/$name.log" 2>&1 || code=$?
  read -r seconds kb <"$work/time" || true
  # GNU time notes a failed command on the first line of its file.
  if [ $code -ne 0 ]; then
    read -r seconds kb < <(tail -n 1 "$work/time")
    echo "$name exited with $code:" >&2
    tail -n 20 "$work/$name.log" >&2
    status=1
  fi
  echo "$name: $seconds s, peak $((kb / 1024)) MB (goal: peak at most 64 MB)"
}

run "publish release" "$publish" release --old "$work/old" --new "$work/new" --site "$work/site" \
  --url http://x/ --updater "$work/launcherupdate.exe"
du -sh "$work/site/packages"/* | sed 's/^/  /'
run "publish check" "$publish" check "$work/site" --old "$work/old" --new "$work/new" \
  --work "$work"
exit $status
