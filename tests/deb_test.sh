#!/usr/bin/env bash
# Builds the Debian package, checks its control fields, unpacks it and runs
# the binary it holds.
set -euo pipefail
build=$1
version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >/dev/null
deb=$(ls "$scratch"/out/*.deb)
[ "$(dpkg-deb -f "$deb" Package)" = ccommit ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version is $(dpkg-deb -f "$deb" Version)"
dpkg-deb -f "$deb" Depends | grep -qw git || fail "no dependency on git"
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no description"

dpkg-deb -x "$deb" "$scratch/x"
[ "$("$scratch/x/usr/bin/ccommit" -author | sed -n 2p)" = "----------------------------------------" ] \
  || fail "the packaged binary does not run"
[ "$(readlink "$scratch/x/usr/bin/git-ccommit")" = ccommit ] || fail "no git-ccommit link"
for f in usr/share/man/man1/ccommit.1 usr/share/man/zh_CN/man1/ccommit.1 usr/share/doc/ccommit/copyright; do
  [ -f "$scratch/x/$f" ] || fail "$f missing from the package"
done
echo "deb test passed"
