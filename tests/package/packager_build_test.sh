#!/usr/bin/env bash
# Builds this tree the way a distribution's packager does: a plain
# configure with no preset and no build type, on a machine where GoogleTest
# cannot be found.  Configure must succeed and say that tests are off and
# why; the binary must be optimised and static; a second build must have
# nothing to do, also after a commit moved the date the package carries.
# Asking for the tests without GoogleTest must stop configure, saying why;
# a Debian-style configure that compresses nothing must not look for gzip.
# Usage: packager_build_test.sh SOURCE_DIR
set -euo pipefail
source=$1
. "$(dirname "$0")/package_support.sh"
need_tools git ninja file gzip
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# A packager's shell chooses nothing for CMake.
unset CMAKE_BUILD_TYPE CMAKE_GENERATOR CMAKE_CONFIG_TYPE SOURCE_DATE_EPOCH
no_gtest=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON

# One snapshot of the tree, with its history in a clone this test may
# commit to (see reproducible_test.sh).
git -C "$source" ls-files -z --cached --others --exclude-standard \
  | (cd "$source" && xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh) \
  | tar -C "$source" --null -T - -cf "$scratch/tree.tar"
git clone --quiet --shared --no-checkout "$source" "$scratch/history"
export GIT_DIR=$scratch/history/.git GIT_CONFIG_NOSYSTEM=1 HOME=$scratch \
  GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@example.com GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@example.com
mkdir "$scratch/tree"
tar -C "$scratch/tree" -xf "$scratch/tree.tar"
tree=$scratch/tree

# run LOG COMMAND...: runs it with its output in LOG, shown if it fails.
run() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "$* failed"; }
}

# Nothing to do: no step that runs at every build, no output that is never
# up to date.
up_to_date() {
  ninja -C "$build" -n >"$scratch/dry.log" 2>&1 || { cat "$scratch/dry.log" >&2; fail "ninja -n failed"; }
  contains -x 'ninja: no work to do.' "$scratch/dry.log" \
    || { cat "$scratch/dry.log" >&2; fail "ninja -n $1 still has work to do"; }
}

# The changelog's date, and the one the last commit has.
changelog_date() { gzip -dc "$build/packaging/changelog.gz" | sed -n 's/^ -- .*  //p'; }
committed_date() { TZ=UTC LC_ALL=C git log -1 --date=format-local:'%a, %d %b %Y %H:%M:%S +0000' --format=%cd; }

build=$scratch/build
run "$scratch/configure.log" cmake -S "$tree" -B "$build" -G Ninja "$no_gtest"
contains -x -- '-- Tests are off: GoogleTest was not found .*' "$scratch/configure.log" \
  || { cat "$scratch/configure.log" >&2; fail "configure does not say that the tests are off and why"; }
contains -x 'CMAKE_BUILD_TYPE:STRING=Release' "$build/CMakeCache.txt" || fail "no build type gives no Release build"
[ ! -e "$build/tests" ] || fail "the tests are configured without GoogleTest"

run "$scratch/build.log" cmake --build "$build" -j 2
file -L "$build/ccommit" | contains 'statically linked' || fail "the binary is not static: $(file -L "$build/ccommit")"
# Every compile of ccommit's own code is optimised.
ninja -C "$build" -t commands ccommit | grep -- ' -c ' >"$scratch/compiles"
[ -s "$scratch/compiles" ] || fail "ninja lists no compile for ccommit"
if grep -Ev -- ' -O[23s]( |$)' "$scratch/compiles" >"$scratch/unoptimised"; then
  fail "compiled without optimisation: $(head -n 1 "$scratch/unoptimised")"
fi
[ "$(changelog_date)" = "$(committed_date)" ] || fail "changelog dated $(changelog_date), not by the last commit"
up_to_date "after a build"

# A commit moves the date; the next build takes it, and then has nothing
# to do again.  After the refs are packed, the branch's next commit writes
# its ref anew, which must be seen too.
for when in 1800000000 1800086400; do
  GIT_COMMITTER_DATE="@$when +0000" git commit --quiet --allow-empty -m "commit at $when"
  run "$scratch/rebuild.log" cmake --build "$build" -j 2
  [ "$(changelog_date)" = "$(committed_date)" ] || fail "after a commit, changelog dated $(changelog_date)"
  up_to_date "after a commit"
  git pack-refs --all
  run "$scratch/rebuild.log" cmake --build "$build" -j 2
  up_to_date "after git pack-refs"
done

# Tests asked for, without GoogleTest: configure stops and says why.
if cmake -S "$tree" -B "$scratch/asked" -G Ninja "$no_gtest" -DBUILD_TESTING=ON >"$scratch/asked.log" 2>&1; then
  fail "configure with BUILD_TESTING=ON succeeds without GoogleTest"
fi
contains 'BUILD_TESTING is ON, but GoogleTest was not found' "$scratch/asked.log" \
  || { cat "$scratch/asked.log" >&2; fail "configure with BUILD_TESTING=ON does not say GoogleTest is missing"; }

# As dh_auto_configure runs it, from inside the build directory and with
# the default generator; with nothing compressed, gzip is never looked for.
mkdir "$scratch/debian"
(cd "$scratch/debian" && run "$scratch/debian.log" cmake "$no_gtest" -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_BUILD_TYPE=None -DCCOMMIT_COMPRESS_MAN=OFF "$tree")
contains -x 'CMAKE_BUILD_TYPE:STRING=None' "$scratch/debian/CMakeCache.txt" || fail "the build type None is not kept"
contains '^CCOMMIT_GZIP:' "$scratch/debian/CMakeCache.txt" && fail "gzip looked for with nothing to compress"
run "$scratch/debian-docs.log" cmake --build "$scratch/debian" --target ccommit_docs
[ -f "$scratch/debian/packaging/changelog" ] && [ -f "$scratch/debian/packaging/man/en/ccommit.1" ] \
  || fail "no plain changelog and manual page"
[ -z "$(find "$scratch/debian/packaging" -name '*.gz')" ] || fail "something compressed with CCOMMIT_COMPRESS_MAN=OFF"
echo "packager build test passed"
