#!/usr/bin/env bash
# Runs one test case under valgrind memcheck. Valgrind's report goes to a log
# file (the case's own standard error may be under test); the log is shown
# when valgrind found an error or a leak. The fair scheduler hands valgrind's
# one-thread-at-a-time lock to the thread that waited longest: with the default
# lock a thread spinning through uncontended fast paths can take it back at
# every time-slice end and stall the others for many seconds.
set -u
log=$(mktemp /tmp/vesk-vg.XXXXXX)
valgrind --quiet --fair-sched=yes --soname-synonyms=somalloc=NONE --leak-check=full --show-leak-kinds=definite,indirect \
  --errors-for-leak-kinds=definite,indirect --error-exitcode=99 --child-silent-after-fork=yes \
  --log-file="$log" "$@"
rc=$?
if [ -s "$log" ] || [ $rc -eq 99 ]; then cat "$log" >&2; fi
rm -f "$log"
exit $rc
