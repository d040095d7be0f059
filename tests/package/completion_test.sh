#!/usr/bin/env bash
# Installs into a scratch DESTDIR and asks a real shell, through its own
# completion system and with the installed tree as its vendor directory,
# what it completes for a table of command lines.
# Usage: completion_test.sh BUILD_DIR bash|zsh|fish
set -euo pipefail
build=$1
shell=$2
skip() { echo "SKIP: needs $1"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
# within SECONDS COMMAND...: runs it on this standard input and ends it if it
# is still running after SECONDS (timeout(1) is not on every system).
within() {
  local seconds=$1 pid watchdog status=0
  shift
  "$@" <&0 &
  pid=$!
  (
    trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
    sleep "$seconds" &
    sleeper=$!
    wait "$sleeper"
    echo "FAIL: $1 still running after $seconds s" >&2
    kill "$pid" 2>/dev/null
  ) &
  watchdog=$!
  wait "$pid" || status=$?
  kill "$watchdog" 2>/dev/null
  wait "$watchdog" || true
  return "$status"
}

bash_completion=
case $shell in
  bash)
    for f in /usr/share/bash-completion/bash_completion /usr/local/share/bash-completion/bash_completion; do
      [ -r "$f" ] && bash_completion=$f && break
    done
    [ -n "$bash_completion" ] || skip bash-completion
    ;;
  zsh | fish) command -v "$shell" >/dev/null 2>&1 || skip "$shell" ;;
  *) fail "unknown shell $shell" ;;
esac

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr >/dev/null
share="$scratch/root/usr/share"
# No user configuration of any shell, and the installed ccommit first on PATH
# (fish completes only commands it can find).
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/config" XDG_DATA_HOME="$scratch/home/data"
export XDG_DATA_DIRS="$share" PATH="$scratch/root/usr/bin:$PATH"
mkdir -p "$HOME"

# Command line up to the cursor | the completions expected, sorted.
one_dash="-S -amend -author -h -help"
both="--S --amend --author --h --help $one_dash"
cases=(
  "ccommit -a|-amend -author"
  "ccommit --a|--amend --author"
  "ccommit -|$both"
  "ccommit --h|--h --help"
  "ccommit -S|-S"
  "ccommit -amend -S -a|-amend -author"
  "ccommit -amend=false -a|-amend -author"
  "ccommit --amend=true --au|--author"
  "ccommit commit -a|"
  "ccommit -amend false -a|"
  "ccommit -- -a|"
  "ccommit - -a|"
  "git-ccommit -a|-amend -author"
)
if [ "$shell" = bash ]; then
  cases+=(
    "git ccommit -a|-amend -author"
    "git ccommit --a|--amend --author"
    "git -C . ccommit -amend -|$both"
    "git ccommit x -a|"
    "git ccommit -- -a|"
  )
fi

# Each driver prints, for every line, "LINE<TAB>completions" with the
# completions sorted and space-separated.
lines=()
for c in "${cases[@]}"; do lines+=("${c%%|*}"); done

