"""Reading the Unicode Character Database text files.

Shared by the table generator and the tests that check the library against
the data: every function returns plain Python sets and dictionaries keyed by
code point.
"""

import os

DEFAULT_DIR = "/usr/share/unicode"
MAX = 0x110000


def _lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield line


def _range(field):
    field = field.strip()
    if ".." in field:
        a, b = field.split("..")
        return range(int(a, 16), int(b, 16) + 1)
    c = int(field, 16)
    return range(c, c + 1)


def properties(path, names):
    """Binary properties from a file in the PropList.txt layout."""
    out = {n: set() for n in names}
    for line in _lines(path):
        fields = [f.strip() for f in line.split(";")]
        if fields[1] in out:
            out[fields[1]].update(_range(fields[0]))
    return out


class UnicodeData:
    """UnicodeData.txt: general categories and simple case mappings."""

    def __init__(self, path):
        self.category = {}
        self.lower = {}
        self.upper = {}
        first = None
        for line in _lines(path):
            f = line.split(";")
            c = int(f[0], 16)
            name, gc = f[1], f[2]
            if name.endswith(", First>"):
                first = c
                continue
            if name.endswith(", Last>"):
                for x in range(first, c + 1):
                    self.category[x] = gc
                first = None
                continue
            self.category[c] = gc
            if f[12]:
                self.upper[c] = int(f[12], 16)
            if f[13]:
                self.lower[c] = int(f[13], 16)

    def gc(self, c):
        return self.category.get(c, "Cn")


def special_casing(path):
    """Unconditional full mappings of SpecialCasing.txt: (lower, upper)."""
    lower, upper = {}, {}
    for line in _lines(path):
        f = [x.strip() for x in line.split(";")]
        if len(f) > 4 and f[4]:
            continue  # conditional (language or context)
        c = int(f[0], 16)
        lower[c] = [int(x, 16) for x in f[1].split()]
        upper[c] = [int(x, 16) for x in f[3].split()]
    return lower, upper


def ages(path):
    """DerivedAge.txt: code point -> version string."""
    out = {}
    for line in _lines(path):
        f = [x.strip() for x in line.split(";")]
        for c in _range(f[0]):
            out[c] = f[1]
    return out


class Database:
    """Everything the library's tables are derived from."""

    def __init__(self, root=DEFAULT_DIR):
        self.root = root
        core = properties(os.path.join(root, "DerivedCoreProperties.txt"),
                          ["Alphabetic", "Case_Ignorable", "Cased", "Grapheme_Extend",
                           "Lowercase", "Uppercase"])
        self.white_space = properties(os.path.join(root, "PropList.txt"),
                                      ["White_Space"])["White_Space"]
        self.data = UnicodeData(os.path.join(root, "UnicodeData.txt"))
        self.alphabetic = core["Alphabetic"]
        self.case_ignorable = core["Case_Ignorable"]
        self.cased = core["Cased"]
        self.grapheme_extend = core["Grapheme_Extend"]
        self.lowercase = core["Lowercase"]
        self.uppercase = core["Uppercase"]
        self.n = {c for c, gc in self.data.category.items() if gc in ("Nd", "Nl", "No")}
        self.cc = {c for c, gc in self.data.category.items() if gc == "Cc"}
        special_lower, special_upper = special_casing(os.path.join(root, "SpecialCasing.txt"))
        self.to_lower = {}
        self.to_upper = {}
        for table, simple, special in ((self.to_lower, self.data.lower, special_lower),
                                       (self.to_upper, self.data.upper, special_upper)):
            for c, m in simple.items():
                table[c] = [m]
            for c, m in special.items():
                table[c] = m
            for c in [c for c, m in table.items() if m == [c]]:
                del table[c]

    def printable(self, c):
        """Shown as itself in Debug output: no Other or Separator category,
        except the ASCII space."""
        if c == 0x20:
            return True
        return self.data.gc(c)[0] not in "CZ"

    def version(self):
        with open(os.path.join(self.root, "ReadMe.txt"), encoding="utf-8") as f:
            text = f.read()
        import re
        m = re.search(r"Version (\d+\.\d+\.\d+)", text)
        return m.group(1) if m else "unknown"
