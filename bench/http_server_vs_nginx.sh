#!/usr/bin/env bash
# wrk against the example host (fixed reply from inside the callback) and against nginx-light
# returning the same body, side by side in one run and interleaved over several rounds:
# keep-alive at 1, 64 and 256 connections and "Connection: close" at 64. For each run it takes
# requests per second, p50 and p99 and the server's CPU time per request (user and system time
# of all its processes from /proc/PID/stat, before and after). Then the memory of 10,000 idle
# keep-alive connections (RSS before and after they are opened, and after they closed). Servers are pinned to the
# first eight cores, wrk and the idle client to the others.
#
#   bench/http_server_vs_nginx.sh [BUILD_DIR] [SECONDS] [ROUNDS] [IDLE_CONNECTIONS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-10}
rounds=${3:-3}
idle=${4:-10000}
host_bin="$build/examples/http_echo_server"
[ -x "$host_bin" ] || { echo "build the tree first: scripts/build.sh" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk missing" >&2; exit 1; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

# shellcheck source=bench/server_peers.sh
source bench/server_peers.sh
core_layout
# Both servers and the idle client hold more descriptors than the default allows.
raise_descriptors $((idle + 100))

# shellcheck source=bench/csv.sh
source bench/csv.sh

ours_port=$(free_port)
VESKNET_LOG=none taskset -c "$server_cpus" "$host_bin" 127.0.0.1 "$ours_port" --fixed >"$work/ours.log" 2>&1 &
ours_pid=$!
pids+=("$ours_pid")

nginx_port=$(free_port)
nginx_conf "$threads" 16384 "$nginx_port" "worker_rlimit_nofile $descriptors;"
taskset -c "$server_cpus" "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
pids+=("$nginx_pid")

wait_port "$ours_port" && wait_port "$nginx_port" || { echo "a server did not start" >&2; exit 1; }
[ "$(curl -s "http://127.0.0.1:$ours_port/")" = "Hello, World!" ] || { echo "unexpected reply from the example host" >&2; exit 1; }
[ "$(curl -s "http://127.0.0.1:$nginx_port/")" = "Hello, World!" ] || { echo "unexpected reply from nginx" >&2; exit 1; }

# One measured run: prints "req/s p50-us p99-us cpu-us-per-request".
run_case() {
    local server=$1 case=$2 args=()
    case $case in
        ka1) args=(-t 1 -c 1) ;;
        ka64) args=(-t "$wrk_threads" -c 64) ;;
        ka256) args=(-t "$wrk_threads" -c 256) ;;
        close64) args=(-t "$wrk_threads" -c 64 -H "Connection: close") ;;
    esac
    measure_wrk "$server" "http://127.0.0.1:$(port_of "$server")/" "${args[@]}" -d "${seconds}s"
}

cases="ka1 ka64 ka256 close64"
for server in vesknet nginx; do
    taskset -c "$wrk_cpus" wrk -t "$wrk_threads" -c 64 -d 2s "http://127.0.0.1:$(port_of $server)/" >/dev/null
done

results="$work/results"
: >"$results"
printf '%-5s %-8s %-8s %10s %8s %8s %12s\n' round case server "req/s" "p50 us" "p99 us" "cpu us/req"
for round in $(seq "$rounds"); do
    for case in $cases; do
        # The order alternates, so neither server always runs first.
        if [ $((round % 2)) -eq 1 ]; then order="vesknet nginx"; else order="nginx vesknet"; fi
        for server in $order; do
            read -r rps p50 p99 cpu < <(run_case "$server" "$case")
            printf '%-5s %-8s %-8s %10s %8s %8s %12s\n' "$round" "$case" "$server" "$rps" "$p50" "$p99" "$cpu"
            echo "$round $case $server $rps $p50 $p99 $cpu" >>"$results"
            csv_row http_server "$case" "$round" "$server" req/s "$rps"
            csv_row http_server "$case" "$round" "$server" p50_us "$p50"
            csv_row http_server "$case" "$round" "$server" p99_us "$p99"
            csv_row http_server "$case" "$round" "$server" cpu_us/req "$cpu"
        done
    done
done

echo
echo "Summary over $rounds rounds (ranges; ratios are vesknet/nginx per round):"
printf '%-8s %-22s %-22s %-15s %-15s %-15s %-15s\n' case "req/s vesknet" "req/s nginx" "req/s ratio" "p50 us v / n" \
    "p99 us v / n" "cpu us v / n"
for case in $cases; do
    awk -v c="$case" '
        function lo(a, b) { return a == "" || b < a ? b : a }
        function hi(a, b) { return a == "" || b > a ? b : a }
        $2 == c && $3 == "vesknet" { v[$1] = $4; vr1 = lo(vr1, $4); vr2 = hi(vr2, $4); vp1 = lo(vp1, $5); vp2 = hi(vp2, $5)
                                    vq1 = lo(vq1, $6); vq2 = hi(vq2, $6); vc1 = lo(vc1, $7); vc2 = hi(vc2, $7) }
        $2 == c && $3 == "nginx"   { n[$1] = $4; nr1 = lo(nr1, $4); nr2 = hi(nr2, $4); np1 = lo(np1, $5); np2 = hi(np2, $5)
                                    nq1 = lo(nq1, $6); nq2 = hi(nq2, $6); nc1 = lo(nc1, $7); nc2 = hi(nc2, $7) }
        END {
            for (r in v) if (r in n) { q = v[r] / n[r]; ra1 = lo(ra1, q); ra2 = hi(ra2, q) }
            printf "%-8s %-22s %-22s %-15s %-15s %-15s %-15s\n", c, vr1 "-" vr2, nr1 "-" nr2,
                sprintf("%.2f-%.2f", ra1, ra2), vp1 "-" vp2 " / " np1 "-" np2, vq1 "-" vq2 " / " nq1 "-" nq2,
                vc1 "-" vc2 " / " nc1 "-" nc2
        }' "$results"
done

echo
echo "Memory of $idle idle keep-alive connections (one request each, then idle; RSS 3 s after they closed):"
for server in vesknet nginx; do
    read -r before after held closed < <(idle_rss "$server" "$idle" 3 "$wrk_cpus")
    awk -v s="$server" -v a="$before" -v b="$after" -v n="$held" -v c="$closed" \
        'BEGIN { printf "%-8s %d connections: RSS %d KiB -> %d KiB, %.2f KiB per connection; %d KiB after the close\n", s, n, a, b, (b - a) / n, c }'
    csv_row http_server "idle $held" 1 "$server" KiB/conn "$(awk -v a="$before" -v b="$after" -v n="$held" 'BEGIN { printf "%.3f", (b - a) / n }')"
done
