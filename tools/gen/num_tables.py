#!/usr/bin/env python3
"""Writes the constant tables of float printing and parsing, under
library/core/src/num/:
   flt2dec/strategy/generated/shortest_pow10.inc  (128-bit powers of ten of the shortest printer)
   flt2dec/strategy/generated/pow10_digits.inc    (big powers of ten of the exact printer)
   flt2dec/strategy/generated/cached_pow10.inc    (grisu's cached powers of ten)
   dec2flt/generated/five_power_table.inc         (128-bit powers of five)
   dec2flt/generated/decimal_tables.inc           (left-shift tables of the slow path)
Every entry follows from its rule with exact integer arithmetic.

Usage: num_tables.py [--out ROOT]   (default: this repository; tools/gen/all.py
runs it with every other generator)"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import REPO, banner, write_files  # noqa: E402

FLT2DEC = 'library/core/src/num/flt2dec/strategy/generated'
DEC2FLT = 'library/core/src/num/dec2flt/generated'
BANNER = banner('num_tables.py')

def rdiv(a, b):  # a / b rounded to nearest, ties up
    q, r = divmod(a, b)
    return q + (1 if 2 * r >= b else 0)

def cached_pow10():
    out = []
    for k in range(-308, 333, 8):
        # f = 10^k / 2^e in [2^63, 2^64)
        e = (10 ** k).bit_length() - 64 if k >= 0 else -((10 ** -k).bit_length() + 63)
        while True:
            num, den = (10 ** k, 1) if k >= 0 else (1, 10 ** -k)
            if e >= 0: den <<= e
            else: num <<= -e
            f = rdiv(num, den)
            if f >= 1 << 64: e += 1; continue
            if f < 1 << 63: e -= 1; continue
            break
        out.append((f, e, k))
    return out

def five_powers():
    out = []
    for q in range(-342, 309):
        if q >= 0:
            v = 5 ** q
            b = v.bit_length()
            x = v << (128 - b) if b <= 128 else v >> (b - 128)
        else:
            d = 5 ** -q
            # smallest z with 2^z / d >= 2^127
            z = d.bit_length() + 127
            x = (1 << z) // d
            while x >= 1 << 128: z -= 1; x = (1 << z) // d
            while x < 1 << 127: z += 1; x = (1 << z) // d
            if q >= -27: x += 1
        out.append((x >> 64, x & ((1 << 64) - 1)))
    return out

def left_shift_tables():
    digits = []
    offsets = []
    for s in range(1, 61):
        offsets.append(len(digits))
        digits += [int(c) for c in str(5 ** s)]
    table = [0]
    for s in range(1, 61):
        table.append((len(str(2 ** s)) << 11) | offsets[s - 1])
    table += [len(digits)] * 4
    return table, digits

def pow10_digits():
    out = []
    for n in (16, 32, 64, 128, 256):
        v = 10 ** n
        d = []
        while v:
            d.append(v & 0xFFFFFFFF); v >>= 32
        out.append((n, d))
    return out

def shortest_pow10():
    # g = floor(10^e * 2^(127 - floor(log2 10^e))) + 1, in [2^127, 2^128)
    from fractions import Fraction
    out = []
    for e in range(-292, 325):
        v = Fraction(10) ** e
        fl2 = (v.numerator.bit_length() - v.denominator.bit_length())
        if Fraction(2) ** fl2 > v: fl2 -= 1
        assert Fraction(2) ** fl2 <= v < Fraction(2) ** (fl2 + 1)
        assert fl2 == (e * 1741647) >> 19
        x = v * Fraction(2) ** (127 - fl2)
        g = x.numerator // x.denominator + 1
        assert 1 << 127 <= g < 1 << 128
        out.append((g >> 64, g & ((1 << 64) - 1)))
    return out

def generate():
    """The generated files, {repository-relative path: text}."""
    files = {}
    o = [BANNER, '// 10^e for e = -292 ... 324 as 128-bit\n',
         '// g = floor(10^e * 2^(127 - floor(log2 10^e))) + 1, (high, low).\n']
    for h, l in shortest_pow10():
        o.append('{0x%016X, 0x%016X},\n' % (h, l))
    files[FLT2DEC + '/shortest_pow10.inc'] = ''.join(o)
    o = [BANNER, '// 10^n as 32-bit digits, least significant first.\n']
    for n, d in pow10_digits():
        o.append('static constexpr u32 POW10TO%d[%d] = {\n' % (n, len(d)))
        for i in range(0, len(d), 6):
            o.append('    ' + ', '.join('0x%08X' % v for v in d[i:i + 6]) + ',\n')
        o.append('};\n')
    files[FLT2DEC + '/pow10_digits.inc'] = ''.join(o)
    o = [BANNER, '// (f, e, k) with f * 2^e ~ 10^k.\n']
    for f, e, k in cached_pow10():
        o.append('{0x%016X, %d, %d},\n' % (f, e, k))
    files[FLT2DEC + '/cached_pow10.inc'] = ''.join(o)
    o = [BANNER, '// 5^q for q = -342 ... 308, (high, low).\n']
    for h, l in five_powers():
        o.append('{0x%016X, 0x%016X},\n' % (h, l))
    files[DEC2FLT + '/five_power_table.inc'] = ''.join(o)
    table, digits = left_shift_tables()
    o = [BANNER, '// The left-shift tables of the decimal slow path.\n',
         'static constexpr u16 LEFT_SHIFT_TABLE[65] = {\n']
    for i in range(0, 65, 8):
        o.append('    ' + ', '.join('0x%04X' % v for v in table[i:i + 8]) + ',\n')
    o.append('};\n')
    o.append('static constexpr u8 LEFT_SHIFT_POW5[%d] = {\n' % len(digits))
    for i in range(0, len(digits), 32):
        o.append('    ' + ', '.join(str(v) for v in digits[i:i + 32]) + ',\n')
    o.append('};\n')
    files[DEC2FLT + '/decimal_tables.inc'] = ''.join(o)
    return files


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--out', default=REPO)
    write_files(generate(), ap.parse_args().out)


if __name__ == '__main__':
    main()
