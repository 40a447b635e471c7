#!/usr/bin/env bash
# Benchmark (not a test): LiveUpdate.dll downloads and verifies a file set from a loopback HTTP
# server, against `curl -o` followed by `md5sum` and `sha256sum` on the same files in the same
# run (each item carries both digests, as `publish release` writes them). Prints the
# time ratio (ours / reference; 1.0 or less is the goal), what the SHA-256 check costs beside the
# MD5 (the same set with MD5 digests alone) and the driver's peak memory for a small
# and the full set, which should stay flat in the file size. The machine is shared, so each side
# runs `rounds` times, alternating, and the best time of each counts. Then the bytes sent again
# for a file whose transfer a closing launcher cut at 90 % and a later start resumed, counted from
# nginx's access log (goal: at most 10 % of the file + 1 MB), and the rate of a file downloaded
# under a 2 MB/s limit, paced as the launcher paces it.
#
#   scripts/bench-liveupdate.sh [build dir] [total MB] [number of files] [rounds]
#
# The build dir defaults to the build this machine runs (build/, or build-x86_64/ where the
# kernel cannot run 32-bit programs).
#
# Needs a build with the targets LiveUpdate and live_patch_driver.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/bench-env.sh"
build=$(bench_build_dir "${1:-}")
total_mb=${2:-256}
count=${3:-8}
rounds=${4:-3}

# The file cut by the resume measure comes at 16 MB/s, so that the driver's progress function sees
# its transfer under way (a loopback transfer at full speed ends between two of its calls).
bench_start bench-liveupdate tests/liveupdate/live_patch_driver.exe 16m

# One file set of total_mb MB in count files under serve/<name>/, with its manifest and list, and
# a second manifest (<name>-md5.xml) whose list carries the MD5 digests alone, as unsigned sites.
make_set() {
  local name=$1 mb=$2 dir=$work/serve/$1 i sum sha list
  mkdir -p "$dir"
  for i in $(seq 1 "$count"); do
    head -c "$((mb * 1024 * 1024 / count))" /dev/urandom >"$dir/f$i.upd"
  done
  for list in list list-md5; do
    {
      echo '<?xml version="1.0" encoding="UTF-8"?>'
      echo '<list>'
      for i in $(seq 1 "$count"); do
        sum=$(md5sum "$dir/f$i.upd" | cut -d' ' -f1)
        sha=
        [ "$list" = list-md5 ] || sha=" sha256=\"$(sha256sum "$dir/f$i.upd" | cut -d' ' -f1)\""
        echo "  <item name=\"f$i.upd\" local=\"temp\" url=\"$root/$name/f$i.upd\" hash=\"$sum\"$sha/>"
      done
      echo '</list>'
    } >"$dir/$list.xml"
  done
  for list in list list-md5; do
    cat >"$work/serve/$name${list#list}.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Update><patch><version value="2"/><files url="$root/$name/$list.xml"/></patch></Update>
XML
  done
}

now_ms() { date +%s%3N; }

# Reference: curl -o for every file, then md5sum and sha256sum over them.
reference_ms() {
  local name=$1 out=$work/ref-$1 start i
  mkdir -p "$out"
  start=$(now_ms)
  curl -s -o "$out/list.xml" "$root/$name/list.xml"
  for i in $(seq 1 "$count"); do
    curl -s -o "$out/f$i.upd" "$root/$name/f$i.upd"
  done
  md5sum "$out"/f*.upd >/dev/null
  sha256sum "$out"/f*.upd >/dev/null
  echo $(($(now_ms) - start))
  rm -rf "$out"
}

