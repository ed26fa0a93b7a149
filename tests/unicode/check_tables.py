#!/usr/bin/env python3
"""The committed Unicode tables are what the generator makes of the data.

Regenerates into a temporary directory and compares byte for byte. Exits 77
(skipped) when the Unicode data files are not installed.
"""
import os
import subprocess
import sys
import tempfile

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ucd_dir = os.environ.get("VESK_UCD_DIR") or "/usr/share/unicode"
if not os.path.exists(os.path.join(ucd_dir, "UnicodeData.txt")):
    print(f"skipped: no Unicode data in {ucd_dir} (install unicode-data)")
    sys.exit(77)
committed = os.path.join(root, "library", "core", "src", "unicode")
with tempfile.TemporaryDirectory() as tmp:
    subprocess.run([sys.executable, os.path.join(root, "tools", "unicode", "gen_tables.py"),
                    "--ucd", ucd_dir, "--out", tmp, "--quiet"], check=True)
    stale = []
    for name in sorted(os.listdir(tmp)):
        with open(os.path.join(tmp, name), "rb") as a, open(os.path.join(committed, name), "rb") as b:
            if a.read() != b.read():
                stale.append(name)
if stale:
    print("out of date with the generator and the data: " + ", ".join(stale))
    print("regenerate with tools/unicode/gen_tables.py and commit the result")
    sys.exit(1)
print("tables up to date")
