#!/usr/bin/env python3
"""Differential test of the owned string's conversions against Python:
String::from_utf8_lossy against bytes.decode('utf-8', 'replace') (the same
maximal-subpart rule for U+FFFD), borrowed exactly when the bytes are valid;
String::from_utf16 and from_utf16_lossy against decoding the units as
UTF-16-LE, strictly and with 'replace'. The inputs mix valid sequences with
every kind of malformed one.

Usage: string_diff.py VESK_PROBE COUNT
"""
import random
import subprocess
import sys
import os
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from vesk_scale import scaled  # noqa: E402

VALID = [b"a", b"~", b"\x7f", b"\xc2\x80", b"\xdf\xbf", b"\xe0\xa0\x80", b"\xed\x9f\xbf", b"\xee\x80\x80",
         b"\xef\xbf\xbf", b"\xf0\x90\x80\x80", b"\xf4\x8f\xbf\xbf", "é€😀".encode()]
MALFORMED = [
    b"\x80", b"\xbf", b"\xc0\x80", b"\xc1\xbf", b"\xc2", b"\xe0\x80\x80", b"\xe0\xa0", b"\xed\xa0\x80",
    b"\xed\xbf\xbf", b"\xf0\x80\x80\x80", b"\xf0\x90\x80", b"\xf4\x90\x80\x80", b"\xf5\x80\x80\x80",
    b"\xff", b"\xfe", b"\xf0\x9f\x92", b"\xe2\x28\xa1", b"\xf0\x9f\x41",
]


def gen_bytes(rng):
    parts = []
    for _ in range(rng.randint(0, 12)):
        r = rng.random()
        if r < 0.55:
            parts.append(rng.choice(VALID))
        elif r < 0.9:
            parts.append(rng.choice(MALFORMED))
        else:
            parts.append(bytes([rng.randint(0, 255)]))
    if rng.random() < 0.1:  # long valid stretches too
        parts.insert(rng.randint(0, len(parts)), b"plain ascii text " * rng.randint(1, 8))
    return b"".join(parts)


def gen_units(rng):
    units = []
    for _ in range(rng.randint(0, 10)):
        r = rng.random()
        if r < 0.4:
            units.append(rng.randint(0x20, 0x7e))
        elif r < 0.55:
            units.append(rng.choice([0, 0xe9, 0x20ac, 0xd7ff, 0xe000, 0xfffd, 0xffff]))
        elif r < 0.75:
            units += [rng.randint(0xd800, 0xdbff), rng.randint(0xdc00, 0xdfff)]  # a pair
        elif r < 0.88:
            units.append(rng.randint(0xd800, 0xdbff))  # a lone high surrogate
        else:
            units.append(rng.randint(0xdc00, 0xdfff))  # a lone low surrogate
    return b"".join(u.to_bytes(2, "little") for u in units)


def hexa(b):
    return b.hex() if b else "-"


def main():
    probe, count = sys.argv[1], scaled(int(sys.argv[2]))
    rng = random.Random(0x57121)
    requests, expected = [], []
    for _ in range(count):
        b = gen_bytes(rng)
        try:
            b.decode("utf-8")
            kind = "borrowed"
        except UnicodeDecodeError:
            kind = "owned"
        requests.append("string_lossy " + hexa(b))
        expected.append("ok %s %s" % (kind, hexa(b.decode("utf-8", "replace").encode())))
        u = gen_units(rng)
        try:
            want = "ok " + hexa(u.decode("utf-16-le").encode())
        except UnicodeDecodeError:
            want = "err invalid utf-16: lone surrogate found"
        requests.append("string_utf16 " + hexa(u))
        expected.append(want)
        requests.append("string_utf16_lossy " + hexa(u))
        expected.append("ok " + hexa(u.decode("utf-16-le", "replace").encode()))
    out = subprocess.run([probe], input="\n".join(requests) + "\n", capture_output=True, text=True, check=True)
    got = out.stdout.splitlines()
    failures = 0
    for req, want, have in zip(requests, expected, got):
        if want != have:
            failures += 1
            if failures <= 10:
                print("request: %s\n   want: %s\n    got: %s" % (req, want, have))
    if len(got) != len(requests):
        print("expected %d responses, got %d" % (len(requests), len(got)))
        failures += 1
    print("%d passed, %d failed" % (len(requests) - failures, failures))
    sys.exit(1 if failures else 0)


main()
