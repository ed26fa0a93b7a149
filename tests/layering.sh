#!/usr/bin/env bash
# A layer includes only its own headers and those of the layers it sees, as
# library/layers.txt lists them. The build enforces this through include
# paths; this check also catches relative includes that would bypass them,
# directories that are no layer, and a layer table in docs/architecture.md
# that no longer says what layers.txt says.
set -euo pipefail
lib=$1
docs=${2:-$lib/../docs/architecture.md}
declare -A sees
layers=""
while read -r layer rest; do
  case "$layer" in ''|'#'*) continue ;; esac
  layers+="$layer "
  sees[$layer]="$rest"
done <"$lib/layers.txt"
bad=""
for layer in $layers; do
  [ -d "$lib/$layer" ] || { bad+="$lib/$layer: listed in layers.txt but missing"$'\n'; continue; }
  allowed=$(echo "$layer ${sees[$layer]}" | tr -s ' ' '|')
  found=$(grep -rnE '#include *[<"](vesk/[A-Za-z0-9_]+/|\.\./)' "$lib/$layer" |
          grep -vE "#include *[<\"]vesk/($allowed)/" || true)
  [ -z "$found" ] || bad+="$found"$'\n'
done
# Every directory under the library is a known layer.
for d in "$lib"/*/; do
  name=$(basename "$d")
  case " $layers " in *" $name "*) ;; *) bad+="$d: not a known layer"$'\n' ;; esac
done
# The architecture document's table: one row per layer, in the same order, whose
# last column lists what the layer may include (itself and what it sees).
if [ -f "$docs" ]; then
  rows=$(grep -E '^\| [^|]+ \| `vesk::[a-z_]+` \|' "$docs" |
         sed -E 's/^\| [^|]+ \| `vesk::([a-z_]+)` \|.*\| ([^|]+) \|$/\1: \2/' | tr -d ',')
  want=""
  for layer in $layers; do
    want+="$layer: $(echo "${sees[$layer]} $layer" | xargs)"$'\n'
  done
  norm() { while read -r name rest; do echo "$name $(tr ' ' '\n' <<<"$rest" | sort | xargs)"; done; }
  if [ "$(norm <<<"$rows")" != "$(norm <<<"${want%$'\n'}")" ]; then
    bad+="$docs: the layer table differs from layers.txt"$'\n'
    bad+="  document: $(tr '\n' ';' <<<"$rows")"$'\n'
    bad+="  layers.txt: $(tr '\n' ';' <<<"$want")"$'\n'
  fi
else
  bad+="$docs: missing"$'\n'
fi
# errno is read and written through sys/unix/errno.hpp only, so every place
# that depends on it can be found by name.
found=$(grep -rnwE 'errno' "$lib" --include='*.cpp' --include='*.hpp' |
        grep -v '/sys/unix/errno.hpp:' | sed -E 's#//.*##; s#<errno\.h>##; s#"sys/unix/errno\.hpp"##' | grep -wE 'errno' || true)
[ -z "$found" ] || bad+="errno outside sys/unix/errno.hpp:"$'\n'"$found"$'\n'
if [ -n "$bad" ]; then
  echo "layering violations:"; printf '%s' "$bad"; exit 1
fi
echo "layering ok"