drive_bash() {
  # Real bash and bash-completion; readline's part, splitting the line into
  # COMP_WORDS, is done here as readline does it for these lines (= is a
  # word of its own).
  bash --norc --noprofile -s "$bash_completion" "$@" <<'EOF'
set +o posix
source "$1"
shift
shopt -s extdebug
for line; do
  spaced=${line//=/ = }
  read -ra COMP_WORDS <<<"$spaced"
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line COMP_POINT=${#line}
  cmd=${COMP_WORDS[0]}
  complete -p "$cmd" >/dev/null 2>&1 || _completion_loader "$cmd"
  spec=$(complete -p "$cmd")
  func=${spec##*-F }
  func=${func%% *}
  COMPREPLY=()
  "$func" "$cmd" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}" 2>/dev/null
  printf '%s\t%s\n' "$line" "$(printf '%s\n' "${COMPREPLY[@]}" | sed 's/ *$//' | sed '/^$/d' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')"
done
# Where the functions came from: the installed files, not some other copy.
declare -F _ccommit _git_ccommit | awk '{print "FROM\t" $1 "\t" $3}'
EOF
}

drive_zsh() {
  # An interactive zsh on zsh's own pseudo-terminal; TAB runs its completion
  # system, where compadd is wrapped to print what would be offered.
  cat >"$scratch/zshrc" <<EOF
PS1='ZPROMPT> ' PS2='' RPS1=''
fpath=("$share/zsh/vendor-completions" \$fpath)
autoload -Uz compinit && compinit -u -D
compadd() {
  if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then builtin compadd "\$@"; return; fi
  # The descriptions, given as the name of an array after -d, kept in step
  # with the matches by -D.
  local -a __hits __descs
  (( \$@[(I)-d] )) && __descs=("\${(@P)\${@[\$@[(i)-d]+1]}}")
  builtin compadd -A __hits -D __descs "\$@"
  (( \$#__hits )) || return 0
  local i
  for i in {1..\$#__hits}; do print -r -- "HIT:\$__hits[i]"; print -r -- "DESC:\$__descs[i]"; done
}
# Says when the completion has finished, so that the next keys are not typed
# ahead of it.
_test_complete() { zle complete-word; print -r -- CE''ND; }
zle -N _test_complete
bindkey '^I' _test_complete
EOF
  within 60 zsh -f -s "$scratch/zshrc" "$@" <<'EOF'
zmodload zsh/zpty
setopt extendedglob
rc=$1
shift
zpty z zsh -f -i
zpty -w z "source ${(q)rc}"
zpty -r z out '*ZPROMPT> ' || exit 1
for line; do
  zpty -n -w z "$line"$'\t'
  zpty -r z out '*CEND*' || exit 1
  hits_out=$out
  zpty -w z $'\C-u'"print DO''NE \$functions_source[_ccommit]"
  zpty -r z out '*DONE [^[:space:]]#'$'\r*ZPROMPT> ' || exit 1
  out=$hits_out$out
  hits=(${(f)"$(print -r -- ${out//$'\r'/} | sed -n 's/.*HIT:\(.*\)$/\1/p' | LC_ALL=C sort)"})
  print -r -- "$line"$'\t'"${(j: :)hits}"
  [[ $line == 'ccommit -a' ]] &&
    print -r -- ${out//$'\r'/} | sed -n 's/.*DESC:\(.*\)$/DESC\t\1/p' | sed 's/  *-- /\t/' | LC_ALL=C sort
  print -r -- "FROM"$'\t'"_ccommit"$'\t'"${${out##*DONE }%%[[:space:]]*}"
done
zpty -d z
EOF
}

drive_fish() {
  fish -c '
    for line in $argv
      set -l words (complete -C"$line" | string replace -r "\t.*" "" | LC_ALL=C sort)
      printf "%s\t%s\n" $line "$words"
    end
    # The descriptions come from the usage text.
    complete -C"ccommit -a" | string replace -r "^" "DESC\t"
    printf "FROM\t%s\t%s\n" __ccommit_options_open (functions --details __ccommit_options_open)
  ' "$@"
}

out=$("drive_$shell" "${lines[@]}") || fail "$shell did not answer: $out"

for c in "${cases[@]}"; do
  line=${c%%|*} want=${c#*|}
  got=$(printf '%s\n' "$out" | awk -F'\t' -v l="$line" '$1 == l { print $2; exit }')
  [ "$got" = "$want" ] || fail "$shell completes '$line' as '$got', want '$want'"
done
while IFS=$'\t' read -r tag name file; do
  [ "$tag" = FROM ] || continue
  case $file in
    "$share"/*) ;;
    *) fail "$shell took $name from '$file', not from the installed tree" ;;
  esac
done <<<"$out"
if [ "$shell" != bash ]; then
  descs=$(printf '%s\n' "$out" | sed -n 's/^DESC\t//p' | LC_ALL=C sort)
  [ "$descs" = $'-amend\t覆盖上次提交信息\n-author\t关于本软件开发者' ] || fail "$shell descriptions: $descs"
fi
echo "$shell completion test passed"
