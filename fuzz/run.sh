#!/usr/bin/env bash
# Builds the host library with ASan and UBSan and runs every libFuzzer target
# for a bounded time (FUZZ_SECONDS each, default 20). A crash, a sanitizer
# report or a failed comparison ends the run with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh bench
cmake -S . -B build-fuzz -G Ninja -DVESK_HOST=ON -DVESK_SANITIZE=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only the fuzz targets: the benchmarks are not meant for a sanitizer build.
targets=$(ninja -C build-fuzz -t targets all | grep -o '^fuzz-[A-Za-z0-9_]*' | sort -u)
ninja -C build-fuzz $targets
secs=${FUZZ_SECONDS:-20}
for t in $targets; do
  exe=build-fuzz/$t
  name=${t#fuzz-}
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  echo "fuzz: $name for ${secs}s"
  # A target's seeds (fuzz/seeds/<name>/) are read along with the corpus.
  seeds=()
  if [ -d "fuzz/seeds/$name" ]; then seeds=("fuzz/seeds/$name"); fi
  "$exe" -max_total_time="$secs" -rss_limit_mb=2048 -print_final_stats=0 "$corpus" "${seeds[@]}" 2>&1 | tail -n 3
  test "${PIPESTATUS[0]}" -eq 0
done
