#!/usr/bin/env python3
"""Mutation fuzzing of the object reader and DWARF parser under valgrind.

Builds the fixture program with g++ (DWARF 4, sections compressed the ELF
way) and clang++ (DWARF 5, sections compressed the older ".zdebug_" way) and
hands each, with the test program itself, to `symbolize-tool --mutate`, which
damages copies in memory and looks addresses up in them. Memcheck must find
nothing; a hang fails the run through the time limit.

usage: mutate_symbolize.py SYMBOLIZE_TOOL VALGRIND_SH [ROUNDS]
"""
import os
import shutil
import subprocess
import sys
import tempfile
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from vesk_scale import scaled  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCES = [os.path.join(HERE, "fixtures", f) for f in ("prog_main.cpp", "prog_other.cpp")]


def main():
    tool, vg = sys.argv[1], sys.argv[2]
    rounds = str(scaled(int(sys.argv[3]) if len(sys.argv) > 3 else 300))
    tmp = tempfile.mkdtemp(prefix="symmut-")
    objs = [tool]
    try:
        for cxx, dwarf, form in (("g++", 4, "zlib"), ("clang++", 5, "zlib-gnu"), ("g++", 5, None)):
            if shutil.which(cxx) is None:
                continue
            out = os.path.join(tmp, "%s-%d" % (cxx.replace("+", "x"), dwarf))
            subprocess.run([cxx, "-O2", "-g", "-gdwarf-%d" % dwarf, "-o", out] + SOURCES, check=True)
            if form:
                subprocess.run(["objcopy", "--compress-debug-sections=" + form, out], check=True)
            objs.append(out)
        bad = 0
        for i, obj in enumerate(objs):
            n = str(int(rounds) // 10) if obj == tool else rounds
            p = subprocess.run([vg, tool, "--mutate", str(17 + i), n, obj], capture_output=True, text=True)
            print("%s: %s" % (os.path.basename(obj), p.stdout.strip()))
            if p.returncode != 0:
                bad += 1
                print("exit %d\n%s" % (p.returncode, p.stderr[-4000:]))
        return 1 if bad else 0
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    sys.exit(main())