# Ours: the driver loads the module from a fresh launcher directory and runs Connect + Update of
# the set's manifest (or of its MD5-only one: ours NAME -md5).
# Prints "<in-process ms> <wall ms> <peak KB> <requests/connections>".
ours() {
  local name=$1 manifest=$1${2:-} dir=$work/client-$1${2:-} start line wall
  mkdir -p "$dir"
  cp "$dll" "$dir/"
  echo dll >"$dir/vuRuze.dll"
  echo exe >"$dir/vuRuze.exe"
  local logged
  logged=$(wc -l <"$work/nginx/access.log")
  start=$(now_ms)
  line=$(cd "$dir" && wine "$driver" "Z:${dir//\//\\}\\LiveUpdate.dll" "$root/$manifest.xml" 1 1 \
    "Z:${dir//\//\\}\\events.log" 2>/dev/null | tr -d '\r') || true
  wall=$(($(now_ms) - start))
  case "$line" in
    *"update=1 files=$count "*) ;;
    *) echo "driver failed: $line" >&2; exit 1 ;;
  esac
  # The verified files must be the served ones.
  for i in $(seq 1 "$count"); do
    cmp -s "$dir/temp/f$i.upd" "$work/serve/$name/f$i.upd" || { echo "f$i.upd differs" >&2; exit 1; }
  done
  local ms=${line#*elapsed_ms=}; ms=${ms%% *}
  local kb=${line#*peak_working_set_kb=}
  # Requests and connections of this run: the run's documents and files share a kept-alive one.
  local used
  used=$(tail -n +"$((logged + 1))" "$work/nginx/access.log" |
    awk '{ requests++; seen[$4] = 1 } END { n = 0; for (c in seen) n++; print requests "/" n }')
  echo "${ms%.*} $wall $kb $used"
  # A Wine program may still be letting go of its files: the work folder goes at the end anyway.
  rm -rf "$dir" 2>/dev/null || true
}

small_mb=$((total_mb / 4))
make_set small "$small_mb"
make_set full "$total_mb"
wine "$driver" >/dev/null 2>&1 || true # warm the prefix so start-up is not measured once

read -r small_ms small_wall small_kb _ < <(ours small)
ref_ms= our_ms= our_wall= our_kb= md5_ms=
for round in $(seq 1 "$rounds"); do
  r=$(reference_ms full)
  read -r o w k used < <(ours full)
  read -r m _ _ _ < <(ours full -md5)
  echo "round $round: reference ${r} ms, ours ${o} ms in process (${w} ms with Wine start-up)," \
    "${m} ms without SHA-256"
  if [ -z "$ref_ms" ] || [ "$r" -lt "$ref_ms" ]; then ref_ms=$r; fi
  if [ -z "$our_ms" ] || [ "$o" -lt "$our_ms" ]; then our_ms=$o; our_wall=$w; fi
  if [ -z "$our_kb" ] || [ "$k" -gt "$our_kb" ]; then our_kb=$k; fi
  if [ -z "$md5_ms" ] || [ "$m" -lt "$md5_ms" ]; then md5_ms=$m; fi
done

echo "file set: ${total_mb} MB in ${count} files, loopback nginx, best of ${rounds}"
echo "reference (curl -o + md5sum + sha256sum): ${ref_ms} ms"
echo "LiveUpdate.dll Connect+Update: ${our_ms} ms in process, ${our_wall} ms with Wine start-up"
awk -v a="$our_ms" -v b="$our_wall" -v r="$ref_ms" \
  'BEGIN { printf "ratio ours/reference: %.2f (in process), %.2f (with Wine start-up)\n", a / r, b / r }'
awk -v a="$our_ms" -v m="$md5_ms" 'BEGIN { printf "SHA-256 beside MD5: %+d ms (%.2f of the MD5-only run, %d ms)\n", a - m, a / m, m }'
echo "peak working set: ${small_kb} KB for ${small_mb} MB, ${our_kb} KB for ${total_mb} MB"
echo "requests/connections of the last LiveUpdate.dll run: ${used}"

# Resume: the first start closes at 90 % of the one file, the second continues it.
resume_mb=$((total_mb / count))
count=1 make_set packages/resume "$resume_mb"
dir=$work/client-resume
mkdir -p "$dir"
cp "$dll" "$dir/"
echo dll >"$dir/vuRuze.dll"
echo exe >"$dir/vuRuze.exe"
for stop in 0.9 ""; do
  (cd "$dir" && LIVE_PATCH_DRIVER_STOP_AT=$stop wine "$driver" "Z:${dir//\//\\}\\LiveUpdate.dll" \
    "$root/packages/resume.xml" 1 1 "Z:${dir//\//\\}\\events.log" >/dev/null 2>&1) || true
done
cmp -s "$dir/temp/f1.upd" "$work/serve/packages/resume/f1.upd" || { echo "resumed f1.upd differs" >&2; exit 1; }
size=$(stat -c %s "$work/serve/packages/resume/f1.upd")
sent=$(awk '$1 == "/packages/resume/f1.upd" { sum += $3 } END { print sum + 0 }' "$work/nginx/access.log")
echo "answers for the cut file (status, body bytes):" \
  "$(awk '$1 == "/packages/resume/f1.upd" { printf "%s %s; ", $2, $3 }' "$work/nginx/access.log")"
awk -v sent="$sent" -v size="$size" 'BEGIN {
  again = sent - size
  printf "resume after a cut at 90 %% of %.1f MB: %.2f MB sent again (%.1f %% of the file; goal <= 10 %% + 1 MB)\n",
    size / 1048576, again / 1048576, 100 * again / size }'

# The download limit: one 20 MB file through the launcher's pacer at 2 MB/s.
count=1 make_set packages/capped 20
dir=$work/client-capped
mkdir -p "$dir"
cp "$dll" "$dir/"
echo dll >"$dir/vuRuze.dll"
echo exe >"$dir/vuRuze.exe"
line=$(cd "$dir" && LIVE_PATCH_DRIVER_LIMIT_MB=2 wine "$driver" "Z:${dir//\//\\}\\LiveUpdate.dll" \
  "$root/packages/capped.xml" 1 1 "Z:${dir//\//\\}\\events.log" 2>/dev/null | tr -d '\r') || true
case "$line" in
  *"update=1 files=1 "*) ;;
  *) echo "capped driver run failed: $line" >&2; exit 1 ;;
esac
ms=${line#*elapsed_ms=}; ms=${ms%% *}
awk -v ms="$ms" 'BEGIN { printf "rate under a 2 MB/s limit: %.2f MB/s (20 MB in %.1f s; goal within 15 %%)\n", 20 / (ms / 1000), ms / 1000 }'
