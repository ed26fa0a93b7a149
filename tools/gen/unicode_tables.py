#!/usr/bin/env python3
"""Generates the library's Unicode tables from the Unicode Character Database.

Usage: unicode_tables.py [--ucd DIR] [--out ROOT] [--quiet]

Writes library/core/src/unicode/generated/unicode_data.cpp (property sets and
case mappings) and .../printable.cpp (the printability test) under ROOT
(default: this repository); tools/gen/all.py runs it with every other
generator. The output depends only on the data files, so regenerating with
the same data reproduces the committed sources byte for byte.

Encodings:
- run lists ("skip search"): the set as alternating run lengths (outside,
  inside, outside, ...) in bytes, cut into blocks; a 32-bit header per block
  holds the code point where the block ends (bits 0-20) and the index of its
  first run (bits 21-31). The last run of a block is never read. A run too
  long for a byte is a block of its own (its byte stored as 0), and blocks
  are cut after MAX_BLOCK_RUNS runs, which bounds the walk of a lookup.
- the lookups narrow their searches with small indexes that the C++ compiler
  computes from these tables (library/core/src/unicode/search.hpp): two bytes
  per 1024 code points for the run lists (header count, uniform answer), a group byte per 64 code points
  with a mask and first row per group for the case mappings, the walk state
  at every 256 code points for printability.
- bitsets: 64-bit words of membership, grouped 16 to a chunk (1024 code
  points); a chunk map names the chunk of every 1024 code points, a chunk
  names a word for each of its 16 positions, and a word is either stored
  (canonical) or derived from a stored one by inversion and a rotation or a
  right shift (mapped).
- printability: per plane, non-printable ranges of one or two code points as
  singletons grouped by their high byte, and the alternating printable/non-printable run lengths of the
  rest (one byte, or two with bit 7 of the first set).
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ucd  # noqa: E402
from common import REPO, banner, write_files  # noqa: E402

OUT_DIR = "library/core/src/unicode/generated"
EXPECTED_VERSION = "15.0"
# The most run lengths a block may hold (bounds the walk of a lookup).
MAX_BLOCK_RUNS = 16



def header(version):
    return banner("unicode_tables.py", f"the Unicode Character Database {version}")


def ranges_of(members):
    """Sorted list of half-open [start, end) ranges of a set of code points."""
    out = []
    for c in sorted(members):
        if out and out[-1][1] == c:
            out[-1][1] = c + 1
        else:
            out.append([c, c + 1])
    return [tuple(r) for r in out]


def hex_list(values, fmt, per_line, indent="    "):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append(indent + ", ".join(fmt.format(v) for v in values[i:i + per_line]) + ",")
    return "\n".join(lines)


# ---------------------------------------------------------------- run lists

def skip_search_tables(members):
    boundaries = []
    for a, b in ranges_of(members):
        boundaries += [a, b]
    if boundaries[-1] != ucd.MAX:
        boundaries.append(ucd.MAX)
    headers, offsets = [], []
    prev = 0
    block_start = 0
    for b in boundaries:
        run = b - prev
        if run > 255:
            # A run too long for a byte is a block of its own (its byte is
            # never read), so that code points in it skip the walk.
            if len(offsets) > block_start:
                headers.append((prev, len(offsets)))
            offsets.append(0)
            headers.append((b, len(offsets)))
            block_start = len(offsets)
        else:
            offsets.append(run)
            if len(offsets) - block_start == MAX_BLOCK_RUNS:
                # Long blocks are cut to bound the walk; the cut run ends
                # its block and is not read either.
                headers.append((b, len(offsets)))
                block_start = len(offsets)
        prev = b
    # The last boundary (the end of the code space) always ends a block when
    # the run up to it is long; otherwise close the final block here.
    if not headers or headers[-1][0] != ucd.MAX:
        headers.append((ucd.MAX, len(offsets)))
    # Headers hold the index where a block begins: shift by one block.
    starts = [0] + [h[1] for h in headers[:-1]]
    words = []
    for (cp, _), start in zip(headers, starts):
        assert cp < (1 << 21) and start < (1 << 11)
        words.append(cp | start << 21)
    return words, offsets


def skip_search_contains(words, offsets, c):
    """The lookup the library performs, used to verify the tables."""
    lo, hi = 0, len(words)
    key = c << 11
    while lo < hi:
        mid = (lo + hi) // 2
        v = (words[mid] << 11) & 0xFFFFFFFF
        if v < key:
            lo = mid + 1
        elif v > key:
            hi = mid
        else:
            lo = mid + 1
            break
    idx = lo
    i = words[idx] >> 21
    end = words[idx + 1] >> 21 if idx + 1 < len(words) else len(offsets)
    prev = words[idx - 1] & 0x1FFFFF if idx > 0 else 0
    total = c - prev
    s = 0
    for _ in range(end - i - 1):
        s += offsets[i]
        if s > total:
            break
        i += 1
    return i % 2 == 1


def emit_skip_search(name, members):
    words, offsets = skip_search_tables(members)
    # Membership only changes at range edges: checking around each edge
    # checks the encoding (the library's tests check every code point).
    probes = {0, ucd.MAX - 1}
    for a, b in ranges_of(members):
        probes.update((a - 1, a, a + 1, b - 1, b, b + 1))
    for c in sorted(p for p in probes if 0 <= p < ucd.MAX):
        assert skip_search_contains(words, offsets, c) == (c in members), (name, hex(c))
    text = f"""
