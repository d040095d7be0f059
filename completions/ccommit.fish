# fish completion for ccommit

# Options only until an argument that is not one, or `--`, has ended them,
# as in ccommit's own parser.
function __ccommit_options_open
    set -l words (commandline -opc)
    set -e words[1]
    for word in $words
        if test "$word" = --; or not string match -q -- '-?*' $word
            return 1
        end
    end
end

# ccommit takes no file names.
complete -c ccommit -f
for dashes in o l
    complete -c ccommit -n __ccommit_options_open -$dashes S -d 对commit进行签名
    complete -c ccommit -n __ccommit_options_open -$dashes amend -d 覆盖上次提交信息
    complete -c ccommit -n __ccommit_options_open -$dashes author -d 关于本软件开发者
    complete -c ccommit -n __ccommit_options_open -$dashes h -d 显示用法
    complete -c ccommit -n __ccommit_options_open -$dashes help -d 显示用法
end
complete -c git-ccommit -w ccommit
