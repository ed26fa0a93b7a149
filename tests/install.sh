#!/usr/bin/env bash
# Installs the library into a scratch prefix and builds a program elsewhere
# against it the two ways the README says: pkg-config flags with g++, and a
# CMake project using find_package(vesk) and vesk::vesk.
set -euo pipefail
build=$1 src=$2
tmp=$(mktemp -d /tmp/vesk-install.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
export PKG_CONFIG_PATH=$tmp/prefix/lib/pkgconfig
cp "$src/examples/demo.cpp" "$tmp/prog.cpp"
cd "$tmp"
g++ $(pkg-config --cflags vesk) -c prog.cpp -o prog.o
g++ prog.o $(pkg-config --libs vesk) -o prog
mkdir cm
cat > cm/CMakeLists.txt <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(prog CXX)
find_package(vesk REQUIRED)
add_executable(prog ../prog.cpp)
target_link_libraries(prog PRIVATE vesk::vesk)
CMAKE
CXX=g++ cmake -S cm -B cm/build -DCMAKE_PREFIX_PATH="$tmp/prefix" >/dev/null
cmake --build cm/build >/dev/null

check() {
  local exe=$1 out rc=0
  # The demo starts through VESK_MAIN and ends with the exit code it chooses.
  out=$("$exe" 2>/dev/null) || rc=$?
  readelf -d "$exe" | grep -q 'libvesk.so' || { echo "$exe does not link libvesk.so"; exit 1; }
  [ "$rc" = 3 ] || { echo "$exe exited with $rc, not 3: $out"; exit 1; }
  case "$out" in
    *"(panicking)"*"caught a panic: called \`Option::unwrap()\` on a \`None\` value"*"the worker thread panicked"*) echo "installed library works ($exe): $out" ;;
    *) echo "unexpected output of $exe: $out"; exit 1 ;;
  esac
}
check ./prog
check ./cm/build/prog

# The C++ standard headers through the installed flags: a container program
# builds, links without libstdc++ and runs.
cp "$src/tests/cxx/containers.cpp" "$src/tests/cxx/input.hpp" "$tmp/"
g++ $(pkg-config --cflags vesk) -O2 -c "$tmp/containers.cpp" -o "$tmp/containers.o"
g++ "$tmp/containers.o" $(pkg-config --libs vesk) -o "$tmp/containers"
if readelf -d "$tmp/containers" | grep -q 'libstdc++'; then echo "containers links libstdc++"; exit 1; fi
out=$("$tmp/containers" 7 37)
case "$out" in
  *"tree invariants"*"hold"*) echo "installed C++ headers work" ;;
  *) echo "unexpected output of the container program: $out"; exit 1 ;;
esac
