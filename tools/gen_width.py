#!/usr/bin/env python3
"""Writes src/unicode/width_table.inc from the Unicode Character Database.

One table of the code points that are not one column wide, each with its
width:
- 0: general categories Mn, Me and Cf, but U+00AD (which terminals show as a
  hyphen) and the prepended concatenation marks such as U+0600 (which are
  drawn, in a column of their own); the conjoining Hangul vowels and final
  consonants (Hangul_Syllable_Type V and T), which join the consonant before
  them; U+200B;
- 2: East_Asian_Width W or F, less what is zero width.
Everything else is one column wide.  The line editor uses this, not the C
library's locale, so it behaves the same in any locale.

Usage: tools/gen_width.py [UNICODE_DIR] > src/unicode/width_table.inc
UNICODE_DIR holds UnicodeData.txt, EastAsianWidth.txt, PropList.txt and
HangulSyllableType.txt; Debian's unicode-data package installs them at the
default, /usr/share/unicode.
"""
import sys

from unicode_data import UNICODE, categories, having, write_header, write_table


def zero_width(unicode):
    zero = {cp for cp, cat in categories(f"{unicode}/UnicodeData.txt") if cat in ("Mn", "Me", "Cf")}
    zero -= {0x00AD}
    zero -= having(f"{unicode}/PropList.txt", {"Prepended_Concatenation_Mark"})
    zero |= having(f"{unicode}/HangulSyllableType.txt", {"V", "T"})
    zero.add(0x200B)
    return zero


def main():
    unicode = sys.argv[1] if len(sys.argv) > 1 else UNICODE
    zero = zero_width(unicode)
    # Unassigned code points in wide blocks are listed W too: they stay wide.
    wide = having(f"{unicode}/EastAsianWidth.txt", {"W", "F"}) - zero
    widths = {cp: 0 for cp in zero} | {cp: 2 for cp in wide}
    write_header("gen_width.py", "UnicodeData.txt, EastAsianWidth.txt, PropList.txt and HangulSyllableType.txt",
                 unicode, sys.stdout)
    write_table("kWidth", widths, sys.stdout)
    print("// clang-format on")


if __name__ == "__main__":
    main()
