#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (address and undefined-behaviour
# sanitizers) into build-fuzz/ and runs each of them, side by side, for the given number of
# seconds (default 20) from its seed corpus. New inputs collect in build-fuzz/corpus/<name>,
# crashes in build-fuzz/artifacts/. Exits non-zero when a target finds a fault.
#   scripts/fuzz.sh            # the short run of the test command
#   scripts/fuzz.sh 600        # ten minutes each
#   scripts/fuzz.sh 600 UrlFuzz -max_len=65536   # one target, more libFuzzer flags
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
only=${2:-}
shift $(($# > 2 ? 2 : $#))
extra=("$@")

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DVESKNET_SANITIZE=address,undefined -DVESKNET_BUILD_FUZZ=ON \
  -DVESKNET_BUILD_TESTS=OFF -DVESKNET_BUILD_BENCH=OFF -DVESKNET_BUILD_EXAMPLES=OFF >/dev/null
cmake --build build-fuzz -j6

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p build-fuzz/artifacts build-fuzz/logs
pids=()
names=()
for seeds in tests/fuzz/corpus/*/; do
  name=$(basename "$seeds")
  [ -n "$only" ] && [ "$name" != "$only" ] && continue
  mkdir -p "build-fuzz/corpus/$name"
  "build-fuzz/tests/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build-fuzz/artifacts/$name-" "${extra[@]}" "build-fuzz/corpus/$name" "$seeds" \
    >"build-fuzz/logs/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done
status=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${names[$i]}: $(grep -E '^stat::number_of_executed_units' "build-fuzz/logs/${names[$i]}.log" | awk '{print $2}') runs, nothing found"
  else
    status=1
    echo "fuzz ${names[$i]}: FAULT FOUND, see build-fuzz/logs/${names[$i]}.log"
    grep -E 'ERROR|SUMMARY|check failed|Test unit written' "build-fuzz/logs/${names[$i]}.log" | head -20
  fi
done
exit $status
