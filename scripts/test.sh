#!/usr/bin/env bash
# Builds the tree with AddressSanitizer and UndefinedBehaviorSanitizer and runs the whole
# test suite against real peers (curl, nginx, openssl, python websockets/aiosmtpd), then the
# fuzz targets briefly, then the suite again under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build test
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVESKNET_SANITIZE=address,undefined -DVESKNET_BUILD_BENCH=OFF
cmake --build build-asan
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -j "$jobs" --timeout 900)

# The libFuzzer targets (request record, URLs and escaping, client response reading), each
# for a short bounded run so that a regression shows; scripts/fuzz.sh SECONDS runs longer.
scripts/fuzz.sh 20

# The same suite under ThreadSanitizer: the servers' threads, the clients used from several
# threads, the log facility.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVESKNET_SANITIZE=thread -DVESKNET_BUILD_BENCH=OFF -DVESKNET_BUILD_EXAMPLES=OFF
cmake --build build-tsan
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
(cd build-tsan && ctest --output-on-failure -j "$jobs" --timeout 900)
