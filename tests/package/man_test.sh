#!/usr/bin/env bash
# Installs into a scratch DESTDIR and reads the installed manual pages the
# way man does, through the page link that `git ccommit --help` asks for.
set -euo pipefail
build=$1
for tool in mandoc man; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: needs $tool"; exit 77; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
contains() { grep "$@" >/dev/null; }

DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr >/dev/null
man="$scratch/root/usr/share/man"
for page in "$man/man1/ccommit.1.gz" "$man/zh_CN/man1/ccommit.1.gz"; do
  [ -f "$page" ] || fail "$page not installed"
  # gzip -9n: no name, no time, the most compression; the same bytes on every build.
  header=$(od -An -tx1 -N9 "$page" | tr -d ' \n')
  [ "$header" = 1f8b08000000000002 ] || fail "$page header $header is not that of gzip -9n"
  # Warnings and worse; style notes about this machine's man index are not the page's.
  lint=$(mandoc -Tlint -W warning "$page" 2>&1) || true
  [ -z "$lint" ] || fail "mandoc -Tlint $page: $lint"
done
# What `git ccommit --help` runs: man git-ccommit, found through the link.
LC_ALL=C.UTF-8 MANPATH="$man" man git-ccommit 2>/dev/null | contains "^NAME" || fail "man git-ccommit shows no page"
LC_ALL=C.UTF-8 MANPATH="$man" man -L zh_CN git-ccommit 2>/dev/null | contains 以问答方式 \
  || fail "man -L zh_CN git-ccommit shows no page"
echo "man page test passed"
