#!/usr/bin/env python3
"""Runs a host benchmark (one built on ratio.hpp) in several processes pinned
to one CPU and prints, for every case and peer, the median of the processes'
ratios with their range, next to the median times.

  bench/host/spread.py build-host/hbench-hash --cpu 12 --runs 5
  bench/host/spread.py --parse run1.txt run2.txt ...   # outputs kept earlier

Each process prints its own "best of N rounds" table; this reads those."""
import argparse
import os
import re
import statistics
import subprocess
import sys

ROW = re.compile(r"^(?P<case>.+?)\s{2,}(?P<peer>\S+)\s+(?P<v>[\d.]+)\s+(?P<p>[\d.]+)\s+(?P<r>[\d.]+)\s+[\d.]+-[\d.]+\s*$")


def parse(text):
    rows = {}
    best = text.rfind("best of ")
    for line in text[best:].splitlines()[2:]:
        m = ROW.match(line)
        if m:
            rows[(m["case"].strip(), m["peer"])] = (float(m["v"]), float(m["p"]), float(m["r"]))
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bench", nargs="?")
    ap.add_argument("--cpu", default="12")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--parse", nargs="*")
    a = ap.parse_args()
    texts = []
    if a.parse:
        texts = [open(f).read() for f in a.parse]
    else:
        for _ in range(a.runs):
            cmd = ["taskset", "-c", a.cpu, a.bench]
            if os.geteuid() == 0:
                cmd = ["nice", "-n", "-20"] + cmd
            texts.append(subprocess.run(cmd, capture_output=True, text=True, check=True).stdout)
    runs = [parse(t) for t in texts]
    keys = [k for k in runs[0] if all(k in r for r in runs)]
    print(f"{len(runs)} processes; medians, and the range of the per-process ratios")
    print(f"{'case':<34} {'peer':<20} {'vesk ns':>9} {'peer ns':>9} {'ratio':>7}  range")
    for k in keys:
        v = statistics.median(r[k][0] for r in runs)
        p = statistics.median(r[k][1] for r in runs)
        rs = [r[k][2] for r in runs]
        print(f"{k[0]:<34} {k[1]:<20} {v:9.2f} {p:9.2f} {statistics.median(rs):7.3f}  {min(rs):.3f}-{max(rs):.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
