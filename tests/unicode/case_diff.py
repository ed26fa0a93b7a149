#!/usr/bin/env python3
"""String case conversion and printability of the library, through vesk-probe,
against two references:

- one built here from the Unicode data files (full mappings of UnicodeData.txt
  and SpecialCasing.txt, the Final_Sigma condition over Cased and
  Case_Ignorable of DerivedCoreProperties.txt);
- Python's own str.lower, str.upper and str.isprintable, for texts without
  characters new in Unicode 15.0 (DerivedAge.txt): this Python may carry an
  older version of the data.

Usage: case_diff.py PROBE [COUNT [SEED]]. Exits 77 (skipped) without the data.
"""

import os
import random
import subprocess
import sys
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools", "gen"))
import ucd  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from vesk_scale import scaled  # noqa: E402

UCD_DIR = os.environ.get("VESK_UCD_DIR") or ucd.DEFAULT_DIR


def reference(db, text, lower):
    table = db.to_lower if lower else db.to_upper
    out = []
    for i, ch in enumerate(text):
        c = ord(ch)
        if lower and c == 0x3A3:
            out.append("\u03c2" if final_sigma(db, text, i) else "\u03c3")
            continue
        out.extend(chr(x) for x in table.get(c, [c]))
    return "".join(out)


def final_sigma(db, text, i):
    # Before: a Cased character, then any Case_Ignorable ones.
    j = i - 1
    while j >= 0 and ord(text[j]) in db.case_ignorable:
        j -= 1
    if j < 0 or ord(text[j]) not in db.cased:
        return False
    # After: not any Case_Ignorable ones and then a Cased character.
    j = i + 1
    while j < len(text) and ord(text[j]) in db.case_ignorable:
        j += 1
    return j == len(text) or ord(text[j]) not in db.cased


def pools(db):
    scripts = [
        (0x20, 0x7F), (0xA0, 0x250), (0x250, 0x370), (0x370, 0x400), (0x1F00, 0x2000),
        (0x400, 0x530), (0x530, 0x590), (0x10A0, 0x1100), (0x13A0, 0x1400), (0xAB70, 0xABC0),
        (0x1E00, 0x1F00), (0x2C00, 0x2C80), (0x2160, 0x2190), (0x24B0, 0x24EA), (0xFB00, 0xFB20),
        (0xFF20, 0xFF60), (0x10400, 0x10450), (0x104B0, 0x10500), (0x1E900, 0x1E950),
        (0x16E40, 0x16E80), (0x4E00, 0x4E40), (0x1F600, 0x1F650), (0x300, 0x370),
    ]
    special = [0x3A3, 0x3C3, 0x3C2, 0x27, 0x2E, 0xAD, 0x2019, 0x301, 0x345, 0xDF, 0x130, 0x131,
               0x149, 0x1F0, 0x390, 0x3B0, 0x1E9E, 0x1FB3, 0x1FBC, 0xFB00, 0x587, 0x20]
    special += sorted(c for c in db.to_upper if len(db.to_upper[c]) > 1)
    return scripts, special


def scalar(rng):
    while True:
        c = rng.randrange(0x110000)
        if not 0xD800 <= c <= 0xDFFF:
            return c


def random_text(rng, scripts, special):
    kind = rng.random()
    if kind < 0.15:
        # Long ASCII with a few other characters at random places: the
        # 16-byte path and its hand-over to the per-character path.
        n = rng.randrange(0, 70)
        chars = [chr(rng.randrange(0x20, 0x7F)) for _ in range(n)]
        for _ in range(rng.randrange(0, 3)):
            if chars:
                chars[rng.randrange(len(chars))] = chr(rng.choice(special))
        return "".join(chars)
    n = rng.randrange(0, 24)
    out = []
    for _ in range(n):
        r = rng.random()
        if r < 0.25:
            out.append(chr(rng.choice(special)))
        elif r < 0.9:
            a, b = rng.choice(scripts)
            out.append(chr(rng.randrange(a, b)))
        else:
            out.append(chr(scalar(rng)))
    return "".join(out)


def run_probe(probe, requests):
    data = "".join(r + "\n" for r in requests).encode()
    res = subprocess.run([probe], input=data, stdout=subprocess.PIPE, check=True)
    lines = res.stdout.decode().split("\n")
    assert lines[-1] == "", "probe output does not end with a line"
    assert len(lines) - 1 == len(requests), "one response per request"
    return lines[:-1]


def main():
    if not os.path.exists(os.path.join(UCD_DIR, "UnicodeData.txt")):
        print(f"skipped: no Unicode data in {UCD_DIR} (install unicode-data)")
        return 77
    probe = sys.argv[1]
    count = scaled(int(sys.argv[2]) if len(sys.argv) > 2 else 3000)
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 0x5EED
    rng = random.Random(seed)
    db = ucd.Database(UCD_DIR)
    ages = ucd.ages(os.path.join(UCD_DIR, "DerivedAge.txt"))
    new = {c for c, v in ages.items() if v == "15.0"}
    scripts, special = pools(db)

    fixed = ["ΟΔΟΣ", "Σ", "ΣΑ", "ΑΣ'", "Α.Σ", "ΑΣ.Α", "ΑΣ\u0301", "'Σ", "ΑΣ\u0301Α", "1Σ", "ΑΣΣ",
             "x" * 20 + "Σ" + "Y" * 18, "A" * 20 + "É" + "B" * 19, "ß" * 5, "İİ", "ǰΐ", ""]
    texts = fixed + [random_text(rng, scripts, special) for _ in range(count)]
    requests = []
    for t in texts:
        h = t.encode().hex() or "-"
        requests += ["lower " + h, "upper " + h]
    answers = run_probe(probe, requests)
    failures = 0
    python_checked = 0
    for k, t in enumerate(texts):
        for lower, answer in ((True, answers[2 * k]), (False, answers[2 * k + 1])):
            op = "lower" if lower else "upper"
            if not answer.startswith("ok "):
                print(f"{op} {t!r}: {answer}")
                failures += 1
                continue
            got = bytes.fromhex(answer[3:]).decode() if answer[3:] != "-" else ""
            want = reference(db, t, lower)
            if got != want:
                failures += 1
                if failures <= 20:
                    print(f"{op} {t!r}: library {got!r}, reference {want!r}")
            if not any(ord(ch) in new for ch in t):
                python_checked += 1
                py = t.lower() if lower else t.upper()
                if got != py:
                    failures += 1
                    if failures <= 20:
                        print(f"{op} {t!r}: library {got!r}, Python {py!r}")

    # Printability of every scalar value against str.isprintable.
    cps = [c for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF and c not in new]
    answers = run_probe(probe, [f"prop printable {c:x}" for c in cps])
    bad = [c for c, a in zip(cps, answers) if a != ("ok 1" if chr(c).isprintable() else "ok 0")]
    for c in bad[:20]:
        print(f"printable U+{c:04X}: library disagrees with Python")
    failures += len(bad)

    print(f"{len(texts)} texts (lower and upper; {python_checked} conversions also against Python "
          f"{sys.version.split()[0]} with Unicode {unicodedata.unidata_version}), "
          f"{len(cps)} code points for printability; {failures} mismatches")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
