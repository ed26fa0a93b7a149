#!/usr/bin/env python3
"""Runs one example program as a user would and checks what it prints: wc
against coreutils' wc, word_count against Python's count of the same text,
the others against expectations fixed here. With
VESK_VALGRIND=1 in the environment the program runs under memcheck
(tests/valgrind.sh), so a leak or an error fails the test too.

Usage: check.py NAME PROGRAM
"""
import os
import random
import socket
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
VALGRIND = os.environ.get("VESK_VALGRIND") == "1"
failures = []


def command(prog, *args):
    cmd = [prog, *args]
    return [os.path.join(HERE, "..", "valgrind.sh"), *cmd] if VALGRIND else cmd


def run(prog, *args, stdin=None, input=None):
    return subprocess.run(command(prog, *args), stdin=stdin, input=input, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=240)


def check(what, got, want):
    if got != want:
        failures.append("%s:\n  got  %r\n  want %r" % (what, got, want))


def wc(prog):
    rng = random.Random(7)
    with tempfile.TemporaryDirectory() as d:
        def put(name, data):
            path = os.path.join(d, name)
            with open(path, "wb") as f:
                f.write(data)
            return path
        # Every ASCII space character, runs of them, no final newline, text
        # that is not ASCII, and a file larger than the program's read block
        # with words across the block boundaries.
        words = [b"alpha", b"b", b"\xc3\xa9t\xc3\xa9", b"\x00nul"]
        spaces = [b" ", b"\t", b"\n", b"\v", b"\f", b"\r", b"  \n\n"]
        short = [rng.choice(words) + rng.choice(spaces) for _ in range(20000)]
        big = b"".join(short[:9000]) + b"x" * 70000 + b"".join(short[9000:])  # one word longer than a block
        files = [
            put("plain.txt", b"hello world\nfoo  bar\tbaz\n"),
            put("no-newline", b"no newline at the end"),
            put("empty", b""),
            put("spaces", b" \t\v\f\r\n x \n"),
            put("big", big),
        ]
        env = dict(os.environ, LC_ALL="C")
        def coreutils(*args, **kw):
            return subprocess.run(["wc", *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, **kw)
        for args in (files, files[:1], files[4:], files[2:3]):
            got, want = run(prog, *args), coreutils(*args)
            check("wc %s" % " ".join(os.path.basename(a) for a in args), (got.stdout, got.returncode),
                  (want.stdout, want.returncode))
        # Standard input, redirected from a file and through a pipe.
        with open(files[0], "rb") as f:
            got = run(prog, stdin=f)
        with open(files[0], "rb") as f:
            want = coreutils(stdin=f)
        check("wc < file", got.stdout, want.stdout)
        got = run(prog, input=big)
        want = coreutils(input=big)
        check("wc from a pipe", got.stdout, want.stdout)
        # A missing file: reported, the others counted, exit status 1.
        args = [os.path.join(d, "missing"), files[0]]
        got, want = run(prog, *args), coreutils(*args)
        check("wc with a missing file", (got.stdout, got.returncode), (want.stdout, want.returncode))
        check("wc's report of the missing file", b"missing: No such file or directory" in got.stderr, True)


def walk(prog):
    with tempfile.TemporaryDirectory() as d:
        tree = {"a.txt": 25, "b/c.bin": 4096, "b/d/e": 0, "b/d/f g": 7, "z": 1, "b-sibling": 3}
        for rel, size in tree.items():
            path = os.path.join(d, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(b"x" * size)
        os.makedirs(os.path.join(d, "empty-dir"))
        os.symlink("a.txt", os.path.join(d, "b", "link"))
        # Paths order by their components, so "b/..." comes before "b-sibling".
        entries = [(rel.split("/"), "%10d %s/%s" % (size, d, rel)) for rel, size in tree.items()]
        entries.append((["b", "link"], "%10s %s/b/link (link)" % ("-", d)))
        lines = [line for _, line in sorted(entries, key=lambda e: [c.encode() for c in e[0]])]
        lines.append("%d files, %d bytes" % (len(tree) + 1, sum(tree.values())))
        got = run(prog, d)
        check("walk", (got.stdout.decode(), got.returncode), ("\n".join(lines) + "\n", 0))
        got = run(prog)
        check("walk without a directory", got.returncode, 2)
        got = run(prog, os.path.join(d, "missing"))
        check("walk of a missing directory", got.returncode, 1)
        if os.geteuid() != 0:  # root reads a directory whatever its mode
            os.chmod(os.path.join(d, "b", "d"), 0)
            got = run(prog, d)
            os.chmod(os.path.join(d, "b", "d"), 0o755)
            check("walk past an unreadable directory", (got.returncode, b"Permission denied" in got.stderr), (1, True))


def jobs(prog):
    cmds = ["echo one", 'printf "two\\nlines"', "exit 3", "echo oops >&2; echo out", "seq 1 20000 | tail -n 1",
            "sleep 0.2; echo slow"]
    want = "\n".join([
        "[0] echo one: exit status: 0", "  out: one",
        '[1] printf "two\\nlines": exit status: 0', "  out: two", "  out: lines",
        "[2] exit 3: exit status: 3",
        "[3] echo oops >&2; echo out: exit status: 0", "  out: out", "  err: oops",
        "[4] seq 1 20000 | tail -n 1: exit status: 0", "  out: 20000",
        "[5] sleep 0.2; echo slow: exit status: 0", "  out: slow",
    ]) + "\n"
    # The order of the report is the commands' order, however many run at once.
    for n in ("1", "3", "16"):
        got = run(prog, n, *cmds)
        check("jobs %s" % n, (got.stdout.decode(), got.returncode), (want, 1))
    got = run(prog, "2", "true", "echo fine")
    check("jobs that all succeed", (got.stdout.decode(), got.returncode),
          ("[0] true: exit status: 0\n[1] echo fine: exit status: 0\n  out: fine\n", 0))
    got = run(prog, "many", "true")
    check("jobs with a bad count", got.returncode, 2)


def kv_server(prog):
    server = subprocess.Popen(command(prog), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        first = server.stdout.readline().decode()
        if not first.startswith("listening on 127.0.0.1:"):
            failures.append("kv_server said %r" % first)
            return
        port = int(first.strip().rsplit(":", 1)[1])

        def session(lines):
            with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
                f = s.makefile("rwb")
                out = []
                for line in lines:
                    f.write(line.encode() + b"\n")
                    f.flush()
                    out.append(f.readline().decode().rstrip("\n"))
                return out

        # Clients at once, each on keys of its own.
        results = {}
        def client(i):
            results[i] = session(["SET k%d value %d with spaces" % (i, i), "GET k%d" % i, "SET tmp%d x" % i,
                                  "DEL tmp%d" % i, "DEL tmp%d" % i, "GET tmp%d" % i, "BOGUS", "QUIT"])
        threads = [threading.Thread(target=client, args=(i,)) for i in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        for i in range(6):
            check("kv client %d" % i, results.get(i),
                  ["OK", "VALUE value %d with spaces" % i, "OK", "OK", "NONE", "NONE", "ERR unknown command", "BYE"])
        check("kv count and shutdown", session(["COUNT", "GET k3", "SHUTDOWN"]),
              ["COUNT 6", "VALUE value 3 with spaces", "BYE"])
        out, err = server.communicate(timeout=120)
        check("kv_server's last words", (out.decode(), server.returncode), ("stopped, 6 keys left\n", 0))
        check("kv_server's standard error", err.decode(), "")
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()


def word_count(prog):
    # Texts with repeated, unique and non-ASCII words and every kind of
    # white space, counted by Python as the program should count them.
    rng = random.Random(26)
    vocab = ["the", "a", "é", "naïve", "x" * 40] + ["w%d" % i for i in range(3000)]
    with tempfile.TemporaryDirectory() as d:
        for n in (0, 1, 5000):
            words = [rng.choice(vocab[: 5 + rng.randrange(3000)]) for _ in range(n)]
            text = "".join(w + rng.choice([" ", "\n", "\t", "  ", "\r\n"]) for w in words)
            path = os.path.join(d, "text%d" % n)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            counts = {}
            for w in text.split():
                counts[w] = counts.get(w, 0) + 1
            if counts:
                best = max(counts.values())
                top = min((w for w, c in counts.items() if c == best), key=lambda w: w.encode())
                want = '%d different words; the most frequent is "%s" (%d times)\n' % (len(counts), top, best)
            else:
                want = '0 different words; the most frequent is "" (0 times)\n'
            r = run(prog, path)
            check("word_count of %d words" % n, (r.stdout.decode(), r.returncode), (want, 0))
        r = run(prog)
        check("word_count without a file", (r.returncode, r.stderr.decode()), (2, "usage: example-word_count FILE\n"))


def main():
    name, prog = sys.argv[1], sys.argv[2]
    {"wc": wc, "walk": walk, "jobs": jobs, "kv_server": kv_server, "word_count": word_count}[name](prog)
    for f in failures:
        print("FAIL " + f)
    print("%s: %s" % (name, "ok" if not failures else "%d failures" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
