#!/usr/bin/env python3
"""Writes src/unicode/ambiguous_table.inc from the Unicode Character Database.

The code points whose East_Asian_Width is A (ambiguous) and that the width
table draws one column wide: terminals draw them in one column or, set for
East Asian use (GNOME Terminal's "ambiguous-width characters: wide", GNU
screen's cjkwidth, PuTTY, iTerm2), in two.  The line editor asks the
terminal once which (src/terminal/widths.cpp).  Private-use code points are
left out: what a font puts there is anyone's guess, not the setting's.

Usage: tools/gen_ambiguous.py [UNICODE_DIR] > src/unicode/ambiguous_table.inc
"""
import sys

from gen_width import zero_width
from unicode_data import UNICODE, categories, having, write_header, write_table


def main():
    unicode = sys.argv[1] if len(sys.argv) > 1 else UNICODE
    private = {cp for cp, cat in categories(f"{unicode}/UnicodeData.txt") if cat == "Co"}
    ambiguous = having(f"{unicode}/EastAsianWidth.txt", {"A"}) - zero_width(unicode) - private
    write_header("gen_ambiguous.py", "EastAsianWidth.txt and the sources of gen_width.py", unicode, sys.stdout)
    write_table("kAmbiguous", {cp: 1 for cp in ambiguous}, sys.stdout)
    print("// clang-format on")


if __name__ == "__main__":
    main()
