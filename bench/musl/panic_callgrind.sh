#!/usr/bin/env bash
# Instructions per panic, counted by valgrind's callgrind over the measured
# loop only (bench_measured_loop, after a warm-up), for bench-panic and for its
# g++ peer on glibc, with their ratio.
#   bench/musl/panic_callgrind.sh [build-dir] [panics]
# LIBDIR=dir runs bench-panic against the libvesk.so found in dir instead.
set -euo pipefail
build=$(cd "${1:-$(dirname "$0")/../../build}" && pwd)
n=${2:-2000}
libdir=${LIBDIR:-$build}
tmp=$(mktemp -d /tmp/vesk-cg.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
per_op() {
  local out=$tmp/$1.out
  shift
  valgrind --tool=callgrind --toggle-collect=bench_measured_loop --callgrind-out-file="$out" \
    "$@" --loop "$n" >/dev/null 2>"$tmp/log" || { cat "$tmp/log" >&2; exit 1; }
  awk -v n="$n" '/^(summary|totals):/ { t = $2 } END { printf "%.0f\n", t / n }' "$out"
}
ours=$(LD_LIBRARY_PATH=$libdir per_op vesk "$build/bench-panic")
peer=$(per_op gxx "$build/bench-panic-gxx")
printf '\ninstructions per panic through 10 frames with destructors (%s panics)\n' "$n"
printf '%-28s %12s %12s %8s\n' case vesk g++ ratio
awk -v a="$ours" -v b="$peer" 'BEGIN { printf "%-28s %12d %12d %8.3f\n", "raise and catch", a, b, a / b }'
