#!/usr/bin/env python3
"""Differential test of the symbolizer against llvm-symbolizer and addr2line.

Builds the fixture program with g++ and clang++ at -O2 -g, DWARF 4 and 5,
with zlib and zlib-gnu compressed debug sections, with the debug information
split off into a file found by build id and into one found by debug link,
and a stripped shared object with only dynamic symbols. For every instruction
of the fixture's own functions it compares the frames symbolize-tool reports
(function, file, line, column, the inlined chain) with llvm-symbolizer's, and
the names alone with addr2line's.

usage: diff_symbolize.py SYMBOLIZE_TOOL
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FIX = os.path.join(HERE, "fixtures")
SOURCES = [os.path.join(FIX, "prog_main.cpp"), os.path.join(FIX, "prog_other.cpp")]
FIXTURE_FILES = {os.path.realpath(p) for p in SOURCES + [os.path.join(FIX, "prog.hpp")]}

failures = []


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw).stdout


def have(tool):
    return shutil.which(tool) is not None


def instruction_addresses(obj):
    """Every instruction address inside the functions the fixture defines."""
    out = run(["objdump", "-d", "--no-show-raw-insn", obj])
    addrs, keep = [], False
    for line in out.splitlines():
        m = re.match(r"^([0-9a-f]+) <(.*)>:$", line)
        if m:
            name = m.group(2)
            keep = ("fixture" in name or "other" in name or name == "main" or name.startswith("main."))
            continue
        m = re.match(r"^\s+([0-9a-f]+):", line)
        if m and keep:
            addrs.append(int(m.group(1), 16))
    return addrs


def tool_frames(tool, obj, addrs, debug_dir=None):
    cmd = [tool]
    if debug_dir:
        cmd += ["--debug-dir", debug_dir]
    cmd.append(obj)
    p = subprocess.run(cmd, input="".join("%x\n" % a for a in addrs), capture_output=True, text=True)
    if p.returncode not in (0,):
        failures.append("%s: symbolize-tool exited %d: %s" % (obj, p.returncode, p.stderr.strip()))
        return {}
    res, cur = {}, None
    for line in p.stdout.splitlines():
        if line.startswith("@ "):
            _, a, _n = line.split(" ")
            cur = res.setdefault(int(a, 16), [])
            continue
        kind, name, file, ln, col = line.split("\t")
        cur.append((kind, name, file, int(ln) if ln else 0, int(col) if col else 0))
    return res


def llvm_frames(obj, addrs):
    out = run(["llvm-symbolizer", "--no-demangle", "--inlines", "--output-style=JSON", "--obj=" + obj],
              input="".join("0x%x\n" % a for a in addrs))
    res = {}
    for line in out.splitlines():
        if not line.strip():
            continue
        for entry in json.loads(line) if line.startswith("[") else [json.loads(line)]:
            a = int(entry["Address"], 16)
            res[a] = [(s["FunctionName"], s["FileName"], s["Line"], s["Column"]) for s in entry["Symbol"]]
    return res


def addr2line_frames(obj, addrs):
    out = run(["addr2line", "-f", "-i", "-a", "-e", obj], input="".join("0x%x\n" % a for a in addrs))
    res, cur = {}, None
    lines = out.splitlines()
    i = 0
    while i < len(lines):
        if lines[i].startswith("0x"):
            cur = res.setdefault(int(lines[i], 16), [])
            i += 1
            continue
        cur.append((lines[i], lines[i + 1]))
        i += 2
    return res


class SymbolTable:
    """The object's function and data symbols as readelf lists them, searched
    the resolver's way: the last symbol starting at or before the address,
    matching up to and including its end address."""

    def __init__(self, obj):
        out = run(["readelf", "-sW", obj])
        dyn = {}
        section = None
        for line in out.splitlines():
            m = re.match(r"^Symbol table '([^']+)'", line)
            if m:
                section = m.group(1)
                dyn.setdefault(section, [])
                continue
            f = line.split()
            if section and len(f) >= 8 and f[0].endswith(":") and f[3] in ("FUNC", "OBJECT") and f[6] != "UND":
                dyn[section].append((int(f[1], 16), int(f[2], 0), f[7].split("@")[0]))
        syms = dyn.get(".symtab") or dyn.get(".dynsym") or []
        self.syms = sorted(syms, key=lambda s: s[0])

    def name(self, a):
        lo, hi = 0, len(self.syms)
        while lo < hi:
            mid = (lo + hi) // 2
            if self.syms[mid][0] <= a:
                lo = mid + 1
            else:
                hi = mid
        if lo == 0:
            return ""
        start, size, name = self.syms[lo - 1]
        # Among several symbols at one address any may be found.
        cands = [s for s in self.syms if s[0] == start]
        if not any(start <= a <= start + s[1] for s in cands):
            return ""
        return name if len(cands) == 1 else {s[2] for s in cands if start <= a <= start + s[1]}


def name_matches(got, want):
    return got in want if isinstance(want, set) else got == want


def compare_llvm(label, ours, ref, addrs, table):
    bad = 0
    for a in addrs:
        mine = ours.get(a, [])
        theirs = [(n if n != "<invalid>" else "", f, l, c) for (n, f, l, c) in ref.get(a, [])]
        if len(theirs) == 1 and theirs[0] == ("", "", 0, 0):
            theirs = []  # llvm-symbolizer knows nothing about the address
        # Where the debugging information names no function, the symbol table's
        # name stands in (ours counts a function's end address as inside it).
        fallback = table.name(a)
        if not theirs and fallback:
            theirs = [(fallback, "", 0, 0)]
        got = [(n, f, l, c) for (_k, n, f, l, c) in mine]
        want = [(fallback if n == "" else n, f, l, c) for (n, f, l, c) in theirs]
        if len(got) == len(want) and all(
                name_matches(g[0], w[0]) and g[1:] == w[1:] for g, w in zip(got, want)):
            continue
        bad += 1
        if bad <= 8:
                failures.append("%s 0x%x:\n  ours %s\n  llvm %s" % (label, a, got, want))
    return bad


def compare_addr2line(label, ours, ref, addrs, table):
    """addr2line prints the out-of-line function's symbol for inlined frames
    and names addresses past a symbol's end, so it is compared on what it
    reads from the debugging information: the inlined chain's files and lines,
    and the outermost function's name."""
    bad = 0
    for a in addrs:
        mine = ours.get(a, [])
        theirs = ref.get(a, [])
        if not theirs or theirs[0][1] in ("??:0", "??:?"):
            continue
        got = [(f, l) for (_k, _n, f, l, _c) in mine]
        want = []
        for (_n, loc) in theirs:
            loc = re.sub(r" \(discriminator \d+\)$", "", loc)
            f, _, l = loc.rpartition(":")
            want.append((f, int(l) if l.isdigit() else 0))
        outer_ok = bool(mine) and mine[-1][1] == theirs[-1][0]
        if got != want or not outer_ok:
            bad += 1
            if bad <= 8:
                failures.append("%s 0x%x: ours %s / %s addr2line %s" % (label, a, got, mine[-1][1] if mine else None,
                                                                         theirs))
    return bad


