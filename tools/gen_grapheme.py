#!/usr/bin/env python3
"""Writes src/unicode/grapheme_table.inc from the Unicode Character Database.

The line editor's editing units are extended grapheme clusters (UAX #29).
Its rules read two properties of each code point: Grapheme_Cluster_Break
(GraphemeBreakProperty.txt) and Extended_Pictographic (emoji-data.txt).  No
code point has both a Grapheme_Cluster_Break value and Extended_Pictographic,
so one table holds both: each code point's class, Other (0) where no row
holds it.  The Hangul syllables U+AC00..U+D7A3 are LV at every 28th code point
and LVT between; they are one row, told apart by arithmetic.

With --cases it writes instead the cases of GraphemeBreakTest.txt that UTF-8
can hold, each a list of clusters, for tests/unit/terminal_test.cpp.

Usage: tools/gen_grapheme.py [UNICODE_DIR] > src/unicode/grapheme_table.inc
       tools/gen_grapheme.py --cases [UNICODE_DIR] > tests/unit/grapheme_break_cases.inc
UNICODE_DIR holds auxiliary/GraphemeBreakProperty.txt, emoji/emoji-data.txt and
auxiliary/GraphemeBreakTest.txt; Debian's unicode-data package installs them
under the default, /usr/share/unicode.
"""
import sys

from unicode_data import UNICODE, having, properties, write_header, write_table

# The classes in the order of the C++ enum written below; Other is 0.
CLASSES = ["Other", "CR", "LF", "Control", "Extend", "ZWJ", "Regional_Indicator", "Prepend", "SpacingMark", "L", "V",
           "T", "LV", "LVT", "Hangul_Syllable", "Extended_Pictographic"]
HANGUL_FIRST, HANGUL_LAST = 0xAC00, 0xD7A3


def enum_name(name):
    return "k" + name.replace("_", "")


def classes(unicode):
    values = dict(properties(f"{unicode}/auxiliary/GraphemeBreakProperty.txt"))
    for cp in range(HANGUL_FIRST, HANGUL_LAST + 1):
        syllable = "LV" if (cp - HANGUL_FIRST) % 28 == 0 else "LVT"
        if values.get(cp) != syllable:
            sys.exit(f"U+{cp:04X} is {values.get(cp)}, not {syllable}: the arithmetic for Hangul syllables no longer holds")
        values[cp] = "Hangul_Syllable"
    for cp in having(f"{unicode}/emoji/emoji-data.txt", {"Extended_Pictographic"}):
        if cp in values:
            sys.exit(f"U+{cp:04X} is {values[cp]} and Extended_Pictographic: one class per code point no longer holds")
        values[cp] = "Extended_Pictographic"
    return {cp: enum_name(value) for cp, value in values.items()}


def write_classes(unicode):
    write_header("gen_grapheme.py", "GraphemeBreakProperty.txt and emoji-data.txt", unicode, sys.stdout)
    print("enum GraphemeClass : unsigned char {")
    for name in CLASSES:
        print(f"    {enum_name(name)},")
    print("};")
    write_table("kGraphemeClass", classes(unicode), sys.stdout)
    print("// clang-format on")


def utf8_literal(cps):
    return '"' + "".join(f"\\x{byte:02X}" for cp in cps for byte in chr(cp).encode("utf-8")) + '"'


def write_cases(unicode):
    write_header("gen_grapheme.py", "GraphemeBreakTest.txt", unicode, sys.stdout)
    print("// Each case: its extended grapheme clusters, in order.")
    with open(f"{unicode}/auxiliary/GraphemeBreakTest.txt", encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            clusters = [[int(cp, 16) for cp in cluster.split("×")] for cluster in line.strip("÷ ").split("÷")]
            if any(0xD800 <= cp <= 0xDFFF for cluster in clusters for cp in cluster):
                continue  # a surrogate has no UTF-8 form
            print("{" + ", ".join(utf8_literal(cluster) for cluster in clusters) + "},")
    print("// clang-format on")


def main():
    args = sys.argv[1:]
    cases = args[:1] == ["--cases"]
    if cases:
        args = args[1:]
    unicode = args[0] if args else UNICODE
    if cases:
        write_cases(unicode)
    else:
        write_classes(unicode)


if __name__ == "__main__":
    main()
