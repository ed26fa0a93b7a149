#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need,
# skipping those already present. Usage: scripts/deps.sh [build|test|fuzz|bench]...
set -euo pipefail
want=(musl musl-dev musl-tools zlib1g-dev cmake ninja-build g++ python3 pkg-config binutils libiberty-dev)
for what in "$@"; do
  case "$what" in
    build) ;;
    test) want+=(valgrind unicode-data strace dwz llvm clang) ;;
    fuzz) want+=(clang libclang-rt-14-dev) ;;
    bench) want+=(clang libclang-rt-14-dev libbenchmark-dev libfmt-dev libicu-dev libutf8proc-dev pkg-config libabsl-dev libglib2.0-dev libdouble-conversion-dev libfast-float-dev libconcurrentqueue-dev) ;;
    *) echo "deps.sh: unknown group '$what'" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