def compare_names(label, ours, addrs, table):
    bad = 0
    for a in addrs:
        got = [n for (_k, n, _f, _l, _c) in ours.get(a, [])]
        want = table.name(a)
        ok = (got == [] and want == "") or (len(got) == 1 and name_matches(got[0], want))
        if not ok:
            bad += 1
            if bad <= 8:
                failures.append("%s 0x%x names: ours %s symbol table %s" % (label, a, got, want))
    return bad


def preference_cases(tool, tmp):
    """A build-id debug file wins over a debug link; a one-byte build id is
    never looked up."""
    checked = 0
    d = os.path.join(tmp, "prefer")
    os.makedirs(d)
    prog, other = os.path.join(d, "prog"), os.path.join(d, "other")
    build("g++", 5, prog)
    build("g++", 5, other, ["-O0"])
    addrs = instruction_addresses(prog)
    ref, table = llvm_frames(prog, addrs), SymbolTable(prog)
    dbg, wrong = prog + ".debug", other + ".debug"
    run(["objcopy", "--only-keep-debug", prog, dbg])
    run(["objcopy", "--only-keep-debug", other, wrong])
    # The link names another program's debug file (its CRC is not checked);
    # the build-id file is this program's.
    shutil.copy(wrong, os.path.join(d, "linked.debug"))
    linked = os.path.join(d, "linked")
    run(["objcopy", "--strip-debug", "--add-gnu-debuglink=linked.debug", prog, linked], cwd=d)
    bid = re.search(r"Build ID: ([0-9a-f]+)", run(["readelf", "-n", prog])).group(1)
    root = os.path.join(d, "root")
    os.makedirs(os.path.join(root, ".build-id", bid[:2]))
    shutil.copy(dbg, os.path.join(root, ".build-id", bid[:2], bid[2:] + ".debug"))
    compare_llvm("build id over debug link", tool_frames(tool, linked, addrs, root), ref, addrs, table)
    checked += len(addrs)

    # A one-byte build id: the file its two-level path would name is ignored.
    one = os.path.join(d, "one")
    build("g++", 5, one, ["-Wl,--build-id=0x5a"])
    addrs1 = instruction_addresses(one)
    table1 = SymbolTable(one)
    one_dbg = one + ".debug"
    run(["objcopy", "--only-keep-debug", one, one_dbg])
    stripped = one + ".stripped"
    run(["objcopy", "--strip-debug", one, stripped])
    root1 = os.path.join(d, "root1")
    os.makedirs(os.path.join(root1, ".build-id", "5a"))
    shutil.copy(one_dbg, os.path.join(root1, ".build-id", "5a", ".debug"))
    compare_names("one-byte build id", tool_frames(tool, stripped, addrs1, root1), addrs1, table1)
    checked += len(addrs1)
    return checked


