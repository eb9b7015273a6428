#!/usr/bin/env bash
# Installs the Debian packages of the named sets (default: build); quick when everything is
# present. Runs apt-get (through sudo when not root) only for what is missing.
#   scripts/deps.sh build         compiler, CMake, Boost, OpenSSL, libcurl: the library and examples
#   scripts/deps.sh build test    also GoogleTest and the test peers (nginx, curl, openssl,
#                                 python websockets/aiosmtpd, swaks) and clang for the fuzz targets
#   scripts/deps.sh bench         the benchmarks' peers and their chart (wrk, nginx, matplotlib)
#   scripts/deps.sh docs          doxygen for the HTML reference
set -euo pipefail
build=(cmake ninja-build g++ make pkg-config binutils libboost-dev libssl-dev libcurl4-openssl-dev)
test=(libgtest-dev googletest nginx-light python3 python3-websockets python3-aiosmtpd
      swaks curl openssl iproute2 procps
      clang libclang-rt-14-dev)  # the fuzz targets: clang++ and its libFuzzer runtime
bench=(nginx-light wrk curl python3 python3-matplotlib util-linux bc)
docs=(doxygen)

sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=(build)
packages=()
for set in "${sets[@]}"; do
  case "$set" in
    build) packages+=("${build[@]}") ;;
    test) packages+=("${test[@]}") ;;
    bench) packages+=("${bench[@]}") ;;
    docs) packages+=("${docs[@]}") ;;
    *) echo "unknown package set: $set (build, test, bench, docs)" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
