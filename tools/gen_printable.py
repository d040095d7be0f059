#!/usr/bin/env python3
"""Writes src/main/printable_table.inc from the Unicode Character Database.

A code point is printable when its general category is a letter (L*), mark
(M*), number (N*), punctuation (P*) or symbol (S*), or it is U+0020.  The
option parser keeps such characters unchanged when it quotes a bad value.
The table holds the printable code points, each with the value 1.

Usage: tools/gen_printable.py [UNICODE_DIR] > src/main/printable_table.inc
UNICODE_DIR holds UnicodeData.txt; Debian's unicode-data package installs it
at the default, /usr/share/unicode.
"""
import sys

from unicode_data import UNICODE, categories, write_header, write_table


def main():
    unicode = sys.argv[1] if len(sys.argv) > 1 else UNICODE
    printable = {cp: 1 for cp, cat in categories(f"{unicode}/UnicodeData.txt") if cat[0] in "LMNPS" or cp == 0x20}
    write_header("gen_printable.py", "UnicodeData.txt", unicode, sys.stdout)
    write_table("kPrintable", printable, sys.stdout)
    print("// clang-format on")


if __name__ == "__main__":
    main()