def dwz_cases(tool, tmp):
    """Debug files that dwz moved common entries out of, into a supplementary
    file named by .gnu_debugaltlink: by a relative name (joined to the
    directory of the debug file's real path), by an absolute name, by its build
    id when the name leads nowhere, and one whose build id does not match."""
    checked = 0
    d = os.path.join(tmp, "dwz")
    os.makedirs(d)
    progs = []
    for i, extra in enumerate(([], ["-fno-inline-small-functions"])):
        p = os.path.join(d, "p%d" % i)
        build("g++", 4, p, extra)
        progs.append(p)
    refs = []
    for p in progs:
        addrs = instruction_addresses(p)
        refs.append((addrs, llvm_frames(p, addrs), SymbolTable(p)))

    def prepare(label, alt_name):
        w = os.path.join(d, label)
        os.makedirs(w)
        dbgs = []
        for p in progs:
            dbg = os.path.join(w, os.path.basename(p) + ".debug")
            run(["objcopy", "--only-keep-debug", p, dbg])
            dbgs.append(dbg)
        run(["dwz", "-m", os.path.join(w, "common.debug"), "-M", alt_name] + dbgs, cwd=w)
        return w, dbgs

    def build_id(path):
        return re.search(r"Build ID: ([0-9a-f]+)", run(["readelf", "-n", path])).group(1)

    def place(root, bid, target):
        sub = os.path.join(root, ".build-id", bid[:2])
        os.makedirs(sub, exist_ok=True)
        os.symlink(target, os.path.join(sub, bid[2:] + ".debug"))

    def check(label, root, dbgs, exact=True):
        nonlocal checked
        os.makedirs(root, exist_ok=True)
        for p, dbg, (addrs, ref, table) in zip(progs, dbgs, refs):
            stripped = os.path.join(root, os.path.basename(p) + ".stripped")
            run(["objcopy", "--strip-debug", p, stripped])
            place(root, build_id(p), dbg)
            ours = tool_frames(tool, stripped, addrs, root)
            checked += len(addrs)
            if exact:
                compare_llvm("dwz %s %s" % (label, os.path.basename(p)), ours, ref, addrs, table)
                continue
            # Without the supplementary file the names that moved there are
            # lost (the symbol table's stands in); everything else stays.
            lost = 0
            for a in addrs:
                got = ours.get(a, [])
                want = [f for f in ref.get(a, []) if f != ("", "", 0, 0)]
                if not want and table.name(a):
                    want = [(table.name(a), "", 0, 0)]
                if len(got) != len(want) or any(g[2:4] != w[1:3] for g, w in zip(got, want)):
                    failures.append("dwz %s 0x%x: ours %s llvm %s" % (label, a, got, want))
                    break
                lost += sum(1 for g, w in zip(got, want) if g[1] != w[0])
            if lost == 0:
                failures.append("dwz %s: a supplementary file with another build id was used" % label)

    # Relative name, the debug files reached through build-id symbolic links.
    w, dbgs = prepare("relative", "common.debug")
    root = os.path.join(d, "root-relative")
    check("relative", root, dbgs)
    # Absolute name.
    w, dbgs = prepare("absolute", os.path.join(d, "absolute", "common.debug"))
    check("absolute", os.path.join(d, "root-absolute"), dbgs)
    # A name that leads nowhere: the build-id path of the expected id.
    w, dbgs = prepare("byid", "no-such-file.debug")
    root = os.path.join(d, "root-byid")
    common = os.path.join(w, "common.debug")
    os.makedirs(root)
    place(root, build_id(common), common)
    check("by build id", root, dbgs)
    # The named file exists but its build id differs from the expected one:
    # refused.
    w, dbgs = prepare("mismatch", "common.debug")
    common = os.path.join(w, "common.debug")
    bid = bytes.fromhex(build_id(common))
    data = open(common, "rb").read()
    assert data.count(bid) == 1
    open(common, "wb").write(data.replace(bid, bytes([bid[0] ^ 0xff]) + bid[1:]))
    check("mismatched build id", os.path.join(d, "root-mismatch"), dbgs, exact=False)
    return checked