namespace {name} {{
static constexpr u32 SHORT_OFFSET_RUNS[{len(words)}] = {{
{hex_list(words, "0x{:08x}", 6)}
}};
static constexpr u8 OFFSETS[{len(offsets)}] = {{
{hex_list(offsets, "{}", 20)}
}};
static constexpr SkipIndex INDEX = skip_index(SHORT_OFFSET_RUNS, OFFSETS);
bool lookup(char32_t c) noexcept {{ return skip_search(u32(c), SHORT_OFFSET_RUNS, OFFSETS, INDEX); }}
}}  // namespace {name}
"""
    return text, (len(words), len(offsets), words[0] & 0x1FFFFF, words[0] >> 21), 4 * len(words) + len(offsets)


# ---------------------------------------------------------------- bitsets

M64 = (1 << 64) - 1


def rotl(w, r):
    return ((w << r) | (w >> (64 - r))) & M64 if r else w


def derivations(base):
    """Every (mapping byte, word) obtainable from a canonical word."""
    out = []
    for inv in (0, 1):
        w = base ^ M64 if inv else base
        for r in range(64):
            out.append((inv << 6 | r, rotl(w, r)))
        for s in range(1, 64):
            out.append((0x80 | inv << 6 | s, w >> s))
    return out


def bitset_tables(members):
    words_per_chunk = 16
    top = max(members) // 64 + 1
    nchunks = (top + words_per_chunk - 1) // words_per_chunk
    words = [0] * (nchunks * words_per_chunk)
    for c in members:
        words[c // 64] |= 1 << (c % 64)
    unique = sorted(set(words))
    # Choose canonical words greedily: the word that derives the most words
    # not yet covered is stored; the ones it derives are mapped onto it.
    derive = {}
    for w in unique:
        d = {}
        for m, x in derivations(w):
            if x in d or x == w:
                continue
            d[x] = m
        derive[w] = d
    uniq_set = set(unique)
    uncovered = set(unique)
    canonical = []
    while uncovered:
        best = max(sorted(uncovered),
                   key=lambda w: (1 + sum(1 for x in derive[w] if x in uncovered and x in uniq_set)))
        canonical.append(best)
        uncovered.discard(best)
        for x in derive[best]:
            uncovered.discard(x)
    canonical.sort()
    canon_index = {w: i for i, w in enumerate(canonical)}
    mapped = []
    for w in unique:
        if w in canon_index:
            continue
        for ci, cw in enumerate(canonical):
            if w in derive[cw]:
                mapped.append((w, ci, derive[cw][w]))
                break
        else:
            raise AssertionError("word not derivable")
    mapped_index = {w: len(canonical) + i for i, (w, _, _) in enumerate(mapped)}
    assert len(canonical) + len(mapped) <= 256
    word_index = dict(canon_index)
    word_index.update(mapped_index)
    chunk_list, chunk_ids, chunk_map = [], {}, []
    for k in range(nchunks):
        ch = tuple(word_index[w] for w in words[k * 16:(k + 1) * 16])
        if ch not in chunk_ids:
            chunk_ids[ch] = len(chunk_list)
            chunk_list.append(ch)
        chunk_map.append(chunk_ids[ch])
    assert len(chunk_list) <= 256
    return chunk_map, chunk_list, canonical, [(ci, m) for _, ci, m in mapped]


def bitset_contains(tables, c):
    chunk_map, chunks, canonical, mapped = tables
    w = c // 64
    if w // 16 >= len(chunk_map):
        return False
    k = chunks[chunk_map[w // 16]][w % 16]
    if k < len(canonical):
        word = canonical[k]
    else:
        ci, m = mapped[k - len(canonical)]
        word = canonical[ci]
        if m & 0x40:
            word ^= M64
        word = word >> (m & 63) if m & 0x80 else rotl(word, m & 63)
    return (word >> (c % 64)) & 1 == 1


def emit_bitset(name, members):
    tables = bitset_tables(members)
    for c in range(len(tables[0]) * 1024 + 1024):
        assert bitset_contains(tables, c) == (c in members), (name, hex(c))
    chunk_map, chunks, canonical, mapped = tables
    chunk_text = "\n".join("    {" + ", ".join(str(x) for x in ch) + "}," for ch in chunks)
    mapped_text = hex_list([f"{{{ci}, {m}}}" for ci, m in mapped], "{}", 8)
    text = f"""
