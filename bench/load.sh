#!/usr/bin/env bash
# Load check, run on demand (not a test): "run_benchmark" through
# harbinet-invoke against hey and ab (keep-alive) on the same nginx URL on
# 127.0.0.1 (`return 200`, access log off), concurrency 64, 2000 requests,
# in alternating runs; wrk (2 threads, 64 connections, 5 s) as the ceiling.
# Prints each tool's median requests per second and Harbinet's ratio to each.
#
#   bench/load.sh [path/to/harbinet-invoke] [runs] [nginx workers]
#
# Harbinet's figure is the qps of its own result (completed over whole
# elapsed milliseconds), as hey and ab report their own; each of those runs
# is a fresh harbinet-invoke, as each hey and ab run is a fresh process. A
# last line adds, for information, the median of `runs` benchmarks in one
# long-lived harbinet-invoke (warm engines and connection pool, as in the
# desktop application after its first benchmark).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
invoke=${1:-$root/build/dev/harbinet-invoke}
runs=${2:-20}
workers=${3:-4}
concurrency=64
total=2000
python=/usr/bin/python3

for tool in "$invoke" /usr/sbin/nginx hey ab wrk "$python"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "load.sh: $tool not found (build harbinet-invoke; scripts/setup installs the tools)" >&2
    exit 2
  fi
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/harbinet-load-XXXXXX")
nginx_pid=
cleanup() {
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$nginx_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

port=$("$python" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$dir/nginx.conf" <<EOF
daemon off;
worker_processes $workers;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 100000;
  client_body_temp_path $dir/tmp-body;
  proxy_temp_path $dir/tmp-proxy;
  fastcgi_temp_path $dir/tmp-fastcgi;
  uwsgi_temp_path $dir/tmp-uwsgi;
  scgi_temp_path $dir/tmp-scgi;
  server {
    listen 127.0.0.1:$port reuseport;
    location / { return 200 "ok\n"; }
  }
}
EOF
/usr/sbin/nginx -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" &
nginx_pid=$!
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  sleep 0.05
done
url="http://127.0.0.1:$port/"

call=$(printf '{"id":1,"cmd":"run_benchmark","args":{"config":{"request":{"id":"b","name":"load","method":"GET","url":"%s","params":[],"headers":[],"auth":{"type":"none"},"body":{"mode":"none"},"assertions":[],"extractors":[],"timeoutMs":15000,"followRedirects":true},"concurrency":%d,"totalRequests":%d,"envVariables":[]},"onProgress":true}}' "$url" "$concurrency" "$total")

harbinet_once() {
  printf '%s\n' "$call" | "$invoke" --no-app-dir | "$python" -c '
import json, sys
for line in sys.stdin:
    m = json.loads(line)
    if m.get("id") == 1 and "channel" not in m:
        r = m["ok"]
        assert r["succeeded"] == r["totalRequests"], r
        print(r["qps"])
'
}
hey_once() { hey -n "$total" -c "$concurrency" "$url" | awk '/Requests\/sec:/ {print $2}'; }
ab_once() { ab -q -k -n "$total" -c "$concurrency" "$url" 2>/dev/null | awk '/Requests per second:/ {print $4}'; }
wrk_once() { wrk -t2 -c"$concurrency" -d5s "$url" | awk '/Requests\/sec:/ {print $2}'; }

# One warm-up of each, not counted.
harbinet_once >/dev/null; hey_once >/dev/null; ab_once >/dev/null

: >"$dir/harbinet"; : >"$dir/hey"; : >"$dir/ab"; : >"$dir/wrk"
for i in $(seq "$runs"); do
  harbinet_once >>"$dir/harbinet"
  hey_once >>"$dir/hey"
  ab_once >>"$dir/ab"
  # The ceiling every fourth round: 5 s each.
  if [ $((i % 4)) -eq 1 ]; then wrk_once >>"$dir/wrk"; fi
done

# Warm: one process, the runs one after another.
"$python" - "$invoke" "$call" "$runs" >"$dir/warm" <<'EOF'
import json, subprocess, sys
invoke, call, runs = sys.argv[1], json.loads(sys.argv[2]), int(sys.argv[3])
p = subprocess.Popen([invoke, "--no-app-dir"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
for i in range(runs):
    call["id"] = i + 1
    p.stdin.write(json.dumps(call) + "\n")
    p.stdin.flush()
    while True:
        m = json.loads(p.stdout.readline())
        if m.get("id") == i + 1 and "channel" not in m:
            print(m["ok"]["qps"])
            break
p.stdin.close()
p.wait()
EOF

"$python" - "$dir" "$runs" "$(nproc)" "$workers" <<'EOF'
import statistics, sys
d, runs, cores, workers = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
vals = {t: [float(x) for x in open(f"{d}/{t}").read().split()] for t in ("harbinet", "hey", "ab", "wrk")}
print(f"nginx return 200 on 127.0.0.1 ({workers} workers), concurrency 64, 2000 requests, "
      f"{runs} alternating runs, {cores} cores")
for t, label in (("harbinet", "harbinet run_benchmark"), ("hey", "hey -n 2000 -c 64"),
                 ("ab", "ab -k -n 2000 -c 64"), ("wrk", "wrk -t2 -c64 -d5s (ceiling)")):
    xs = vals[t]
    print(f"  {label:30s} median {statistics.median(xs):10.0f} req/s  "
          f"(min {min(xs):.0f}, max {max(xs):.0f}, n={len(xs)})")
h = statistics.median(vals["harbinet"])
for t in ("hey", "ab", "wrk"):
    print(f"  harbinet / {t:4s} = {h / statistics.median(vals[t]):.2f}")
warm = [float(x) for x in open(f"{d}/warm").read().split()]
w = statistics.median(warm)
print(f"  for information, warm (one harbinet-invoke, {len(warm)} runs in turn): median {w:.0f} req/s, "
      f"{w / statistics.median(vals['wrk']):.2f} of wrk")
EOF
