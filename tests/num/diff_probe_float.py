#!/usr/bin/env python3
"""Float text through the formatting engine (vesk-probe fmt with f32/f64):
Display, Debug, LowerExp and UpperExp with precision, sign, width, fill,
alignment and the zero flag. Precision forms are compared with Python's
'%.*f' / '%.*e'; shortest forms with the layout builders of the driver
program (which the other scripts check against Python), so the engine's
own fast paths must give the same text; padding is rebuilt in Python."""
import math, random, struct, sys
from numtool import *

probe, tool = sys.argv[1], sys.argv[2]
rng = random.Random(10)

def py_exp(s):
    m, e = s.split('e')
    return '%se%d' % (m, int(e))

def values():
    out = []
    for _ in range(scale(10000, 300000)):
        r = rng.random()
        if r < 0.4:
            b = rng.getrandbits(64)
        elif r < 0.7:
            b = bits_f64(rng.randrange(1, 10 ** rng.randrange(1, 12)) / 10 ** rng.randrange(0, 8))
        elif r < 0.9:
            b = bits_f64(rng.choice([1.0, 0.1, 1e16, 1e15, 1e-4, 9.9999e-5, 1e-5, 0.0, 5e-324, 1.7976931348623157e308, 2.5]))
        else:
            b = rng.choice([0x7FF0000000000000, 0x7FF8000000000000, 0xFFF0000000000000, 0x8000000000000000])
        out.append((64, b ^ (rng.getrandbits(1) << 63)))
        b32 = rng.getrandbits(32) if rng.random() < 0.5 else struct.unpack('<I', struct.pack('<f', rng.randrange(1, 100000) / 100))[0]
        out.append((32, b32))
    return out

def spec():
    fill = rng.choice(['', '', '*', '_'])
    align = rng.choice(['', '<', '^', '>']) if fill == '' else rng.choice(['<', '^', '>'])
    sign = rng.choice(['', '', '+'])
    zero = rng.choice(['', '', '0'])
    width = rng.choice([None, None, rng.randrange(1, 40)])
    prec = rng.choice([None, None, rng.randrange(0, 25)])
    ty = rng.choice(['', '?', 'e', 'E'])
    s = '{:' + fill + align + sign + zero + ('' if width is None else str(width)) + \
        ('' if prec is None else '.%d' % prec) + ty + '}'
    return s, fill or ' ', align, sign, zero, width, prec, ty

vals = values()
cases = [(w, b) + spec() for w, b in vals]
# the builders' shortest forms for every value
reqs = []
for w, b, *_ in cases:
    h = '%0*x' % (w // 4, b)
    reqs += ['d%d %s' % (w, h), 'x%d %s' % (w, h)]
built = run(tool, reqs)
got = run(probe, ['fmt %s f%d %0*x' % (hexs(c[2]), c[0], c[0] // 4, c[1]) for c in cases])

fails = Failures('probe float fmt')
for i, (w, b, s, fill, align, sign, zero, width, prec, ty) in enumerate(cases):
    x = f64_of(b) if w == 64 else f32_of(b)
    dec, exp = built[2 * i], built[2 * i + 1]
    neg = math.copysign(1.0, x) < 0
    if x != x:
        body, neg = 'NaN', False
    elif math.isinf(x):
        body = 'inf'
    elif ty in ('', '?') and prec is not None:
        body = ('%.*f' % (prec, abs(x)))
    elif ty in ('e', 'E') and prec is not None:
        body = py_exp('%.*e' % (prec, abs(x)))
    elif ty in ('e', 'E'):
        body = exp.lstrip('-')
    elif ty == '?' and ((x != 0 and abs(x) < 1e-4) or abs(x) >= 1e16):
        body = exp.lstrip('-')
    else:
        body = dec.lstrip('-')
        if ty == '?' and '.' not in body:
            body += '.0'
    if ty == 'E':
        body = body.replace('e', 'E')
    sg = '-' if neg else ('+' if sign == '+' and body != 'NaN' else '')
    text = sg + body
    if width is not None and len(text) < width:
        if zero:
            text = sg + '0' * (width - len(text)) + body
        else:
            pad = width - len(text)
            a = align or '>'
            pre = {'<': 0, '>': pad, '^': pad // 2}[a]
            text = fill * pre + text + fill * (pad - pre)
    want = 'ok ' + hexs(text)
    if got[i] != want:
        g = bytes.fromhex(got[i][3:]).decode() if got[i].startswith('ok ') else got[i]
        fails.add(s, '%0*x' % (w // 4, b), 'got', repr(g), 'want', repr(text))
sys.exit(1 if fails.finish(len(cases)) else 0)
