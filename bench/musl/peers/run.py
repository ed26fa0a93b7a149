#!/usr/bin/env python3
"""Runs bench-peers (the library, musl) and bench-peers-glibc (g++ -O2 peers on
glibc) alternately, each row's two sides once per round, in processes pinned
to one CPU, and prints per row: the median nanoseconds per operation of each
side, the median of the per-round ratios (ours / peer) and their spread
(lowest-highest over the rounds).

  bench/musl/peers/run.py [--build DIR] [--cpu N] [--rounds N] [--rows a,b,...]

Rows: read_line read_dir read_dir_musl walk_c walk_fs panic scope scope_musl
scope_calls scope_kept bounded_unbounded bounded_condq println println_musl
write_musl btree_insert btree_remove (default: all; the _musl rows measure
musl's own C calls, for reference; scope_calls is the C calls a one-thread
scope makes on musl, scope_kept the same calls on stacks the program maps once
and keeps; write_musl is the printing rows' lines by a plain write loop on
each C library, which shows what the write wrappers alone cost). The data (a
100 MiB text file of short lines, a directory of 100,000 empty files) is made
in a directory under $TMPDIR and removed at the end; the walks read /usr.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

# name, description, (ours command, key), (peer command, key), target
ROWS = [
    ("read_line", "BufReader::read_line over 100 MiB vs getline",
     (["bench-peers", "read_line", "{lines}"], "read_line"),
     (["bench-peers-glibc", "getline", "{lines}"], "read_line"), "<= 1.0"),
    ("read_dir", "read_dir of 100 k entries vs readdir",
     (["bench-peers", "read_dir", "{dir}"], "read_dir"),
     (["bench-peers-glibc", "readdir", "{dir}"], "read_dir"), "<= 1.0"),
    ("read_dir_musl", "read_dir of 100 k entries vs musl's readdir",
     (["bench-peers", "read_dir", "{dir}"], "read_dir"),
     (["bench-peers", "c_readdir", "{dir}"], "c_readdir"), "report"),
    ("walk_c", "walk of /usr vs the C walk on musl",
     (["bench-peers", "walk", "/usr"], "walk"),
     (["bench-peers", "c_walk", "/usr"], "c_walk"), "<= 1.0"),
    ("walk_fs", "walk of /usr vs std::filesystem (glibc)",
     (["bench-peers", "walk", "/usr"], "walk"),
     (["bench-peers-glibc", "walk", "/usr"], "walk"), "report"),
    ("panic", "panic raise+catch, 10 frames vs g++ throw",
     (["bench-peers", "panic"], "panic"),
     (["bench-peers-glibc", "throw"], "panic"), "<= 1.0"),
    ("scope", "thread::scope, one thread vs pthread_create+join",
     (["bench-peers", "scope"], "thread"),
     (["bench-peers-glibc", "thread"], "thread"), "<= 1.2"),
    ("scope_musl", "thread::scope vs pthread_create+join on musl",
     (["bench-peers", "scope"], "thread"),
     (["bench-peers", "c_thread"], "c_thread"), "report"),
    ("scope_calls", "thread::scope vs its C calls on musl (detached)",
     (["bench-peers", "scope"], "thread"),
     (["bench-peers", "c_thread_detached"], "c_thread_detached"), "report"),
    ("scope_kept", "thread::scope vs its C calls, stacks kept",
     (["bench-peers", "scope"], "thread"),
     (["bench-peers", "c_thread_kept"], "c_thread_kept"), "report"),
    ("bounded_unbounded", "bounded(1024) 8x1 vs the unbounded channel",
     (["bench-peers", "bounded"], "bounded"),
     (["bench-peers", "unbounded"], "unbounded"), "<= 2.0"),
    ("bounded_condq", "bounded(1024) 8x1 vs mutex+2 condvars (glibc)",
     (["bench-peers", "bounded"], "bounded"),
     (["bench-peers-glibc", "condq"], "condq"), "<= 0.5"),
    ("println", "println, 1 M lines to a pipe vs printf _IOLBF",
     (["bench-peers", "println"], "println"),
     (["bench-peers-glibc", "printf"], "println"), "<= 1.0"),
    ("println_musl", "println vs musl's printf _IOLBF, to a pipe",
     (["bench-peers", "println"], "println"),
     (["bench-peers", "c_printf"], "c_printf"), "report"),
    ("write_musl", "the same lines by write(2): musl vs glibc",
     (["bench-peers", "c_write"], "c_write"),
     (["bench-peers-glibc", "write"], "write"), "report"),
    ("btree_insert", "BTreeMap insert 1 M u64 vs absl::btree_map",
     (["bench-peers", "btree"], "btree_insert"),
     (["bench-peers-glibc", "btree"], "btree_insert"), "<= 1.0"),
    ("btree_remove", "BTreeMap remove 1 M u64 vs absl::btree_map",
     (["bench-peers", "btree"], "btree_remove"),
     (["bench-peers-glibc", "btree"], "btree_remove"), "<= 1.0"),
]


def make_data(top):
    lines = os.path.join(top, "lines.txt")
    alpha = "abcdefghijklmnopqrstuvwxyz" * 4
    with open(lines, "w") as f:
        size, i, chunk = 0, 0, []
        while size < 100 * 1024 * 1024:
            line = "%d %s\n" % (i, alpha[: i % 80])
            chunk.append(line)
            size += len(line)
            i += 1
            if len(chunk) == 10000:
                f.write("".join(chunk))
                chunk = []
        f.write("".join(chunk))
    d = os.path.join(top, "dir")
    os.mkdir(d)
    for i in range(100000):
        open(os.path.join(d, "entry-%06d" % i), "w").close()
    return {"lines": lines, "dir": d}


def run(build, cpu, cmd, data):
    argv = [os.path.join(build, cmd[0])] + [a.format(**data) for a in cmd[1:]]
    pin = ["taskset", "-c", str(cpu)]
    if os.geteuid() == 0:
        pin += ["nice", "-n", "-20"]
    out = subprocess.run(pin + argv, check=True, capture_output=True, text=True).stdout
    figures = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 2:
            try:
                figures[parts[0]] = float(parts[1])
            except ValueError:
                pass
    return figures


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(here, "..", "..", "..", "build"))
    ap.add_argument("--cpu", type=int, default=11)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--rows", default="")
    args = ap.parse_args()
    want = [r for r in ROWS if not args.rows or r[0] in args.rows.split(",")]
    top = tempfile.mkdtemp(prefix="vesk-peers-", dir=os.environ.get("TMPDIR", "/tmp"))
    try:
        data = make_data(top) if any(r[0].startswith(("read_line", "read_dir")) for r in want) else {}
        samples = {r[0]: [] for r in want}
        for rnd in range(args.rounds):
            cache = {}
            for name, _, ours, peer, _ in want:
                got = []
                for cmd, key in (ours, peer):
                    k = tuple(cmd)
                    if k not in cache:
                        cache[k] = run(args.build, args.cpu, cmd, data)
                    got.append(cache[k][key])
                samples[name].append(got)
            print("round %d of %d done" % (rnd + 1, args.rounds), file=sys.stderr)
        print("\n%d processes per side, pinned to CPU %d; ns per operation (medians), ratio = ours / peer"
              % (args.rounds, args.cpu))
        print("%-50s %12s %12s %7s %15s %7s" % ("row", "ours ns", "peer ns", "ratio", "spread", "target"))
        for name, desc, _, _, target in want:
            s = samples[name]
            ratios = [a / b for a, b in s]
            print("%-50s %12.2f %12.2f %7.3f %7.3f-%-7.3f %7s" % (
                desc, statistics.median(a for a, _ in s), statistics.median(b for _, b in s),
                statistics.median(ratios), min(ratios), max(ratios), target))
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
