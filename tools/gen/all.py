#!/usr/bin/env python3
"""Runs every generator of the tree and writes what they make.

Usage: all.py [--out ROOT] [--ucd DIR] [--check]

Each generator under tools/gen returns its files as {repository-relative
path: text}; they land in `generated/` folders beside the code that uses
them. --out writes them under ROOT instead of this repository. --check
regenerates everything into a temporary directory and compares it byte for
byte with the tree, and also rejects a file in a `generated/` folder that no
generator writes; it exits 1 on a difference and 77 (skipped) when the
Unicode data files are missing, after checking the rest.
"""

import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import num_tables  # noqa: E402
import ucd  # noqa: E402
import unicode_tables  # noqa: E402
from common import REPO, write_files  # noqa: E402

# Files a generated/ folder may hold besides the generators' output.
ALLOWED_EXTRA = {".clang-format"}


def generate(ucd_dir):
    """{path: text} of every generator, and the generators that could not run."""
    files, missing = dict(num_tables.generate()), []
    if os.path.exists(os.path.join(ucd_dir, "UnicodeData.txt")):
        files.update(unicode_tables.generate(ucd_dir)[0])
    else:
        missing.append(f"unicode_tables.py (no Unicode data in {ucd_dir}; install unicode-data)")
    return files, missing


def generated_folders():
    for base, dirs, names in os.walk(os.path.join(REPO, "library")):
        if os.path.basename(base) == "generated":
            for n in names:
                yield os.path.relpath(os.path.join(base, n), REPO)


def check(ucd_dir):
    files, missing = generate(ucd_dir)
    problems = []
    with tempfile.TemporaryDirectory() as tmp:
        write_files(files, tmp)
        for rel in sorted(files):
            with open(os.path.join(tmp, rel), "rb") as a:
                fresh = a.read()
            try:
                with open(os.path.join(REPO, rel), "rb") as b:
                    committed = b.read()
            except FileNotFoundError:
                problems.append(f"{rel}: missing from the tree")
                continue
            if fresh != committed:
                problems.append(f"{rel}: differs from what the generator makes")
    generated_by_skipped = "library/core/src/unicode/generated/" if missing else None
    for rel in generated_folders():
        if rel in files or os.path.basename(rel) in ALLOWED_EXTRA:
            continue
        if generated_by_skipped and rel.startswith(generated_by_skipped):
            continue
        problems.append(f"{rel}: in a generated/ folder but no generator writes it")
    if problems:
        print("\n".join(problems))
        print("regenerate with python3 tools/gen/all.py and commit the result")
        return 1
    print(f"{len(files)} generated files up to date")
    if missing:
        print("skipped: " + "; ".join(missing))
        return 77
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--out", default=REPO)
    ap.add_argument("--ucd", default=os.environ.get("VESK_UCD_DIR") or ucd.DEFAULT_DIR)
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    if args.check:
        sys.exit(check(args.ucd))
    files, missing = generate(args.ucd)
    if missing:
        sys.exit("cannot run: " + "; ".join(missing))
    write_files(files, args.out)
    print(f"wrote {len(files)} files")


if __name__ == "__main__":
    main()
