#!/usr/bin/env python3
"""Integer parsing of every width and radix against Python's int(s, radix)
with the range checked, and the error kinds decided position by position:
empty text, a lone sign, the first invalid digit, or the first digit that
leaves the range."""
import random, sys
from numtool import *

tool = sys.argv[1]
rng = random.Random(9)
TYPES = {'i8': (True, 8), 'i16': (True, 16), 'i32': (True, 32), 'i64': (True, 64), 'i128': (True, 128),
         'isize': (True, 64), 'u8': (False, 8), 'u16': (False, 16), 'u32': (False, 32), 'u64': (False, 64),
         'u128': (False, 128), 'usize': (False, 64)}
DIGITS = '0123456789abcdefghijklmnopqrstuvwxyz'

def reference(s, radix, signed, bits):
    lo, hi = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
    if s == '':
        return 'err Empty'
    if s in ('+', '-'):
        return 'err InvalidDigit'
    neg = False
    body = s
    if s[0] == '+':
        body = s[1:]
    elif s[0] == '-' and signed:
        body, neg = s[1:], True
    acc = 0
    for c in body:
        if c.lower() not in DIGITS[:radix] or not c.isascii():
            return 'err InvalidDigit'
        acc = acc * radix + (-1 if neg else 1) * int(c, 36)
        if acc > hi:
            return 'err PosOverflow'
        if acc < lo:
            return 'err NegOverflow'
    # the value itself through Python's own parser
    value = int(s, radix) if body else 0
    assert value == acc
    return str(value)

def random_text(radix, bits):
    r = rng.random()
    digits = DIGITS[:radix]
    if r < 0.6:
        n = rng.randrange(1, bits // max(1, radix.bit_length() - 1) + 3)
    else:
        n = rng.randrange(1, 4)
    s = ''.join(rng.choice(digits) for _ in range(n))
    if radix > 10 and rng.random() < 0.3:
        s = ''.join(c.upper() if rng.random() < 0.5 else c for c in s)
    if rng.random() < 0.1:
        p = rng.randrange(0, len(s) + 1)
        s = s[:p] + rng.choice([' ', '_', 'z', '/', ':', '@', '[', '`', '{', '\xe9', '+', '-', DIGITS[radix % 36]]) + s[p:]
    return rng.choice(['', '', '', '-', '+']) + s

cases = []
for t, (signed, bits) in TYPES.items():
    lo, hi = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
    for radix in range(2, 37):
        for _ in range(scale(200, 5000)):
            cases.append((t, radix, random_text(radix, bits)))
        # the range ends and one past them, in this radix
        for v in (lo, hi, lo - 1, hi + 1, 0, hi * radix, lo * radix):
            digits = ''
            a = abs(v)
            while True:
                digits = DIGITS[a % radix] + digits
                a //= radix
                if a == 0: break
            cases.append((t, radix, ('-' if v < 0 else '') + digits))
    for s in ['', '+', '-', '+5', ' 5', '-0', '+0', '00000000000000000000000000000000000000000000001', '-+1', '+-1']:
        cases.append((t, 10, s))

fails = Failures('parse int')
got = run(tool, ['int %s %d %s' % (t, r, hexs(s)) for t, r, s in cases])
for (t, r, s), g in zip(cases, got):
    want = reference(s, r, *TYPES[t])
    if g != want:
        fails.add(t, r, repr(s), 'got', g, 'want', want)
sys.exit(1 if fails.finish(len(cases)) else 0)
