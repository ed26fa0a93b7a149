#!/usr/bin/env bash
# A lower layer never includes a higher one: core sees only core, alloc sees
# core and alloc. (The build enforces this through include paths; this check
# also catches relative includes that would bypass them.)
set -euo pipefail
lib=$1
bad=$( { grep -rnE '#include *[<"](vesk/(alloc|std)/|\.\./)' "$lib/core" || true;
         grep -rnE '#include *[<"](vesk/std/|\.\./)' "$lib/alloc" || true; } )
if [ -n "$bad" ]; then
  echo "layering violations:"; echo "$bad"; exit 1
fi
echo "layering ok"
