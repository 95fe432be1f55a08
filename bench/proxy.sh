#!/usr/bin/env bash
# Speed check, run on demand (not a test): hey through the capture proxy
# (harbinet-invoke, "proxy_start") against a small file on a local nginx,
# beside hey straight at nginx with keep-alive off (the proxy, too, serves
# one request per connection), and through Debian's mitmdump when it is
# installed (apt-get install mitmproxy). Prints requests per second of each
# and the ratios to direct. Everything listens on 127.0.0.1 only; the entry
# events go to a file, as they would leave for the page.
#
# The runs alternate, `rounds` of each, and the medians are compared, so that
# a machine busy with other work weighs on both sides alike.
#
#   bench/proxy.sh [path/to/harbinet-invoke] [requests] [concurrency] [rounds]
#   (defaults: build/dev, 20000, 50, 3)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
invoke=${1:-$root/build/dev/harbinet-invoke}
requests=${2:-20000}
concurrency=${3:-50}
rounds=${4:-3}

for tool in hey nginx python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "bench: $tool is missing (scripts/setup installs it)" >&2; exit 2; }
done
[ -x "$invoke" ] || { echo "bench: harbinet-invoke not found at $invoke; build it first or pass its path" >&2; exit 2; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/harbinet-bench-proxy.XXXXXX")
invoke_pid=
nginx_pid=
mitm_pid=
cleanup() {
  exec 3>&- 2>/dev/null || true
  if [ -n "$invoke_pid" ]; then
    for _ in $(seq 50); do kill -0 "$invoke_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$invoke_pid" 2>/dev/null || true
  fi
  [ -n "$mitm_pid" ] && kill "$mitm_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

wait_for_port() {
  for _ in $(seq 200); do
    (exec 9<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "bench: nothing listens on 127.0.0.1:$1" >&2
  return 1
}

rps() { awk '/Requests\/sec:/ {print $2}' "$1"; }
# The median requests per second of the runs $1.1 ... $1.$rounds.
median_rps() {
  for r in $(seq "$rounds"); do rps "$1.$r"; done | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
statuses() { sed -n '/Status code distribution:/,/^$/p' "$1" | grep -v 'distribution' | tr -s ' ' | tr '\n' ' '; }
ratio() { python3 -c "print(f'{float($1) / float($2):.2f}')"; }

# ---- nginx ----------------------------------------------------------------------------
nginx_port=$(free_port)
mkdir -p "$tmp/nginx/www"
chmod 755 "$tmp"
# A 1 KiB page of text, as a browser or an API client would fetch.
python3 -c 'import sys; sys.stdout.write(("<p>harbinet capture proxy benchmark</p>\n" * 26)[:1024])' >"$tmp/nginx/www/file"
cat >"$tmp/nginx/nginx.conf" <<EOF
daemon off;
worker_processes 4;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $tmp/nginx/body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $tmp/nginx/www;
  }
}
EOF
nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/error.log" &
nginx_pid=$!
wait_for_port "$nginx_port"
url="http://127.0.0.1:$nginx_port/file"
hey_args=(-n "$requests" -c "$concurrency")

# ---- the capture proxy ------------------------------------------------------------------
proxy_port=$(free_port)
mkfifo "$tmp/in"
"$invoke" --no-app-dir <"$tmp/in" >"$tmp/invoke.out" 2>"$tmp/invoke.err" &
invoke_pid=$!
exec 3>"$tmp/in"
echo "{\"id\":1,\"cmd\":\"proxy_start\",\"args\":{\"port\":$proxy_port}}" >&3
for _ in $(seq 100); do grep -q '^{"id":1,' "$tmp/invoke.out" && break; sleep 0.05; done
grep -q '^{"id":1,"ok":' "$tmp/invoke.out" || { echo "bench: proxy_start failed:" >&2; cat "$tmp/invoke.out" >&2; exit 1; }
wait_for_port "$proxy_port"

echo "warm-up: hey -n 1000 -c $concurrency through each"
hey -n 1000 -c "$concurrency" -disable-keepalive "$url" >/dev/null
hey -n 1000 -c "$concurrency" -x "http://127.0.0.1:$proxy_port" "$url" >/dev/null

echo "direct:   hey ${hey_args[*]} -disable-keepalive $url"
echo "harbinet: hey ${hey_args[*]} -x http://127.0.0.1:$proxy_port $url"
echo "($rounds rounds of each, alternating)"
for r in $(seq "$rounds"); do
  hey "${hey_args[@]}" -disable-keepalive "$url" >"$tmp/direct.txt.$r"
  hey "${hey_args[@]}" -x "http://127.0.0.1:$proxy_port" "$url" >"$tmp/harbinet.txt.$r"
done
exec 3>&-
wait "$invoke_pid" 2>/dev/null || true
invoke_pid=

# ---- mitmdump, when installed --------------------------------------------------------------
have_mitm=
if command -v mitmdump >/dev/null 2>&1; then
  mitm_port=$(free_port)
  mitmdump --listen-host 127.0.0.1 --listen-port "$mitm_port" --set confdir="$tmp/mitm" -q >"$tmp/mitm.log" 2>&1 &
  mitm_pid=$!
  if wait_for_port "$mitm_port"; then
    hey -n 1000 -c "$concurrency" -x "http://127.0.0.1:$mitm_port" "$url" >/dev/null
    echo "mitmdump: hey ${hey_args[*]} -x http://127.0.0.1:$mitm_port $url"
    for r in $(seq "$rounds"); do hey "${hey_args[@]}" -x "http://127.0.0.1:$mitm_port" "$url" >"$tmp/mitm.txt.$r"; done
    have_mitm=1
  fi
  kill "$mitm_pid" 2>/dev/null || true
  mitm_pid=
fi

# ---- results -----------------------------------------------------------------------------------
direct=$(median_rps "$tmp/direct.txt")
harbinet=$(median_rps "$tmp/harbinet.txt")
each() { for r in $(seq "$rounds"); do printf '%.0f ' "$(rps "$1.$r")"; done; }
echo
printf '%-10s %12s  %-28s %s\n' "" "median rps" "each round" "statuses (last round)"
printf '%-10s %12.0f  %-28s %s\n' direct "$direct" "$(each "$tmp/direct.txt")" "$(statuses "$tmp/direct.txt.$rounds")"
printf '%-10s %12.0f  %-28s %s\n' harbinet "$harbinet" "$(each "$tmp/harbinet.txt")" "$(statuses "$tmp/harbinet.txt.$rounds")"
if [ -n "$have_mitm" ]; then
  mitm=$(median_rps "$tmp/mitm.txt")
  printf '%-10s %12.0f  %-28s %s\n' mitmdump "$mitm" "$(each "$tmp/mitm.txt")" "$(statuses "$tmp/mitm.txt.$rounds")"
fi
echo
echo "harbinet / direct:   $(ratio "$harbinet" "$direct")   (goal: 0.6 or better)"
if [ -n "$have_mitm" ]; then
  echo "mitmdump / direct:   $(ratio "$mitm" "$direct")"
  echo "harbinet / mitmdump: $(ratio "$harbinet" "$mitm")   (goal: 20 or better)"
else
  echo "mitmdump: not installed (apt-get install mitmproxy), skipped"
fi
entries=$(grep -c '"event":"harbinet://proxy-entry"' "$tmp/invoke.out" || true)
echo "proxy-entry events emitted: $entries"
