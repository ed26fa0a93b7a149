#!/usr/bin/env python3
"""Differential test of the address parser and printer: vesk-probe's
ip/ipv4/ipv6/sockaddr/sockaddrv4/sockaddrv6/ipfmt against a model built on
the C library's inet_pton and inet_ntop (through Python's socket module),
over random valid addresses and mutations of them.

The model's own rules, where the library differs from inet_ntop: an address
whose first six segments are zero other than :: and ::1 prints in the dotted
IPv4-compatible form ("::0.0.0.2"); socket addresses are parsed and printed
by the model itself (ports and scope ids in decimal of any length, leading
zeros allowed).

Usage: net_diff.py PROBE [COUNT] [SEED]
"""
import random
import re
import socket
import subprocess
import sys
import os
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from vesk_scale import scaled  # noqa: E402


def pton4(t):
    try:
        return socket.inet_pton(socket.AF_INET, t)
    except (OSError, ValueError, UnicodeEncodeError):
        return None


def pton6(t):
    try:
        return socket.inet_pton(socket.AF_INET6, t)
    except (OSError, ValueError, UnicodeEncodeError):
        return None


def show6(b):
    segs = [b[i] << 8 | b[i + 1] for i in range(0, 16, 2)]
    if segs[:6] == [0] * 6 and (segs[6] != 0 or segs[7] > 1):
        return "::" + socket.inet_ntop(socket.AF_INET, b[12:])
    return socket.inet_ntop(socket.AF_INET6, b)


def show4(b):
    return socket.inet_ntop(socket.AF_INET, b)


def model(kind, t):
    """The printed text, or None for a parse error."""
    if kind == "ipv4":
        b = pton4(t) if len(t) <= 15 else None
        return None if b is None else show4(b)
    if kind == "ipv6":
        b = pton6(t)
        return None if b is None else show6(b)
    if kind == "ip":
        r = model("ipv4", t)
        return r if r is not None else model("ipv6", t)
    if kind == "sockaddrv4":
        m = re.fullmatch(r"([^:]*):([0-9]+)", t, re.ASCII)
        if not m or int(m.group(2)) > 65535:
            return None
        ip = model("ipv4", m.group(1))
        return None if ip is None else "%s:%d" % (ip, int(m.group(2)))
    if kind == "sockaddrv6":
        m = re.fullmatch(r"\[([^%\]]*)(?:%([0-9]+))?\]:([0-9]+)", t, re.ASCII)
        if not m or int(m.group(3)) > 65535:
            return None
        scope = int(m.group(2)) if m.group(2) is not None else 0
        if scope > 0xFFFFFFFF:
            return None
        ip = model("ipv6", m.group(1))
        if ip is None:
            return None
        return "[%s%s]:%d" % (ip, "%%%d" % scope if scope else "", int(m.group(3)))
    if kind == "sockaddr":
        r = model("sockaddrv4", t)
        return r if r is not None else model("sockaddrv6", t)
    raise ValueError(kind)


ERRORS = {"ip": "invalid IP address syntax", "ipv4": "invalid IPv4 address syntax",
          "ipv6": "invalid IPv6 address syntax", "sockaddr": "invalid socket address syntax",
          "sockaddrv4": "invalid IPv4 socket address syntax",
          "sockaddrv6": "invalid IPv6 socket address syntax"}


def rand_v4(rng):
    return ".".join(str(rng.choice([0, 1, 9, 10, 99, 100, 127, 199, 255, rng.randint(0, 255)]))
                    for _ in range(4))


def rand_v6(rng):
    segs = [rng.choice([0, 0, 0, 1, 0xffff, rng.randint(0, 0xffff), rng.randint(0, 0xff)]) for _ in range(8)]
    r = rng.random()
    if r < 0.15:
        segs[:5] = [0] * 5
        segs[5] = rng.choice([0, 0xffff])
    elif r < 0.25:
        segs[:7] = [0] * 7
    b = b"".join(s.to_bytes(2, "big") for s in segs)
    t = socket.inet_ntop(socket.AF_INET6, b)
    style = rng.random()
    if style < 0.3:
        # Uncompressed, with random case and leading zeros.
        t = ":".join(rng.choice(["%x", "%X", "%04x", "%02x"]) % s for s in segs)
    elif style < 0.4:
        t = ":".join("%x" % s for s in segs[:6]) + ":" + socket.inet_ntop(socket.AF_INET, b[12:])
    return t


