#!/usr/bin/env bash
# Configures and builds the musl build in build/ (libvesk.so, tests, probe, demo).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build test
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build
