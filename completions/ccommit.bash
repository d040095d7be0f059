# bash completion for ccommit and `git ccommit`                -*- shell-script -*-

# Prints the options that fit the word being completed ($1), given the words
# before it ($2...): none once an argument that is not an option, or `--`,
# has ended the options, as in ccommit's own parser.
_ccommit_options()
{
    local cur=$1 word
    shift
    for word in "$@"; do
        case $word in
            --) return ;;
            -?*) ;;
            *) return ;;
        esac
    done
    local one='-S -amend -author -h -help' two='--S --amend --author --h --help'
    case $cur in
        '') compgen -W "$one" ;;
        -*) compgen -W "$one $two" -- "$cur" ;;
    esac
}

_ccommit()
{
    local cur words cword
    if declare -F _get_comp_words_by_ref >/dev/null; then
        # Keeps -amend=false one word, as ccommit sees it.
        _get_comp_words_by_ref -n =: cur words cword
    else
        cur=${COMP_WORDS[COMP_CWORD]} words=("${COMP_WORDS[@]}") cword=$COMP_CWORD
    fi
    mapfile -t COMPREPLY < <(_ccommit_options "$cur" "${words[@]:1:cword-1}")
}
complete -F _ccommit ccommit git-ccommit

# git's completion calls this for `git ccommit`, with cur, words and cword
# set and the subcommand at words[__git_cmd_idx].
_git_ccommit()
{
    local first=$((${__git_cmd_idx:-1} + 1))
    local options
    options=$(_ccommit_options "$cur" "${words[@]:first:cword-first}")
    if [[ -z $options ]]; then
        # git completes file names when nothing matches; ccommit takes none.
        compopt +o default +o bashdefault 2>/dev/null
        COMPREPLY=()
        return
    fi
    __gitcomp_nl "$options"
}
