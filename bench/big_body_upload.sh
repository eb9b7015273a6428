#!/usr/bin/env bash
# Large bodies uploaded with curl on loopback to the example host in big-body mode, and the
# same uploads to a minimal Python sink (bench/upload_sink.py, the ceiling of curl and the
# loopback), interleaved over several rounds. One round is one curl run that uploads the file
# UPLOADS times on one keep-alive connection (the default, two bodies of 512 MiB, moves 1 GiB:
# a single body is limited to 720 MiB less one byte). For each run: the upload rate over all
# bodies, the server's CPU time (user and system), and for the example host its peak RSS growth
# (VmHWM after the run less VmRSS before it; the host is started afresh for every round, so the
# peak is this run's).
#
#   bench/big_body_upload.sh [BUILD_DIR] [MIB] [UPLOADS] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
mib=${2:-512}
uploads=${3:-2}
rounds=${4:-3}
host_bin="$build/examples/http_echo_server"
[ -x "$host_bin" ] || { echo "build the tree first: scripts/build.sh" >&2; exit 1; }

# shellcheck source=bench/server_peers.sh
source bench/server_peers.sh
# shellcheck source=bench/csv.sh
source bench/csv.sh

file="$work/body"
head -c "$((mib << 20))" /dev/urandom >"$file"
bytes=$(stat -c %s "$file")
# Read once, so that every upload reads it from the page cache.
cat "$file" >/dev/null

ticks_per_second=$(getconf CLK_TCK)
# User plus system clock ticks of a process (fields 14 and 15, counted after the name).
cpu_seconds() { echo "($2 - $1) / $ticks_per_second" | bc -l; }
kib() { awk -v field="$2:" '$1 == field { print $2 }' "/proc/$1/status"; }
# curl streams the file (-T) as the body of a POST to each URL, on one connection, without a
# 100-continue round trip; prints the seconds all transfers took.
upload() {
    local urls=()
    for _ in $(seq "$uploads"); do urls+=(-T "$file" "http://127.0.0.1:$1/upload"); done
    local start end
    start=$(date +%s.%N)
    curl -s -X POST -H 'Expect:' -H 'Content-Type: application/octet-stream' "${urls[@]}" >"$work/reply"
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}
check_reply() {
    local expected
    expected=$(for _ in $(seq "$uploads"); do echo "received=$bytes"; done)
    [ "$(cat "$work/reply")" = "$expected" ] || { echo "$1: unexpected reply: $(cat "$work/reply")" >&2; exit 1; }
}
rate() { echo "$bytes * $uploads / $1 / 1000000" | bc -l; }

echo "body: $mib MiB ($bytes bytes), $uploads per connection, $rounds rounds"
printf '%-6s %-8s %10s %9s %12s %14s\n' round server 'MB/s' seconds 'server CPU s' 'RSS growth'
for round in $(seq "$rounds"); do
    port=$(free_port)
    "$host_bin" 127.0.0.1 "$port" --big-body >"$work/ours.log" 2>&1 &
    ours=$!
    pids+=("$ours")
    wait_port "$port" || { echo "the example host did not start" >&2; exit 1; }
    before=$(kib "$ours" VmRSS)
    ticks=$(cpu_ticks "$ours")
    seconds=$(upload "$port")
    check_reply vesknet
    cpu=$(cpu_seconds "$ticks" "$(cpu_ticks "$ours")")
    peak=$(kib "$ours" VmHWM)
    kill "$ours"
    wait "$ours" 2>/dev/null || true
    printf '%-6s %-8s %10.0f %9.3f %12.2f %10d KiB\n' "$round" vesknet "$(rate "$seconds")" "$seconds" "$cpu" \
        "$((peak - before))"
    csv_row big_body "upload $mib MiB x $uploads" "$round" vesknet MB/s "$(rate "$seconds")"
    csv_row big_body "upload $mib MiB x $uploads" "$round" vesknet cpu_s "$cpu"
    csv_row big_body "upload $mib MiB x $uploads" "$round" vesknet rss_growth_KiB "$((peak - before))"

    port=$(free_port)
    /usr/bin/python3 bench/upload_sink.py "$port" >"$work/sink.log" 2>&1 &
    sink=$!
    pids+=("$sink")
    wait_port "$port" || { echo "the sink did not start" >&2; exit 1; }
    ticks=$(cpu_ticks "$sink")
    seconds=$(upload "$port")
    check_reply sink
    cpu=$(cpu_seconds "$ticks" "$(cpu_ticks "$sink")")
    kill "$sink"
    wait "$sink" 2>/dev/null || true
    printf '%-6s %-8s %10.0f %9.3f %12.2f %14s\n' "$round" sink "$(rate "$seconds")" "$seconds" "$cpu" '-'
    csv_row big_body "upload $mib MiB x $uploads" "$round" sink MB/s "$(rate "$seconds")"
    csv_row big_body "upload $mib MiB x $uploads" "$round" sink cpu_s "$cpu"
done