def rand_num(rng, v):
    return "0" * rng.choice([0, 0, 0, 1, 3]) + str(v)


def valid(kind, rng):
    if kind == "ipv4":
        return rand_v4(rng)
    if kind == "ipv6":
        return rand_v6(rng)
    if kind == "ip":
        return rand_v4(rng) if rng.random() < 0.5 else rand_v6(rng)
    port = rng.choice([0, 1, 80, 65535, 65536, rng.randint(0, 70000)])
    if kind == "sockaddrv4" or (kind == "sockaddr" and rng.random() < 0.5):
        return "%s:%s" % (rand_v4(rng), rand_num(rng, port))
    scope = ""
    if rng.random() < 0.5:
        scope = "%" + rand_num(rng, rng.choice([0, 1, 7, 0xFFFFFFFF, 0x100000000, rng.randint(0, 1 << 33)]))
    return "[%s%s]:%s" % (rand_v6(rng), scope, rand_num(rng, port))


ALPHABET = "0123456789abcdefABCDEFg.:[]%x "


def mutate(t, rng):
    t = list(t)
    for _ in range(rng.randint(1, 3)):
        op = rng.random()
        if op < 0.35 and t:
            del t[rng.randrange(len(t))]
        elif op < 0.7:
            t.insert(rng.randint(0, len(t)), rng.choice(ALPHABET))
        elif t:
            t[rng.randrange(len(t))] = rng.choice(ALPHABET)
    return "".join(t)


FORMATS = ["{}", "{:?}", "{:>20}", "{:<16}", "{:^30}", "{:*^25}", "{:.5}", "{:10.3}", "{:>45?}", "{:-<3}"]


def py_format(fmt, text):
    spec = fmt[2:-1].rstrip("?")
    return format(text, spec.lstrip(":") if spec else "")


def main():
    probe = sys.argv[1]
    count = scaled(int(sys.argv[2]) if len(sys.argv) > 2 else 3000)
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 15
    rng = random.Random(seed)
    kinds = list(ERRORS)
    cases = []
    for k in kinds:
        for _ in range(count):
            t = valid(k, rng)
            if rng.random() < 0.4:
                t = mutate(t, rng)
            cases.append(("disp", k, t, None))
    for _ in range(count):
        k = rng.choice(kinds)
        cases.append(("fmt", k, valid(k, rng), rng.choice(FORMATS)))
    lines = []
    for what, k, t, f in cases:
        th = t.encode().hex() or "-"
        if what == "disp":
            lines.append("%s %s" % (k, th))
        else:
            lines.append("ipfmt %s %s %s" % (f.encode().hex(), k, th))
    out = subprocess.run([probe], input="\n".join(lines) + "\n", capture_output=True, text=True, check=True).stdout
    got = out.split("\n")
    failures = 0
    for (what, k, t, f), line in zip(cases, got):
        m = model(k, t)
        if m is None:
            want = "err " + ERRORS[k]
        else:
            want = "ok " + ((py_format(f, m) if what == "fmt" else m).encode().hex() or "-")
        if line != want:
            failures += 1
            if failures <= 20:
                shown = line
                if line.startswith("ok ") and line != "ok -":
                    shown = "ok " + repr(bytes.fromhex(line[3:]).decode())
                print("MISMATCH %s %r %s: got %s, want %s" % (k, t, f or "", shown,
                      want if m is None else repr(m)))
    if len(got) - 1 != len(cases):
        print("probe answered %d lines for %d requests" % (len(got) - 1, len(cases)))
        failures += 1
    print("net_diff: %d cases, %d mismatches" % (len(cases), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
