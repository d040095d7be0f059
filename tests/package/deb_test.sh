#!/usr/bin/env bash
# Builds the Debian package, checks its control fields, unpacks it and runs
# the binary it holds.
set -euo pipefail
build=$1
version=$2
. "$(dirname "$0")/package_support.sh"
need_tools dpkg-deb file readelf objcopy
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >/dev/null
deb=$(ls "$scratch"/out/*.deb)
[ "$(dpkg-deb -f "$deb" Package)" = ccommit ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version is $(dpkg-deb -f "$deb" Version)"
dpkg-deb -f "$deb" Depends | contains -w git || fail "no dependency on git"
[ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "no description"
case $(dpkg-deb -f "$deb" Maintainer) in
  ?*" <"?*@?*">") ;;
  *) fail "maintainer is not a name and an address: $(dpkg-deb -f "$deb" Maintainer)" ;;
esac

dpkg-deb -x "$deb" "$scratch/x"
[ "$("$scratch/x/usr/bin/ccommit" -author | sed -n 2p)" = "----------------------------------------" ] \
  || fail "the packaged binary does not run"
[ "$(readlink "$scratch/x/usr/bin/git-ccommit")" = ccommit ] || fail "no git-ccommit link"
for f in usr/share/man/man1/ccommit.1.gz usr/share/man/zh_CN/man1/ccommit.1.gz usr/share/doc/ccommit/copyright \
  usr/share/doc/ccommit/changelog.gz; do
  [ -f "$scratch/x/$f" ] || fail "$f missing from the package"
done
zcat "$scratch/x/usr/share/doc/ccommit/changelog.gz" | head -n 1 | contains -F "ccommit ($version) " \
  || fail "changelog is not for $version"
head -n 1 "$scratch/x/usr/share/doc/ccommit/copyright" | contains '^Format: .*copyright-format/1.0/' \
  || fail "copyright is not machine-readable"

# The package is for the machine the binary runs on.
machine=$(readelf -h "$scratch/x/usr/bin/ccommit" | sed -n 's/^ *Machine: *//p')
arch=$(dpkg-deb -f "$deb" Architecture)
case $arch:$machine in
  amd64:*X86-64 | i386:*80386 | arm64:AArch64 | s390x:*S/390 | ppc64el:PowerPC64 | riscv64:RISC-V) ;;
  *) fail "Architecture $arch for a binary for $machine" ;;
esac
[ "${deb##*/}" = "ccommit_${version}_$arch.deb" ] || fail "file name ${deb##*/} for Architecture $arch"

# Stripped in the package; the symbols stay in the build tree, under the
# same build ID, so that gdb takes them for this binary, unless the build
# found no objcopy that reads it.
file "$scratch/x/usr/bin/ccommit" | contains ', stripped' || fail "packaged binary is not stripped"
if ! contains '^CCOMMIT_OBJCOPY:FILEPATH=.' "$build/CMakeCache.txt"; then
  [ ! -e "$build/ccommit.debug" ] || fail "ccommit.debug left from another build"
  echo "deb test passed (no objcopy: no ccommit.debug)"
  exit 0
fi
build_id() { readelf -n "$1" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p'; }
id=$(build_id "$scratch/x/usr/bin/ccommit")
[ -n "$id" ] && [ "$(build_id "$build/ccommit.debug")" = "$id" ] || fail "ccommit.debug is not for the packaged binary"
readelf -s "$build/ccommit.debug" | contains -w main || fail "ccommit.debug has no symbols"
echo "deb test passed"
