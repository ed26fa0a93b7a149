#!/usr/bin/env bash
# Configures and builds the musl build in build/.
#   scripts/build.sh              everything: libvesk.so, tests, probe, benchmarks, demo
#                                 (installs the build and test packages)
#   scripts/build.sh TARGET...    only those ninja targets and what they need
#                                 (installs the build packages only)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -gt 0 ]; then
  scripts/deps.sh build
else
  scripts/deps.sh build test
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build "$@"
