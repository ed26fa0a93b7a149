#!/usr/bin/env bash
# Runs one program that exercises the C++ standard headers, built against the
# library at -O0 and at -O2, and the same source built by the host's g++
# against glibc and libstdc++, on the same inputs; their output and exit
# status must agree. With VESK_VALGRIND=1 the library's builds run under
# memcheck.
#   diff.sh REFERENCE O0 O2
set -u
ref=$1
here=$(dirname "$0")
status=0
for exe in "$2" "$3"; do
  for args in "1 1" "2 2" "7 37" "31337 300"; do
    want=$("$ref" $args 2>&1); want_rc=$?
    if [ "${VESK_VALGRIND:-}" = 1 ]; then
      got=$("$here/../valgrind.sh" "$exe" $args); got_rc=$?
    else
      got=$("$exe" $args 2>&1); got_rc=$?
    fi
    if [ "$got" != "$want" ] || [ "$got_rc" != "$want_rc" ]; then
      echo "$(basename "$exe") $args: exit $got_rc, the reference's $want_rc; output (< reference, > library):"
      diff <(echo "$want") <(echo "$got")
      status=1
    fi
  done
done
[ $status = 0 ] && echo "$(basename "$2" -O0): same output as the g++/glibc build"
exit $status
