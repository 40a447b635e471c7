# An update site served as static files by nginx on a loopback port, with a configuration written
# for the run, for the demo and the whole-road test. Source it, then:
#
#   start_site_server ROOT WORK [RATE [MORE]]
#                                        serve ROOT at $SITE_URL (http://127.0.0.1:PORT/); the
#                                        configuration, logs and pid live in WORK; RATE limits
#                                        each package download (nginx's limit_rate: 4m is 4 MB/s);
#                                        MORE is configuration added to the server block
#   site_bytes_sent [REGEX]              body bytes served so far for requests matching REGEX
#   stop_site_server                     stop it (also safe when it never started)
#
# The access log has one line per request: "URI STATUS BODY_BYTES CONNECTION" (the connection's
# serial number: requests that share one were kept alive). nginx runs in the foreground
# as a child of the sourcing shell (never as a daemon), so a test that is killed or times out
# takes it along, and it is stopped by its own process id.

SITE_URL=
SITE_SERVER_DIR=
SITE_SERVER_PID=

start_site_server() {
  local root=$1 work=$2 rate=${3:-0} more=${4:-} port attempt user_line=
  mkdir -p "$work/temp"
  # As root the workers would drop to "nobody", who may not read a private temporary directory.
  [ "$(id -u)" = 0 ] && user_line="user root;"
  for attempt in 1 2 3 4 5; do
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    cat >"$work/nginx.conf" <<EOF
$user_line
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
  log_format road '\$request_uri \$status \$body_bytes_sent \$connection';
  access_log $work/access.log road;
  client_body_temp_path $work/temp/body;
  proxy_temp_path $work/temp/proxy;
  fastcgi_temp_path $work/temp/fastcgi;
  uwsgi_temp_path $work/temp/uwsgi;
  scgi_temp_path $work/temp/scgi;
  types { text/xml xml; text/plain ini lst; }
  default_type application/octet-stream;
  sendfile on;
  server {
    listen 127.0.0.1:$port;
    root $root;
    location /packages/ { limit_rate $rate; }
    $more
  }
}
EOF
    nginx -e "$work/error.log" -p "$work" -c "$work/nginx.conf" -g 'daemon off;' </dev/null >/dev/null \
      2>>"$work/error.log" &
    SITE_SERVER_PID=$!
    SITE_SERVER_DIR=$work
    local url="http://127.0.0.1:$port/" _
    for _ in $(seq 1 200); do
      if curl -s -o /dev/null "$url"; then
        SITE_URL=$url
        return 0
      fi
      # Gone: most likely the port was taken meanwhile; try another.
      kill -0 "$SITE_SERVER_PID" 2>/dev/null || break
      sleep 0.05
    done
    stop_site_server
  done
  echo "site-server: nginx did not start; see $work/error.log" >&2
  return 1
}

site_bytes_sent() {
  [ -n "$SITE_SERVER_DIR" ] && [ -f "$SITE_SERVER_DIR/access.log" ] || { echo 0; return; }
  awk -v re="${1:-.}" '$1 ~ re { sum += $3 } END { print sum + 0 }' "$SITE_SERVER_DIR/access.log"
}

stop_site_server() {
  local _
  if [ -n "$SITE_SERVER_PID" ]; then
    # TERM: nginx's fast shutdown, its workers with it.
    # Each step may find nginx gone already: under "set -e" (the benchmarks' exit trap) that must
    # not end the caller with a failure.
    kill -TERM "$SITE_SERVER_PID" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$SITE_SERVER_PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$SITE_SERVER_PID" 2>/dev/null || true
    wait "$SITE_SERVER_PID" 2>/dev/null || true
  fi
  SITE_SERVER_PID=
  SITE_SERVER_DIR=
  SITE_URL=
  return 0
}
