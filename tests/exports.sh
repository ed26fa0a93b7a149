#!/usr/bin/env bash
# Compares the dynamic symbols that libvesk.so defines with the expected list.
# C++ symbols of the library's own namespace are the C++ public API and are
# allowed by prefix; everything else must be listed exactly.
set -euo pipefail
so=$1 expected=$2
actual=$(nm -D --defined-only "$so" | awk '{print $3}' | sed 's/@.*//' | grep -vE '^_ZN[KRO]*4vesk' | sort -u)
want=$(grep -v '^#' "$expected" | sed '/^$/d' | sort -u)
if [ "$actual" != "$want" ]; then
  echo "exported symbols differ from $expected (< missing, > unexpected):"
  diff <(echo "$want") <(echo "$actual") || true
  exit 1
fi
echo "exports ok: $(echo "$actual" | wc -l) C-level symbols, $(nm -D --defined-only "$so" | grep -cE ' _ZN[KRO]*4vesk' || true) in namespace vesk"
