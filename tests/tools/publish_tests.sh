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
source "$source_dir/scripts/road/site-server.sh"
trap 'stop_site_server; rm -rf "$work"' EXIT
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

# Signed sites: key makes a private key file only its owner reads and never replaces one,
# release --signing-key signs the manifest and every list, and check --public-key refuses each
# kind of tampering with its exit code.
game=$work/game
mkdir -p "$game/old" "$game/new"
printf '[Version]\r\nVersion=1.0\r\nLVersion=1\r\n' >"$game/old/version.ini"
printf '[Version]\r\nVersion=1.1\r\nLVersion=1\r\n' >"$game/new/version.ini"
for d in old new; do
  printf 'service' >"$game/$d/vuRuze.exe"; printf 'library' >"$game/$d/vuRuze.dll"
  printf 'launcher' >"$game/$d/launcher.exe"
done
printf 'old' >"$game/old/a.txt"; printf 'new' >"$game/new/a.txt"
printf 'updater' >"$game/new/launcherupdate.exe"

key_line=$("$publish" key --out "$game/site.key")
key=${key_line#UpdatePublicKey=}
[[ $key =~ ^[0-9a-f]{64}$ ]] || fail "publish key printed '$key_line', not UpdatePublicKey=<64 hex digits>"
[ "$(stat -c %a "$game/site.key")" = 600 ] || fail "the private key file is readable by others"
[ "$("$publish" key --show "$game/site.key")" = "$key_line" ] || fail "key --show gives another key"
before=$(cat "$game/site.key")
code=0; "$publish" key --out "$game/site.key" >/dev/null 2>&1 || code=$?
[ $code -eq 9 ] && [ "$(cat "$game/site.key")" = "$before" ] || fail "key --out replaced a key (exit $code)"
"$publish" key --out "$game/other.key" >/dev/null

# The site file behind a list the manifest names (by its stem: 1.1, base-1.1) or an item of its
# lists (by its name: 1.1.upd).
served() { # site, stem or item name
  python3 - "$1" "$2" <<'PY'
import os, re, sys, xml.etree.ElementTree as ET
site, wanted = sys.argv[1], sys.argv[2]
root = ET.parse(os.path.join(site, 'version.xml')).getroot()
for files in root.iter('files'):
    path = os.path.join(site, files.get('url')[len(root.get('site')):])
    if re.sub(r'-[0-9a-f]{16}\.xml$', '', os.path.basename(path)) == wanted:
        sys.exit(print(path))
    for item in ET.parse(path).getroot().iter('item'):
        if item.get('name') == wanted:
            sys.exit(print(os.path.join(site, item.get('url'))))
sys.exit('publish_tests.sh: the manifest names no list or item ' + wanted)
PY
}

"$publish" release --old "$game/old" --new "$game/new" --site "$game/site" \
  --url http://updates.example/game/ --signing-key "$game/site.key" --quiet
for f in "$game/site/version.xml" "$(served "$game/site" 1.1)" "$(served "$game/site" base-1.1)"; do
  [ -f "$f.sig" ] || fail "release did not sign $f"
done
grep -q 'ordered="1"' "$game/site/version.xml" || fail "the manifest is not marked as ordered"
"$publish" check "$game/site" --old "$game/old" --new "$game/new" --public-key "$key" --quiet ||
  fail "the signed site does not check with its key"

# The cache headers: release writes nginx-cache.conf into the site; nginx accepts a configuration
# that includes it in the site's location, and serves the manifest and its signature for caches
# to ask again at every use, the lists, their signatures and the packages for a year, unchanged,
# and none of the publisher's own files.
[ -f "$game/site/nginx-cache.conf" ] || fail "release wrote no nginx-cache.conf"
if command -v nginx >/dev/null; then
  mkdir -p "$work/empty"
  start_site_server "$work/empty" "$work/nginx" 0 \
    "location /game/ { alias $game/site/; include $game/site/nginx-cache.conf; }" ||
    fail "nginx does not serve a site whose location includes nginx-cache.conf"
  nginx -t -q -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" ||
    fail "nginx -t refuses a configuration that includes nginx-cache.conf"
  list=$(served "$game/site" 1.1)
  package=$(served "$game/site" 1.1.upd)
  # path below the site | status | Cache-Control
  header_cases=(
    "version.xml|200|no-cache"
    "version.xml.sig|200|no-cache"
    "${list#"$game/site/"}|200|public, max-age=31536000, immutable"
    "${list#"$game/site/"}.sig|200|public, max-age=31536000, immutable"
    "${package#"$game/site/"}|200|public, max-age=31536000, immutable"
    "layouts/1.1.shared|404|no-cache"
    "nginx-cache.conf|404|no-cache"
  )
  for case in "${header_cases[@]}"; do
    IFS='|' read -r path status cache <<<"$case"
    curl -s -o "$work/body" -D "$work/headers" "${SITE_URL}game/$path" ||
      fail "$path: nginx did not answer"
    got_status=$(sed -n '1s/^HTTP[^ ]* \([0-9]*\).*/\1/p' "$work/headers")
    got_cache=$(sed -n 's/^Cache-Control: \(.*\)\r$/\1/Ip' "$work/headers")
    [ "$got_status" = "$status" ] && [ "$got_cache" = "$cache" ] ||
      fail "$path was served with status $got_status and Cache-Control '$got_cache', not $status and '$cache'"
    [ "$status" != 200 ] || cmp -s "$work/body" "$game/site/$path" ||
      fail "$path was served with other bytes than the site holds"
  done
  stop_site_server
  echo "publish_tests.sh: nginx serves the site with the cache headers of nginx-cache.conf"
else
  echo "publish_tests.sh: nginx is not installed: nginx-cache.conf was not tried"
fi

# name | change to a copy of the site | check's exit code with the key
# The manifest's expiry set to a value, or removed when it is empty; and a file signed as it is
# (publish sign would move a manifest's expiry on), with the private key file's seed.
set_expiry() {
  python3 - "$1" "$2" <<'PY'
import re, sys
path, value = sys.argv[1], sys.argv[2]
text = re.sub(r' expires="[^"]*"', '', open(path).read(), count=1)
if value:
    text = text.replace('<update ', '<update expires="%s" ' % value, 1)
open(path, 'w').write(text)
PY
}
sign_as_is() {
  python3 - "$1" "$2" <<'PY'
import sys
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
seed = bytes.fromhex(open(sys.argv[1]).read().strip())
data = open(sys.argv[2], 'rb').read()
open(sys.argv[2] + '.sig', 'w').write(Ed25519PrivateKey.from_private_bytes(seed).sign(data).hex() + '\n')
PY
}
flip_byte() { python3 -c 'import sys; p=sys.argv[1]; d=bytearray(open(p,"rb").read()); d[len(d)//2]^=1; open(p,"wb").write(d)' "$1"; }
sign_with_other_key() { # every signed file signed again, with another key
  "$publish" sign --signing-key "$game/other.key" "$1/version.xml" "$(served "$1" 1.1)" \
    "$(served "$1" base-1.1)"
}
sign_list_and_manifest() { # a list changed by hand, signed with the manifest that pins it
  "$publish" sign --signing-key "$game/site.key" "$(served "$1" 1.1)" "$1/version.xml"
}
# A list or package under another name (the digits of other bytes), named so by the manifest or
# its list; what was changed is signed as it is, the manifest pins a changed list again.
rename_served() { # site, stem or item name
  local file new list
  file=$(served "$1" "$2")
  new=$(basename "$file" | sed -E 's/-[0-9a-f]{16}\././; s/\.([a-z]+)$/-ffffffffffffffff.\1/')
  mv "$file" "$(dirname "$file")/$new"
  if [ "${file%.xml}" != "$file" ]; then
    mv "$file.sig" "$(dirname "$file")/$new.sig"
    sed -i "s/$(basename "$file")/$new/" "$1/version.xml"
    sign_as_is "$game/site.key" "$1/version.xml"
  else
    list=$(served "$1" 1.1)
    sed -i "s/$(basename "$file")/$new/" "$list"
    sign_list_and_manifest "$1"
  fi
}
tamper_cases=(
  "manifest-byte|flip_byte \$site/version.xml|10"
  "list-byte|sed -i 's/local=\"temp\"/local=\"tEmp\"/' \$(served \$site 1.1)|10"
  "package-byte|flip_byte \$(served \$site 1.1.upd)|6"
  "missing-manifest-signature|rm \$site/version.xml.sig|10"
  "missing-list-signature|rm \$(served \$site base-1.1).sig|10"
  "garbled-signature|printf 'not a signature' >\$(served \$site 1.1).sig|10"
  "other-key|sign_with_other_key \$site|10"
  "unhashed-item|sed -i 's/ hash=\"[0-9a-f]*\"//' \$(served \$site 1.1) && sign_list_and_manifest \$site|10"
  "item-without-sha256|sed -i 's/ sha256=\"[0-9a-f]*\"//' \$(served \$site 1.1) && sign_list_and_manifest \$site|10"
  "item-without-size|sed -i 's/ size=\"[0-9]*\"//' \$(served \$site 1.1) && sign_list_and_manifest \$site|10"
  "sha256-of-other-bytes|sed -i 's/ sha256=\"[0-9a-f]*\"/ sha256=\"$(printf '0%.0s' {1..64})\"/' \$(served \$site 1.1) && sign_list_and_manifest \$site|6"
  "list-without-version|sed -i 's/<list version=\"[^\"]*\"/<list/' \$(served \$site 1.1) && sign_list_and_manifest \$site|10"
  "list-signed-but-not-pinned|sed -i 's/<list /<list  /' \$(served \$site 1.1) && \$publish sign --signing-key \$game/site.key \$(served \$site 1.1)|10"
  "list-edited-and-signed-with-the-manifest|sed -i 's/<list /<list  /' \$(served \$site 1.1) && sign_list_and_manifest \$site|0"
  "renamed-list|rename_served \$site 1.1|6"
  "renamed-package|rename_served \$site 1.1.upd|6"
  "manifest-without-pins|sed -i 's/ size=\"[0-9]*\" sha256=\"[0-9a-f]*\"//g' \$site/version.xml && sign_as_is \$game/site.key \$site/version.xml|10"
  "expired-manifest|set_expiry \$site/version.xml 2001-01-01T00:00:00Z && sign_as_is \$game/site.key \$site/version.xml|10"
  "manifest-without-expiry|set_expiry \$site/version.xml '' && sign_as_is \$game/site.key \$site/version.xml|10"
)
for case in "${tamper_cases[@]}"; do
  IFS='|' read -r name change expected <<<"$case"
  site=$work/tampered-$name
  rm -rf "$site"; cp -r "$game/site" "$site"
  eval "$change"
  code=0
  "$publish" check "$site" --old "$game/old" --new "$game/new" --public-key "$key" --quiet \
    >"$work/check.out" 2>&1 || code=$?
  [ $code -eq "$expected" ] || { cat "$work/check.out" >&2; fail "$name: check exited $code, not $expected"; }
done

# Without the key the signed site checks as any other; an unsigned release over it is refused
# (launchers with the key would refuse its manifest), and a signed one over an unsigned site
# signs the lists of the steps it keeps.
"$publish" check "$game/site" --old "$game/old" --new "$game/new" --quiet ||
  fail "the signed site does not check without a key"
cp -r "$game/new" "$game/newer"
printf '[Version]\r\nVersion=1.2\r\nLVersion=1\r\n' >"$game/newer/version.ini"
printf 'newer' >"$game/newer/a.txt"
code=0
"$publish" release --old "$game/new" --new "$game/newer" --site "$game/site" \
  --url http://updates.example/game/ --quiet >"$work/release.out" 2>&1 || code=$?
[ $code -eq 3 ] && grep -q -- --signing-key "$work/release.out" ||
  fail "an unsigned release over a signed site exited $code, not 3 asking for --signing-key"
"$publish" release --old "$game/old" --new "$game/new" --site "$game/plain" \
  --url http://updates.example/game/ --quiet
[ ! -e "$game/plain/version.xml.sig" ] || fail "an unsigned release wrote a signature"
"$publish" release --old "$game/new" --new "$game/newer" --site "$game/plain" \
  --url http://updates.example/game/ --signing-key "$game/site.key" --quiet
"$publish" check "$game/plain" --old "$game/new" --new "$game/newer" --public-key "$key" --quiet ||
  fail "a site signed from its second release does not check"
# A signed list of another step served in a step's place is refused: each list names its step.
cp "$(served "$game/plain" 1.1)" "$(served "$game/plain" 1.2)"
cp "$(served "$game/plain" 1.1).sig" "$(served "$game/plain" 1.2).sig"
code=0
"$publish" check "$game/plain" --public-key "$key" --quiet >"$work/check.out" 2>&1 || code=$?
[ $code -eq 5 ] || { cat "$work/check.out" >&2; fail "a list of another step: check exited $code, not 5"; }
echo "publish_tests.sh: signed sites verify, and each kind of tampering is refused"

# A signed release killed at any moment leaves a site that verifies as the old release or the
# new one: each run copies the signed 1.1 site, starts the 1.2 release over it and kills it after
# a random share of the time a whole release takes, then checks the site as served.
# A kill lands during the writing when the release was still running (the kill ended it) and had
# written to the site already (the site no longer equals its copy); a kill before the first write
# or after the end proves nothing. The runs go on, up to a bound, until enough kills have landed.
release_newer() { # site; run in a subshell of its own, which the program replaces
  exec "$publish" release --old "$game/new" --new "$game/newer" --site "$1" \
    --url http://updates.example/game/ --signing-key "$game/site.key" --quiet
}
rm -rf "$work/timed"; cp -r "$game/site" "$work/timed"
start=$(date +%s%N); (release_newer "$work/timed"); whole_ms=$((($(date +%s%N) - start) / 1000000 + 1))
runs=0 landed=0 old_seen=0 new_seen=0 landed_old=0 landed_new=0
min_runs=24 max_runs=96 min_landed=8
while [ $runs -lt $min_runs ] || { [ $landed -lt $min_landed ] && [ $runs -lt $max_runs ]; }; do
  runs=$((runs + 1))
  site=$work/killed-$runs
  rm -rf "$site"; cp -r "$game/site" "$site"
  delay_ms=$((RANDOM % whole_ms))
  (release_newer "$site") >/dev/null 2>&1 &
  pid=$!
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  kill -9 "$pid" 2>/dev/null || true
  status=0; wait "$pid" 2>/dev/null || status=$?
  during_writing=false
  if [ $status -eq $((128 + 9)) ] && ! diff -r -q "$game/site" "$site" >/dev/null 2>&1; then
    during_writing=true
  fi
  if "$publish" check "$site" --old "$game/old" --new "$game/new" --public-key "$key" --quiet \
    >"$work/check-old.out" 2>&1; then
    old_seen=$((old_seen + 1))
    ! $during_writing || landed_old=$((landed_old + 1))
  elif "$publish" check "$site" --old "$game/old" --new "$game/newer" --public-key "$key" \
    --quiet >"$work/check-new.out" 2>&1; then
    new_seen=$((new_seen + 1))
    ! $during_writing || landed_new=$((landed_new + 1))
  else
    cat "$work/check-old.out" "$work/check-new.out" >&2
    fail "a release killed after ${delay_ms} of ${whole_ms} ms left a site that checks as neither release"
  fi
  ! $during_writing || landed=$((landed + 1))
  rm -rf "$site"
done
[ $landed -ge $min_landed ] ||
  fail "only $landed of $runs kills (after up to $whole_ms ms) landed while the release was" \
    "writing the site, not $min_landed"
echo "publish_tests.sh: $runs signed releases killed at random points left the old release" \
  "($old_seen) or the new one ($new_seen), each verifying; $landed kills landed while the site" \
  "was being written ($landed_old left the old release, $landed_new the new one)"

# Key guards: a release that would leave players with a key that refuses the site is refused
# (exit 3) unless --rotate-key says the key change is planned; a changed qd.ini (it holds each
# player's server pick) ships only with --ship-qd-ini. Each refusal must come from its own guard:
# the reason it prints is checked too, so that another guard refusing first cannot stand in for a
# missing one. A planned key change is let through with a warning that says so.
# name | qd.ini the new game ships (empty: none) | release options | exit code |
#   the error or warning the release prints (empty: none)
other_key=$("$publish" key --show "$game/other.key"); other_key=${other_key#UpdatePublicKey=}
guard_cases=(
  "signed-with-the-site-key|UpdatePublicKey=$key|--signing-key $game/site.key --ship-qd-ini|0|"
  "a-changed-qd-ini-not-shipped-on-purpose|UpdatePublicKey=$key|--signing-key $game/site.key|3|error: 'qd.ini' changes: the step would replace every player's"
  "a-changed-qd-ini-left-out|UpdatePublicKey=$key|--signing-key $game/site.key --exclude qd.ini|0|"
  "another-key-than-the-site-is-signed-with||--signing-key $game/other.key|3|error: the site is signed with another key than --signing-key"
  "another-key-as-a-planned-change||--signing-key $game/other.key --rotate-key|0|warning: the site is signed with another key than --signing-key"
  "qd-ini-ships-another-key|UpdatePublicKey=$other_key|--signing-key $game/site.key --ship-qd-ini|3|error: '$work/guard-new/qd.ini' ships UpdatePublicKey $other_key, not the signing key's $key"
  "qd-ini-ships-the-next-key-on-purpose|UpdatePublicKey=$other_key|--signing-key $game/site.key --rotate-key --ship-qd-ini|0|warning: '$work/guard-new/qd.ini' ships UpdatePublicKey $other_key, not the signing key's $key"
  "qd-ini-ships-a-malformed-key|UpdatePublicKey=12ab|--signing-key $game/site.key --rotate-key --ship-qd-ini|3|error: '$work/guard-new/qd.ini' ships an UpdatePublicKey that is not 64 hexadecimal digits"
  "unsigned-release-whose-qd-ini-brings-a-key|UpdatePublicKey=$key|--ship-qd-ini|3|error: '$work/guard-new/qd.ini' ships an UpdatePublicKey: players who receive it refuse this unsigned site"
)
for case in "${guard_cases[@]}"; do
  IFS='|' read -r name qd options expected reason <<<"$case"
  new=$work/guard-new; site=$work/guard-site
  rm -rf "$new" "$site"; cp -r "$game/newer" "$new"
  [ -z "$qd" ] || printf '[Setup]\r\nServerAddr=10.0.0.1\r\n%s\r\n' "$qd" >"$new/qd.ini"
  # Releases signed with a key go over the signed site; an unsigned one over a new, unsigned site
  # (over the signed one it is refused before its own guards are reached).
  case " $options " in *" --signing-key "*) cp -r "$game/site" "$site" ;; esac
  code=0
  # shellcheck disable=SC2086
  "$publish" release --old "$game/new" --new "$new" --site "$site" \
    --url http://updates.example/game/ $options --quiet >"$work/release.out" 2>&1 || code=$?
  [ $code -eq "$expected" ] || { cat "$work/release.out" >&2; fail "$name: release exited $code, not $expected"; }
  if [ -n "$reason" ]; then
    grep -qF -- "publish: $reason" "$work/release.out" ||
      { cat "$work/release.out" >&2; fail "$name: release did not say \"$reason\""; }
  fi
  # Nothing else is refused or warned of: only the one guard the case is about speaks.
  others=$(grep -E '^publish: (error|warning):' "$work/release.out" |
    grep -vF -- "publish: ${reason:-@none@}" || true)
  [ -z "$others" ] || { cat "$work/release.out" >&2; fail "$name: release also said: $others"; }
done
echo "publish_tests.sh: key mistakes that would strand the players are refused"

# Expiry: release writes one --valid-days ahead; check warns when fewer than 7 days are left and
# signing the manifest again moves it on without a new release; out-of-range days are refused.
expiry_of() { sed -n 's/.*<update [^>]*expires="\([^"]*\)".*/\1/p' "$1"; }
days_left() { echo $(( ($(date -u -d "$(expiry_of "$1")" +%s) - $(date -u +%s)) / 86400 )); }
site=$work/expiring
rm -rf "$site"; cp -r "$game/site" "$site"
left=$(days_left "$site/version.xml")
[ "$left" -ge 29 ] && [ "$left" -le 30 ] || fail "release's manifest expires in $left days, not 30"
"$publish" sign --signing-key "$game/site.key" --valid-days 3 "$site/version.xml"
left=$(days_left "$site/version.xml")
[ "$left" -ge 2 ] && [ "$left" -le 3 ] || fail "sign --valid-days 3 did not set the expiry 3 days ahead"
"$publish" check "$site" --public-key "$key" >"$work/check.out" 2>&1 ||
  { cat "$work/check.out" >&2; fail "a manifest expiring in 3 days does not check"; }
grep -q "warning: the manifest expires at $(expiry_of "$site/version.xml")" "$work/check.out" ||
  { cat "$work/check.out" >&2; fail "check did not warn of an expiry 3 days ahead"; }
"$publish" sign --signing-key "$game/site.key" "$site/version.xml"
"$publish" check "$site" --public-key "$key" >"$work/check.out" 2>&1 ||
  { cat "$work/check.out" >&2; fail "the manifest signed again does not check"; }
! grep -q "warning: the manifest expires" "$work/check.out" ||
  fail "check still warns of the expiry after the manifest was signed again"
for days in 0 367 x; do
  code=0; "$publish" sign --signing-key "$game/site.key" --valid-days "$days" "$site/version.xml" 2>/dev/null || code=$?
  [ $code -eq 2 ] || fail "sign --valid-days $days exited $code, not 2"
done
echo "publish_tests.sh: signed manifests expire, check warns ahead of it, signing again moves it on"

# settings --signing-key signs each server list as served, and nothing else.
out=$work/signed-settings
"$publish" settings --key Given-key --out "$out" --signing-key "$game/site.key" --quiet \
  "$work/Do.ini" "$work/ServerList.xml"
[ ! -e "$out/Do.ini.sig" ] || fail "settings signed Do.ini"
python3 - "$key" "$out/ServerList.xml" <<'PY' || fail "the server list's signature does not verify"
import sys
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey
key = Ed25519PublicKey.from_public_bytes(bytes.fromhex(sys.argv[1]))
key.verify(bytes.fromhex(open(sys.argv[2] + '.sig').read().strip()), open(sys.argv[2], 'rb').read())
PY
# The signed list's root carries its expiry and its sequence, under the signature: by default 30
# days from now and the current time in seconds; or as --valid-days and --sequence say. A plain
# list that carries either itself is refused, and so are the options without a signing key.
list_root() { # scrambled list: its root element's expires and sequence, one line
  "$scramble" --decode Given-key "$1" "$work/decoded-list"
  python3 - "$work/decoded-list" <<'PY'
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
print(root.get('expires', ''), root.get('sequence', ''))
PY
}
before=$(date +%s)
read -r expires sequence <<<"$(list_root "$out/ServerList.xml")"
expected_expiry=$(date -u -d "@$((before + 30 * 86400))" +%Y-%m-%dT)
[[ $expires == "$expected_expiry"* ]] || fail "the signed list expires at '$expires', not 30 days from now"
[[ $sequence =~ ^[0-9]+$ ]] && [ "$sequence" -ge "$((before - 60))" ] && [ "$sequence" -le "$(date +%s)" ] ||
  fail "the signed list's sequence '$sequence' is not the time it was signed"
"$publish" settings --key Given-key --out "$out" --signing-key "$game/site.key" --quiet   --valid-days 3 --sequence 18446744073709551615 "$work/ServerList.xml"
read -r expires sequence <<<"$(list_root "$out/ServerList.xml")"
[[ $expires == "$(date -u -d "@$((before + 3 * 86400))" +%Y-%m-%dT)"* ]] &&
  [ "$sequence" = 18446744073709551615 ] ||
  fail "--valid-days 3 --sequence 18446744073709551615 gave expires '$expires', sequence '$sequence'"
printf '<quenda sequence="5">\n  <area pid="1"><server sid="1"/></area>\n</quenda>\n' >"$work/Stamped.xml"
code=0
"$publish" settings --key Given-key --out "$out" --signing-key "$game/site.key" --quiet   "$work/Stamped.xml" 2>"$work/settings.out" || code=$?
[ $code -eq 3 ] && grep -q 'already carries' "$work/settings.out" ||
  fail "a plain list with its own sequence exited $code, not 3"
for options in "--sequence 18446744073709551616" "--sequence -1" "--valid-days 0" \
  "--valid-days 367"; do
  code=0
  "$publish" settings --key Given-key --out "$out" --signing-key "$game/site.key" $options \
    "$work/ServerList.xml" 2>/dev/null || code=$?
  [ $code -eq 2 ] || fail "settings $options exited $code, not 2"
done
code=0
"$publish" settings --key Given-key --out "$out" --sequence 1 "$work/ServerList.xml" 2>/dev/null ||
  code=$?
[ $code -eq 2 ] || fail "settings --sequence without --signing-key exited $code, not 2"
echo "publish_tests.sh: settings signs server lists with their expiry and sequence"
