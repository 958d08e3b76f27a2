#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The bash completion of spi93c46-cli, as bash calls it: every option the
# help lists, the values of those that take a few, --opt=value forms, and
# the commands. $1: the program, $2: the completion script.
set -u
program=$1
script=$2
[ -r /usr/share/bash-completion/bash_completion ] || { echo "bash-completion is not installed"; exit 77; }
source /usr/share/bash-completion/bash_completion
source "$script"

# The words as bash splits the line (COMP_WORDBREAKS holds '='), the cursor at its end.
complete_line() {
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    read -r -a COMP_WORDS <<< "${COMP_LINE//=/ = }"
    [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _spi93c46_cli spi93c46-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort
}

failed=0
expect() {
    local got
    got=$(complete_line "$1" | tr '\n' ' ')
    if [ "$got" != "$2" ]; then
        echo "\"$1\": got \"$got\", not \"$2\""
        failed=1
    fi
}

expect "spi93c46-cli --serial-format " "ascii bcd be le "
expect "spi93c46-cli --serial-format=a" "ascii "
expect "spi93c46-cli --chip=93c8" "93c86 "
expect "spi93c46-cli --sim-socket 93c86:" "93c86:8 "
expect "spi93c46-cli --sim bl" "blank "
expect "spi93c46-cli --offset 16 --length 4 --sim-socket 93c46 --force wr" "write "
expect "spi93c46-cli --serial-n" "--serial-number --serial-number= "

# Every option of --help.
all=$(complete_line "spi93c46-cli --" | tr '\n' ' ')
for option in $("$program" --help | grep -oE -- '--[a-z][a-z-]+' | sort -u); do
    case " $all " in
        *" $option "*) ;;
        *) echo "$option: not completed"; failed=1 ;;
    esac
done
exit $failed
