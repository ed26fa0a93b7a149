#!/usr/bin/env python3
"""Differential test of the path grammar: vesk-probe's `components` and
`pathop` against a small Python model of the rules, over random paths built
from a few pieces that exercise every rule (roots, repeated separators, ".",
"..", leading and trailing dots).

Usage: path_diff.py PROBE [COUNT] [SEED]
"""
import random
import subprocess
import sys
import os
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from vesk_scale import scaled  # noqa: E402

PIECES = [b"a", b"b", b".", b"..", b"/", b"//", b".x", b"x."]


def rand_path(rng):
    return b"".join(rng.choice(PIECES) for _ in range(rng.randint(0, 7)))


def lead_len(p):
    if p.startswith(b"/"):
        return 1
    return 1 if p == b"." or p.startswith(b"./") else 0


def comps(p):
    out = []
    if p.startswith(b"/"):
        out.append(("root", b""))
    elif p == b"." or p.startswith(b"./"):
        out.append(("cur", b""))
    for piece in p[lead_len(p):].split(b"/"):
        if piece in (b"", b"."):
            continue
        out.append(("parent", b"") if piece == b".." else ("normal", piece))
    return out


def rtrim(s, lead):
    """Drops trailing separators and "." pieces after the leading part."""
    while len(s) > lead:
        i = s.rfind(b"/", lead)
        piece = s[i + 1:] if i >= 0 else s[lead:]
        if piece not in (b"", b"."):
            break
        s = s[:i] if i >= 0 else s[:lead]
    return s


def parent(p):
    c = comps(p)
    if not c or c[-1][0] == "root":
        return None
    if c[-1][0] == "cur":
        return b""
    lead = lead_len(p)
    s = rtrim(p, lead)
    i = s.rfind(b"/", lead)
    s = s[:i] if i >= 0 else s[:lead]
    return rtrim(s, lead)


def file_name(p):
    c = comps(p)
    return c[-1][1] if c and c[-1][0] == "normal" else None


def stem_ext(name):
    if name == b"..":
        return name, None
    i = name.rfind(b".")
    if i < 0:
        return name, None
    if i == 0:
        return name, None
    return name[:i], name[i + 1:]


def push(p, a):
    if a.startswith(b"/"):
        return a
    if p and not p.endswith(b"/"):
        return p + b"/" + a
    return p + a


def set_file_name(p, a):
    if file_name(p) is not None:
        p = parent(p)
    return push(p, a)


def set_extension(p, e):
    n = file_name(p)
    if n is None:
        return p
    s = rtrim(p, lead_len(p))
    start = len(s) - len(n)
    stem = stem_ext(n)[0]
    out = p[:start + len(stem)]
    return out + b"." + e if e else out


def hx(b):
    return b.hex() if b else "-"


def opt(b):
    return "none" if b is None else hx(b)


def comps_text(p):
    return " ".join(f"{k}:{hx(v) if k == 'normal' else '-'}" for k, v in comps(p))


def main():
    probe = sys.argv[1]
    count = scaled(int(sys.argv[2]) if len(sys.argv) > 2 else 3000)
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 13
    rng = random.Random(seed)
    reqs, wants = [], []

    def add(req, want):
        reqs.append(req)
        wants.append(want)

    fixed = [b"", b"/", b"//", b".", b"..", b"./", b"a//b/./c/", b"/../x", b"./a", b"a/.", b".bashrc",
             b"a.tar.gz", b"dir/", b"/a", b"a", b"x.", b"..."]
    paths = fixed + [rand_path(rng) for _ in range(count)]
    for p in paths:
        add(f"components {hx(p)}", ("ok " + comps_text(p)).rstrip())
        add(f"pathop parent {hx(p)}", "ok " + opt(parent(p)))
        n = file_name(p)
        add(f"pathop file_name {hx(p)}", "ok " + opt(n))
        s, e = stem_ext(n) if n is not None else (None, None)
        add(f"pathop file_stem {hx(p)}", "ok " + opt(s))
        add(f"pathop extension {hx(p)}", "ok " + opt(e))
        a = rand_path(rng) if rng.random() < 0.7 else p[:rng.randint(0, len(p))]
        add(f"pathop join {hx(p)} {hx(a)}", "ok " + hx(push(p, a)))
        add(f"pathop push {hx(p)} {hx(a)}", "ok " + hx(push(p, a)))
        name = rng.choice([b"n", b"n.e", b".h", b""])
        add(f"pathop set_file_name {hx(p)} {hx(name)}", "ok " + hx(set_file_name(p, name)))
        ext = rng.choice([b"md", b"", b"t.gz"])
        add(f"pathop set_extension {hx(p)} {hx(ext)}", "ok " + hx(set_extension(p, ext)))
        cp, ca = comps(p), comps(a)
        sw = cp[:len(ca)] == ca
        ew = len(ca) <= len(cp) and (not ca or cp[-len(ca):] == ca)
        add(f"pathop starts_with {hx(p)} {hx(a)}", "ok " + ("1" if sw else "0"))
        add(f"pathop ends_with {hx(p)} {hx(a)}", "ok " + ("1" if ew else "0"))
        add(f"pathop strip_prefix {hx(p)} {hx(a)}", ("strip", p, a, sw))
    out = subprocess.run([probe], input="\n".join(reqs) + "\n", capture_output=True, text=True,
                         check=True).stdout.splitlines()
    if len(out) != len(reqs):
        print(f"expected {len(reqs)} responses, got {len(out)}")
        return 1
    bad = 0
    for req, want, got in zip(reqs, wants, out):
        if isinstance(want, tuple):
            _, p, a, sw = want
            if not sw:
                ok = got == "ok none"
            else:
                parts = got.split(" ")
                rest = b"" if parts[1] == "-" else bytes.fromhex(parts[1])
                ok = parts[0] == "ok" and rest in p and comps(rest) == comps(p)[len(comps(a)):]
            if ok:
                continue
            want = f"(strip_prefix of {p!r} by {a!r})"
        elif got == want:
            continue
        bad += 1
        if bad <= 20:
            print(f"{req}\n  want {want}\n  got  {got}")
    if bad:
        print(f"{bad} of {len(reqs)} requests disagree")
        return 1
    print(f"path grammar agrees on {len(reqs)} requests")
    return 0


if __name__ == "__main__":
    sys.exit(main())
