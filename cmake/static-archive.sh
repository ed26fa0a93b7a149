#!/usr/bin/env bash
# Makes libvesk.a, the library for programs linked with -static.
#
#   static-archive.sh OUT.a SHARED.so LIBC.a INPUT...
#
# The inputs are what the shared object is linked from: the layers' objects,
# zlib, the renamed copy of the unwinder and libgcc. They are joined into one
# relocatable object, so that the archive carries the same link the shared
# object gets:
#  - the unwinder's calls to its entry search go through the library's cache
#    (--wrap works in a relocatable link too), and its lookups of
#    _dl_find_object and __pthread_key_create bind to the library's own;
#  - every name that the shared object does not export becomes local: the
#    unwinder's hidden functions, zlib, libgcc's helpers and the library's
#    internals cannot clash with a program's own or with the C library's
#    (musl's libc.a defines __pthread_key_create too). Weak definitions, the
#    inline functions and template instances that programs instantiate as
#    well, stay global so that the link keeps one copy of each, as it does
#    for any C++ archive.
#  - weak references that the C library can answer are made strong. In a
#    static link a weak reference does not pull an archive member, so
#    pthread_once (the unwinder's one-time set-up), getrandom and the others
#    would stay null and the library would take its fallbacks; linked against
#    libc.so they resolve. Only references that libc.a defines are
#    strengthened (__cxa_thread_atexit_impl, which musl lacks, stays weak).
#  - the debugging sections are compressed (zlib): a static program's
#    backtraces read the library's file and line from its own executable,
#    and ld takes compressed input sections as they are.
# Tools come from the environment: LD, OBJCOPY, NM, AR, CC.
set -euo pipefail
out=$1 so=$2 libc=$3
shift 3
tmp=$(mktemp -d "${out}.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

"$LD" -r --wrap=_Unwind_Find_FDE -o "$tmp/joined.o" "$@"

"$NM" "$libc" 2>/dev/null | awk 'NF == 3 && $2 ~ /^[TWDRBV]$/ {print $3}' | sort -u >"$tmp/libc-defined"
"$NM" "$tmp/joined.o" | awk '$1 ~ /^[wv]$/ {print $2}' | sort -u | comm -12 - "$tmp/libc-defined" >"$tmp/strong"
{
  echo '  .section .data.rel.ro.vesk_strong_refs,"aw"'
  sed 's/^/  .quad /' "$tmp/strong"
  echo '  .section .note.GNU-stack,"",@progbits'
} >"$tmp/strong.S"
"$CC" -c "$tmp/strong.S" -o "$tmp/strong.o"
"$LD" -r -o "$tmp/linked.o" "$tmp/joined.o" "$tmp/strong.o"

"$NM" -D --defined-only "$so" | awk '{print $3}' | sed 's/@.*//' | sort -u >"$tmp/exported"
"$NM" -g --defined-only "$tmp/linked.o" | awk '$2 !~ /^[WVu]$/ {print $3}' | sort -u |
  comm -23 - "$tmp/exported" >"$tmp/local"
"$OBJCOPY" --localize-symbols="$tmp/local" --compress-debug-sections=zlib "$tmp/linked.o" "$tmp/libvesk.o"
# Everything the shared object exports, the archive defines globally.
missing=$("$NM" -g --defined-only "$tmp/libvesk.o" | awk '{print $3}' | sort -u | comm -13 - "$tmp/exported")
if [ -n "$missing" ]; then
  echo "static-archive.sh: libvesk.so exports what the archive does not define:" >&2
  echo "$missing" >&2
  exit 1
fi

rm -f "$tmp/out.a"
"$AR" rcsD "$tmp/out.a" "$tmp/libvesk.o"
mv "$tmp/out.a" "$out"
