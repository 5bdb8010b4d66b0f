# Bash completion for gridtally-sweep and gridtally.
#
# gridtally-sweep's options are read from its own --help each time, so the list never goes stale
# as options come and go. The options that take a file name complete file names; those that take
# a number or a size complete nothing. gridtally takes only two counts: nothing to complete.

# The option names of the program the user is completing for, one per line: the first column of
# --help's option lines ("  -h, --help", "  --min SIZE    smallest ..."), split at commas.
_gridtally_sweep_options()
{
    local cmd=$1 line field name
    local -a names
    [[ $cmd == "~/"* ]] && cmd=$HOME/${cmd#"~/"} # as the shell will expand it when run
    type -P -- "$cmd" >/dev/null || cmd=gridtally-sweep
    while IFS= read -r line; do
        [[ $line == "  -"* ]] || continue
        field=${line#  }
        field=${field//, -/,-} # "-h, --help": one field
        field=${field%% *}
        IFS=, read -ra names <<<"$field"
        for name in "${names[@]}"; do
            [[ $name == -* ]] && printf '%s\n' "$name"
        done
    done < <("$cmd" --help 2>/dev/null </dev/null)
}

_gridtally_sweep()
{
    local cword=$COMP_CWORD
    local cur=${COMP_WORDS[cword]}
    COMPREPLY=()
    # "--csv=F" arrives as "--csv" "=" "F" (= breaks words); the value's option is the one before "=".
    local prev=""
    if ((cword >= 2)) && [[ ${COMP_WORDS[cword - 1]} == "=" ]]; then
        prev=${COMP_WORDS[cword - 2]}
    elif ((cword >= 1)); then
        prev=${COMP_WORDS[cword - 1]}
    fi
    if [[ $cur == "=" ]]; then # right after "--csv=": the value is still empty
        prev=${COMP_WORDS[cword - 1]}
        cur=""
    fi

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_gridtally_sweep_options "${COMP_WORDS[0]}")" -- "$cur")
        return 0
    fi

    # --compare takes every file name up to the next option; the others take one.
    local takes_file=0 i
    case $prev in
    --json | --csv | --plot | --html | --markdown | --compare) takes_file=1 ;;
    -*) ;;
    *)
        for ((i = cword - 1; i > 0; i--)); do
            case ${COMP_WORDS[i]} in
            --compare) takes_file=1 ;&
            -*) break ;;
            esac
        done
        ;;
    esac
    if ((takes_file)); then
        compopt -o filenames 2>/dev/null # quote and mark directories; fails outside a real completion
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
    return 0
}

_gridtally()
{
    COMPREPLY=() # ROWS and COLS: counts, not files
    return 0
}

complete -F _gridtally_sweep gridtally-sweep
complete -F _gridtally gridtally
