#!/usr/bin/env bash
# Installs into a scratch DESTDIR and uses the result as a user would:
# `git ccommit` through the installed link, and what else it puts where.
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

for f in share/man/man1/ccommit.1.gz share/man/zh_CN/man1/ccommit.1.gz share/doc/ccommit/copyright \
  share/doc/ccommit/changelog.gz share/bash-completion/completions/ccommit share/zsh/vendor-completions/_ccommit \
  share/fish/vendor_completions.d/ccommit.fish; do
  [ -f "$prefix/$f" ] || fail "$f not installed"
done
for dir in share/man/man1 share/man/zh_CN/man1; do
  [ "$(readlink "$prefix/$dir/git-ccommit.1.gz")" = ccommit.1.gz ] || fail "no git-ccommit.1.gz page link in $dir"
done
# The override is for the package only.
[ ! -e "$prefix/share/lintian" ] || fail "lintian override installed outside the package"
echo "install test passed"
