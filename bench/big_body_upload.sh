#!/usr/bin/env bash
# One large body uploaded with curl on loopback to the example host in big-body mode, and the
# same upload to a minimal Python sink (bench/upload_sink.py, the loopback and curl ceiling),
# interleaved over several rounds. For each upload: curl's upload speed, and for the example
# host its peak RSS growth (VmHWM after the upload less VmRSS before it; the host is started
# afresh for every round, so the peak is this upload's).
#
#   bench/big_body_upload.sh [BUILD_DIR] [MIB] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
mib=${2:-1024}
rounds=${3:-3}
host_bin="$build/examples/http_echo_server"
[ -x "$host_bin" ] || { echo "build the tree first: scripts/build.sh" >&2; exit 1; }

# shellcheck source=bench/server_peers.sh
source bench/server_peers.sh

file="$work/body"
head -c "$((mib << 20))" /dev/urandom >"$file"
bytes=$(stat -c %s "$file")
# Read once, so that every upload reads it from the page cache.
cat "$file" >/dev/null

kib() { awk -v field="$2:" '$1 == field { print $2 }' "/proc/$1/status"; }
# curl streams the file (-T) as the body of a POST; no 100-continue round trip.
upload() {
    curl -s -o "$work/reply" -w '%{speed_upload} %{time_total}' -T "$file" -X POST -H 'Expect:' \
        -H 'Content-Type: application/octet-stream' "http://127.0.0.1:$1/upload"
}
check_reply() {
    [ "$(cat "$work/reply")" = "received=$bytes" ] || { echo "$1: unexpected reply: $(cat "$work/reply")" >&2; exit 1; }
}

echo "body: $mib MiB ($bytes bytes), $rounds rounds"
printf '%-8s %-10s %12s %10s %14s\n' round server 'MB/s' seconds 'RSS growth'
for round in $(seq "$rounds"); do
    port=$(free_port)
    "$host_bin" 127.0.0.1 "$port" --big-body >"$work/ours.log" 2>&1 &
    ours=$!
    pids+=("$ours")
    wait_port "$port" || { echo "the example host did not start" >&2; exit 1; }
    before=$(kib "$ours" VmRSS)
    read -r speed total < <(upload "$port")
    check_reply vesknet
    peak=$(kib "$ours" VmHWM)
    kill "$ours"
    wait "$ours" 2>/dev/null || true
    printf '%-8s %-10s %12.0f %10.3f %11d KiB\n' "$round" vesknet "$(echo "$speed / 1000000" | bc -l)" "$total" \
        "$((peak - before))"

    port=$(free_port)
    /usr/bin/python3 bench/upload_sink.py "$port" >"$work/sink.log" 2>&1 &
    sink=$!
    pids+=("$sink")
    wait_port "$port" || { echo "the sink did not start" >&2; exit 1; }
    read -r speed total < <(upload "$port")
    check_reply sink
    kill "$sink"
    wait "$sink" 2>/dev/null || true
    printf '%-8s %-10s %12.0f %10.3f %14s\n' "$round" sink "$(echo "$speed / 1000000" | bc -l)" "$total" '-'
done
