#!/usr/bin/env bash
# Builds the tree with AddressSanitizer and UndefinedBehaviorSanitizer and runs the whole
# test suite against real peers (curl, nginx, openssl, python websockets/aiosmtpd), then the
# fuzz targets briefly, then the suite again under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build test
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

# Runs one tree's suite. A test that fails is run once more, since many tests time real peers
# on a machine that may be busy; every test that needed the second run is listed at the end,
# so that an intermittent fault stays visible.
run_suite() {
  local tree=$1
  local status=0
  (cd "$tree" && ctest --output-on-failure -j "$jobs" --timeout 900 --repeat until-pass:2) 2>&1 | tee "$tree/ctest.log" ||
    status=$?
  local again
  again=$(grep -E '\*\*\*(Failed|Timeout|Exception)' "$tree/ctest.log" | sed -E 's/.*Test +#[0-9]+: ([^ ]+).*/\1/' | sort -u || true)
  if [ -n "$again" ]; then
    echo "== $tree: tests that failed a first run:"
    echo "$again"
  fi
  return "$status"
}

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVESKNET_SANITIZE=address,undefined -DVESKNET_BUILD_BENCH=OFF
cmake --build build-asan
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite build-asan

# The libFuzzer targets (request record, URLs and escaping, client response reading), each
# for a short bounded run so that a regression shows; scripts/fuzz.sh SECONDS runs longer.
scripts/fuzz.sh 20

# The same suite under ThreadSanitizer: the servers' threads, the clients used from several
# threads, the log facility.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVESKNET_SANITIZE=thread -DVESKNET_BUILD_BENCH=OFF -DVESKNET_BUILD_EXAMPLES=OFF
cmake --build build-tsan
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
run_suite build-tsan
