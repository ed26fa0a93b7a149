"""Shared helpers of the differential scripts: running the driver program over
a batch of requests, exact references for f32, and the case counts."""
import os, struct, subprocess, sys, random
from fractions import Fraction
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from vesk_scale import scaled  # noqa: E402

LONG = os.environ.get('VESK_NUM_LONG') == '1'

def scale(ci, long):
    return long if LONG else scaled(ci)

def run(tool, lines):
    """One answer per request line."""
    data = ('\n'.join(lines) + '\n').encode()
    r = subprocess.run([tool], input=data, stdout=subprocess.PIPE, check=True)
    out = r.stdout.decode().split('\n')
    assert out[-1] == '' and len(out) == len(lines) + 1, (len(out), len(lines))
    return out[:-1]

class Failures:
    def __init__(self, what):
        self.what = what
        self.count = 0
    def add(self, *msg):
        self.count += 1
        if self.count <= 20:
            print('FAIL', self.what, *msg)
    def finish(self, total):
        print('%s: %d cases, %d failures' % (self.what, total, self.count))
        return self.count

def f64_of(bits): return struct.unpack('<d', struct.pack('<Q', bits))[0]
def f32_of(bits): return struct.unpack('<f', struct.pack('<I', bits))[0]
def bits_f64(x): return struct.unpack('<Q', struct.pack('<d', x))[0]

def hexs(s):
    return s.encode().hex() if s else '-'

def decompose(bits, width):
    """(negative, mantissa, exponent) of a finite value: value = m * 2^e."""
    if width == 64:
        neg, E, F, mb, bias = bits >> 63, (bits >> 52) & 0x7FF, bits & ((1 << 52) - 1), 52, 1075
        top = 0x7FF
    else:
        neg, E, F, mb, bias = bits >> 31, (bits >> 23) & 0xFF, bits & ((1 << 23) - 1), 23, 150
        top = 0xFF
    if E == top:
        return None
    if E == 0:
        return neg, F, 1 - bias
    return neg, F | (1 << mb), E - bias

def exact_shortest(bits, width):
    """The shortest digits in the rounding interval, nearest to the value,
    ties to the larger: (digits, k) with value 0.digits * 10^k. Exact."""
    neg, m, e = decompose(bits, width)
    v = Fraction(m) * Fraction(2) ** e
    mb = 52 if width == 64 else 23
    lowest_normal = (m == 1 << mb) and e > (1 - (1075 if width == 64 else 150))
    half_up = Fraction(2) ** e / 2
    half_down = half_up / 2 if lowest_normal else half_up
    lo, hi = v - half_down, v + half_up
    inclusive = m % 2 == 0
    # decimal exponent k with 10^(k-1) <= v < 10^k
    k = len(str(int(v))) if v >= 1 else -len(str(int(1 / v))) + 1
    while Fraction(10) ** k <= v: k += 1
    while Fraction(10) ** (k - 1) > v: k -= 1
    q = k
    while True:
        unit = Fraction(10) ** q
        c_lo = -((-lo) // unit)  # ceil
        c_hi = hi // unit
        if not inclusive:
            if c_lo * unit == lo: c_lo += 1
            if c_hi * unit == hi: c_hi -= 1
        if c_lo <= c_hi:
            t = v / unit
            c = int(t)  # floor, v > 0
            if t - c >= Fraction(1, 2): c += 1  # nearest, ties to the larger
            c = max(c_lo, min(c_hi, c))
            s = str(c)
            digits = s.rstrip('0')
            return digits, len(s) + q
        q -= 1

def repr_digits(x):
    """Digits and k of Python's shortest repr of a positive double."""
    from decimal import Decimal
    t = Decimal(repr(x)).as_tuple()
    ds = ''.join(map(str, t.digits)).lstrip('0')
    exp = t.exponent + (len(t.digits) - len(''.join(map(str, t.digits)).lstrip('0')))
    stripped = ds.rstrip('0')
    exp += len(ds) - len(stripped)
    return stripped, len(stripped) + exp

def c_library():
    import ctypes
    libc = ctypes.CDLL(None)
    libc.strtod.restype = ctypes.c_double
    libc.strtod.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
    libc.strtof.restype = ctypes.c_float
    libc.strtof.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
    def strtod(s): return bits_f64(libc.strtod(s.encode(), None))
    def strtof(s): return struct.unpack('<I', struct.pack('<f', libc.strtof(s.encode(), None)))[0]
    return strtod, strtof
