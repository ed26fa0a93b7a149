#!/usr/bin/env bash
# Installs the library into a scratch prefix and builds a program elsewhere
# against it the way the README says: pkg-config flags, g++, nothing else.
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
out=$(./prog 2>/dev/null)
readelf -d prog | grep -q 'libvesk.so' || { echo "prog does not link libvesk.so"; exit 1; }
case "$out" in
  *"(panicking)"*"caught a panic: called \`Option::unwrap()\` on a \`None\` value"*) echo "installed library works: $out" ;;
  *) echo "unexpected output: $out"; exit 1 ;;
esac
