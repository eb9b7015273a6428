#!/usr/bin/env bash
# wrk over HTTPS (keep-alive, 64 connections) against the example host with --https --fixed and
# against nginx-light with ssl returning the same body, with the same certificate (P-256), the
# same protocols and cipher list and the same number of threads and workers, side by side in one
# run and interleaved over several rounds. For each run: requests per second, p50 and p99 and the
# server's CPU time per request. Servers are pinned to the first eight cores, wrk to the others.
#
#   bench/https_server_vs_nginx.sh [BUILD_DIR] [SECONDS] [ROUNDS]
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

nginx_port=$(free_port)
nginx_conf "$threads" 16384 "$nginx_port" "" ssl \
    "ssl_certificate $cert; ssl_certificate_key $key; ssl_protocols TLSv1.2 TLSv1.3;
        ssl_ciphers HIGH:MEDIUM:!aNULL:!MD5:!RC4:!3DES:!IDEA;"
taskset -c "$server_cpus" "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
pids+=("$nginx_pid")

wait_port "$ours_port" && wait_port "$nginx_port" || { echo "a server did not start" >&2; exit 1; }
for port in "$ours_port" "$nginx_port"; do
    [ "$(curl -s --cacert "$cert" "https://127.0.0.1:$port/")" = "Hello, World!" ] ||
        { echo "unexpected reply on port $port" >&2; exit 1; }
done

# One measured run: prints "req/s p50-us p99-us cpu-us-per-request".
run_case() {
    measure_wrk "$1" "https://127.0.0.1:$(port_of "$1")/" -t "$wrk_threads" -c 64 -d "${seconds}s"
}

for server in vesknet nginx; do
    taskset -c "$wrk_cpus" wrk -t "$wrk_threads" -c 64 -d 2s "https://127.0.0.1:$(port_of $server)/" >/dev/null
done

results="$work/results"
: >"$results"
printf '%-5s %-8s %10s %8s %8s %12s\n' round server "req/s" "p50 us" "p99 us" "cpu us/req"
for round in $(seq "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then order="vesknet nginx"; else order="nginx vesknet"; fi
    for server in $order; do
        read -r rps p50 p99 cpu < <(run_case "$server")
        printf '%-5s %-8s %10s %8s %8s %12s\n' "$round" "$server" "$rps" "$p50" "$p99" "$cpu"
        echo "$round $server $rps" >>"$results"
        csv_row https_server "keep-alive 64" "$round" "$server" req/s "$rps"
        csv_row https_server "keep-alive 64" "$round" "$server" p50_us "$p50"
        csv_row https_server "keep-alive 64" "$round" "$server" p99_us "$p99"
        csv_row https_server "keep-alive 64" "$round" "$server" cpu_us/req "$cpu"
    done
done
echo
awk '$2 == "vesknet" { v[$1] = $3 } $2 == "nginx" { n[$1] = $3 }
     END { for (r in v) printf "round %s: vesknet/nginx %.2f\n", r, v[r] / n[r] }' "$results" | sort
