#!/usr/bin/env bash
# Installs the library into a scratch prefix and builds the demo elsewhere
# against it every way the README says: with pkg-config flags and g++, and as
# a CMake project using find_package(vesk), each linked against libvesk.so and
# linked -static against libvesk.a. Checks the installed layout of the
# debugging information (stripped libvesk.so, compressed .debug file beside
# it, and the build-id entry of a /usr install), that a library frame of a
# backtrace keeps its file and line through it, and that the static program
# runs alone from an empty directory once the installation is gone.
set -euo pipefail
build=$1 src=$2
tmp=$(mktemp -d /tmp/vesk-install.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "$*"; exit 1; }
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
lib=$prefix/lib
export PKG_CONFIG_PATH=$lib/pkgconfig
cp "$src/examples/demo.cpp" "$tmp/prog.cpp"
cd "$tmp"

# The layout: the shared object without debugging sections, linking to the
# separate file, whose sections are compressed and whose build id matches.
build_id() { readelf -n "$1" | sed -n 's/^ *Build ID: *//p'; }
readelf -SW "$lib/libvesk.so" | grep -q '\.debug_' && fail "installed libvesk.so has debugging sections"
link=$(readelf -p .gnu_debuglink "$lib/libvesk.so" | sed -n 's/^ *\[ *0\] *//p')
[ "$link" = libvesk.so.debug ] || fail "libvesk.so links to '$link', not libvesk.so.debug"
dbg=$lib/.debug/libvesk.so.debug
readelf -SW "$dbg" | grep -E ' \.debug_info .* C ' >/dev/null || fail "$dbg: .debug_info is not compressed"
[ -n "$(build_id "$lib/libvesk.so")" ] && [ "$(build_id "$dbg")" = "$(build_id "$lib/libvesk.so")" ] ||
  fail "the debug file's build id differs from the library's"
[ -f "$lib/libvesk.a" ] || fail "libvesk.a is not installed"

# A /usr install also enters the debug file under its build id.
DESTDIR=$tmp/root cmake --install "$build" --prefix /usr >/dev/null
id=$(build_id "$lib/libvesk.so")
entry=$tmp/root/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
[ -f "$entry" ] && [ "$(build_id "$entry")" = "$id" ] && readelf -SW "$entry" | grep -q '\.debug_info' ||
  fail "no debug file at $entry"

g++ $(pkg-config --cflags vesk) -c prog.cpp -o prog.o
g++ prog.o $(pkg-config --libs vesk) -o prog
g++ prog.o $(pkg-config --static --libs vesk) -o prog-static
# The program's own copies of names that the archive keeps inside itself (the
# unwinder's, its lookups', zlib's, libiberty's) do not clash with them.
cat >names.c <<'C'
int _Unwind_Find_FDE(void) { return 1; }
int _dl_find_object(void) { return 2; }
int __register_frame_info(void) { return 3; }
int inflate(void) { return 4; }
int __wrap__Unwind_Find_FDE(void) { return 5; }
int cplus_demangle_v3_callback(void) { return 6; }
C
gcc -c names.c -o names.o
g++ prog.o names.o $(pkg-config --static --libs vesk) -o prog-static-names
mkdir cm
cat >cm/CMakeLists.txt <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(prog CXX)
find_package(vesk REQUIRED)
add_executable(prog ../prog.cpp)
target_link_libraries(prog PRIVATE vesk::vesk)
add_executable(prog-static ../prog.cpp)
target_link_libraries(prog-static PRIVATE vesk::vesk_static)
CMAKE
# Ninja, which the build itself installs: a fresh machine may have no make.
CXX=g++ cmake -G Ninja -S cm -B cm/build -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build cm/build >/dev/null

# Runs a demo program; its standard error goes to $1.err.
check() {
  local exe=$1 kind=$2 out rc=0
  case $kind in
    shared) readelf -d "$exe" | grep -q 'libvesk.so' || fail "$exe does not link libvesk.so" ;;
    static) readelf -lW "$exe" | grep -qE 'INTERP|DYNAMIC' && fail "$exe is not a static program" ;;
  esac
  # The demo starts through VESK_MAIN and ends with the exit code it chooses.
  out=$("$exe" 2>"$exe.err") || rc=$?
  [ "$rc" = 3 ] || fail "$exe exited with $rc, not 3: $out"
  case "$out" in
    *"(panicking)"*"caught a panic: called \`Option::unwrap()\` on a \`None\` value"*"the worker thread panicked"*)
      echo "installed library works ($exe)" ;;
    *) fail "unexpected output of $exe: $out" ;;
  esac
}
# The location lines of library frames in a backtrace.
library_lines() { grep -E '^ +at /.*/library/[^ ]*\.[ch]pp:[0-9]+' "$1" || true; }

check ./prog shared
check ./cm/build/prog shared
check ./prog-static static
check ./cm/build/prog-static static
check ./prog-static-names static

# Through the installed layout a library frame has its file and line, the
# same as the build tree's library (with its debugging sections inside)
# gives at the same addresses; without the .debug file it has neither.
installed=$(library_lines prog.err)
[ -n "$installed" ] || fail "no library frame with a file and line:$(cat prog.err)"
LD_LIBRARY_PATH=$build ./prog >/dev/null 2>tree.err || true
[ "$installed" = "$(library_lines tree.err)" ] || fail "library frames differ from the build tree's:
$installed
---
$(library_lines tree.err)"
mv "$lib/.debug" "$tmp/moved-debug"
./prog >/dev/null 2>nodebug.err || true
mv "$tmp/moved-debug" "$lib/.debug"
[ -z "$(library_lines nodebug.err)" ] || fail "library frames have locations without the .debug file"
echo "library frames resolve through $dbg: $(echo "$installed" | head -1 | sed 's/^ *//')"

# A static program's backtraces read the library's frames from its own
# debugging information.
[ "$(library_lines prog-static.err | head -1)" = "$(echo "$installed" | head -1)" ] ||
  fail "the static program's first library frame differs:
$(library_lines prog-static.err | head -1)"

# The C++ standard headers through the installed flags: a container program
# builds, links without libstdc++ (shared and static) and runs.
cp "$src/tests/cxx/containers.cpp" "$src/tests/cxx/input.hpp" .
g++ $(pkg-config --cflags vesk) -O2 -c containers.cpp -o containers.o
g++ containers.o $(pkg-config --libs vesk) -o containers
g++ containers.o $(pkg-config --static --libs vesk) -o containers-static
for exe in ./containers ./containers-static; do
  readelf -d "$exe" | grep -q 'libstdc++' && fail "$exe links libstdc++"
  out=$("$exe" 7 37) || fail "$exe failed: $out"
  case "$out" in
    *"tree invariants"*"hold"*) echo "installed C++ headers work ($exe)" ;;
    *) fail "unexpected output of $exe: $out" ;;
  esac
done

# The static demo, copied alone into an empty directory, runs with an empty
# environment and nothing installed.
rm -rf "$prefix" "$tmp/root"
mkdir alone
cp prog-static alone/
(cd alone && env -i ./prog-static >out.txt 2>err.txt) && rc=0 || rc=$?
[ "$rc" = 3 ] || fail "the static demo alone exited with $rc: $(cat alone/out.txt alone/err.txt)"
grep -q "the worker thread panicked" alone/out.txt || fail "the static demo alone printed: $(cat alone/out.txt)"
[ -n "$(library_lines alone/err.txt)" ] || fail "the static demo alone has no library frame locations"
echo "the static demo runs alone from an empty directory"
