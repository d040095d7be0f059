#!/usr/bin/env bash
# Builds the package twice: from this source tree and from a copy of it,
# in two build directories, later, under another umask, time zone and
# locale; the two .deb files must be byte-identical, and dated by the last
# commit.
# Usage: reproducible_test.sh SOURCE_DIR
set -euo pipefail
source=$1
. "$(dirname "$0")/package_support.sh"
need_tools git dpkg-deb file readelf objcopy ninja
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The files a clone would have, plus local changes; with fresh times.
mkdir "$scratch/copy"
git -C "$source" ls-files -z --cached --others --exclude-standard \
  | (cd "$source" && xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh) \
  | tar -C "$source" --null -T - -cf - | tar -C "$scratch/copy" -xf - --touch
git_dir=$(git -C "$source" rev-parse --absolute-git-dir)

(umask 022 && build_package "$source" "$scratch/first")
(umask 002 && export GIT_DIR="$git_dir" TZ=Asia/Shanghai LC_ALL=C.UTF-8 &&
  build_package "$scratch/copy" "$scratch/second/elsewhere")

# Where two packages differ: the outer archive's headers, the control files,
# or the files and their metadata.
explain() {
  local a=$1 b=$2 part
  diff <(ar tv "$a") <(ar tv "$b") || true
  diff <(dpkg-deb -I "$a" control; dpkg-deb --ctrl-tarfile "$a" | tar -xOf - ./md5sums) \
    <(dpkg-deb -I "$b" control; dpkg-deb --ctrl-tarfile "$b" | tar -xOf - ./md5sums) || true
  for part in ctrl fsys; do
    diff <(dpkg-deb --$part-tarfile "$a" | tar -tvf - --full-time) \
      <(dpkg-deb --$part-tarfile "$b" | tar -tvf - --full-time) || true
  done
}

for f in "$scratch"/first/out/*.deb; do
  other="$scratch/second/elsewhere/out/${f##*/}"
  [ -f "$other" ] || fail "the second build made no ${f##*/}"
  cmp "$f" "$other" || { explain "$f" "$other" >&2; fail "${f##*/} differs between the two builds"; }
done

deb=$(ls "$scratch"/first/out/*.deb)
committed=$(TZ=UTC git -C "$source" log -1 --date=format-local:'%Y-%m-%d %H:%M' --format=%cd)
dated=$(TZ=UTC dpkg-deb -c "$deb" | awk '{ print $4 " " $5 }' | sort -u)
[ "$dated" = "$committed" ] || fail "package members dated $dated, not by the last commit ($committed)"
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/ccommit/changelog.gz | gzip -dc \
  | contains "^ -- .*  $(TZ=UTC LC_ALL=C git -C "$source" log -1 --date=format-local:'%a, %d %b %Y %H:%M:%S' --format=%cd) +0000$" \
  || fail "the changelog is not dated by the last commit"
echo "reproducible package test passed"
