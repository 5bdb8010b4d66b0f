#!/usr/bin/env bash
# The man pages as man shows them: each renders with groff's warnings on and without one;
# gridtally-sweep(1) has an entry for every option that the program's own --help lists (read
# now, so a new option without an entry fails here), with the default --help gives; matvec(3) describes every function the
# header declares.
# usage: check_man_pages.sh MAN_DIR SWEEP_BINARY MATVEC_HEADER
set -uo pipefail
man_dir=$1
sweep=$2
header=$3
failures=0
fail()
{
    printf 'FAIL %s\n' "$*"
    failures=$((failures + 1))
}

command -v groff >/dev/null || { echo "FAIL groff is not installed (Debian: apt-get install groff-base)"; exit 1; }

# The page as text, at a fixed width, with no overstriking or escapes to match against.
render()
{
    MANWIDTH=80 groff -t -man -Tascii -rLL=80n -P-cbou "$1" 2>/dev/null
}

declare -A title=([gridtally.1]=gridtally [gridtally-sweep.1]=gridtally-sweep [matvec.3]=matvec)
for page in gridtally.1 gridtally-sweep.1 matvec.3; do
    file=$man_dir/$page
    if [[ ! -s $file ]]; then
        fail "$page was not built (was scdoc missing when the build was configured? apt-get install scdoc)"
        continue
    fi
    # -ww: every warning groff has; -z: format, discard the output.
    warnings=$(groff -t -man -ww -z "$file" 2>&1)
    [[ -z $warnings ]] || fail "$page: groff warns:"$'\n'"$warnings"
    text=$(render "$file")
    section=${page##*.}
    grep -q "^${title[$page]}($section) " <<<"$text" || fail "$page: no ${title[$page]}($section) header line"
    for heading in NAME SYNOPSIS DESCRIPTION "SEE ALSO"; do
        grep -qx "$heading" <<<"$text" || fail "$page: no $heading section"
    done
done

# Every option of gridtally-sweep --help has an entry of its own: a line of the page that
# begins with it (as "-h, --help" or "--min SIZE"), not only a mention in passing.
if [[ -s $man_dir/gridtally-sweep.1 ]]; then
    text=$(render "$man_dir/gridtally-sweep.1")
    entries=$(sed -n '/^OPTIONS$/,/^[A-Z]/p' <<<"$text") # the OPTIONS section alone
    options=$("$sweep" --help | sed -n 's/^  \(-[^ ,]*\(, -[^ ,]*\)*\).*/\1/p' | sed 's/, /,/g' | tr ',' '\n')
    [[ $options == *--version* ]] || fail "gridtally-sweep --help lists no --version:"$'\n'"$options"
    for option in $options; do
        grep -qE -- "^ {7}(-[^ ]*, )*${option}( |,|$)" <<<"$entries" ||
            fail "gridtally-sweep(1) has no entry for $option, which --help lists"
    done
    # The page's option list follows --help's groups: the same groups in the same order, each
    # option under the group --help lists it in.
    help_groups=$("$sweep" --help | sed -n 's/^\([A-Z][a-z ]*\):$/\1/p')
    page_groups=$(sed -n 's/^   \([A-Z][a-z ]*\)$/\1/p' <<<"$entries")
    [[ -n $help_groups && $help_groups == "$page_groups" ]] ||
        fail "gridtally-sweep(1)'s option groups are not --help's:"$'\n'"$page_groups"$'\n'"--help: "$'\n'"$help_groups"
    group_of()
    { # each option with the group it stands under: "--min What to measure"
        awk -v help="$2" '
            help && /^[A-Z][a-z ]*:$/ { group = substr($0, 1, length($0) - 1); next }
            !help && /^   [A-Z][a-z ]*$/ { group = substr($0, 4); next }
            { line = $0; sub(/^ +/, "", line); if ($0 ~ (help ? "^  -" : "^       -")) { split(line, w, /[ ,]/); print w[1] " " group } }
        ' <<<"$1"
    }
    help_places=$(group_of "$("$sweep" --help)" 1 | sort)
    page_places=$(group_of "$entries" 0 | sort)
    [[ $help_places == "$page_places" ]] ||
        fail "gridtally-sweep(1) lists options under other groups than --help:"$'\n'"$(diff <(echo "$help_places") <(echo "$page_places"))"
    # Each default as --help gives it from the program's table of settings ("15; 7 with --quick,
    # 9 with --explain") is the page's: "(default 15; 7 with --quick, 9 with --explain" in the
    # option's entry.
    defaults=$("$sweep" --help | awk '
        /^  -/ { split(substr($0, 3), w, /[ ,]/); option = w[1]; if (w[1] ~ /^-h$/) option = "--help" }
        /\[default: / { d = $0; sub(/.*\[default: /, "", d); sub(/\].*/, "", d); print option "\t" d }')
    [[ $defaults == *--repetitions* ]] || fail "gridtally-sweep --help gives no defaults:"$'\n'"$defaults"
    while IFS=$'\t' read -r option said; do
        entry=$(awk -v o="$option" '
            index($0, "       " o) == 1 && substr($0, 8 + length(o), 1) ~ /^( |)$/ { on = 1; next }
            on && /^       -/ { exit }
            on { print }' <<<"$entries" | tr -s ' \n' ' ')
        [[ $entry == *"(default $said"[\;\)]* ]] ||
            fail "gridtally-sweep(1) gives $option another default than --help's ($said):$entry"
    done <<<"$defaults"
    for status in 0 1 2 3 4 130; do
        grep -qE "^ {7}${status}\$" <<<"$text" || fail "gridtally-sweep(1) has no entry for exit status $status"
    done
fi

# Every function of matvec.hpp is described as name(), beyond the synopsis's declaration.
if [[ -s $man_dir/matvec.3 ]]; then
    text=$(render "$man_dir/matvec.3")
    functions=$(sed -n 's/^\(int\|void\) \+\([a-z_]\+\)(.*/\2/p' "$header")
    [[ -n $functions ]] || fail "no function declarations found in $header"
    for function in $functions; do
        grep -qF -- "$function()" <<<"$text" || fail "matvec(3) does not describe $function()"
    done
fi

((failures == 0)) || { echo "$failures man page checks failed"; exit 1; }
echo "man pages: every check passed"
