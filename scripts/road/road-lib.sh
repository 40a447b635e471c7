# Shared by the road scripts (whole-road.sh, release-chain.sh). Source it, then:
#
#   wait_until SECONDS COMMAND...        run COMMAND every 0.1 s until it succeeds; fails when
#                                        it has not within SECONDS
#   write_player_settings GAME KEY_LINE PUBLISH PLAIN
#                                        a player's qd.ini (the update key, the stored pick: the
#                                        first server of the first area) and Do.ini and web.ini
#                                        scrambled with its key, as operators ship them: the
#                                        update and server-list addresses of $SITE_URL, the title
#   write_signed_server_list SITE PUBLISH KEY PLAIN
#                                        the demo realm's server list in SITE, scrambled and
#                                        signed with the publisher's KEY
#   end_road_run                         ends what the run started: in its private Wine prefix
#                                        the launchers, the game and the service, then the prefix,
#                                        the screen and the site server
#   logs_message_boxes LAUNCHER          whether LAUNCHER is a build for the tests, which writes
#                                        its message boxes to $LAUNCHER_MESSAGEBOX_LOG; a shipped
#                                        one has no such hook and shows them on the screen, where
#                                        a box would hold the road until its time limits
#
# PLAIN is a folder for the plain files.

logs_message_boxes() {
  python3 -c 'import sys; sys.exit(0 if "LAUNCHER_MESSAGEBOX_LOG".encode("utf-16-le") in open(sys.argv[1], "rb").read() else 1)' "$1"
}

wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

write_player_settings() {
  local game=$1 key_line=$2 publish=$3 plain=$4
  mkdir -p "$plain"
  printf '[Setup]\r\n%s\r\nServerAddr=10.0.0.1\r\nServerPort=7000\r\nServerSid=101\r\n' \
    "$key_line" >"$game/qd.ini"
  printf '[Addr]\r\nServerListUrl1=%sServerList.xml\r\nUpdateVersionUrl1=%sversion.xml\r\n' \
    "$SITE_URL" "$SITE_URL" >"$plain/Do.ini"
  printf '[Setting]\r\nAppTitle=Quenda Demo Realm\r\n' >"$plain/web.ini"
  "$publish" settings --qd-ini "$game/qd.ini" --out "$game" --quiet "$plain/Do.ini" "$plain/web.ini"
}

write_signed_server_list() {
  local site=$1 publish=$2 key=$3 plain=$4
  mkdir -p "$plain"
  # The players' qd.ini names no scramble key of its own: the launcher's built-in one.
  printf '[Setup]\r\n' >"$plain/qd.ini"
  cat >"$plain/ServerList.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<quenda>
  <area pid="0" name="推荐">
    <server sid="101" name="青龙一区" address="10.0.0.1" chargeIp="10.0.0.9" port="7000" state="1"/>
    <server sid="102" name="白虎二区" address="10.0.0.2" chargeIp="10.0.0.9" port="7002" state="1"/>
    <server sid="103" name="朱雀三区" address="10.0.0.3" chargeIp="10.0.0.9" port="7003" state="2"/>
  </area>
  <area pid="1" name="电信">
    <server sid="201" name="电信一区" address="10.0.1.1" chargeIp="10.0.1.9" port="7100" state="1"/>
  </area>
  <area pid="2" name="网通">
    <server sid="301" name="网通一区" address="10.0.2.1" chargeIp="10.0.2.9" port="7200" state="1"/>
  </area>
</quenda>
XML
  # Signed too: a launcher that holds the key takes the server list only with its signature.
  "$publish" settings --qd-ini "$plain/qd.ini" --out "$site" --signing-key "$key" --quiet \
    "$plain/ServerList.xml"
}

end_road_run() {
  # What the run started in Wine lives in its private prefix, and only there is it ended: the
  # shared prefix (other tests' programs, the machine's service) is never touched.
  if [ -n "${LAUNCHER_PRIVATE_PREFIX:-}" ]; then
    wine taskkill /f /im launcher.exe >/dev/null 2>&1
    wine taskkill /f /im qd.exe >/dev/null 2>&1
    wine sc delete QuendaSafe >/dev/null 2>&1
    release_private_prefix
  fi
  stop_private_display
  stop_site_server
}