def two_dir_cases(tool, tmp):
    """Two units compiled in different directories share the one kept copy of
    a function template, which both describe; each names the template's
    header relative to its own directory. llvm-symbolizer answers from the
    first unit that holds the address, and so must the resolver, with that
    unit's directory."""
    checked = 0
    for dwarf in (4, 5):
        root = os.path.join(tmp, "two-dirs-%d" % dwarf)
        shutil.copytree(os.path.join(FIX, "two_dirs"), root)
        objs = []
        for unit in ("one", "two"):
            obj = os.path.join(root, unit + ".o")
            run(["g++", "-O2", "-g", "-gdwarf-%d" % dwarf, "-c", unit + ".cpp", "-o", obj],
                cwd=os.path.join(root, unit))
            objs.append(obj)
        prog = os.path.join(root, "prog")
        run(["g++", "-o", prog] + objs)
        addrs = instruction_addresses(prog)
        ours = tool_frames(tool, prog, addrs)
        ref = llvm_frames(prog, addrs)
        shared = [a for a in addrs if any("common/handler.hpp" in f for (_n, f, _l, _c) in ref.get(a, []))]
        if not shared:
            failures.append("two-dirs dwarf%d: no address in the shared template" % dwarf)
        compare_llvm("two-dirs dwarf%d" % dwarf, ours, ref, addrs, SymbolTable(prog))
        checked += len(addrs)
    return checked


def build(cxx, dwarf, out, extra=()):
    run([cxx, "-O2", "-g", "-gdwarf-%d" % dwarf, "-Wl,--build-id=sha1", "-o", out] + list(extra) + SOURCES)


