#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the test suite.
#   scripts/test.sh             all tests
#   scripts/test.sh --valgrind  all tests, each under valgrind memcheck
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
jobs=$(nproc)
if [ "${1:-}" = "--valgrind" ]; then
  VESK_VALGRIND=1 ctest --test-dir build --output-on-failure -j "$jobs" -LE novalgrind
else
  ctest --test-dir build --output-on-failure -j "$jobs"
fi
