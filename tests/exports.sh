#!/usr/bin/env bash
# Compares the dynamic symbols that libvesk.so defines with the expected list.
# C++ symbols of the library's own namespace are the C++ public API and are
# allowed by prefix; everything else must be listed exactly.
set -euo pipefail
so=$1 expected=$2 objdir=${3:-}
actual=$(nm -D --defined-only "$so" | awk '{print $3}' | sed 's/@.*//' | grep -vE '^_ZN[KRO]*4vesk' | sort -u)
want=$(grep -v '^#' "$expected" | sed '/^$/d' | sort -u)
if [ "$actual" != "$want" ]; then
  echo "exported symbols differ from $expected (< missing, > unexpected):"
  diff <(echo "$want") <(echo "$actual") || true
  exit 1
fi
# Every symbol the library's objects define with default visibility (VESK_API)
# must be exported; a version-script pattern that misses one would otherwise
# surface only as a link error in some program.
if [ -n "$objdir" ]; then
  exported=$(nm -D --defined-only "$so" | awk '{print $3}' | sed 's/@.*//' | sort -u)
  # Objects whose source file is gone (removed or renamed since this build
  # directory was made) are left behind by the build tool: skip them.
  src=$(cd "$(dirname "$0")/.." && pwd)
  objects=()
  while IFS= read -r -d '' o; do
    rel=${o#"$objdir"/*.dir/}
    [ -e "$src/${rel%.o}" ] && objects+=("$o")
  done < <(find "$objdir" -name '*.o' -path '*vesk_*' -print0)
  declared=$(printf '%s\0' "${objects[@]}" | xargs -0 readelf -sW 2>/dev/null \
    | awk '($5=="GLOBAL"||$5=="WEAK") && $6=="DEFAULT" && $7!="UND" {print $8}' | sort -u)
  missing=$(comm -13 <(echo "$exported") <(echo "$declared"))
  if [ -n "$missing" ]; then
    echo "declared VESK_API but not exported:"; echo "$missing" | c++filt; exit 1
  fi
fi
echo "exports ok: $(echo "$actual" | wc -l) C-level symbols, $(nm -D --defined-only "$so" | grep -cE ' _ZN[KRO]*4vesk' || true) in namespace vesk"
