#!/usr/bin/env python3
"""Float parsing against Python's float() (f64) and the C library's strtod
and strtof (both correctly rounded): random decimals of 1 to 800 digits,
exact midpoints of adjacent floats written with 17 to 800 digits, far-out
exponents, and the accepted and rejected spellings."""
import random, struct, sys
from decimal import Decimal, getcontext
from fractions import Fraction
from numtool import *

tool = sys.argv[1]
rng = random.Random(8)
strtod, strtof = c_library()
getcontext().prec = 1200

def rand_digits(n):
    return ''.join(rng.choice('0123456789') for _ in range(n))

def random_decimal():
    n = rng.choice([1, 2, 3, 5, 8, 15, 16, 17, 18, 19, 20, 21, 25, 40, 100, 400, 770, 800]) if rng.random() < 0.5 \
        else rng.randrange(1, 30)
    d = rand_digits(n)
    form = rng.randrange(4)
    if form == 0:
        s = d
    elif form == 1:
        p = rng.randrange(0, n + 1)
        s = d[:p] + '.' + d[p:]
    elif form == 2:
        s = '0.' + '0' * rng.randrange(0, 30) + d
    else:
        s = d[:1] + '.' + d[1:]
    if rng.random() < 0.6:
        s += rng.choice('eE') + rng.choice(['', '+', '-']) + str(rng.randrange(0, 330))
    return rng.choice(['', '', '-', '+']) + s

def midpoint_texts(width):
    """Exact midpoints of adjacent floats, and slightly below and above."""
    out = []
    if width == 64:
        b = rng.getrandbits(63) % 0x7FEFFFFFFFFFFFFF
        neg, m, e = decompose(b, 64)
    else:
        b = rng.getrandbits(31) % 0x7F7FFFFF
        neg, m, e = decompose(b, 32)
    mid = (Fraction(2 * m + 1) * Fraction(2) ** (e - 1))
    exact = Decimal(mid.numerator) / Decimal(mid.denominator)
    t = '{:e}'.format(exact)  # all digits: the division is exact at this precision
    mant, ex = t.split('e')
    digits = mant.replace('.', '')
    out.append(digits[0] + '.' + digits[1:] + 'e' + ex)
    n = rng.randrange(17, 801)
    if n < len(digits):
        cut = digits[:n]
        out.append(cut[0] + '.' + cut[1:] + 'e' + ex)                 # below
        out.append(cut[0] + '.' + cut[1:] + '1e' + ex)                # still below (digits differ)
    out.append(digits[0] + '.' + digits[1:] + '0' * rng.randrange(1, 60) + '1e' + ex)  # just above
    return out

SYNTAX_OK = ['1.', '.5', '1e5', '1E+5', '1e-5', '+.5e2', '0', '-0', '00000.00000', '1e400', '1e-400',
             '1e' + '0' * 29 + '5', '1e-' + '9' * 30, '0e999999999', '9007199254740993', '9007199254740992.5',
             '2.4703282292062327e-324', '2.4703282292062328e-324', '1.7976931348623158e308',
             '1.7976931348623157e308', '4.9406564584124654e-324', '0.' + '0' * 400 + '1e400',
             '1' + '0' * 400 + 'e-400', '123456789012345678901234567890', '.' + '9' * 800, '3.4028235e38',
             '3.4028236e38', '1.1754943e-38', '1e-45', '7e-46', '1.401298464324817e-45']
SYNTAX_SPECIAL = ['inf', 'INF', 'Infinity', '-infinity', '+inf', 'NaN', 'nan', '-nan', 'iNfInItY']
SYNTAX_BAD = ['.', 'e5', '1e', '1e+', '1.5.2', '0x10', ' 1', '1 ', '+', '-', 'infin', 'nana', 'in', 'infinityy',
              '1_000', '1e5.5', '--1', '+-1', '1,5', '١', 'e', '.e1', '1e++5', 'nan1', 'inf.', '\x00', '0.0.']

def ref64(s):
    return '%016x' % bits_f64(float(s))

def ref32(s):
    return '%08x' % strtof(s)

bad = 0
cases = [random_decimal() for _ in range(scale(60000, 2000000))]
mids64, mids32 = [], []
for _ in range(scale(4000, 100000)):
    mids64 += midpoint_texts(64)
    mids32 += midpoint_texts(32)
for width, texts, ref in ((64, cases + mids64 + SYNTAX_OK, ref64), (32, cases + mids32 + SYNTAX_OK, ref32)):
    fails = Failures('parse f%d' % width)
    got = run(tool, ['p%d %s' % (width, hexs(s)) for s in texts])
    for s, g in zip(texts, got):
        want = ref(s)
        if g != want:
            fails.add(repr(s[:80]), 'got', g, 'want', want)
    if width == 64:
        # the C library must agree with Python on what we compare against
        for s in texts[:2000]:
            if '%016x' % strtod(s) != ref64(s):
                fails.add('references disagree on', repr(s[:60]))
    bad += fails.finish(len(texts))

fails = Failures('parse syntax')
specials = {'inf': 'inf', 'nan': 'nan'}
reqs, wants = [], []
for s in SYNTAX_SPECIAL:
    x = float(s)
    for width in (64, 32):
        reqs.append('p%d %s' % (width, hexs(s)))
        if x != x:
            wants.append(None)
        elif width == 64:
            wants.append('%016x' % bits_f64(x))
        else:
            wants.append('%08x' % struct.unpack('<I', struct.pack('<f', x))[0])
for s in SYNTAX_BAD:
    for width in (64, 32):
        reqs.append('p%d %s' % (width, hexs(s))); wants.append('err invalid float literal')
for width in (64, 32):
    reqs.append('p%d -' % width); wants.append('err cannot parse float from empty string')
got = run(tool, reqs)
for r, g, w in zip(reqs, got, wants):
    if w is None:
        b = int(g, 16)
        is_nan = (b & 0x7FFFFFFFFFFFFFFF) > 0x7FF0000000000000 if r[1] == '6' else (b & 0x7FFFFFFF) > 0x7F800000
        if not is_nan:
            fails.add(r, 'got', g, 'want a NaN')
    elif g != w:
        fails.add(bytes.fromhex(r.split()[1]) if r.split()[1] != '-' else '', 'got', g, 'want', w)
bad += fails.finish(len(reqs))
sys.exit(1 if bad else 0)