def main():
    tool = sys.argv[1]
    if not have("llvm-symbolizer") or not have("objdump"):
        print("skipped: llvm-symbolizer or objdump missing")
        return 0
    tmp = tempfile.mkdtemp(prefix="symdiff-")
    checked = 0
    try:
        # The older versions and 64-bit DWARF (g++ only) against the references
        # alone; versions 4 and 5 of both compilers through every layout below.
        for dwarf, extra, tag in ((2, [], "dwarf2"), (3, [], "dwarf3"), (4, ["-gdwarf64"], "dwarf4-64bit"),
                                  (5, ["-gdwarf64"], "dwarf5-64bit")):
            base = os.path.join(tmp, "gxx-" + tag)
            build("g++", dwarf, base, extra)
            addrs = instruction_addresses(base)
            table = SymbolTable(base)
            ours = tool_frames(tool, base, addrs)
            compare_llvm("gxx-" + tag, ours, llvm_frames(base, addrs), addrs, table)
            compare_addr2line("gxx-%s (addr2line)" % tag, ours, addr2line_frames(base, addrs), addrs, table)
            checked += len(addrs)

        compilers = [c for c in ("g++", "clang++") if have(c)]
        for cxx in compilers:
            for dwarf in (4, 5):
                tag = "%s-dwarf%d" % (cxx.replace("+", "x"), dwarf)
                base = os.path.join(tmp, tag)
                build(cxx, dwarf, base)
                addrs = instruction_addresses(base)
                ref = llvm_frames(base, addrs)
                table = SymbolTable(base)
                ours = tool_frames(tool, base, addrs)
                compare_llvm(tag, ours, ref, addrs, table)
                # binutils is compared on the objects of its own toolchain: its
                # addr2line drops inlined levels in clang's DWARF 5.
                if cxx == "g++":
                    compare_addr2line(tag + " (addr2line)", ours, addr2line_frames(base, addrs), addrs, table)
                checked += len(addrs)

                # Compressed debug sections, both forms: the same answers.
                for form in ("zlib", "zlib-gnu"):
                    z = base + "." + form
                    run(["objcopy", "--compress-debug-sections=" + form, base, z])
                    compare_llvm(tag + " " + form, tool_frames(tool, z, addrs), ref, addrs, table)
                    checked += len(addrs)

                # Debug information in a separate file, found by build id under a
                # debug directory of the test's own.
                dbg = os.path.join(tmp, tag + ".debug")
                run(["objcopy", "--only-keep-debug", base, dbg])
                stripped = base + ".stripped"
                run(["objcopy", "--strip-debug", base, stripped])
                note = run(["readelf", "-n", base])
                bid = re.search(r"Build ID: ([0-9a-f]+)", note).group(1)
                droot = os.path.join(tmp, "debugroot-" + tag)
                os.makedirs(os.path.join(droot, ".build-id", bid[:2]))
                shutil.copy(dbg, os.path.join(droot, ".build-id", bid[:2], bid[2:] + ".debug"))
                compare_llvm(tag + " build-id", tool_frames(tool, stripped, addrs, droot), ref, addrs, table)
                checked += len(addrs)

                # Found by debug link: beside the object, in .debug/ beside it,
                # and under the debug directory at the object's own path.
                for where in ("beside", "dotdebug", "root"):
                    d = os.path.join(tmp, "link-%s-%s" % (where, tag))
                    os.makedirs(d)
                    linked = os.path.join(d, "prog")
                    name = "prog.dbg"
                    if where == "beside":
                        shutil.copy(dbg, os.path.join(d, name))
                        droot_l = os.path.join(tmp, "empty-root")
                    elif where == "dotdebug":
                        os.makedirs(os.path.join(d, ".debug"))
                        shutil.copy(dbg, os.path.join(d, ".debug", name))
                        droot_l = os.path.join(tmp, "empty-root")
                    else:
                        droot_l = os.path.join(tmp, "root-" + tag)
                        target = os.path.join(droot_l, os.path.realpath(d).lstrip("/"))
                        os.makedirs(target)
                        shutil.copy(dbg, os.path.join(target, name))
                    os.makedirs(os.path.join(tmp, "empty-root"), exist_ok=True)
                    # objcopy reads the debug file to compute the CRC, from the
                    # current directory.
                    shutil.copy(dbg, os.path.join(tmp, name))
                    run(["objcopy", "--add-gnu-debuglink=" + name, stripped, linked], cwd=tmp)
                    os.remove(os.path.join(tmp, name))
                    compare_llvm("%s debuglink %s" % (tag, where), tool_frames(tool, linked, addrs, droot_l), ref,
                                 addrs, table)
                    checked += len(addrs)

        checked += preference_cases(tool, tmp)
        checked += two_dir_cases(tool, tmp)

        if have("dwz"):
            checked += dwz_cases(tool, tmp)
        else:
            print("dwz missing: supplementary files not tested")

        # A shared object stripped to its dynamic symbols still names its functions.
        so = os.path.join(tmp, "libfix.so")
        run(["g++", "-O2", "-g", "-shared", "-fPIC", "-o", so, SOURCES[1]])
        bare = so + ".bare"
        run(["strip", "--strip-all", "-o", bare, so])
        addrs = instruction_addresses(so)
        ours = tool_frames(tool, bare, addrs)
        compare_names("dynsym-only", ours, addrs, SymbolTable(bare))
        if not any(ours.get(a) for a in addrs):
            failures.append("dynsym-only: no names at all")
        checked += len(addrs)
    finally:
        shutil.rmtree(tmp)
    for f in failures:
        print(f)
    print("%d lookups compared, %d failures" % (checked, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
