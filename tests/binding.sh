#!/usr/bin/env bash
# Checks which of libvesk.so's references to its own exported data go through
# the symbol table (one lookup each at every program start):
#  - none names a symbol that BIND-LOCAL lists (the link bound them locally);
#  - every line of BIND-LOCAL matches an exported symbol (a stale entry would
#    hide a renamed one) and the symbols it matches are still exported;
#  - the data that programs may hold copies of is still reached through the
#    symbol table, so that the library uses a program's copy.
set -euo pipefail
so=$1 local=$2
patterns=$(grep -vE '^[[:space:]]*(#|$)' "$local")
any=$(echo "$patterns" | sed 's/.*/^(&)$/' | paste -sd'|')
exported=$(nm -D --defined-only "$so" | awk '{print $3}' | sed 's/@.*//' | sort -u)
# Symbol names of the relocations that are not RELATIVE.
named=$(readelf -rW "$so" | awk '/^[0-9a-f]+ / && $3 !~ /RELATIVE/ && NF >= 5 {print $5}' | sed 's/@.*//' | sort -u)
fail=0
bound=$(grep -E "$any" <<<"$named" || true)
if [ -n "$bound" ]; then
  echo "relocations name symbols that should bind locally:"; echo "$bound" | c++filt; fail=1
fi
while IFS= read -r p; do
  if ! grep -qE "^($p)\$" <<<"$exported"; then
    echo "no exported symbol matches: $p"; fail=1
  fi
done <<<"$patterns"
for keep in GLOBAL_PANIC_COUNT _ZN4vesk3std9panicking4HOOKE _ZN4vesk10std_detect6detect5cache5CACHEE \
    _ZN4vesk4core3any7TypeTagINS0_3strEE3tagE _ZN4vesk3std2io5error8messages11NUL_IN_DATAE; do
  if ! grep -qx "$keep" <<<"$named"; then
    echo "no longer reached through the symbol table: $(echo "$keep" | c++filt)"; fail=1
  fi
done
[ "$fail" = 0 ] || exit 1
echo "binding ok: $(echo "$named" | wc -l) symbols named by relocations, $(echo "$exported" | grep -cE "$any") bound locally"
