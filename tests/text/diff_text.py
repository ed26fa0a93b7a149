#!/usr/bin/env python3
"""Differential tests of validation, lossy conversion, chunking, searching and
splitting: vesk-probe against Python's own UTF-8 codec and str/bytes search.

usage: diff_text.py PROBE (utf8|search) [--valgrind]
"""
import random
import subprocess
import sys
import os
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from vesk_scale import scaled  # noqa: E402

VALID = [b"a", b"z", b"\x00", b"\x7f", "é".encode(), "ß".encode(), "\u07ff".encode(), "€".encode(),
         "\u0800".encode(), "\ud7ff".encode(), "\ue000".encode(), "\uffff".encode(), "日本".encode(),
         "😀".encode(), "\U00010000".encode(), "\U0010ffff".encode()]
MALFORMED = [
    b"\x80", b"\xbf", b"\xc0\x80", b"\xc1\xbf", b"\xc2", b"\xdf", b"\xe0\x80\x80", b"\xe0\x9f\xbf",
    b"\xe0\xa0", b"\xe1", b"\xe1\x80", b"\xed\xa0\x80", b"\xed\xbf\xbf", b"\xf0\x80\x80\x80",
    b"\xf0\x8f\xbf\xbf", b"\xf0\x90", b"\xf0\x90\x80", b"\xf4\x90\x80\x80", b"\xf4\x8f\xbf",
    b"\xf5\x80\x80\x80", b"\xf8\x88\x80\x80\x80", b"\xfe", b"\xff", b"\xe2\x28\xa1", b"\xf0\x28\x8c\xbc",
    b"\xf0\x9f\x28", b"\xc3\x28",
]


class Probe:
    def __init__(self, path):
        self.p = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.sent = []

    def run(self, requests):
        """Sends all requests, returns the response lines in order."""
        data = "".join(r + "\n" for r in requests).encode()
        out, _ = self.p.communicate(data)
        lines = out.decode().split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        if self.p.returncode != 0 or len(lines) != len(requests):
            sys.exit(f"probe ended with {self.p.returncode} after {len(lines)} of {len(requests)} responses")
        return lines


def hx(b):
    return b.hex() if b else "-"


def gen_bytes(rng):
    parts = []
    for _ in range(rng.randint(0, 12)):
        k = rng.random()
        if k < 0.15:
            parts.append(b"a" * rng.randint(1, 40))  # long ASCII runs reach the word path
        elif k < 0.6:
            parts.append(rng.choice(VALID))
        else:
            parts.append(rng.choice(MALFORMED))
    return b"".join(parts)


def ref_validate(b):
    try:
        b.decode("utf-8")
        return "ok"
    except UnicodeDecodeError as e:
        n = "none" if e.reason == "unexpected end of data" else str(e.end - e.start)
        return f"err {e.start} {n}"


def ref_chunks(b):
    out = []
    while b:
        try:
            b.decode("utf-8")
            out += [hx(b), "-"]
            break
        except UnicodeDecodeError as e:
            out += [hx(b[: e.start]), hx(b[e.start : e.end])]
            b = b[e.end :]
    return ("ok " + " ".join(out)) if out else "ok"


def check(requests, want, probe_path):
    got = Probe(probe_path).run(requests)
    bad = [(q, w, g) for q, w, g in zip(requests, want, got) if w != g]
    for q, w, g in bad[:10]:
        print(f"request: {q}\n   want: {w}\n    got: {g}")
    print(f"{len(requests)} requests, {len(bad)} mismatches")
    return not bad


def utf8_cases(rng):
    inputs = [b""] + [bytes([x]) for x in range(256)] + VALID + MALFORMED
    inputs += [p + q for p in MALFORMED for q in (b"", b"x", b"\x80", "é".encode())]
    inputs += [gen_bytes(rng) for _ in range(scaled(3000))]
    # Long valid text with one fault anywhere (the vector pre-pass works on
    # 32-byte blocks and hands over at the last boundary before a fault).
    for _ in range(scaled(1500)):
        body = b"".join(rng.choice(VALID) for _ in range(rng.randint(20, 150)))
        at = rng.randint(0, len(body))
        while at < len(body) and (body[at] & 0xC0) == 0x80:
            at += 1
        bad = rng.choice(MALFORMED) if rng.random() < 0.9 else b""
        inputs.append(body[:at] + bad + body[at:] if rng.random() < 0.8 else body[:at] + bad)
    reqs, want = [], []
    for b in inputs:
        # 16 in a row: the probe moves the start address by one byte per request.
        for _ in range(16):
            reqs.append("utf8 " + hx(b))
            want.append(ref_validate(b))
        reqs.append("lossy " + hx(b))
        want.append("ok " + hx(b.decode("utf-8", "replace").encode()))
        reqs.append("chunks " + hx(b))
        want.append(ref_chunks(b))
    return reqs, want


