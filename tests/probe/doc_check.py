#!/usr/bin/env python3
"""docs/probe.md and the probe agree.

Every command the probe registers has a row; every row marked answered (and
every row of the first table) names commands the probe knows, and every row
marked "not yet" names commands it does not know yet. When the probe
description the outside checks drive sits beside the checkout
(../shared/probe.md), the protocol section is a verbatim copy of it.

Usage: doc_check.py PROBE
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DOC = os.path.join(ROOT, "docs", "probe.md")
AUTHORITY = os.path.join(os.path.dirname(ROOT), "shared", "probe.md")


def protocol(text):
    return text[text.index("## Protocol\n"):text.index("## Commands\n")]


def rows(text):
    """(command names, answered) of every table row."""
    out = []
    for line in text.splitlines():
        if not line.startswith("| `"):
            continue
        cells = [c.strip() for c in line.strip("|").split(" | ")]
        names = [m.split()[0] for m in re.findall(r"`([^`]+)`", cells[0])]
        answered = cells[1] != "not yet" if len(cells) == 3 else True
        out.append((names, answered))
    return out


def registered():
    names = set()
    for base, _, files in os.walk(os.path.join(ROOT, "tools", "probe")):
        for f in files:
            if f.endswith(".cpp"):
                with open(os.path.join(base, f), encoding="utf-8") as src:
                    names.update(re.findall(r'VESK_PROBE_COMMAND\("([a-z0-9_]+)"', src.read()))
    return names


def main():
    probe = sys.argv[1]
    with open(DOC, encoding="utf-8") as f:
        doc = f.read()
    problems = []
    table = rows(doc)
    names = sorted({n for ns, _ in table for n in ns})
    # Ask the probe itself: an unknown command is the only "bad unknown command".
    reply = subprocess.run([probe], input="".join(n + "\n" for n in names), capture_output=True, text=True,
                           check=True).stdout.splitlines()
    known = {n for n, r in zip(names, reply) if r != "bad unknown command"}
    for ns, answered in table:
        for n in ns:
            if answered and n not in known:
                problems.append(f"{n}: marked answered but the probe does not know it")
            if not answered and n in known:
                problems.append(f"{n}: the probe answers it; mark its row answered")
    for n in sorted(registered() - set(names)):
        problems.append(f"{n}: registered by the probe but has no row in docs/probe.md")
    if os.path.exists(AUTHORITY):
        with open(AUTHORITY, encoding="utf-8") as f:
            if protocol(f.read()) != protocol(doc):
                problems.append(f"the protocol section differs from {AUTHORITY}")
    if problems:
        print("\n".join(problems))
        return 1
    print(f"{len(names)} commands documented, {len(known)} answered")
    return 0


if __name__ == "__main__":
    sys.exit(main())
