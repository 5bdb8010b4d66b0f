#!/usr/bin/env bash
# The bash completion as bash runs it: sourced, then asked for the words of a command line as
# readline hands them over (COMP_WORDS, COMP_CWORD). Options must come from the program's own
# --help, file names only where an option takes a file, and nothing for gridtally's counts.
# usage: check_completion.sh COMPLETION_SCRIPT SWEEP_BINARY
set -uo pipefail
script=$1
sweep=$2
# shellcheck source=/dev/null
source "$script" || { echo "cannot source $script"; exit 1; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
mkdir outdir
touch out.csv other.txt 'odd name.csv' a.json b.json x.png

failures=0

# complete FUNCTION WORD... : the candidates for the last word, one per line, sorted.
complete_words()
{
    local fn=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$fn"
    ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

# expect DESCRIPTION EXPECTED FUNCTION WORD... : the candidates must be exactly EXPECTED (lines).
expect()
{
    local what=$1 want=$2
    shift 2
    local got
    got=$(complete_words "$@")
    if [[ $got != "$want" ]]; then
        printf 'FAIL %s\n  words: %s\n  expected:\n%s\n  got:\n%s\n' "$what" "$*" "$want" "$got"
        failures=$((failures + 1))
    fi
}

# The option names --help lists, straight from the program, for the expectations.
help_options=$("$sweep" --help | sed -n 's/^  \(-[^ ,]*\(, -[^ ,]*\)*\).*/\1/p' | sed 's/, /,/g' | tr ',' '\n' | LC_ALL=C sort)
[[ $help_options == *--csv* && $help_options == *--version* ]] ||
    { echo "FAIL --help lists no options:"; echo "$help_options"; exit 1; }
long_c=$(grep -- '^--c' <<<"$help_options")
files=$(printf '%s\n' 'a.json' 'b.json' 'odd name.csv' 'other.txt' 'out.csv' 'outdir' 'x.png')

# Options: --c gives every --c option of --help and nothing else, today at least --cols, --cpu
# and --csv; - gives the whole list, so no option is missing or made up.
for need in --cols --cpu --csv; do
    grep -qx -- "$need" <<<"$long_c" || { echo "FAIL --help has no $need"; failures=$((failures + 1)); }
done
expect "options for --c" "$long_c" _gridtally_sweep "$sweep" --c
expect "every option for -" "$help_options" _gridtally_sweep "$sweep" -
expect "options after other options" "$long_c" _gridtally_sweep "$sweep" --quick --min 16 --c
expect "options after --compare's files" "$long_c" _gridtally_sweep "$sweep" --compare a.json --c
expect "no option matches --zz" "" _gridtally_sweep "$sweep" --zz

# File names: after each option that takes one, in the way bash passes each form.
expect "files for --csv o" "$(grep '^o' <<<"$files")" _gridtally_sweep "$sweep" --csv o
expect "a name with a space" "odd name.csv" _gridtally_sweep "$sweep" --json 'odd '
for option in --json --csv --plot --html --markdown --compare; do
    expect "every file after $option" "$files" _gridtally_sweep "$sweep" "$option" ""
done
expect "files after --csv=" "$files" _gridtally_sweep "$sweep" --csv =
expect "files for --csv=o" "$(grep '^o' <<<"$files")" _gridtally_sweep "$sweep" --csv = o
expect "--compare's later files" "$files" _gridtally_sweep "$sweep" --compare a.json b.json ""

# Nothing where a number, a size or nothing is expected.
expect "nothing after --min" "" _gridtally_sweep "$sweep" --min ""
expect "nothing after --cpu" "" _gridtally_sweep "$sweep" --cpu ""
expect "nothing after a value" "" _gridtally_sweep "$sweep" --min 16 ""
expect "nothing after --quick" "" _gridtally_sweep "$sweep" --quick o
expect "nothing for gridtally's rows" "" _gridtally gridtally ""
expect "nothing for gridtally's cols" "" _gridtally gridtally 4 o

# Registered for both commands.
for command in gridtally-sweep gridtally; do
    complete -p "$command" >/dev/null 2>&1 || { echo "FAIL no completion registered for $command"; failures=$((failures + 1)); }
done

# The program is found on PATH when the command is typed by its name.
PATH=$(dirname "$sweep"):$PATH expect "options through PATH" "$long_c" _gridtally_sweep gridtally-sweep --c

((failures == 0)) || { echo "$failures completion checks failed"; exit 1; }
echo "completion: every check passed"
