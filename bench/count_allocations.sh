#!/usr/bin/env bash
# Heap allocations per request of the example host and of nginx-light on the keep-alive path:
# each runs with bench/malloc_count.c preloaded, and the count of each process is read right
# before and right after a wrk run of 8 connections; the difference over the requests wrk
# made is the figure (the connections' own allocations are spread over many requests).
#
#   bench/count_allocations.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-5}
host_bin="$build/examples/http_echo_server"
[ -x "$host_bin" ] || { echo "build the tree first: scripts/build.sh" >&2; exit 1; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

# shellcheck source=bench/server_peers.sh
source bench/server_peers.sh
# shellcheck source=bench/csv.sh
source bench/csv.sh
# nginx's workers run as nobody when it is started as root: they write their counts too.
chmod 755 "$work"

cc -O2 -shared -fPIC -o "$work/malloc_count.so" bench/malloc_count.c
signal=$(($(kill -l SIGRTMIN) + 3))

ours_port=$(free_port)
MALLOC_COUNT_OUT="$work/counts" LD_PRELOAD="$work/malloc_count.so" "$host_bin" 127.0.0.1 "$ours_port" --fixed \
    >"$work/ours.log" 2>&1 &
ours_pid=$!
pids+=("$ours_pid")

nginx_port=$(free_port)
nginx_conf 2 1024 "$nginx_port"
MALLOC_COUNT_OUT="$work/counts" LD_PRELOAD="$work/malloc_count.so" \
    "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
pids+=("$nginx_pid")
wait_port "$ours_port" && wait_port "$nginx_port" || { echo "a server did not start" >&2; exit 1; }

# The summed count of the processes, read through the signal.
count() {
    : >"$work/counts"
    chmod 666 "$work/counts"
    local p n=0
    for p in "$@"; do kill -"$signal" "$p"; n=$((n + 1)); done
    for _ in $(seq 100); do [ "$(wc -l <"$work/counts")" -ge "$n" ] && break; sleep 0.05; done
    awk '{ total += $2 } END { print total }' "$work/counts"
}

for server in vesknet nginx; do
    if [ "$server" = vesknet ]; then
        port=$ours_port
        processes=$ours_pid
    else
        port=$nginx_port
        processes="$(pgrep -P "$nginx_pid" | tr '\n' ' ')"
    fi
    wrk -t 2 -c 8 -d 1s "http://127.0.0.1:$port/" >/dev/null
    # shellcheck disable=SC2086
    before=$(count $processes)
    wrk -t 2 -c 8 -d "${seconds}s" "http://127.0.0.1:$port/" >"$work/wrk.out"
    # shellcheck disable=SC2086
    after=$(count $processes)
    requests=$(awk '/requests in/ {print $1}' "$work/wrk.out")
    awk -v s="$server" -v a="$before" -v b="$after" -v n="$requests" \
        'BEGIN { printf "%-8s %d requests, %d allocations, %.2f per request\n", s, n, b - a, (b - a) / n }'
    csv_row http_server "keep-alive 8" 1 "$server" allocs/req "$(awk -v a="$before" -v b="$after" -v n="$requests" 'BEGIN { printf "%.4f", (b - a) / n }')"
done
