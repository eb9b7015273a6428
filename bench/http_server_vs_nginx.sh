#!/usr/bin/env bash
# wrk against the example host (fixed reply from inside the callback) and against nginx-light
# returning the same body, side by side in one run, keep-alive at 64 and 256 connections.
# Servers are pinned to the first cores, wrk to the others.
#
#   bench/http_server_vs_nginx.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-10}
host_bin="$build/examples/http_echo_server"
[ -x "$host_bin" ] || { echo "build the tree first: scripts/build.sh" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk missing" >&2; exit 1; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

threads=8                     # the server's thread count, and nginx's worker count
cores=$(nproc)
[ "$cores" -ge 10 ] || { echo "needs at least 10 cores" >&2; exit 1; }
server_cpus="0-$((threads - 1))"
wrk_cpus="$threads-$((cores - 1))"
wrk_threads=$((cores - threads))
[ "$wrk_threads" -gt 8 ] && wrk_threads=8

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0; sleep 0.1; done; return 1; }

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

ours_port=$(free_port)
taskset -c "$server_cpus" "$host_bin" 127.0.0.1 "$ours_port" --fixed >"$work/ours.log" 2>&1 &
pids+=($!)

nginx_port=$(free_port)
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $threads;
error_log $work/nginx/logs/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 4096; }
http {
    access_log off;
    keepalive_requests 100000000;
    keepalive_timeout 300s;
    server {
        listen 127.0.0.1:$nginx_port;
        location / { default_type text/plain; return 200 "Hello, World!"; }
    }
}
CONF
taskset -c "$server_cpus" "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)

wait_port "$ours_port" && wait_port "$nginx_port" || { echo "a server did not start" >&2; exit 1; }
[ "$(curl -s "http://127.0.0.1:$ours_port/")" = "Hello, World!" ] || { echo "unexpected reply from the example host" >&2; exit 1; }
[ "$(curl -s "http://127.0.0.1:$nginx_port/")" = "Hello, World!" ] || { echo "unexpected reply from nginx" >&2; exit 1; }

# Prints "req/s p99-in-ms" of one wrk run.
run_wrk() {
    taskset -c "$wrk_cpus" wrk -t "$wrk_threads" -c "$2" -d "${seconds}s" --latency "http://127.0.0.1:$1/" >"$work/wrk.out"
    local rps p99
    rps=$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk.out")
    p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v=v/1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v=v*1000}; print v}' "$work/wrk.out")
    echo "$rps $p99"
}

printf '%-6s %-12s %14s %10s\n' conns server "req/s" "p99 ms"
for conns in 64 256; do
    taskset -c "$wrk_cpus" wrk -t "$wrk_threads" -c "$conns" -d 2s "http://127.0.0.1:$ours_port/" >/dev/null
    taskset -c "$wrk_cpus" wrk -t "$wrk_threads" -c "$conns" -d 2s "http://127.0.0.1:$nginx_port/" >/dev/null
    read -r ours_rps ours_p99 < <(run_wrk "$ours_port" "$conns")
    read -r nginx_rps nginx_p99 < <(run_wrk "$nginx_port" "$conns")
    printf '%-6s %-12s %14s %10s\n' "$conns" vesknet "$ours_rps" "$ours_p99"
    printf '%-6s %-12s %14s %10s\n' "$conns" nginx "$nginx_rps" "$nginx_p99"
    awk -v a="$ours_rps" -v b="$nginx_rps" -v c="$conns" 'BEGIN { printf "%-6s ratio vesknet/nginx: %.2f\n", c, a / b }'
done
