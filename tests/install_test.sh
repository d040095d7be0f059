#!/usr/bin/env bash
# Installs into a scratch DESTDIR and uses the result as a user would:
# `git ccommit` through the installed link, and the manual pages.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$scratch/root" cmake --install "$build" --prefix /opt/ccommit >/dev/null
prefix="$scratch/root/opt/ccommit"
bin="$prefix/bin"
[ -x "$bin/ccommit" ] || fail "bin/ccommit not installed"
[ "$(readlink "$bin/git-ccommit")" = ccommit ] || fail "bin/git-ccommit is not a link to ccommit"

# Only the installed bin and git itself on PATH: no other ccommit can answer.
mkdir "$scratch/gitonly"
ln -s "$(command -v git)" "$scratch/gitonly/git"
path="$bin:$scratch/gitonly"

about=$(PATH="$path" git ccommit -author)
case "$about" in
  "welcome to our website "*) ;;
  *) fail "git ccommit -author printed: $about" ;;
esac
[ "$(printf '%s\n' "$about" | wc -l)" -eq 6 ] || fail "about block is not six lines: $about"

usage=$(PATH="$path" git ccommit -h 2>&1 >/dev/null) && status=0 || status=$?
[ "$status" -eq 0 ] || fail "git ccommit -h exited $status"
case "$(printf '%s\n' "$usage" | head -n 1)" in
  "Usage of "*git-ccommit:) ;;
  *) fail "usage does not name git-ccommit: $usage" ;;
esac

# git ccommit -amend in a scratch repository rewrites the last message.
export HOME="$scratch" GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@example.com \
  GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@example.com
repo="$scratch/repo"
git init -q "$repo"
echo a > "$repo/a"
git -C "$repo" add a
(cd "$repo" && printf '1\nui\nadd menu\n\n\n\n' | PATH="$path" git ccommit >/dev/null)
(cd "$repo" && printf 'fix\ncore\nfix crash\n\n\n\n' | PATH="$path" git ccommit -amend >/dev/null)
[ "$(git -C "$repo" log -1 --format=%s)" = "fix(core): fix crash" ] || fail "amend did not rewrite the message"
[ "$(git -C "$repo" rev-list --count HEAD)" = 1 ] || fail "amend made a new commit"

for page in "$prefix/share/man/man1/ccommit.1" "$prefix/share/man/zh_CN/man1/ccommit.1"; do
  [ -f "$page" ] || fail "$page not installed"
  # Warnings and worse; style notes about this machine's man index are not the page's.
  lint=$(mandoc -Tlint -W warning "$page" 2>&1) || true
  [ -z "$lint" ] || fail "mandoc -Tlint $page: $lint"
  man -l "$page" 2>/dev/null | grep -q ccommit || fail "man -l cannot render $page"
done
[ "$(readlink "$prefix/share/man/man1/git-ccommit.1")" = ccommit.1 ] || fail "no git-ccommit.1 page link"
[ -f "$prefix/share/doc/ccommit/copyright" ] || fail "licence not installed"
echo "install test passed"
