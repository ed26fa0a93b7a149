#!/usr/bin/env python3
"""Shortest float text against independent references: Python's repr for f64
and an exact search of the rounding interval for f32 (and a sample of f64).
Every printed text must parse back to the same bits with the library's own
parser, and the fast and exact digit generators must agree."""
import random, struct, sys
from numtool import *

tool = sys.argv[1]
rng = random.Random(6)

def f64_cases():
    n = scale(150000, 3000000)
    out = [rng.getrandbits(64) for _ in range(n)]
    out += [rng.getrandbits(52) for _ in range(scale(5000, 100000))]  # subnormals
    out += [1, 2, 3, (1 << 52) - 1, 1 << 52, (1 << 52) + 1, 0x7FEFFFFFFFFFFFFF, 0x7FEFFFFFFFFFFFFE]
    for e in range(-1074, 1024):  # powers of two and their neighbours
        b = bits_f64(2.0 ** e)
        out += [b, b + 1, b - 1]
    for k in range(-323, 309):  # powers of ten and their neighbours
        b = bits_f64(float('1e%d' % k))
        out += [b, b + 1, b - 1]
    return [b & 0x7FFFFFFFFFFFFFFF | (rng.getrandbits(1) << 63) for b in out if 0 < (b & 0x7FFFFFFFFFFFFFFF) < 0x7FF0000000000000]

def f32_cases():
    out = [rng.getrandbits(32) for _ in range(scale(40000, 1000000))]
    out += [rng.getrandbits(23) for _ in range(scale(2000, 50000))]
    out += [1, 2, 3, (1 << 23) - 1, 1 << 23, 0x7F7FFFFF, 0x7F7FFFFE, 0x3DCCCCCD]
    for e in range(-149, 128):
        b = struct.unpack('<I', struct.pack('<f', 2.0 ** e))[0]
        out += [b, b + 1, b - 1]
    for k in range(-45, 39):
        b = struct.unpack('<I', struct.pack('<f', float('1e%d' % k)))[0]
        out += [b, b + 1, b - 1]
    return [b & 0x7FFFFFFF | (rng.getrandbits(1) << 31) for b in out if 0 < (b & 0x7FFFFFFF) < 0x7F800000]

def check(width, cases, reference):
    fails = Failures('shortest f%d' % width)
    w = 16 if width == 64 else 8
    reqs = []
    for b in cases:
        h = '%0*x' % (w, b)
        reqs += ['s%d %s' % (width, h), 'x%d %s' % (width, h), 'd%d %s' % (width, h)]
    got = run(tool, reqs)
    back = []
    ties = [0]
    for i, b in enumerate(cases):
        s, x, d = got[3 * i:3 * i + 3]
        if 'mismatch' in s:
            fails.add('%0*x' % (w, b), 'generators disagree:', s)
        digits, k = s.split()[:2]
        want = reference(b)
        if (digits, int(k)) != want:
            # repr rounds exact ties to even; the library prints the larger
            # candidate. The exact search decides.
            want = exact_shortest(b & ((1 << (width - 1)) - 1), width)
            if (digits, int(k)) != want:
                fails.add('%0*x' % (w, b), 'got', digits, k, 'want', *want)
            else:
                ties[0] += 1
        back += ['p%d %s' % (width, hexs(x)), 'p%d %s' % (width, hexs(d))]
    got = run(tool, back)
    for i, b in enumerate(cases):
        for t in got[2 * i:2 * i + 2]:
            if t != '%0*x' % (w, b):
                fails.add('%0*x' % (w, b), 'reads back as', t)
    if ties[0]:
        print('f%d: %d ties printed as the larger candidate (repr takes the even one)' % (width, ties[0]))
    return fails.finish(len(cases))

def ref64(b):
    return repr_digits(abs(f64_of(b)))

def ref32(b):
    return exact_shortest(b & 0x7FFFFFFF, 32)

bad = check(64, f64_cases(), ref64)
bad += check(32, f32_cases(), ref32)
# The exact interval search on a sample of doubles cross-checks repr itself.
sample = [rng.getrandbits(63) for _ in range(scale(3000, 50000))]
sample = [b for b in sample if 0 < b < 0x7FF0000000000000]
bad += check(64, sample, lambda b: exact_shortest(b & 0x7FFFFFFFFFFFFFFF, 64))
sys.exit(1 if bad else 0)
