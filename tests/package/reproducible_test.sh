#!/usr/bin/env bash
# Builds the package twice from one snapshot of this tree and its history:
# in two source and two build directories, one with the files' own times and
# one with fresh ones, later, under another umask, time zone and locale; the
# two .deb files must be byte-identical, and dated by the last commit.
# Usage: reproducible_test.sh SOURCE_DIR
set -euo pipefail
source=$1
. "$(dirname "$0")/package_support.sh"
need_tools git dpkg-deb file readelf objcopy ninja
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# One snapshot for both builds: a build that read the live tree would take
# in an edit or a commit made while the other one ran (a commit moves every
# date; an edit changes a checksum in control.tar.gz, the package's second
# member, while its size stays the same).  The files a clone would have,
# plus local changes; the history as of now.
git -C "$source" ls-files -z --cached --others --exclude-standard \
  | (cd "$source" && xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh) \
  | tar -C "$source" --null -T - -cf "$scratch/tree.tar"
git clone --quiet --shared --no-checkout "$source" "$scratch/history"
git_dir=$scratch/history/.git
mkdir "$scratch/tree" "$scratch/copy"
tar -C "$scratch/tree" -xf "$scratch/tree.tar"
tar -C "$scratch/copy" -xf "$scratch/tree.tar" --touch

(umask 022 && export GIT_DIR="$git_dir" && build_package "$scratch/tree" "$scratch/first")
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
committed=$(TZ=UTC git --git-dir="$git_dir" log -1 --date=format-local:'%Y-%m-%d %H:%M' --format=%cd)
dated=$(TZ=UTC dpkg-deb -c "$deb" | awk '{ print $4 " " $5 }' | sort -u)
[ "$dated" = "$committed" ] || fail "package members dated $dated, not by the last commit ($committed)"
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/ccommit/changelog.gz | gzip -dc \
  | contains "^ -- .*  $(TZ=UTC LC_ALL=C git --git-dir="$git_dir" log -1 --date=format-local:'%a, %d %b %Y %H:%M:%S' --format=%cd) +0000$" \
  || fail "the changelog is not dated by the last commit"
echo "reproducible package test passed"
