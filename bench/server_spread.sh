#!/usr/bin/env bash
# How evenly the server spreads its connections over its eight threads, and what a new connection
# per request costs: the example host (fixed reply from inside the callback) of this tree, of a
# second build (BASE_BUILD_DIR, e.g. main, optional) and nginx-light, side by side in one run,
# interleaved over ROUNDS. Cases:
#   close64    wrk, 64 connections, "Connection: close": req/s and CPU per request;
#   together   64 keep-alive connections opened at once (wrk);
#   staggered  64 keep-alive connections opened one after the other (bench/keepalive_clients);
# for the keep-alive cases the busiest server thread's CPU over the mean of the eight busiest
# (user plus system ticks of each thread from /proc/PID/task/TID/stat, before and after).
# Servers on cores 0-7, the load on the others. PROTOCOL is http or https.
#
#   [CASES="close64 ..."] bench/server_spread.sh [BUILD_DIR] [BASE_BUILD_DIR|-] [PROTOCOL] [SECONDS] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
base_build=${2:--}
protocol=${3:-http}
seconds=${4:-8}
rounds=${5:-3}
cases=${CASES:-close64 together staggered}
host_bin="$build/examples/http_echo_server"
clients_bin="$build/bench/keepalive_clients"
[ -x "$host_bin" ] && [ -x "$clients_bin" ] || { echo "build the tree first: scripts/build.sh" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk missing" >&2; exit 1; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
ulimit -n 65536 2>/dev/null || true

# shellcheck source=bench/server_peers.sh
source bench/server_peers.sh
core_layout
# shellcheck source=bench/csv.sh
source bench/csv.sh

host_args=(--fixed)
tls_flag=()
listen_extra=""
server_extra=""
if [ "$protocol" = https ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
        -subj /CN=127.0.0.1 >/dev/null 2>&1
    chmod 644 "$work/key.pem" "$work/cert.pem"
    host_args+=(--https "$work/cert.pem" "$work/key.pem")
    tls_flag=(--tls)
    listen_extra=ssl
    server_extra="ssl_certificate $work/cert.pem; ssl_certificate_key $work/key.pem;"
fi

ours_port=$(free_port)
VESKNET_LOG=none taskset -c "$server_cpus" "$host_bin" 127.0.0.1 "$ours_port" "${host_args[@]}" >"$work/ours.log" 2>&1 &
ours_pid=$!
pids+=("$ours_pid")
servers="vesknet"
if [ "$base_build" != - ]; then
    base_port=$(free_port)
    VESKNET_LOG=none taskset -c "$server_cpus" "$base_build/examples/http_echo_server" 127.0.0.1 "$base_port" \
        "${host_args[@]}" >"$work/base.log" 2>&1 &
    base_pid=$!
    pids+=("$base_pid")
    servers="$servers base"
    wait_port "$base_port" || { echo "the base host did not start" >&2; exit 1; }
fi
nginx_port=$(free_port)
nginx_conf "$threads" 16384 "$nginx_port" "worker_rlimit_nofile 65536;" "$listen_extra" "$server_extra"
taskset -c "$server_cpus" "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
pids+=("$nginx_pid")
servers="$servers nginx"
wait_port "$ours_port" && wait_port "$nginx_port" || { echo "a server did not start" >&2; exit 1; }

pid_of() { case $1 in vesknet) echo "$ours_pid" ;; base) echo "$base_pid" ;; *) echo "$nginx_pid" ;; esac; }
port_of() { case $1 in vesknet) echo "$ours_port" ;; base) echo "$base_port" ;; *) echo "$nginx_port" ;; esac; }
pids_of() { if [ "$1" = nginx ]; then server_pids nginx; else pid_of "$1"; fi; }
# "TID TICKS" for every thread of the processes (nginx: its worker processes stand for threads).
thread_ticks() {
    local p t
    for p in "$@"; do
        for t in /proc/"$p"/task/*; do
            [ -r "$t/stat" ] && sed 's/.*) //' "$t/stat" | awk -v id="$p/${t##*/}" '{print id, $12 + $13}'
        done
    done
}
# From two thread_ticks snapshots: "busiest/mean" over the eight busiest threads, and their ticks.
spread_of() {
    awk 'NR == FNR { before[$1] = $2; next } { print $2 - before[$1] }' "$1" "$2" | sort -rn | head -8 |
        awk '{ s += $1; if ($1 > m) m = $1; all = all (all == "" ? "" : "/") $1 }
             END { printf("%.2f %s\n", (s > 0 ? m / (s / NR) : 0), all) }'
}

