#!/usr/bin/env bash
# Runs one test case under valgrind memcheck. Valgrind's report goes to a log
# file (the case's own standard error may be under test); the log is shown
# when valgrind found an error or a leak.
set -u
log=$(mktemp /tmp/vesk-vg.XXXXXX)
valgrind --quiet --soname-synonyms=somalloc=NONE --leak-check=full --show-leak-kinds=definite,indirect \
  --errors-for-leak-kinds=definite,indirect --error-exitcode=99 --child-silent-after-fork=yes \
  --log-file="$log" "$@"
rc=$?
if [ -s "$log" ] || [ $rc -eq 99 ]; then cat "$log" >&2; fi
rm -f "$log"
exit $rc