namespace {name} {{
static constexpr u8 BITSET_CHUNKS_MAP[{len(chunk_map)}] = {{
{hex_list(chunk_map, "{}", 24)}
}};
static constexpr u8 BITSET_INDEX_CHUNKS[{len(chunks)}][16] = {{
{chunk_text}
}};
static constexpr u64 BITSET_CANONICAL[{len(canonical)}] = {{
{hex_list(canonical, "0x{:016x}", 3)}
}};
static constexpr u8 BITSET_MAPPING[{len(mapped)}][2] = {{
{mapped_text}
}};
bool lookup(char32_t c) noexcept {{
  return bitset_search(u32(c), BITSET_CHUNKS_MAP, BITSET_INDEX_CHUNKS, BITSET_CANONICAL, BITSET_MAPPING);
}}
}}  // namespace {name}
"""
    size = len(chunk_map) + 16 * len(chunks) + 8 * len(canonical) + 2 * len(mapped)
    return text, (len(chunk_map), len(chunk_map) * 1024, len(chunks), len(canonical), len(mapped)), size


# ---------------------------------------------------------------- white space

def emit_white_space(members):
    table = [0] * 256
    for c in members:
        if c >> 8 == 0x00:
            table[c & 0xFF] |= 1
        elif c >> 8 == 0x20:
            table[c & 0xFF] |= 2
        else:
            assert c in (0x1680, 0x3000), hex(c)
    text = f"""
namespace white_space {{
VESK_API extern const u8 WHITESPACE_MAP[256];
const u8 WHITESPACE_MAP[256] = {{
{hex_list(table, "{}", 32)}
}};
}}  // namespace white_space
"""
    return text, 256


# ---------------------------------------------------------------- case mappings

def emit_conversions(db):
    out = []
    sizes = {}
    for name, table in (("LOWERCASE_MAPPINGS", db.to_lower), ("UPPERCASE_MAPPINGS", db.to_upper)):
        rows = []
        for c in sorted(table):
            m = table[c] + [0] * (3 - len(table[c]))
            assert len(m) == 3
            rows.append("    {" + ", ".join(f"0x{x:x}" for x in [c] + m) + "},")
        sizes[name] = len(rows)
        out.append(f"static constexpr CaseRow {name}[{len(rows)}] = {{\n" + "\n".join(rows) + "\n};\n")
    text = """