url_of() { echo "$protocol://127.0.0.1:$(port_of "$1")/"; }
for server in $servers; do
    taskset -c "$wrk_cpus" wrk -t "$wrk_threads" -c 64 -d 2s "$(url_of "$server")" >/dev/null
done

results="$work/results"
: >"$results"
printf '%-5s %-10s %-8s %10s %12s %7s %s\n' round case server "req/s" "cpu us/req" spread "ticks of the 8 busiest"
for round in $(seq "$rounds"); do
    # The order turns each round, so that no server always runs first.
    order=$(echo "$servers" | tr ' ' '\n' | awk -v r="$round" '{ a[NR - 1] = $0 } END { for (i = 0; i < NR; i++) print a[(i + r) % NR] }')
    for case in $cases; do
        for server in $order; do
            processes=$(pids_of "$server")
            # shellcheck disable=SC2086
            thread_ticks $processes >"$work/before"
            case $case in
                close64)
                    read -r rps _ _ cpu < <(measure_wrk "$server" "$(url_of "$server")" -t "$wrk_threads" -c 64 \
                        -H "Connection: close" -d "${seconds}s")
                    ;;
                together)
                    read -r rps _ _ cpu < <(measure_wrk "$server" "$(url_of "$server")" -t "$wrk_threads" -c 64 \
                        -d "${seconds}s")
                    ;;
                staggered)
                    # shellcheck disable=SC2086
                    before_all=$(cpu_ticks $processes)
                    rps=$(taskset -c "$wrk_cpus" "$clients_bin" "$(port_of "$server")" 64 "$seconds" staggered "${tls_flag[@]}")
                    # shellcheck disable=SC2086
                    after_all=$(cpu_ticks $processes)
                    cpu=$(awk -v t=$((after_all - before_all)) -v r="$rps" -v s="$seconds" -v hz="$(getconf CLK_TCK)" \
                        'BEGIN { printf "%.2f", t * 1000000 / hz / (r * s) }')
                    ;;
            esac
            # shellcheck disable=SC2086
            thread_ticks $processes >"$work/after"
            read -r spread ticks < <(spread_of "$work/before" "$work/after")
            printf '%-5s %-10s %-8s %10s %12s %7s %s\n' "$round" "$case" "$server" "$rps" "$cpu" "$spread" "$ticks"
            echo "$round $case $server $rps $cpu $spread" >>"$results"
            csv_row "${protocol}_spread" "$case" "$round" "$server" req/s "$rps"
            csv_row "${protocol}_spread" "$case" "$round" "$server" cpu_us/req "$cpu"
            csv_row "${protocol}_spread" "$case" "$round" "$server" busiest/mean "$spread"
        done
    done
done

echo
echo "Summary over $rounds rounds (ranges):"
printf '%-10s %-8s %-20s %-16s %-12s\n' case server "req/s" "cpu us/req" "busiest/mean"
for case in $cases; do
    for server in $servers; do
        awk -v c="$case" -v s="$server" '
            function lo(a, b) { return a == "" || b < a ? b : a }
            function hi(a, b) { return a == "" || b > a ? b : a }
            $2 == c && $3 == s { r1 = lo(r1, $4); r2 = hi(r2, $4); c1 = lo(c1, $5); c2 = hi(c2, $5); s1 = lo(s1, $6); s2 = hi(s2, $6) }
            END { printf "%-10s %-8s %-20s %-16s %-12s\n", c, s, r1 "-" r2, c1 "-" c2, s1 "-" s2 }' "$results"
    done
done
