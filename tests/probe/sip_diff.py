#!/usr/bin/env python3
"""SipHash through vesk-probe against two independent references.

- A SipHash-c-d written here from the paper (four 64-bit words, the ARX
  round, little-endian 8-byte blocks, the length byte, 0xff before the
  final rounds), checked first against the paper's SipHash-2-4 vectors.
- Python's own hash of bytes, which is SipHash-1-3 keyed with zeros when
  PYTHONHASHSEED=0 (checked in a child interpreter).

Usage: sip_diff.py PROBE [COUNT]
"""
import os
import random
import subprocess
import sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from vesk_scale import scaled  # noqa: E402

M = (1 << 64) - 1


def rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & M


def siphash(c, d, k0, k1, msg):
    v0 = k0 ^ 0x736F6D6570736575
    v1 = k1 ^ 0x646F72616E646F6D
    v2 = k0 ^ 0x6C7967656E657261
    v3 = k1 ^ 0x7465646279746573

    def rounds(n):
        nonlocal v0, v1, v2, v3
        for _ in range(n):
            v0 = (v0 + v1) & M; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32)
            v2 = (v2 + v3) & M; v3 = rotl(v3, 16); v3 ^= v2
            v0 = (v0 + v3) & M; v3 = rotl(v3, 21); v3 ^= v0
            v2 = (v2 + v1) & M; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32)

    whole = len(msg) - len(msg) % 8
    for i in range(0, whole, 8):
        m = int.from_bytes(msg[i:i + 8], "little")
        v3 ^= m; rounds(c); v0 ^= m
    b = int.from_bytes(msg[whole:], "little") | ((len(msg) & 0xFF) << 56)
    v3 ^= b; rounds(c); v0 ^= b
    v2 ^= 0xFF; rounds(d)
    return v0 ^ v1 ^ v2 ^ v3


class Probe:
    def __init__(self, path):
        self.p = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()
        return self.p.stdout.readline().rstrip("\n")


def python_hashes(msgs):
    """hash(bytes) of each message in an interpreter with PYTHONHASHSEED=0."""
    code = "import sys\nfor l in sys.stdin: print(hash(bytes.fromhex(l.strip())) & ((1 << 64) - 1))\n"
    env = dict(os.environ, PYTHONHASHSEED="0")
    out = subprocess.run([sys.executable, "-c", code], input="".join(m.hex() + "\n" for m in msgs),
                         capture_output=True, text=True, env=env, check=True).stdout.split()
    return [int(x) for x in out]


def main():
    probe = Probe(sys.argv[1])
    count = scaled(int(sys.argv[2]) if len(sys.argv) > 2 else 2000)
    rng = random.Random(20261221)
    fails = []

    key = bytes(range(16))
    k0, k1 = int.from_bytes(key[:8], "little"), int.from_bytes(key[8:], "little")
    paper = {0: 0x726FDB47DD0E0E31, 1: 0x74F839C593DC67FD, 15: 0xA129CA6149BE45E5}
    for n, want in paper.items():
        assert siphash(2, 4, k0, k1, bytes(range(n))) == want, f"reference model is wrong for n={n}"

    def check(name, c, d, k0, k1, msg, want=None):
        want = siphash(c, d, k0, k1, msg) if want is None else want
        got = probe.ask(f"{name} {k0:016x} {k1:016x} {msg.hex() or '-'}")
        if got != f"ok {want:016x}":
            fails.append(f"{name} {k0:016x} {k1:016x} {msg.hex() or '-'}: got {got!r}, want {want:016x}")

    # The paper's 64 messages with its key, both variants.
    for n in range(64):
        check("siphash24", 2, 4, k0, k1, bytes(range(n)))
        check("siphash13", 1, 3, k0, k1, bytes(range(n)))
    # Random keys and messages, lengths around the block edges and long ones.
    for _ in range(count):
        n = rng.choice([rng.randrange(0, 17), rng.randrange(0, 300), rng.randrange(250, 270)])
        msg = bytes(rng.randrange(256) for _ in range(n))
        a, b = rng.getrandbits(64), rng.getrandbits(64)
        check("siphash13", 1, 3, a, b, msg)
        check("siphash24", 2, 4, a, b, msg)
    # Python's own SipHash-1-3 with zero keys.
    msgs = [bytes(rng.randrange(256) for _ in range(rng.randrange(1, 80))) for _ in range(200)]
    for m, h in zip(msgs, python_hashes(msgs)):
        # Python maps a hash of -1 to -2; none of these is that.
        check("siphash13", 1, 3, 0, 0, m, want=h)
    # Malformed requests.
    for bad in ["siphash13 00 00 -", "siphash24 0000000000000000 000000000000000g -", "siphash13 0000000000000000"]:
        if not probe.ask(bad).startswith("bad "):
            fails.append(f"{bad}: not rejected")
    if fails:
        print("\n".join(fails[:20]))
        print(f"{len(fails)} failures")
        return 1
    print(f"{2 * 64 + 2 * count + 200} hashes agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