namespace conversions {
""" + "".join(out) + """
static constexpr auto LOWERCASE_INDEX = mapping_index<mapping_groups(LOWERCASE_MAPPINGS)>(LOWERCASE_MAPPINGS);
static constexpr auto UPPERCASE_INDEX = mapping_index<mapping_groups(UPPERCASE_MAPPINGS)>(UPPERCASE_MAPPINGS);

const char32_t* lower_row(char32_t c) noexcept { return search_mapping(c, LOWERCASE_MAPPINGS, LOWERCASE_INDEX); }
const char32_t* upper_row(char32_t c) noexcept { return search_mapping(c, UPPERCASE_MAPPINGS, UPPERCASE_INDEX); }
}  // namespace conversions
"""
    return text, sizes, 16 * (sizes["LOWERCASE_MAPPINGS"] + sizes["UPPERCASE_MAPPINGS"])


# ---------------------------------------------------------------- printability

def printable_plane(db, plane):
    base = plane << 16
    np_ranges = ranges_of(c - base for c in range(base, base + 0x10000) if not db.printable(c))
    # Ranges of one or two code points within one high byte are cheaper as
    # singletons than as a pair of run lengths.
    short = [(a, b) for a, b in np_ranges if b - a <= 2 and a >> 8 == (b - 1) >> 8]
    singletons = [c for a, b in short for c in range(a, b)]
    runs = [r for r in np_ranges if r not in set(short)]
    uppers, lowers = [], []
    for s in singletons:
        h, lo = s >> 8, s & 0xFF
        if uppers and uppers[-1][0] == h and uppers[-1][1] < 255:
            uppers[-1][1] += 1
        else:
            uppers.append([h, 1])
        lowers.append(lo)
    lengths = []
    prev = 0
    for a, b in runs:
        lengths += [a - prev, b - a]
        prev = b
    if prev < 0x10000:
        lengths.append(0x10000 - prev)
    normal = []
    for n in lengths:
        assert n <= 0x7FFF
        if n > 0x7F:
            normal += [0x80 | n >> 8, n & 0xFF]
        else:
            normal.append(n)
    return [x for pair in uppers for x in pair], lowers, normal


def printable_check(tables, x):
    upper, lower, normal = tables
    xupper, xlower = x >> 8, x & 0xFF
    start = 0
    for i in range(0, len(upper), 2):
        u, n = upper[i], upper[i + 1]
        end = start + n
        if xupper == u:
            if xlower in lower[start:end]:
                return False
        elif xupper < u:
            break
        start = end
    x = x
    current = True
    i = 0
    while i < len(normal):
        v = normal[i]
        i += 1
        if v & 0x80:
            v = (v & 0x7F) << 8 | normal[i]
            i += 1
        x -= v
        if x < 0:
            break
        current = not current
    return current


def emit_printable(db, version):
    parts = []
    sizes = {}
    total = 0
    for plane in (0, 1):
        tables = printable_plane(db, plane)
        for x in range(0x10000):
            c = plane << 16 | x
            if c >= 0x20:  # the routine answers control characters itself
                assert printable_check(tables, x) == db.printable(c), hex(c)
        upper, lower, normal = tables
        sizes[plane] = (len(upper) // 2, len(lower), len(normal))
        total += len(upper) + len(lower) + len(normal)
        pairs = [f"{{0x{upper[i]:02x}, {upper[i + 1]}}}" for i in range(0, len(upper), 2)]
        parts.append(f"""
static constexpr u8 SINGLETONS{plane}U[{len(upper) // 2}][2] = {{
{hex_list(pairs, "{}", 8)}
}};
static constexpr u8 SINGLETONS{plane}L[{len(lower)}] = {{
{hex_list(lower, "0x{:02x}", 12)}
}};
static constexpr u8 NORMAL{plane}[{len(normal)}] = {{
{hex_list(normal, "0x{:02x}", 12)}
}};
static constexpr PrintableIndex PAGES{plane} = printable_index(SINGLETONS{plane}U, SINGLETONS{plane}L, NORMAL{plane});
""")
    # Above plane 1 only a few ranges are non-printable: test them directly.
    high = ranges_of(c for c in range(0x20000, ucd.MAX) if not db.printable(c))
    conds = "\n".join(f"  if (x - 0x{a:x}u < 0x{b - a:x}u) return false;" for a, b in high)
    text = header(version) + """
