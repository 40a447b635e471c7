#!/usr/bin/env bash
# Benchmark (not a test): the launcher's whole update pipeline against the native tools on the same
# bytes, in the same run. Prints three results, each on its own line:
#
#   - an update of about <MB> MB (packages of mixed small and large files and one data file whose
#     1 000 000-record index changes) from a loopback server through the patch module (download
#     and MD5), extraction, the staging walk, the data-file merge and each step's commit (the
#     staged files flushed, the record, the renames), against `curl -o`, `md5sum`,
#     `unzip -o` and `cp -r` of the same packages: ratio ours / reference (goal: 1.0 or less);
#   - merging the 1 000 000-record index into an installed one, against the same durable work done
#     natively: `cp` of the installed index and of the changed bytes, then `sync` (fsync) of both
#     copies: ratio (goal: 2.0 or less); the ratio against a plain `cp` of the index is printed too;
#   - the pipeline's peak working set during an update of <big MB> MB (goal: 64 MB or less).
#
# Beside them, a table of where the time of the best round of each side went, by phase: download,
# digest, extraction, walk (staging and commit), merge, clean-up.
#
# The machine is shared, so each side runs `rounds` times, alternating, and the best time counts.
#
#   scripts/bench-update.sh [build dir] [MB] [big MB] [rounds]
#
# Needs a build with the targets LiveUpdate and update_pipeline_driver.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/bench-env.sh"
build=$(bench_build_dir "${1:-}")
total_mb=${2:-256}
big_mb=${3:-1024}
rounds=${4:-3}
records=1000000

bench_start bench-update tests/launcher/update/update_pipeline_driver.exe

