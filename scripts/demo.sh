#!/usr/bin/env bash
# Installs what the library needs, builds libvesk.so and the demo program
# only (not the tests: scripts/test.sh builds everything) and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh vesk vesk-demo
# The demo ends with exit code 3 on purpose.
rc=0
./build/vesk-demo || rc=$?
echo "vesk-demo exited with code $rc"
[ "$rc" = 3 ]
