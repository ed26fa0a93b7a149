#!/usr/bin/env bash
# A layer includes only its own headers and those of the layers it sees (the
# same table as the include paths in CMakeLists.txt). The build enforces this
# through include paths; this check also catches relative includes that would
# bypass them.
set -euo pipefail
lib=$1
layers="core alloc std_detect demangle panic_unwind std backtrace"
sees() {
  case $1 in
    core) echo "core" ;;
    alloc) echo "core alloc" ;;
    std_detect) echo "core std_detect" ;;
    demangle) echo "core alloc demangle" ;;
    panic_unwind) echo "core alloc panic_unwind" ;;
    std) echo "core alloc std_detect panic_unwind std" ;;
    backtrace) echo "$layers" ;;
  esac
}
bad=""
for layer in $layers; do
  [ -d "$lib/$layer" ] || continue
  allowed=$(sees "$layer" | tr ' ' '|')
  found=$(grep -rnE '#include *[<"](vesk/[A-Za-z0-9_]+/|\.\./)' "$lib/$layer" |
          grep -vE "#include *[<\"]vesk/($allowed)/" || true)
  [ -z "$found" ] || bad+="$found"$'\n'
done
# Every directory under the library is a known layer.
for d in "$lib"/*/; do
  name=$(basename "$d")
  case " $layers " in *" $name "*) ;; *) bad+="$d: not a known layer"$'\n' ;; esac
done
if [ -n "$bad" ]; then
  echo "layering violations:"; printf '%s' "$bad"; exit 1
fi
echo "layering ok"
