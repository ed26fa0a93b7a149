#!/usr/bin/env bash
# Splits a shared object for installation: OUTDIR/NAME is the object without
# its debugging sections, naming through .gnu_debuglink the file that holds
# them, OUTDIR/.debug/NAME.debug, whose sections are compressed with zlib
# (the library's symbolizer inflates them). OUTDIR/build-id holds the path
# that the build id gives the debug file under a .build-id directory
# ("ab/cdef....debug"), or nothing when the object has no build id.
#
#   split-debug.sh OBJECT OUTDIR      (tools from the environment: OBJCOPY, READELF)
set -euo pipefail
so=$1 out=$2
name=$(basename "$so")
mkdir -p "$out/.debug"
"$OBJCOPY" --only-keep-debug --compress-debug-sections=zlib "$so" "$out/.debug/$name.debug.tmp"
mv "$out/.debug/$name.debug.tmp" "$out/.debug/$name.debug"
# The link records the debug file's name and checksum.
"$OBJCOPY" --strip-debug --add-gnu-debuglink="$out/.debug/$name.debug" "$so" "$out/$name.tmp"
mv "$out/$name.tmp" "$out/$name"
id=$("$READELF" -n "$so" | sed -n 's/^ *Build ID: *\([0-9a-f]*\)$/\1/p')
if [ ${#id} -ge 4 ]; then
  echo "${id:0:2}/${id:2}.debug" >"$out/build-id"
else
  : >"$out/build-id"
fi
