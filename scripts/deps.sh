#!/usr/bin/env bash
# Installs what the build and the test peers need; quick when everything is present.
set -euo pipefail
packages=(cmake ninja-build g++ make pkg-config binutils libboost-dev libssl-dev libcurl4-openssl-dev
          libgtest-dev googletest nginx-light python3 python3-websockets python3-aiosmtpd
          swaks wrk curl openssl iproute2 procps
          clang libclang-rt-14-dev)  # the fuzz targets: clang++ and its libFuzzer runtime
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
