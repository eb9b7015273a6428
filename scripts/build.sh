#!/usr/bin/env bash
# Installs what building needs and builds the library, its example hosts and the benchmarks into
# build/ (the tests are built by scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESKNET_BUILD_TESTS=OFF
cmake --build build
