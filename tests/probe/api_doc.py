#!/usr/bin/env python3
"""The examples of docs/api.md compile: each ```cpp block is compiled with the
test build's command line, its #include lines at file scope and the rest in a
function body (a block that defines functions or VESK_MAIN is compiled as a
whole file). The aliases of the document's first block come first.

Usage: api_doc.py BUILD_DIR DOC
"""
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compile_errors import compiler_command  # noqa: E402

BASE = '#include "vesk/core/macros.hpp"\n#include "vesk/std/fs.hpp"\n'


def blocks(text):
    return re.findall(r"```cpp\n(.*?)```", text, re.S)


def source(block, aliases):
    lines = block.splitlines()
    includes = [l for l in lines if l.startswith("#include")]
    body = [l for l in lines if not l.startswith("#include")]
    # A function definition at column 0 (not a statement such as for or if).
    definition = re.compile(r"^(?!(for|if|while|switch|do)\b)[A-Za-z_][\w:<>, ]*[\s*&]+[\w:]+\(.*\)\s*(const\s*)?\{$")
    whole = any(definition.match(l) or l.startswith("VESK_MAIN") for l in body)
    head = BASE + "\n".join(includes) + "\n" + aliases + "\n"
    if whole:
        return head + "\n".join(body) + "\n"
    return head + "[[maybe_unused]] static void example() {\n" + "\n".join(body) + "\n}\n"


def main():
    build, doc = sys.argv[1], sys.argv[2]
    cmd, cwd = compiler_command(build)
    found = blocks(open(doc).read())
    aliases, examples = found[0], found[1:]
    with tempfile.TemporaryDirectory() as tmp:
        def run(item):
            i, block = item
            src = os.path.join(tmp, "example%d.cpp" % i)
            with open(src, "w") as f:
                f.write(source(block, aliases))
            r = subprocess.run(cmd + ["-fsyntax-only", src], cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if r.returncode == 0:
                return None
            return "FAIL example %d:\n%s\n%s" % (i, block, "\n".join(r.stdout.decode(errors="replace").splitlines()[:20]))
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            failures = [r for r in pool.map(run, enumerate(examples)) if r]
    for f in failures:
        print(f)
    print("%d examples, %d failures" % (len(examples), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
