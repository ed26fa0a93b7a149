#!/usr/bin/env python3
"""Exact float text ({:.N} and {:.Ne}) against Python's '%.*f' and '%.*e',
which round the exact binary value half to even."""
import random, sys
from numtool import *

tool = sys.argv[1]
rng = random.Random(7)

def py_exp(s):
    # '1.234e+03' -> '1.234e3', '5e-07' -> '5e-7'
    m, e = s.split('e')
    return '%se%d' % (m, int(e))

def values(width):
    n = scale(10000, 200000)
    if width == 64:
        out = [rng.getrandbits(64) for _ in range(n)]
        out += [rng.getrandbits(52) for _ in range(n // 10)]
        # values near integers and simple decimals: many exact ties
        for _ in range(n // 2):
            x = rng.randrange(1, 10 ** rng.randrange(1, 17)) / 10 ** rng.randrange(0, 6)
            out.append(bits_f64(x))
        for _ in range(n // 4):
            out.append(bits_f64(rng.randrange(1, 1 << 20) / (1 << rng.randrange(0, 30))))
        # full mantissas at binary exponents where integer arithmetic can decide
        for _ in range(n // 2):
            out.append(bits_f64(float(rng.getrandbits(53) | (1 << 52)) * 2.0 ** rng.randrange(-130, 75)))
        out += [bits_f64(x) for x in (0.5, 1.5, 2.5, 0.125, 0.375, 2.675, 1.0, 1e-300, 5e-324, 1.7976931348623157e308)]
        return [b for b in out if (b & 0x7FFFFFFFFFFFFFFF) < 0x7FF0000000000000]
    out = [rng.getrandbits(32) for _ in range(n)]
    out += [rng.getrandbits(23) for _ in range(n // 10)]
    return [b for b in out if (b & 0x7FFFFFFF) < 0x7F800000]

bad = 0
for width in (64, 32):
    fails = Failures('exact f%d' % width)
    w = 16 if width == 64 else 8
    reqs, wants = [], []
    for b in values(width):
        x = f64_of(b) if width == 64 else f32_of(b)
        precs = list(range(0, 41)) if rng.random() < 0.2 else rng.sample(range(0, 41), 6)
        if rng.random() < 0.02:
            precs += [rng.randrange(100, 1100), rng.randrange(1000, 5000)]
        for n in precs:
            reqs.append('f%d %0*x %d' % (width, w, b, n)); wants.append('%.*f' % (n, x))
            reqs.append('e%d %0*x %d' % (width, w, b, n)); wants.append(py_exp('%.*e' % (n, x)))
    got = run(tool, reqs)
    for r, g, want in zip(reqs, got, wants):
        if g != want:
            fails.add(r, 'got', g[:80], 'want', want[:80])
    bad += fails.finish(len(reqs))
sys.exit(1 if bad else 0)
