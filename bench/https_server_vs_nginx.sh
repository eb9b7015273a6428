#!/usr/bin/env bash
# wrk over HTTPS (keep-alive, 64 connections) against the example host with --https --fixed and
# against nginx-light with ssl returning the same body, with the same certificate (P-256), the
# same protocols and cipher list and the same number of threads and workers, side by side in one
# run and interleaved over several rounds. For each run: requests per second, p50 and p99 and the
# server's CPU time per request. Servers are pinned to the first eight cores, wrk to the others.
#
#   bench/https_server_vs_nginx.sh [BUILD_DIR] [SECONDS] [ROUNDS]
#
# With BASE_BUILD_DIR set, the example host of that tree (an earlier version of the library)
# runs as a third server, "base", in the same rounds: before and after side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-10}
rounds=${3:-3}
host_bin="$build/examples/http_echo_server"
[ -x "$host_bin" ] || { echo "build the tree first: scripts/build.sh" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk missing" >&2; exit 1; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

# shellcheck source=bench/server_peers.sh
source bench/server_peers.sh
core_layout
# shellcheck source=bench/csv.sh
source bench/csv.sh

cert="$work/server.crt"
key="$work/server.key"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -sha256 -days 3 -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout "$key" -out "$cert" 2>/dev/null
chmod 644 "$cert" "$key"  # nginx's workers run as nobody

ours_port=$(free_port)
VESKNET_LOG=none taskset -c "$server_cpus" "$host_bin" 127.0.0.1 "$ours_port" --fixed --https "$cert" "$key" >"$work/ours.log" 2>&1 &
ours_pid=$!
pids+=("$ours_pid")

servers="vesknet nginx"
if [ -n "${BASE_BUILD_DIR:-}" ]; then
    base_port=$(free_port)
    VESKNET_LOG=none taskset -c "$server_cpus" "$BASE_BUILD_DIR/examples/http_echo_server" 127.0.0.1 "$base_port" \
        --fixed --https "$cert" "$key" >"$work/base.log" 2>&1 &
    base_pid=$!
    pids+=("$base_pid")
    servers="vesknet base nginx"
    # The third server beside the two that server_peers.sh knows.
    eval "peer_$(declare -f server_pids)"
    eval "peer_$(declare -f port_of)"
    server_pids() { if [ "$1" = base ]; then echo "$base_pid"; else peer_server_pids "$1"; fi; }
    port_of() { if [ "$1" = base ]; then echo "$base_port"; else peer_port_of "$1"; fi; }
fi

nginx_port=$(free_port)
nginx_conf "$threads" 16384 "$nginx_port" "" ssl \
    "ssl_certificate $cert; ssl_certificate_key $key; ssl_protocols TLSv1.2 TLSv1.3;
        ssl_ciphers HIGH:MEDIUM:!aNULL:!MD5:!RC4:!3DES:!IDEA;"
taskset -c "$server_cpus" "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
pids+=("$nginx_pid")

for server in $servers; do wait_port "$(port_of "$server")" || { echo "$server did not start" >&2; exit 1; }; done
for port in $(for server in $servers; do port_of "$server"; done); do
    [ "$(curl -s --cacert "$cert" "https://127.0.0.1:$port/")" = "Hello, World!" ] ||
        { echo "unexpected reply on port $port" >&2; exit 1; }
done

# One measured run: prints "req/s p50-us p99-us cpu-us-per-request".
run_case() {
    measure_wrk "$1" "https://127.0.0.1:$(port_of "$1")/" -t "$wrk_threads" -c 64 -d "${seconds}s"
}

for server in $servers; do
    taskset -c "$wrk_cpus" wrk -t "$wrk_threads" -c 64 -d 2s "https://127.0.0.1:$(port_of $server)/" >/dev/null
done

results="$work/results"
: >"$results"
printf '%-5s %-8s %10s %8s %8s %12s\n' round server "req/s" "p50 us" "p99 us" "cpu us/req"
for round in $(seq "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then order="$servers"; else order=$(echo "$servers" | awk '{for (i = NF; i > 0; i--) printf "%s ", $i}'); fi
    for server in $order; do
        read -r rps p50 p99 cpu < <(run_case "$server")
        printf '%-5s %-8s %10s %8s %8s %12s\n' "$round" "$server" "$rps" "$p50" "$p99" "$cpu"
        echo "$round $server $rps $cpu" >>"$results"
        csv_row https_server "keep-alive 64" "$round" "$server" req/s "$rps"
        csv_row https_server "keep-alive 64" "$round" "$server" p50_us "$p50"
        csv_row https_server "keep-alive 64" "$round" "$server" p99_us "$p99"
        csv_row https_server "keep-alive 64" "$round" "$server" cpu_us/req "$cpu"
    done
done
echo
awk '$2 == "vesknet" { v[$1] = $3; vc[$1] = $4 } $2 == "nginx" { n[$1] = $3; nc[$1] = $4 } $2 == "base" { b[$1] = $3; bc[$1] = $4 }
     END { for (r in v) {
               printf "round %s: vesknet/nginx %.2f req/s, %.2f CPU per request", r, v[r] / n[r], vc[r] / nc[r]
               if (r in b) printf "; base/nginx %.2f req/s, %.2f CPU per request", b[r] / n[r], bc[r] / nc[r]
               printf "\n" } }' "$results" | sort
