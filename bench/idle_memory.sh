#!/usr/bin/env bash
# The memory of idle keep-alive connections, the example host (--fixed) beside nginx-light, and
# beside the example host of a second build (BASE_BUILD_DIR, e.g. an earlier tree) when one is
# given. Every round starts the servers afresh and, in an order that alternates, has each hold
# COUNT connections that made one request and wait (bench/idle_connections.py): RSS (VmRSS,
# summed over a server's processes) before they open, while they are open, SETTLE seconds after
# they closed, and while a second COUNT are open again (what the first ones left is reused).
#
#   bench/idle_memory.sh [BUILD_DIR] [ROUNDS] [COUNT] [SETTLE]      (defaults: build, 3, 10000, 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-3}
count=${3:-10000}
settle=${4:-3}
host_bin="$build/examples/http_echo_server"
[ -x "$host_bin" ] || { echo "build the tree first: scripts/build.sh" >&2; exit 1; }
base_dir=${BASE_BUILD_DIR:-}
[ -z "$base_dir" ] || [ -x "$base_dir/examples/http_echo_server" ] || { echo "no example host in $base_dir" >&2; exit 1; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

# shellcheck source=bench/server_peers.sh
source bench/server_peers.sh
core_layout
raise_descriptors $((count + 100))

# shellcheck source=bench/csv.sh
source bench/csv.sh

port_of() { case $1 in vesknet) echo "$ours_port" ;; base) echo "$base_port" ;; *) echo "$nginx_port" ;; esac; }

# Starts SERVER afresh on a free port: sets ours_pid, base_pid or nginx_pid and the port.
start_server() {
    local port
    port=$(free_port)
    case $1 in
        vesknet)
            VESKNET_LOG=none taskset -c "$server_cpus" "$host_bin" 127.0.0.1 "$port" --fixed >/dev/null 2>&1 &
            ours_pid=$!
            ours_port=$port
            ;;
        base)
            # A copied tree may carry its library beside the host rather than where it was built.
            LD_LIBRARY_PATH="$base_dir/src" VESKNET_LOG=none taskset -c "$server_cpus" \
                "$base_dir/examples/http_echo_server" 127.0.0.1 "$port" --fixed >/dev/null 2>&1 &
            base_pid=$!
            base_port=$port
            ;;
        nginx)
            nginx_conf "$threads" 16384 "$port" "worker_rlimit_nofile $descriptors;"
            taskset -c "$server_cpus" "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
            nginx_pid=$!
            nginx_port=$port
            ;;
    esac
    pids+=($!)
    wait_port "$port" || { echo "$1 did not start" >&2; exit 1; }
    [ "$(curl -s "http://127.0.0.1:$port/")" = "Hello, World!" ] || { echo "unexpected reply from $1" >&2; exit 1; }
}
stop_server() {
    local pid
    case $1 in vesknet) pid=$ours_pid ;; base) pid=$base_pid ;; *) pid=$nginx_pid ;; esac
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

servers="vesknet nginx"
[ -z "$base_dir" ] || servers="vesknet base nginx"
results="$work/results"
: >"$results"
printf '%-5s %-8s %11s %11s %12s %11s %11s %11s\n' round server "before KiB" "open KiB" "KiB/conn" "closed KiB" \
    "again KiB" "kept/conn"
for round in $(seq "$rounds"); do
    order=$servers
    [ $((round % 2)) -eq 1 ] || order=$(echo "$servers" | tr ' ' '\n' | tac | tr '\n' ' ')
    for server in $order; do
        start_server "$server"
        read -r before open held closed < <(idle_rss "$server" "$count" "$settle" "$wrk_cpus")
        read -r _ again _ _ < <(idle_rss "$server" "$count" 0 "$wrk_cpus")
        stop_server "$server"
        per=$(awk -v a="$before" -v b="$open" -v n="$held" 'BEGIN { printf "%.3f", (b - a) / n }')
        kept=$(awk -v a="$before" -v c="$closed" -v n="$held" 'BEGIN { printf "%.3f", (c - a) / n }')
        printf '%-5s %-8s %11s %11s %12s %11s %11s %11s\n' "$round" "$server" "$before" "$open" "$per" "$closed" \
            "$again" "$kept"
        echo "$round $server $per $kept" >>"$results"
        csv_row idle_memory "idle $held" "$round" "$server" KiB/conn "$per"
        csv_row idle_memory "closed $held" "$round" "$server" KiB/conn "$kept"
    done
done

echo
echo "Summary over $rounds rounds: KiB per idle connection, and per connection still held after they closed"
for server in $servers; do
    awk -v s="$server" '
        function lo(a, b) { return a == "" || b < a ? b : a }
        function hi(a, b) { return a == "" || b > a ? b : a }
        $2 == s { p1 = lo(p1, $3); p2 = hi(p2, $3); k1 = lo(k1, $4); k2 = hi(k2, $4) }
        END { printf "%-8s open %s-%s KiB/conn, after the close %s-%s KiB/conn\n", s, p1, p2, k1, k2 }' "$results"
done
