#!/usr/bin/env bash
# Installs the built tree into a scratch prefix and builds a small host against it twice:
# through find_package(VeskNet) and through pkg-config.
set -euo pipefail
build_dir=$1
sanitize=${2:-}
work=$(mktemp -d /tmp/vesknet-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null

flags=""
[ -n "$sanitize" ] && flags="-fsanitize=$sanitize"
mkdir -p "$work/host"
cat > "$work/host/main.cpp" <<'CPP'
#include <VeskNet/URL.h>
#include <cstdio>
int main() {
    Vesk::Net::URL url("http://h/a b");
    std::printf("%s\n", Vesk::Net::EscapePath(url.GetPath()).c_str());
    return url.IsValid() ? 0 : 1;
}
CPP
cat > "$work/host/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(host CXX)
set(CMAKE_CXX_STANDARD 17)
find_package(VeskNet REQUIRED)
add_executable(host main.cpp)
target_link_libraries(host PRIVATE VeskNet::vesknet)
CMAKE
cmake -S "$work/host" -B "$work/host/build" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/host/build" >/dev/null
out=$(LD_LIBRARY_PATH="$work/prefix/lib" "$work/host/build/host")
[ "$out" = "/a%20b" ] || { echo "find_package host printed: $out"; exit 1; }

pc_dir=$(dirname "$(find "$work/prefix" -name vesknet.pc | head -1)")
# shellcheck disable=SC2046
g++ -std=c++17 $flags "$work/host/main.cpp" -o "$work/host/pc-host" $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs vesknet)
out=$(LD_LIBRARY_PATH="$work/prefix/lib" "$work/host/pc-host")
[ "$out" = "/a%20b" ] || { echo "pkg-config host printed: $out"; exit 1; }
echo "install check passed"
