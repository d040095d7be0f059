#!/bin/sh
# Each room of src/ (a folder there) is reached by the other rooms only
# through its chief header, room/room.h.  Names every include, in a room,
# of another room's header that is not its chief header, and fails if
# there is one.
#
#   tools/check_includes.sh [SRC]     SRC: the source folder, src/ by default
set -eu
if [ $# -gt 0 ]; then
  src=$1
else
  cd "$(dirname "$0")/.."
  src=src
fi
rooms=$(for dir in "$src"/*/; do basename "$dir"; done)
# shellcheck disable=SC2016  # the program is awk's, not the shell's
find "$src" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.inc' -o -name '*.in' \) -print | sort |
  xargs awk -v src="$src" -v rooms="$rooms" '
    BEGIN {
      split(rooms, list, "\n")
      for (i in list) is_room[list[i]] = 1
    }
    FNR == 1 {
      path = substr(FILENAME, length(src) + 2)
      split(path, parts, "/")
      room = parts[1]
    }
    /^[ \t]*#[ \t]*include[ \t]*"/ {
      header = $0
      sub(/^[^"]*"/, "", header)
      sub(/".*$/, "", header)
      split(header, parts, "/")
      other = parts[1]
      if ((other in is_room) && other != room && header != other "/" other ".h") {
        printf "%s:%d: includes %s; room %s is reached only through %s/%s.h\n", FILENAME, FNR, header, other, other, other
        bad = 1
      }
    }
    END { exit bad }' || exit 1