# make_release NAME MB: an old game directory (game-NAME) and an update site (serve/NAME) that
# brings about MB MB: half in many small files, the rest in a few large ones, and the data file
# "data/login.dat" with a 1 000 000-record index change.
make_release() {
  python3 - "$work" "$1" "$2" "$records" "$root" <<'PY'
import hashlib, os, random, struct, sys, zipfile
work, name, mb, records, root = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
rng = random.Random(7)
game = os.path.join(work, "game-" + name)
site = os.path.join(work, "serve", name)
os.makedirs(os.path.join(game, "data"), exist_ok=True)
os.makedirs(os.path.join(site, "pkg"), exist_ok=True)
header = bytes(136)
record_size = 16
# The installed data file and its index: one 16-byte entry per record.
with open(os.path.join(game, "data", "login.dat"), "wb") as data:
    data.write(os.urandom(records * record_size))
with open(os.path.join(game, "data", "login.dat.i"), "wb") as index:
    index.write(header)
    index.write(b"".join(struct.pack("<IIHHII", i * record_size, record_size, 1, 2, 3, 4)
                         for i in range(records)))
# The update's index changes every record: every other one in place, the rest grow and move.
update_data = bytearray()
update_index = [header]
for i in range(records):
    length = record_size if i % 2 == 0 else record_size + 8
    update_index.append(struct.pack("<IIHHIII", len(update_data), length, 5, 6, 7, 8, i))
    update_data += os.urandom(length) if i % 4096 == 0 else bytes([i & 0xFF]) * length
merge_mb = (len(update_data) + 24 * records) / 2**20
remaining = max(int(mb - merge_mb), 8) * 2**20
packages = []
def package(pname, entries):
    path = os.path.join(site, "pkg", pname)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        for entry, payload in entries:
            z.writestr(entry, payload)
    packages.append(pname)
small, big = remaining // 2, remaining - remaining // 2
entries, done, n = [], 0, 0
while done < small:
    size = rng.randint(4, 64) * 1024
    entries.append((f"small/{n // 100}/f{n}.bin", os.urandom(size)))
    done += size
    n += 1
    if len(entries) == 400:
        package(f"s{len(packages)}.upd", entries)
        entries = []
if entries:
    package(f"s{len(packages)}.upd", entries)
for k in range(4):
    package(f"b{k}.upd", [(f"big/b{k}.bin", os.urandom(big // 4))])
package("merge.upd", [("data/login.dat", bytes(update_data)),
                      ("data/login.dat.i", b"".join(update_index))])
with open(os.path.join(site, "list.xml"), "w") as out:
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n<list>\n')
    for pname in packages:
        digest = hashlib.md5(open(os.path.join(site, "pkg", pname), "rb").read()).hexdigest()
        out.write(f'  <item name="{pname}" local="temp" url="{name}/pkg/{pname}" hash="{digest}"/>\n')
    out.write("</list>\n")
with open(os.path.join(work, "serve", name + ".xml"), "w") as out:
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n<Update><patch><version value="2"/>'
              f'<files url="{root}/{name}/list.xml"/></patch></Update>\n')
with open(os.path.join(work, name + ".packages"), "w") as out:
    out.write("\n".join(packages) + "\n")
PY
}

now_ms() { date +%s%3N; }
wpath() { echo "Z:${1//\//\\}"; }

# Reference: curl -o every package, md5sum them, unzip -o each, cp -r the result over a copy of
# the old game directory. Prints "<total ms> <curl ms> <md5sum ms> <unzip ms> <cp ms>".
reference_ms() {
  local name=$1 out=$work/ref-$1 p t0 t1 t2 t3 t4
  rm -rf "$out"; mkdir -p "$out/dl" "$out/unpacked"
  cp -r "$work/game-$name" "$out/game"
  sync # an installed game's files are on disk long before an update starts
  t0=$(now_ms)
  curl -s -o "$out/dl/list.xml" "$root/$name/list.xml"
  while read -r p; do curl -s -o "$out/dl/$p" "$root/$name/pkg/$p"; done <"$work/$name.packages"
  t1=$(now_ms)
  md5sum "$out"/dl/*.upd >/dev/null
  t2=$(now_ms)
  while read -r p; do unzip -q -o "$out/dl/$p" -d "$out/unpacked"; done <"$work/$name.packages"
  t3=$(now_ms)
  cp -r "$out/unpacked/." "$out/game/"
  t4=$(now_ms)
  echo "$((t4 - t0)) $((t1 - t0)) $((t2 - t1)) $((t3 - t2)) $((t4 - t3))"
  rm -rf "$out"
}

# The value of field NAME in the driver's line "name=value ...".
field() { local rest=${1#*"$2"=}; rest=${rest%% *}; echo "${rest%.*}"; }

# Ours: the pipeline driver in a fresh copy of the old game directory. Prints "<ms> <peak KB>
# <download> <digest> <extraction> <walk> <merge> <clean-up ms>".
ours() {
  local name=$1 dir=$work/ours-$1 line
  rm -rf "$dir"; cp -r "$work/game-$name" "$dir"
  cp "$dll" "$dir/"
  sync # as for the reference
  line=$(cd "$dir" && wine "$driver" pipeline "$(wpath "$dir")\\LiveUpdate.dll" "$root/$name.xml" \
    "$(wpath "$dir")" 2>/dev/null | tr -d '\r') || true
  case "$line" in
    ok=1*) ;;
    *) echo "pipeline failed: $line" >&2; exit 1 ;;
  esac
  [ -f "$dir/big/b0.bin" ] || { echo "pipeline installed nothing" >&2; exit 1; }
  # The digest apart, over the same packages: in the pipeline it runs beside the download.
  local digest p files=()
  while read -r p; do files+=("$(wpath "$work/serve/$name/pkg/$p")"); done <"$work/$name.packages"
  digest=$(wine "$driver" digest "${files[@]}" 2>/dev/null | tr -d '\r') || true
  case "$digest" in
    ok=1*) ;;
    *) echo "digest failed: $digest" >&2; exit 1 ;;
  esac
  local phase phases=
  for phase in download digest extraction walk merge cleanup; do
    if [ "$phase" = digest ]; then phases+=" $(field "$digest" digest_ms)"; continue; fi
    phases+=" $(field "$line" ${phase}_ms)"
  done
  echo "$(field "$line" elapsed_ms) $(field "$line" peak_working_set_kb)$phases"
  rm -rf "$dir"
}

# The merge alone, against the same durable work done natively (cp of the installed index and of
# the changed bytes, then fsync of both copies) and against a plain cp of the index. Prints
# "<ours ms> <durable ms> <cp ms>".
merge_ms() {
  local name=$1 dir=$work/merge-$1 line start cp_ms durable_ms
  rm -rf "$dir"; mkdir -p "$dir/game" "$dir/update"
  cp "$work/game-$name/data/login.dat" "$work/game-$name/data/login.dat.i" "$dir/game/"
  (cd "$dir/update" && unzip -q "$work/serve/$name/pkg/merge.upd")
  sync
  start=$(now_ms)
  cp "$dir/game/login.dat.i" "$dir/copy.i"
  cp_ms=$(($(now_ms) - start))
  rm -f "$dir/copy.i"
  start=$(now_ms)
  cp "$dir/game/login.dat.i" "$dir/copy.i"
  cp "$dir/update/data/login.dat" "$dir/copy.dat"
  sync "$dir/copy.i" "$dir/copy.dat"
  durable_ms=$(($(now_ms) - start))
  line=$(wine "$driver" merge "$(wpath "$dir/update/data/login.dat.i")" \
    "$(wpath "$dir/game/login.dat.i")" 2>/dev/null | tr -d '\r') || true
  case "$line" in
    ok=1*) ;;
    *) echo "merge failed: $line" >&2; exit 1 ;;
  esac
  echo "$(field "$line" elapsed_ms) $durable_ms $cp_ms"
  rm -rf "$dir"
}

echo "making a ${total_mb} MB release and a ${big_mb} MB release (this takes a while)"
make_release main "$total_mb"
make_release big "$big_mb"
wine "$driver" >/dev/null 2>&1 || true # warm the prefix so start-up is not measured once

ref_ms= our_ms= merge_best= durable_best= cp_best= ref_phases= our_phases=
for round in $(seq 1 "$rounds"); do
  read -r r r_phases < <(reference_ms main)
  read -r o _ o_phases < <(ours main)
  read -r m d c < <(merge_ms main)
  echo "round $round: reference ${r} ms, ours ${o} ms; merge ${m} ms, durable copy ${d} ms, cp of the index ${c} ms"
  if [ -z "$ref_ms" ] || [ "$r" -lt "$ref_ms" ]; then ref_ms=$r ref_phases=$r_phases; fi
  if [ -z "$our_ms" ] || [ "$o" -lt "$our_ms" ]; then our_ms=$o our_phases=$o_phases; fi
  if [ -z "$merge_best" ] || [ "$m" -lt "$merge_best" ]; then merge_best=$m; fi
  if [ -z "$durable_best" ] || [ "$d" -lt "$durable_best" ]; then durable_best=$d; fi
  if [ -z "$cp_best" ] || [ "$c" -lt "$cp_best" ]; then cp_best=$c; fi
done
[ "$cp_best" -gt 0 ] || cp_best=1
[ "$durable_best" -gt 0 ] || durable_best=1
read -r _ big_kb _ < <(ours big)

echo "update: ${total_mb} MB, ${records}-record index change, loopback nginx, best of ${rounds}"
echo "where the time of the best round went (ms):"
read -r o_download o_digest o_extraction o_walk o_merge o_cleanup <<<"$our_phases"
read -r r_download r_digest r_extraction r_walk <<<"$ref_phases"
printf '  %-11s %8s  %9s\n' phase ours reference
printf '  %-11s %8s  %9s  %s\n' download "$o_download" "$r_download" "(curl -o)"
printf '  %-11s %8s  %9s  %s\n' digest "($o_digest)" "$r_digest" \
  "(md5sum; ours hashes beside the download, measured apart)"
printf '  %-11s %8s  %9s  %s\n' extraction "$o_extraction" "$r_extraction" "(unzip -o)"
printf '  %-11s %8s  %9s  %s\n' walk "$o_walk" "$r_walk" "(cp -r)"
printf '  %-11s %8s  %9s\n' merge "$o_merge" -
printf '  %-11s %8s  %9s\n' clean-up "$o_cleanup" -
printf '  %-11s %8s  %9s\n' total "$our_ms" "$ref_ms"
awk -v a="$our_ms" -v r="$ref_ms" \
  'BEGIN { printf "update ratio ours/reference (curl -o, md5sum, unzip -o, cp -r): %.2f (%d ms / %d ms)\n", a / r, a, r }'
awk -v a="$merge_best" -v r="$durable_best" \
  'BEGIN { printf "merge ratio ours/durable copy (cp of the index and the changed bytes, fsync of both): %.2f (%d ms / %d ms)\n", a / r, a, r }'
awk -v a="$merge_best" -v r="$cp_best" \
  'BEGIN { printf "merge ratio ours/cp of the index: %.2f (%d ms / %d ms)\n", a / r, a, r }'
echo "peak working set during a ${big_mb} MB update: $((big_kb / 1024)) MB (${big_kb} KB)"
