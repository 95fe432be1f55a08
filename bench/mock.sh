#!/usr/bin/env bash
# Speed check, run on demand (not a test): wrk against the mock server's
# health rule (through harbinet-invoke) and against a local nginx whose one
# location answers `return 200` with the same body, keep-alive off, so both
# serve one request per connection. Prints requests per second of each and
# the ratio mock / nginx. Everything listens on 127.0.0.1 only.
#
# The runs alternate, `rounds` of each, and the medians are compared, so that
# a machine busy with other work weighs on both sides alike.
#
#   bench/mock.sh [path/to/harbinet-invoke] [duration] [rounds]    (default build/dev, 10s, 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
invoke=${1:-$root/build/dev/harbinet-invoke}
duration=${2:-10s}
rounds=${3:-3}
wrk_args=(-t4 -c64 -d"$duration")

for tool in wrk nginx; do
  command -v "$tool" >/dev/null 2>&1 || { echo "bench: $tool is missing (scripts/setup installs it)" >&2; exit 2; }
done
[ -x "$invoke" ] || { echo "bench: harbinet-invoke not found at $invoke; build it first or pass its path" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/harbinet-bench-mock.XXXXXX")
invoke_pid=
nginx_pid=
cleanup() {
  exec 3>&- 2>/dev/null || true
  if [ -n "$invoke_pid" ]; then
    for _ in $(seq 50); do kill -0 "$invoke_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$invoke_pid" 2>/dev/null || true
  fi
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

wait_for_port() {
  for _ in $(seq 100); do
    (exec 9<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "bench: nothing listens on 127.0.0.1:$1" >&2
  return 1
}

rps() { awk '/^Requests\/sec:/ {print $2}' "$1"; }
# The median requests per second of the runs $1.1 ... $1.$rounds.
median_rps() {
  for r in $(seq "$rounds"); do rps "$1.$r"; done | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

body='{"status":"ok","service":"harbinet-mock","version":"0.2.1"}'

# ---- the mock server ------------------------------------------------------------
mock_port=$(free_port)
mkfifo "$tmp/in"
# Events (one line per hit) go to a file, as they would leave for the page.
"$invoke" --no-app-dir <"$tmp/in" >"$tmp/invoke.out" 2>"$tmp/invoke.err" &
invoke_pid=$!
exec 3>"$tmp/in"
echo "{\"id\":1,\"cmd\":\"mock_start\",\"args\":{\"port\":$mock_port}}" >&3
for _ in $(seq 100); do grep -q '^{"id":1,' "$tmp/invoke.out" && break; sleep 0.05; done
grep -q '^{"id":1,"ok":' "$tmp/invoke.out" || { echo "bench: mock_start failed:" >&2; cat "$tmp/invoke.out" >&2; exit 1; }
wait_for_port "$mock_port"

# ---- nginx --------------------------------------------------------------------------
nginx_port=$(free_port)
mkdir -p "$tmp/nginx"
cat >"$tmp/nginx/nginx.conf" <<EOF
daemon off;
worker_processes auto;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $tmp/nginx/t1; proxy_temp_path $tmp/nginx/t2; fastcgi_temp_path $tmp/nginx/t3;
  uwsgi_temp_path $tmp/nginx/t4; scgi_temp_path $tmp/nginx/t5;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { default_type application/json; return 200 '$body'; }
  }
}
EOF
# (without the mock server's input: it must end when the input closes)
nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" >"$tmp/nginx/out.log" 2>&1 3>&- &
nginx_pid=$!
wait_for_port "$nginx_port"

echo "mock:  wrk ${wrk_args[*]} http://127.0.0.1:$mock_port/api/health"
echo "nginx: wrk ${wrk_args[*]} http://127.0.0.1:$nginx_port/api/health"
echo "($rounds rounds of each, alternating)"
for r in $(seq "$rounds"); do
  wrk "${wrk_args[@]}" "http://127.0.0.1:$mock_port/api/health" >"$tmp/wrk-mock.txt.$r"
  wrk "${wrk_args[@]}" "http://127.0.0.1:$nginx_port/api/health" >"$tmp/wrk-nginx.txt.$r"
done
exec 3>&-
wait "$invoke_pid" 2>/dev/null || true
invoke_pid=
kill "$nginx_pid" 2>/dev/null || true
wait "$nginx_pid" 2>/dev/null || true
nginx_pid=

# ---- results ------------------------------------------------------------------------
mock_rps=$(median_rps "$tmp/wrk-mock.txt")
nginx_rps=$(median_rps "$tmp/wrk-nginx.txt")
each() { for r in $(seq "$rounds"); do printf '%.0f ' "$(rps "$1.$r")"; done; }
for f in mock nginx; do
  for r in $(seq "$rounds"); do
    if grep -q "Non-2xx\|Socket errors" "$tmp/wrk-$f.txt.$r"; then
      echo "$f, round $r: $(grep -E 'Non-2xx|Socket errors' "$tmp/wrk-$f.txt.$r" | tr -s ' ')"
    fi
  done
done
printf 'mock   requests/s: %.0f (median; each round: %s)\n' "$mock_rps" "$(each "$tmp/wrk-mock.txt")"
printf 'nginx  requests/s: %.0f (median; each round: %s)\n' "$nginx_rps" "$(each "$tmp/wrk-nginx.txt")"
awk -v m="$mock_rps" -v n="$nginx_rps" 'BEGIN { printf "ratio mock/nginx:  %.2f (goal 1.00 or better)\n", m / n }'
