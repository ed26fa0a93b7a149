#!/usr/bin/env bash
# Builds the host library with ASan and UBSan and runs every libFuzzer target
# for a bounded time, as many at once as there are CPUs (FUZZ_JOBS, default
# nproc). Each target runs FUZZ_SECONDS; unset, 20, or less when the targets
# would take more than FUZZ_BUDGET seconds (default 120) of wall time in
# all, but never below 5.
#
# Every sanitizer report fails the run: the build makes no report
# recoverable, and a log that shows a report fails its target even if the
# process exited 0 (say, under UBSAN_OPTIONS=halt_on_error=0). The canary
# targets (fuzz/canary/) commit one such fault each on every input; they run
# first and must fail with their report, or the whole run fails: that shows
# a report ends a run, on the build at hand.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh fuzz
cmake -S . -B build-fuzz -G Ninja -DVESK_HOST=ON -DVESK_SANITIZE=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only the fuzz targets and the canaries: the benchmarks are not meant for a
# sanitizer build.
all=$(ninja -C build-fuzz -t targets all)
targets=$(grep -o '^fuzz-[A-Za-z0-9_]*' <<<"$all" | sort -u)
canaries=$(grep -o '^canary-[A-Za-z0-9_]*' <<<"$all" | sort -u)
ninja -C build-fuzz $targets $canaries
jobs=${FUZZ_JOBS:-$(nproc)}
if [ -n "${FUZZ_SECONDS:-}" ]; then
  secs=$FUZZ_SECONDS
else
  count=$(wc -w <<<"$targets")
  rounds=$(((count + jobs - 1) / jobs))
  secs=$((${FUZZ_BUDGET:-120} / (rounds > 0 ? rounds : 1)))
  [ "$secs" -gt 20 ] && secs=20
  [ "$secs" -lt 5 ] && secs=5
fi
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
logs=build-fuzz/logs
artifacts=build-fuzz/artifacts
rm -rf "$logs"
mkdir -p "$logs" "$artifacts"

# The first line of a sanitizer's or libFuzzer's report in a log, if any.
report_start() {
  grep -n -m1 -E 'runtime error:|ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|SUMMARY: (Address|Leak|UndefinedBehavior)Sanitizer' "$1" | cut -d: -f1 || true
}

# Runs one target: fuzz_one NAME EXE SECONDS; leaves NAME.log and NAME.rc.
# A target's seeds (fuzz/seeds/<name>/) are read along with the corpus.
fuzz_one() {
  local name=$1 exe=$2 t=$3 corpus=build-fuzz/corpus/$1 rc=0
  local seeds=()
  if [ -d "fuzz/seeds/$name" ]; then seeds=("fuzz/seeds/$name"); fi
  mkdir -p "$corpus"
  "$exe" -max_total_time="$t" -rss_limit_mb=2048 -print_final_stats=0 \
    -artifact_prefix="$artifacts/$name-" "$corpus" "${seeds[@]}" >"$logs/$name.log" 2>&1 || rc=$?
  echo "$rc" >"$logs/$name.rc"
}

# The canaries, each on a fresh corpus for a moment: each must fail, with a
# report.
for c in $canaries; do
  name=${c#canary-}
  rm -rf "build-fuzz/corpus/canary-$name"
  fuzz_one "canary-$name" "build-fuzz/$c" 5
  rc=$(cat "$logs/canary-$name.rc")
  if [ "$rc" -eq 0 ] || [ -z "$(report_start "$logs/canary-$name.log")" ]; then
    echo "fuzz: canary $name passed (status $rc): a sanitizer report would not fail the run" >&2
    tail -n 20 "$logs/canary-$name.log" >&2
    exit 1
  fi
  echo "fuzz: canary $name failed as it must (status $rc)"
done
rm -f "$artifacts"/canary-*

# The real targets, up to $jobs at a time.
running=0
for t in $targets; do
  name=${t#fuzz-}
  echo "fuzz: $name for ${secs}s"
  fuzz_one "$name" "build-fuzz/$t" "$secs" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

failed=0
for t in $targets; do
  name=${t#fuzz-}
  log=$logs/$name.log
  rc=$(cat "$logs/$name.rc")
  start=$(report_start "$log")
  if [ "$rc" -ne 0 ] || [ -n "$start" ]; then
    echo "fuzz: $name FAILED (status $rc); the report, from $log:" >&2
    sed -n "${start:-1},\$p" "$log" | head -n 80 >&2
    ls "$artifacts/$name-"* 2>/dev/null | sed 's/^/fuzz: input: /' >&2 || true
    failed=1
  else
    echo "fuzz: $name ok: $(grep -E '^#[0-9]+' "$log" | tail -n 1 | cut -c1-100 || true)"
  fi
done
exit "$failed"
