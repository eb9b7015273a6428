# Sourced by the server benchmarks: free ports and waits, a work directory removed at exit
# together with the processes started (their pids go to the array pids), and the nginx-light
# configuration that answers like the example host's --fixed mode.

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0; sleep 0.1; done; return 1; }

# The cores: servers (and nginx's workers, one per server thread) on the first eight, the load on
# the others; sets threads, server_cpus, wrk_cpus and wrk_threads, or exits on a small machine.
core_layout() {
    threads=8
    cores=$(nproc)
    [ "$cores" -ge 10 ] || { echo "needs at least 10 cores" >&2; exit 1; }
    server_cpus="0-$((threads - 1))"
    wrk_cpus="$threads-$((cores - 1))"
    wrk_threads=$((cores - threads))
    if [ "$wrk_threads" -gt 8 ]; then wrk_threads=8; fi
}

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

# Writes $work/nginx/nginx.conf: WORKERS worker processes of CONNECTIONS connections each,
# listening on 127.0.0.1:PORT, with the main-level lines EXTRA; LISTEN is added to the listen
# line (ssl) and SERVER to the server block (its certificate lines).
#   nginx_conf WORKERS CONNECTIONS PORT [EXTRA] [LISTEN] [SERVER]
nginx_conf() {
    mkdir -p "$work/nginx/logs"
    cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $1;
${4:-}
error_log $work/nginx/logs/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections $2; }
http {
    access_log off;
    keepalive_requests 100000000;
    keepalive_timeout 300s;
    server {
        listen 127.0.0.1:$3 ${5:-};
        ${6:-}
        location / { default_type text/plain; return 200 "Hello, World!"; }
    }
}
CONF
}

# Used once the scripts have set ours_pid/ours_port (the example host) and
# nginx_pid/nginx_port.
# The processes of a server: the example host is one process (base: the one of a second build,
# base_pid); nginx is its master and workers.
server_pids() {
    case $1 in
        vesknet) echo "$ours_pid" ;;
        base) echo "$base_pid" ;;
        *) echo "$nginx_pid $(pgrep -P "$nginx_pid" | tr '\n' ' ')" ;;
    esac
}
port_of() { if [ "$1" = vesknet ]; then echo "$ours_port"; else echo "$nginx_port"; fi; }
# User plus system clock ticks of the processes (fields 14 and 15, counted after the name).
cpu_ticks() {
    local total=0 p fields
    for p in "$@"; do
        fields=$(sed 's/.*) //' "/proc/$p/stat")
        total=$((total + $(echo "$fields" | awk '{print $12 + $13}')))
    done
    echo "$total"
}
# wrk's latency figure in microseconds.
to_us() { awk -v v="$1" 'BEGIN { if (v ~ /us$/) { sub(/us$/, "", v); print v } else if (v ~ /ms$/) { sub(/ms$/, "", v); print v * 1000 } else { sub(/s$/, "", v); print v * 1000000 } }'; }

# One measured wrk run against SERVER (vesknet or nginx) at URL with the wrk arguments given,
# on $wrk_cpus: prints "req/s p50-us p99-us cpu-us-per-request".
#   measure_wrk SERVER URL WRK_ARGS...
measure_wrk() {
    local server=$1 url=$2 processes before after
    shift 2
    processes=$(server_pids "$server")
    # shellcheck disable=SC2086
    before=$(cpu_ticks $processes)
    taskset -c "$wrk_cpus" wrk "$@" --latency "$url" >"$work/wrk.out"
    # shellcheck disable=SC2086
    after=$(cpu_ticks $processes)
    local requests rps p50 p99
    requests=$(awk '/requests in/ {print $1}' "$work/wrk.out")
    rps=$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk.out")
    p50=$(to_us "$(awk '$1 == "50%" {print $2}' "$work/wrk.out")")
    p99=$(to_us "$(awk '$1 == "99%" {print $2}' "$work/wrk.out")")
    awk -v r="$rps" -v a="$p50" -v b="$p99" -v t=$((after - before)) -v n="$requests" -v hz="$(getconf CLK_TCK)" \
        'BEGIN { printf "%.0f %.0f %.0f %.2f\n", r, a, b, t * 1000000 / hz / n }'
}

# Raises the descriptor limit to the hard one (65536 at most); exits when that is not more than
# NEEDED. Sets descriptors.
#   raise_descriptors NEEDED
raise_descriptors() {
    descriptors=$(ulimit -Hn)
    [ "$descriptors" = unlimited ] || [ "$descriptors" -gt 65536 ] && descriptors=65536
    ulimit -n "$descriptors"
    [ "$descriptors" -gt "$1" ] || { echo "needs more than $1 descriptors" >&2; exit 1; }
}
# Resident memory of the processes, summed, in KiB.
rss_kib() {
    local total=0 p
    for p in "$@"; do total=$((total + $(awk '/^VmRSS:/ {print $2}' "/proc/$p/status"))); done
    echo "$total"
}
# Descriptors the processes hold.
open_descriptors() {
    local total=0 p
    for p in "$@"; do total=$((total + $(find "/proc/$p/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l))); done
    echo "$total"
}
# Memory of COUNT idle keep-alive connections to SERVER (bench/idle_connections.py on CPUS):
# prints "rss-before rss-open connections-held rss-after-close" in KiB; the last is read once the
# server holds no more descriptors than before and SETTLE seconds more have passed.
#   idle_rss SERVER COUNT SETTLE CPUS
idle_rss() {
    local server=$1 count=$2 settle=$3 cpus=$4 processes before open after held fds idle_pid
    processes=$(server_pids "$server")
    # shellcheck disable=SC2086
    before=$(rss_kib $processes)
    # shellcheck disable=SC2086
    fds=$(open_descriptors $processes)
    coproc IDLE { taskset -c "$cpus" /usr/bin/python3 bench/idle_connections.py "$(port_of "$server")" "$count"; }
    read -r _ held <&"${IDLE[0]}"
    # shellcheck disable=SC2086
    open=$(rss_kib $processes)
    idle_pid=$IDLE_PID
    eval "exec ${IDLE[1]}>&-"
    wait "$idle_pid" 2>/dev/null || true
    # shellcheck disable=SC2086
    for _ in $(seq 100); do [ "$(open_descriptors $processes)" -le "$fds" ] && break; sleep 0.1; done
    sleep "$settle"
    # shellcheck disable=SC2086
    after=$(rss_kib $processes)
    echo "$before $open $held $after"
}
