#!/usr/bin/env python3
"""Differential test of the backtrace printer's C++ names against c++filt.

The names: every symbol (static and dynamic tables) of libvesk.so, of the
system's libstdc++.so.6, of LLVM's shared object and of the given test
programs, and a table of small cases. For each name that the Vesk demangler
does not take, the printer's full form must equal c++filt's output and its
short form c++filt -p's, a name c++filt leaves alone included, the first
time and again when the printer has the text in its cache.

Under memcheck (VESK_VALGRIND=1) the tool runs on a sample of the names,
2,000 per processor, so that the pass stays short on small machines; the
plain run takes them all (about 50,000, in a few seconds).

usage: diff_cxx_demangle.py TOOL VALGRIND_SH LIBVESK [PROGRAM|DIRECTORY...]
(a directory stands for the test programs in it: test-*, cxx-frames-*)
"""
import glob
import os
import random
import shutil
import subprocess
import sys

# Cases the libraries may lack: clones, lambdas, ABI tags, global
# constructors, names that are not C++ or are damaged.
CASES = [
    "_Z1ci", "_ZN6HolderIlE3runEl", "_ZNK3app1A1gEv", "_Z1fIiEvT_", "main", "_Z", "_ZN", "_Z1",
    "_ZZN3app6HolderIlE3runElENKUliE_clEi", "_ZN3app4leafEi.cold", "_ZN3app4leafEi.isra.0.cold",
    "_ZN3app4leafEi.constprop.0", "_GLOBAL__sub_I_main.cpp", "_ZNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEE4swapERS4_",
    "_ZN3app3fooB5cxx11Ev", "_ZTVN3app1AE", "_ZTIN3app1AE", "_ZThn8_N3app1B1fEv", "_ZGVZ4mainE1x",
    "_Z1fPFviE", "_Z1fRA3_i", "_Z1fM1AFivE", "_ZN1AcvPT_IiEEv", "_ZdlPvm", "_Znwm",
    "_ZN3app1XIXadL_Z1gvEEE1hEv", "_Z3fooILi2EEvRAplT_Li1E_i", "_ZSt4cout", "_ZN9__gnu_cxx3divExx",
    "_Z1fDpT_", "_ZN5Outer5InnerC2ERKS0_", "_ZN1AD0Ev", "_Z4funcIJidEEvDpT_", "_Z1fIJEEvDpT_",
    "_ZNKSt8functionIFvvEEclEv", "_Z1fv.llvm.123", "_ZL10static_funv", "_ZN12_GLOBAL__N_11fEv",
    "_Z1fIiEDTcl1gfp_EET_", "__Z1fv", "_Z1f" + "P" * 300 + "i", "_Z1fILi" + "9" * 40 + "EEvv",
    # The deepest names of the longest length tried, and longer ones, which
    # both leave alone.
    "_Z1f" + "P" * 1018 + "i", "_Z1f" + "P" * 1019 + "i", "_Z1f" + "PFv" * 339 + "i",
    "_Z1fI" + "1aI" * 339 + "i", "_Z" + "N1a" * 339 + "1bE", "_Z1fIiEvT_" + "S_" * 500,
]


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw).stdout


def symbols(path):
    names = set()
    for flags in ([], ["-D"]):
        p = subprocess.run(["nm", "--defined-only"] + flags + [path], capture_output=True, text=True)
        for line in p.stdout.splitlines():
            f = line.split()
            if len(f) >= 3:
                names.add(f[2].split("@")[0])
    return names


def llvm_object():
    for pattern in ("/usr/lib/x86_64-linux-gnu/libLLVM-*.so.1", "/usr/lib/llvm-*/lib/libLLVM-*.so"):
        found = sorted(glob.glob(pattern))
        if found:
            return os.path.realpath(found[-1])
    return None


def main():
    tool, valgrind, libvesk = sys.argv[1], sys.argv[2], sys.argv[3]
    if not shutil.which("c++filt") or not shutil.which("nm"):
        print("skipped: c++filt or nm missing")
        return 77
    objects = [libvesk, "/usr/lib/x86_64-linux-gnu/libstdc++.so.6"]
    for a in sys.argv[4:]:
        if os.path.isdir(a):
            objects += sorted(glob.glob(os.path.join(a, "test-*")) + glob.glob(os.path.join(a, "cxx-frames-*")))
        else:
            objects.append(a)
    llvm = llvm_object()
    if llvm:
        objects.append(llvm)
    else:
        print("LLVM's shared object missing: its names not compared")
    names = set(CASES)
    for o in objects:
        names |= symbols(o)
    # c++filt reads words: a name with other characters is a different input.
    names = sorted(n for n in names if n and all(c.isalnum() or c in "_.$" for c in n))
    if os.environ.get("VESK_VALGRIND") == "1":
        random.seed(28)
        keep = 2000 * (os.cpu_count() or 1)
        if keep < len(names):
            names = sorted(set(random.sample(names, keep)) | set(CASES))
        cmd = [valgrind, tool]
    else:
        cmd = [tool]
    text = "".join(n + "\n" for n in names)
    # Twice over: the second round finds the texts the first one made in the
    # printer's cache.
    both = run(cmd, input=text + text).splitlines()
    ours = both[:len(names)]
    if both[len(names):] != ours:
        print("the second round differs from the first")
        return 1
    full = run(["c++filt"], input=text).splitlines()
    short = run(["c++filt", "-p"], input=text).splitlines()
    if not (len(ours) == len(full) == len(short) == len(names)):
        print("line counts differ: %d names, ours %d, c++filt %d and %d" % (len(names), len(ours), len(full),
                                                                             len(short)))
        return 1
    bad, compared, demangled = [], 0, 0
    for name, mine, f, s in zip(names, ours, full, short):
        if mine == "V":
            continue
        compared += 1
        demangled += f != name
        want = f + "\t" + s
        if mine != want:
            bad.append("%s\n  ours     %s\n  c++filt  %s" % (name, mine, want))
    for b in bad[:20]:
        print(b)
    print("%d names from %d objects, %d compared (%d demangled by c++filt), %d differ" %
          (len(names), len(objects), compared, demangled, len(bad)))
    return 1 if bad or demangled < len(names) // 2 else 0


if __name__ == "__main__":
    sys.exit(main())
