#!/usr/bin/env bash
# Installs the dependencies and builds the library, its example hosts, tests and benchmarks
# into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