#include "vesk/core/unicode/printable.hpp"

#include "unicode/search.hpp"

namespace vesk::core::unicode::printable {
namespace {
""" + "".join(parts) + """
}  // namespace

bool is_printable(char32_t c) noexcept {
  u32 x = u32(c);
  if (x < 0x7F) return x >= 0x20;
  if (x < 0x10000) return check(u16(x), SINGLETONS0L, NORMAL0, PAGES0);
  if (x < 0x20000) return check(u16(x), SINGLETONS1L, NORMAL1, PAGES1);
""" + conds + """
  return true;
}

}  // namespace vesk::core::unicode::printable
"""
    return text, sizes, high, total


# ---------------------------------------------------------------- main

def generate(root):
    db = ucd.Database(root)
    version = db.version()
    if not version.startswith(EXPECTED_VERSION + "."):
        raise SystemExit(f"unicode_tables.py: the data in {root} is Unicode {version}, "
                         f"the tables are built from {EXPECTED_VERSION}")
    report = []
    body = []
    total = 0
    for name, members in (("alphabetic", db.alphabetic), ("case_ignorable", db.case_ignorable),
                          ("cased", db.cased), ("grapheme_extend", db.grapheme_extend),
                          ("n", db.n)):
        text, info, size = emit_skip_search(name, members)
        body.append(text)
        total += size
        report.append(f"{name}: {info[0]} headers, {info[1]} offsets, first header "
                      f"(0x{info[2]:X}, {info[3]}), {size} bytes")
    for name, members in (("lowercase", db.lowercase), ("uppercase", db.uppercase)):
        text, info, size = emit_bitset(name, members)
        body.append(text)
        total += size
        report.append(f"{name}: chunk map {info[0]} (below 0x{info[1]:X}), {info[2]} chunks, "
                      f"{info[3]} canonical, {info[4]} mapped, {size} bytes")
    assert db.cc == set(range(0x20)) | set(range(0x7F, 0xA0))
    text, size = emit_white_space(db.white_space)
    body.append(text)
    total += size
    text, sizes, size = emit_conversions(db)
    body.append(text)
    total += size
    report.append(f"case mappings: {sizes['LOWERCASE_MAPPINGS']} lower, "
                  f"{sizes['UPPERCASE_MAPPINGS']} upper rows, {size} bytes")
    data = header(version) + """
#include "vesk/core/unicode/unicode_data.hpp"

#include "unicode/search.hpp"

namespace vesk::core::unicode::unicode_data {
""" + "".join(body) + """
}  // namespace vesk::core::unicode::unicode_data
"""
    printable, psizes, high, psize = emit_printable(db, version)
    total += psize
    for plane, (u, lo, n) in psizes.items():
        report.append(f"printable plane {plane}: {u} singleton pairs, {lo} low bytes, {n} run bytes")
    report.append("not printable above plane 1: " +
                  ", ".join(f"U+{a:04X}-U+{b - 1:04X}" for a, b in high))
    # The compile-time indexes of search.hpp.
    groups = [len({c // 64 for c in t}) + 1 for t in (db.to_lower, db.to_upper)]
    indexes = (5 * 2 * ((0x110000 >> 10) + 2) + sum(0x20000 // 64 + 10 * g for g in groups)
               + 2 * 256 * 8)
    report.append(f"total table data: {total} bytes, and {indexes} bytes of compile-time indexes")
    return {f"{OUT_DIR}/unicode_data.cpp": data, f"{OUT_DIR}/printable.cpp": printable}, report


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--ucd", default=ucd.DEFAULT_DIR)
    ap.add_argument("--out", default=REPO)
    ap.add_argument("--quiet", action="store_true")
    args = ap.parse_args()
    files, report = generate(args.ucd)
    write_files(files, args.out)
    if not args.quiet:
        print("\n".join(report))


if __name__ == "__main__":
    main()
