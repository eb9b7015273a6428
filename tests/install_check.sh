#!/usr/bin/env bash
# Installs the built tree into a scratch prefix and builds the url_building example against it,
# once through find_package(VeskNet) and once through pkg-config, and runs each build without
# LD_LIBRARY_PATH: the installed package alone must let a host find libvesknet.so.1.
set -euo pipefail
build_dir=$1
sanitize=${2:-}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/vesknet-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
unset LD_LIBRARY_PATH

flags=""
[ -n "$sanitize" ] && flags="-fsanitize=$sanitize"
mkdir -p "$work/host"
cp "$source_dir/examples/url_building.cpp" "$work/host/main.cpp"
# The same output as the example built in the tree (a build without examples checks its first line).
expected=""
[ -x "$build_dir/examples/url_building" ] && expected=$("$build_dir/examples/url_building")
check() {
  local what=$1 binary=$2 out
  out=$("$binary") || { echo "$what host failed"; exit 1; }
  if [ -n "$expected" ]; then
    [ "$out" = "$expected" ] || { printf '%s host printed:\n%s\n' "$what" "$out"; exit 1; }
  else
    [[ "$out" == "built:    https://api.example.org:8443/"* ]] || { printf '%s host printed:\n%s\n' "$what" "$out"; exit 1; }
  fi
}

cat > "$work/host/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(host CXX)
set(CMAKE_CXX_STANDARD 17)
find_package(VeskNet 1 REQUIRED)
add_executable(host main.cpp)
target_link_libraries(host PRIVATE VeskNet::vesknet)
install(TARGETS host)
CMAKE
cmake -S "$work/host" -B "$work/host/build" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_INSTALL_PREFIX="$work/host-prefix" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/host/build" >/dev/null
check "find_package (build tree)" "$work/host/build/host"
# Installing the host drops its build-tree rpath; the package's own link option still holds.
cmake --install "$work/host/build" >/dev/null
check "find_package (installed)" "$work/host-prefix/bin/host"

pc_dir=$(dirname "$(find "$work/prefix" -name vesknet.pc | head -1)")
# shellcheck disable=SC2046
g++ -std=c++17 $flags "$work/host/main.cpp" -o "$work/host/pc-host" $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs vesknet)
check "pkg-config" "$work/host/pc-host"
echo "install check passed"
