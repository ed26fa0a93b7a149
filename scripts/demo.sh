#!/usr/bin/env bash
# Installs what is missing, builds the library and runs the demo program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
# The demo ends with exit code 3 on purpose.
rc=0
./build/vesk-demo || rc=$?
echo "vesk-demo exited with code $rc"
[ "$rc" = 3 ]
