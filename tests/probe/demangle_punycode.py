#!/usr/bin/env python3
"""vesk-probe's `demangle_alt` on identifiers with a Punycode part, against
Python's own punycode codec: random text encoded by Python must print decoded
(or raw past the 128-character buffer), and random encoded parts must print
decoded exactly when Python's decoder accepts them and gives scalar values.

Usage: demangle_punycode.py PROBE COUNT
"""
import random
import subprocess
import sys
import os
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from vesk_scale import scaled  # noqa: E402

ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789"


def random_char(rng):
    r = rng.random()
    if r < 0.4:
        return chr(rng.randrange(0x21, 0x7F))
    if r < 0.7:
        return chr(rng.randrange(0x80, 0x800))
    if r < 0.9:
        c = rng.randrange(0x800, 0x10000)
        return chr(c) if not 0xD800 <= c <= 0xDFFF else "\u00e9"
    return chr(rng.randrange(0x10000, 0x110000))


def symbol(basic, extended):
    body = f"{basic}_{extended}" if basic else extended
    # Always the '_' separator: the body may start with a digit.
    return f"_RNvC1au{len(body)}_{body}"


def expect(basic, extended):
    raw = "a::punycode{" + (basic + "-" if basic else "") + extended + "}"
    if not extended:
        return "a::" + basic if basic else "a"  # an empty name prints nothing
    try:
        text = (basic + "-" + extended if basic else extended).encode().decode("punycode")
    except (UnicodeError, ValueError, OverflowError, IndexError):
        return raw
    if len(text) > 128 or any(0xD800 <= ord(c) <= 0xDFFF for c in text):
        return raw
    return "a::" + text


def main():
    probe, count = sys.argv[1], scaled(int(sys.argv[2]))
    rng = random.Random(16)
    cases = []
    for i in range(count):
        if i % 2 == 0:
            n = rng.choice([1, 2, 5, 20, 60, 127, 128, 129, 200])
            text = "".join(random_char(rng) for _ in range(n))
            if all(ord(c) < 0x80 for c in text):
                text += "\u00fc"
            enc = text.encode("punycode").decode()
            basic, _, extended = enc.rpartition("-")
            if "_" in extended:
                continue
        else:
            basic = "".join(rng.choice("abcXYZ09_") for _ in range(rng.randrange(0, 4)))
            extended = "".join(rng.choice(ALPHABET) for _ in range(rng.randrange(0, 12)))
        cases.append((basic, extended))
    lines = [f"demangle_alt {symbol(b, e).encode().hex()}" for b, e in cases]
    out = subprocess.run([probe], input=("\n".join(lines) + "\n").encode(), capture_output=True, check=True)
    got = out.stdout.decode().splitlines()
    bad = 0
    if len(got) != len(cases):
        print(f"{len(cases)} requests, {len(got)} replies")
        bad += 1
    for (b, e), line in zip(cases, got):
        word, _, rest = line.partition(" ")
        text = bytes.fromhex(rest).decode() if word == "ok" and rest != "-" else line
        want = expect(b, e)
        if text != want:
            bad += 1
            if bad <= 10:
                print(f"{symbol(b, e)!r}: got {text!r}, want {want!r}")
    print(f"{len(cases)} identifiers, {bad} differences")
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
