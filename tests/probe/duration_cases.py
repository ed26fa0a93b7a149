#!/usr/bin/env python3
"""vesk-probe's `duration`: the Debug forms of Duration through run-time
format strings, the carry of whole seconds out of the nanoseconds, and the
constructor's overflow panic.

Usage: duration_cases.py PROBE
"""
import subprocess
import sys

# (secs, nanos, format, expected line)
CASES = [
    (1, 500_000_000, "{:?}", "ok 1.5s"),
    (0, 1500, "{:?}", "ok 1.5µs"),
    (0, 0, "{:?}", "ok 0ns"),
    (0, 1_000_000, "{:?}", "ok 1ms"),
    (0, 2_500_000_000, "{:?}", "ok 2.5s"),
    (5, 0, "{:>12?}", "ok           5s"),
    (1, 0, "{:.3?}", "ok 1.000s"),
    (0, 123_456, "{:.1?}", "ok 123.5µs"),
    (2**64 - 1, 1_000_000_000, "{:?}", "panic overflow in Duration::new"),
]


def main():
    probe = sys.argv[1]
    lines = [f"duration {s} {n} {f.encode().hex()}" for s, n, f, _ in CASES]
    out = subprocess.run([probe], input=("\n".join(lines) + "\n").encode(), capture_output=True, check=True)
    got = []
    for line in out.stdout.decode().splitlines():
        word, _, rest = line.partition(" ")
        got.append(f"ok {bytes.fromhex(rest).decode()}" if word == "ok" and rest != "-" else line)
    bad = [(c, g) for c, g in zip(CASES, got) if c[3] != g]
    if len(got) != len(CASES):
        bad.append((("reply count", len(CASES)), len(got)))
    for c, g in bad:
        print(f"{c}: got {g!r}")
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
