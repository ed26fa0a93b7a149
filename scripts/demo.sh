#!/usr/bin/env bash
# Installs what is missing, builds the library and runs the demo program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
./build/vesk-demo
