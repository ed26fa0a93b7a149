#!/usr/bin/env python3
"""Differential test: vesk-probe's `fmt` against Python's format() for the
integer, string and character forms where the two agree.

Usage: fmt_diff.py PROBE [COUNT] [SEED]
"""
import decimal
import random
import subprocess
import sys
import os
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from vesk_scale import scaled  # noqa: E402

BITS = {"i8": 8, "i16": 16, "i32": 32, "i64": 64, "i128": 128, "isize": 64,
        "u8": 8, "u16": 16, "u32": 32, "u64": 64, "u128": 128, "usize": 64}
FILLS = ["*", "-", "_", "0", "x", ".", "<", "é", "★", "{"]
# Our trait, Python's type letter.
TRAITS = [("", "d"), ("?", "d"), ("x", "x"), ("X", "X"), ("o", "o"), ("b", "b"),
          ("x?", "x"), ("X?", "X")]


def value_for(ty, rng):
    bits = BITS[ty]
    signed = ty.startswith("i")
    lo = -(1 << (bits - 1)) if signed else 0
    hi = (1 << (bits - 1)) - 1 if signed else (1 << bits) - 1
    pick = rng.random()
    if pick < 0.15:
        return rng.choice([lo, hi, 0, 1, -1 if signed else 2, lo + 1, hi - 1])
    if pick < 0.5:
        return max(lo, min(hi, rng.randint(-1000, 1000)))
    # Spread over magnitudes.
    mag = rng.randint(0, bits - 1)
    v = rng.randint(0, (1 << mag))
    if signed and rng.random() < 0.5:
        v = -v
    return max(lo, min(hi, v))


def spec_parts(rng, allow_zero=True, allow_sign=True, allow_alt=True):
    """Returns (our spec without the trait, Python's spec without the type)."""
    align = ""
    r = rng.random()
    if r < 0.25:
        align = rng.choice("<^>")
    elif r < 0.45:
        align = rng.choice(FILLS) + rng.choice("<^>")
    sign = rng.choice(["", "", "+", "-"]) if allow_sign else ""
    alt = rng.choice(["", "#"]) if allow_alt else ""
    # Python pads with '0' after an explicit alignment differently; keep the
    # zero flag to specs without one.
    zero = "0" if allow_zero and not align and rng.random() < 0.3 else ""
    width = str(rng.randint(0, 45)) if rng.random() < 0.7 else ""
    if zero and not width:
        width = str(rng.randint(1, 45))
    spec = align + sign + alt + zero + width
    return spec, spec


def int_case(rng):
    ty = rng.choice(list(BITS))
    v = value_for(ty, rng)
    ours, py = spec_parts(rng)
    trait, letter = rng.choice(TRAITS)
    pv = v
    if letter != "d" and v < 0:
        pv = v & ((1 << BITS[ty]) - 1)  # radix forms show the bit pattern
    expect = format(pv, py + letter)
    if letter == "X":
        expect = expect.replace("0X", "0x")  # the prefix stays lower-case
    return "{:" + ours + trait + "}", ty, str(v), expect


def exp_case(rng):
    """The exponent forms against decimal's exact formatting (half-up rounding
    of the first dropped digit, trailing zeros dropped without a precision)."""
    ty = rng.choice(list(BITS))
    v = value_for(ty, rng)
    upper = rng.random() < 0.3
    sign = rng.choice(["", "", "+"])
    prec = "." + str(rng.randint(0, 45)) if rng.random() < 0.5 else ""
    align = ""
    if rng.random() < 0.5:
        align = rng.choice(["", rng.choice(FILLS)]) + rng.choice("<^>")
    width = str(rng.randint(0, 50)) if rng.random() < 0.6 else ""
    with decimal.localcontext() as ctx:
        ctx.prec = 100
        ctx.rounding = decimal.ROUND_HALF_UP
        d = decimal.Decimal(v)
        if not prec:
            d = d.normalize()
        text = format(d, sign + prec + ("E" if upper else "e"))
    text = text.replace("e+", "e").replace("E+", "E")
    if v == 0:
        # decimal keeps the precision in a zero's exponent (0e+3); the
        # exponent of zero is 0.
        mark = "E" if upper else "e"
        text = text[:text.index(mark) + 1] + "0"
    expect = format(text, (align if align else ">") + width) if width else text
    return "{:" + align + sign + width + prec + ("E" if upper else "e") + "}", ty, str(v), expect


TEXTS = ["", "a", "ab", "héllo", "日本語", "abcdefghij", "e\u0301", "😀x", "tab\tline"]


def str_case(rng):
    s = rng.choice(TEXTS)
    ours, py = spec_parts(rng, allow_zero=False, allow_sign=False, allow_alt=False)
    if rng.random() < 0.4:
        p = "." + str(rng.randint(0, 8))
        ours += p
        py += p
    if rng.random() < 0.3:
        if not s:
            s = "z"
        c = rng.choice(s)
        return "{:" + ours + "}", "char", "%x" % ord(c), format(c, py)
    return "{:" + ours + "}", "str", s.encode().hex() or "-", format(s, py)


def main():
    probe = sys.argv[1]
    count = scaled(int(sys.argv[2]) if len(sys.argv) > 2 else 4000)
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 20261220)
    def case():
        r = rng.random()
        return int_case(rng) if r < 0.65 else exp_case(rng) if r < 0.85 else str_case(rng)
    cases = [case() for _ in range(count)]
    # Fixed cases from the rules: sign before zeros, prefix inside the width.
    cases += [("{:05}", "i32", "-5", "-0005"), ("{:#010x}", "u8", "255", "0x000000ff"),
              ("{:+}", "u8", "0", "+0"), ("{:^4}", "i8", "1", " 1  ")]
    lines = "".join("fmt %s %s %s\n" % (f.encode().hex(), ty, v) for f, ty, v, _ in cases)
    out = subprocess.run([probe], input=lines.encode(), stdout=subprocess.PIPE, check=True).stdout.decode()
    answers = out.split("\n")[:-1]
    if len(answers) != len(cases):
        print("expected %d answers, got %d" % (len(cases), len(answers)))
        return 1
    failures = 0
    for (f, ty, v, expect), got in zip(cases, answers):
        want = "ok " + (expect.encode().hex() or "-")
        if got != want:
            failures += 1
            if failures <= 20:
                shown = bytes.fromhex(got[3:]).decode() if got.startswith("ok ") and got[3:] != "-" else got
                print("fmt %r %s %s: expected %r, got %r" % (f, ty, v, expect, shown))
    # The protocol around the answers: malformed requests, errors, and going on.
    proto = [("nope", "bad "), ("fmt zz i8 1", "bad "), ("fmt 7b7d i8 300", "bad "), ("fmt 7b7d", "bad "),
             ("fmt 7b7d f99 1", "bad "), ("fmt 7d i8 1", "err invalid format string"),
             ("fmt 7b317d i8 1", "err "), ("fmt 7b3a717d i8 1", "err "), ("fmt 7b7d i8 1", "ok 31")]
    out = subprocess.run([probe], input="".join(r + "\n" for r, _ in proto).encode(),
                         stdout=subprocess.PIPE, check=True).stdout.decode().split("\n")[:-1]
    for (req, prefix), got in zip(proto, out):
        if not got.startswith(prefix):
            failures += 1
            print("%r: expected %r..., got %r" % (req, prefix, got))
    if len(out) != len(proto):
        failures += 1
        print("protocol: expected %d answers, got %d" % (len(proto), len(out)))
    print("%d cases, %d failures" % (len(cases), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
