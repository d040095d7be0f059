#!/usr/bin/env bash
# With a tool hidden from PATH, the tests that need it are reported by CTest
# as skipped (a shell test through its exit code, a GoogleTest case through
# GTEST_SKIP), CTest itself still succeeds, and CI's check refuses the run.
# Usage: ci_skip_test.sh BUILD_DIR REFUSE_SKIPS
set -euo pipefail
build=$1
refuse=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# PATH without one tool: each entry that has it is replaced by a directory
# of links to everything else in that entry.
path_without() {
  local hidden=$1 entry shadow new= n=0
  IFS=: read -ra entries <<<"$PATH"
  for entry in "${entries[@]}"; do
    if [ -e "$entry/$hidden" ]; then
      n=$((n + 1))
      shadow=$scratch/path-without-$hidden-$n
      mkdir "$shadow"
      ln -s "$entry"/* "$shadow"/
      rm "$shadow/$hidden"
      entry=$shadow
    fi
    new=${new:+$new:}$entry
  done
  printf '%s\n' "$new"
}

# The registered tests, run from a copy of their lists (one a folder of
# tests/), so that this CTest keeps its records apart from the one running
# this test.
mkdir "$scratch/run"
(cd "$build/tests" && find . -name CTestTestfile.cmake) | while read -r list; do
  mkdir -p "$scratch/run/${list%/*}"
  cp "$build/tests/$list" "$scratch/run/$list"
done
run_ctest() { (cd "$scratch/run" && PATH=$1 ctest -V -R "$2" 2>&1); }

for row in "fish|^completion\.fish\$|SKIP: needs fish" "git|^RealGitTest\.|git is not installed"; do
  IFS='|' read -r tool pattern reason <<<"$row"
  out=$(run_ctest "$(path_without "$tool")" "$pattern") || fail "ctest failed with $tool hidden: $out"
  printf '%s\n' "$out" | grep -q -- "$reason" || fail "no '$reason' with $tool hidden: $out"
  printf '%s\n' "$out" | grep -q 'Skipped' || fail "not reported as skipped with $tool hidden: $out"
  printf '%s\n' "$out" | grep -Eq 'Passed|Failed' && fail "a test ran to a verdict with $tool hidden: $out"
  "$refuse" <<<"$out" 2>/dev/null && fail "CI's check accepts a run that skipped for want of $tool"
done

# A run that skipped nothing passes the check.
printf 'add_test(ok true)\n' >"$scratch/run/CTestTestfile.cmake"
out=$(run_ctest "$PATH" .) || fail "ctest: $out"
"$refuse" <<<"$out" || fail "CI's check refuses a run that skipped nothing: $out"
echo "ci skip test passed"
