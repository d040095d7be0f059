#!/usr/bin/env bash
# Runs lintian on the package: the static one from the build tree, or a
# dynamic one built from the source tree; no error and no warning allowed.
# Usage: lintian_test.sh BUILD_DIR SOURCE_DIR static|dynamic
set -euo pipefail
build=$1
source=$2
kind=$3
. "$(dirname "$0")/package_support.sh"
need_tools lintian dpkg-deb file readelf objcopy ninja
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "$kind" = static ]; then
  grep -q '^CCOMMIT_STATIC:BOOL=ON$' "$build/CMakeCache.txt" || fail "the build tree is not a static build"
  cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 \
    || { cat "$scratch/cpack.log"; fail "cpack"; }
else
  build_package "$source" "$scratch/build" -DCCOMMIT_STATIC=OFF
  mv "$scratch/build/out" "$scratch/out"
fi
deb=$(ls "$scratch"/out/*.deb)

report=$(lintian --show-overrides "$deb" 2>/dev/null) || true
printf '%s\n' "$report"
if printf '%s\n' "$report" | contains '^[EW]: '; then
  fail "lintian finds errors or warnings in the $kind package"
fi
depends=$(dpkg-deb -f "$deb" Depends)
if [ "$kind" = static ]; then
  # The one override there is, and lintian has used it.
  printf '%s\n' "$report" | contains '^O: ccommit: statically-linked-binary' || fail "static package without its override"
  [ "$depends" = git ] || fail "static package depends on $depends"
else
  dpkg-deb -c "$deb" | contains lintian && fail "dynamic package ships the override for static binaries"
  printf '%s\n' "$depends" | contains 'libc6 (>= ' || fail "dynamic package lists no libraries: $depends"
fi
echo "lintian test ($kind) passed"
