#!/usr/bin/env bash
# Writes the linker's dynamic list for libvesk.so:
#
#   dynamic-list.sh OUT BIND-LOCAL OBJECT...
#
# The shared object is linked with --dynamic-list (which implies -Bsymbolic):
# its references to a symbol in the list go through the symbol table (the
# loader looks the symbol up and may find a program's copy), to every other
# symbol they bind to the library's own definition at link time. The list is
# every data object the objects define with default visibility, except the
# names that BIND-LOCAL matches (one extended regular expression a line,
# whole name; that file says which may be bound and why). Functions are
# never listed: they bind locally, as -Bsymbolic-functions would have it.
# Listing every data object the objects define, rather than naming the ones
# to keep, means that new exported data stays preemptible by default.
set -euo pipefail
out=$1 local=$2
shift 2
patterns=$(grep -vE '^[[:space:]]*(#|$)' "$local" | sed 's/.*/^(&)$/')
# Data: OBJECT and COMMON symbols; global, weak or unique; default
# visibility; defined. Thread-locals are not listed: a program cannot copy
# one.
readelf -sW "$@" 2>/dev/null |
  awk '($4=="OBJECT"||$4=="COMMON") && ($5=="GLOBAL"||$5=="WEAK"||$5=="UNIQUE") &&
       $6=="DEFAULT" && $7!="UND" {print $8}' |
  sed 's/@.*//' | sort -u | { grep -vE "$patterns" || true; } >"$out.names"
{
  echo "/* Made by cmake/dynamic-list.sh: the data that stays preemptible. */"
  echo "{"
  sed 's/.*/  "&";/' "$out.names"
  echo "};"
} >"$out.tmp"
rm -f "$out.names"
mv "$out.tmp" "$out"
