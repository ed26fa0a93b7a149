#!/usr/bin/env python3
"""vesk-probe's `charmap` answers: single and multi-character mappings, and
U+0000, which maps to itself and must still be answered with a code point.
Checked against Python's str.lower/str.upper for the cases where Unicode
versions cannot disagree.

Usage: charmap_cases.py PROBE
"""
import subprocess
import sys

CASES = [0x0, 0x41, 0x61, 0x7F, 0xDF, 0x130, 0x149, 0x3A3, 0x1F88, 0xFB03, 0x10400, 0x10FFFF]


def main():
    probe = sys.argv[1]
    lines = []
    expect = []
    for cp in CASES:
        for kind, conv in (("lower", str.lower), ("upper", str.upper)):
            lines.append(f"charmap {kind} {cp:x}")
            expect.append("ok " + " ".join(f"{ord(c):x}" for c in conv(chr(cp))))
    out = subprocess.run([probe], input="\n".join(lines) + "\n", capture_output=True, text=True, check=True)
    got = out.stdout.splitlines()
    bad = [(q, e, g) for q, e, g in zip(lines, expect, got) if e != g]
    if len(got) != len(lines):
        bad.append(("(reply count)", str(len(lines)), str(len(got))))
    for q, e, g in bad:
        print(f"{q}: expected {e!r}, got {g!r}")
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