def boundaries(s):
    out, i = [], 0
    for ch in s:
        out.append(i)
        i += len(ch.encode())
    out.append(i)
    return out


def ref_find(h, n):
    hb, nb = h.encode(), n.encode()
    if not nb:
        return boundaries(h)
    out, i = [], hb.find(nb)
    while i >= 0:
        out.append(i)
        i = hb.find(nb, i + len(nb))
    return out


def ref_rfind(h, n):
    hb, nb = h.encode(), n.encode()
    if not nb:
        return boundaries(h)[::-1]
    out, end = [], len(hb)
    while True:
        i = hb.rfind(nb, 0, end)
        if i < 0:
            return out
        out.append(i)
        end = i


def ref_split(h, n):
    if not n:
        return [""] + list(h) + [""]
    return h.split(n)


def periodic(rng, alphabet):
    unit = "".join(rng.choice(alphabet) for _ in range(rng.randint(1, 4)))
    s = unit * rng.randint(1, 8)
    if rng.random() < 0.5:
        s = s[: rng.randint(1, len(s))]
    if rng.random() < 0.3:
        s += rng.choice(alphabet)
    return s


def search_cases(rng):
    alphabets = ["ab", "abc", "a", "aé", "x€y", "ab😀", "abcdefghij "]
    pairs = [("ab", ""), ("", ""), ("", "a"), ("aaa", "aa"), ("abababab", "abab"), ("a,b,", ",")]
    for _ in range(scaled(4000)):
        al = rng.choice(alphabets)
        if rng.random() < 0.5:
            h = "".join(rng.choice(al) for _ in range(rng.randint(0, 120)))
        else:
            h = periodic(rng, al) * rng.randint(1, 30)
        r = rng.random()
        if r < 0.4:
            n = periodic(rng, al)
        elif r < 0.7 and h:
            i = rng.randint(0, len(h) - 1)
            n = h[i : i + rng.randint(1, 40)]
        else:
            n = "".join(rng.choice(al) for _ in range(rng.randint(0, 6)))
        pairs.append((h, n))
    # Critical factorisations that need the backward pass of the short period,
    # and long needles in the long-period mode.
    for n in ["aab", "abaab", "abaabaabab", "baaaaaaaa", "zaaaz", "abcabcabd", "aaaabaaaab", "abababac"]:
        for h in [n * 3, ("ab" * 40) + n, n[:-1] * 10 + n, "a" * 100 + n + "a" * 100]:
            pairs.append((h, n))
    # Long haystacks for the 64-byte blocks of the contains prefilter.
    text = "the quick brown fox jumps over the lazy dog; ünïcödé text € 😀 " * 40
    for n in ["lazy", "dog;", "€ 😀", "zz", "the quick brown fox jumps over the lazy dog; ünïc"]:
        pairs.append((text, n))
    reqs, want = [], []
    for h, n in pairs:
        hh, nh = hx(h.encode()), hx(n.encode())
        reqs.append(f"find {hh} {nh}")
        want.append(" ".join(["ok"] + [str(i) for i in ref_find(h, n)]))
        reqs.append(f"rfind {hh} {nh}")
        want.append(" ".join(["ok"] + [str(i) for i in ref_rfind(h, n)]))
        reqs.append(f"split {hh} {nh}")
        want.append(" ".join(["ok"] + [hx(p.encode()) for p in ref_split(h, n)]))
    return reqs, want


def main():
    probe, what = sys.argv[1], sys.argv[2]
    rng = random.Random(20261220)
    reqs, want = utf8_cases(rng) if what == "utf8" else search_cases(rng)
    sys.exit(0 if check(reqs, want, probe) else 1)


if __name__ == "__main__":
    main()
