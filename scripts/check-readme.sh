#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs each command that the README gives a new user, as it gives it, from
# the top of the tree, with the build that scripts/test.sh made: the lines
# of "Try it without hardware" and "Build by hand" and the quick tests'
# ctest line. A command that starts a window must show it and still be
# running 5 s later (it is then closed); every other one must exit 0. They
# run for a user with an empty home and $TMPDIR of their own, which must
# hold no temporary file afterwards. So the next move of a program fails
# here, not for a new user.
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

# The indented lines of the README's section "## $1" that match $2, with
# their trailing comments cut.
commands_of() {
    awk -v section="## $1" -v pattern="$2" '
        /^## / { inside = ($0 == section); next }
        inside && /^    [^ ]/ {
            line = substr($0, 5)
            sub(/[ \t]+#.*$/, "", line)
            if (line ~ pattern) print line
        }' README.md
}

commands=()
while IFS= read -r line; do commands+=("$line"); done < <(
    commands_of "Try it without hardware" .
    commands_of "Build by hand" .
    commands_of "Run the tests" '^ctest .*-L quick')
[ ${#commands[@]} -ge 6 ] || { echo "check-readme: only ${#commands[@]} commands found in README.md" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A login session gives its user a runtime folder; without one Qt makes
# its own in $TMPDIR.
mkdir -m 700 "$scratch/home" "$scratch/tmp" "$scratch/runtime"
runner=(env -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME
        HOME="$scratch/home" TMPDIR="$scratch/tmp" XDG_RUNTIME_DIR="$scratch/runtime")

window_programs=" spi93c46 spi93c46-sim "
failed=0
for line in "${commands[@]}"; do
    echo "check-readme: \$ $line"
    "${runner[@]}" bash -c "exec $line" >"$scratch/out" 2>&1 &
    pid=$!
    # --help and --version answer and exit; a window program started
    # otherwise must stay. A build may come first: the 5 s count from the
    # window program itself.
    stays=yes
    [[ " $line " == *" --help "* || " $line " == *" --version "* ]] && stays=""
    verdict=""
    for ((tenths = 0; tenths < 6000 && ${#verdict} == 0; ++tenths)); do
        kill -0 "$pid" 2>/dev/null || break
        exe=$(readlink "/proc/$pid/exe" 2>/dev/null || true)
        if [ -n "$stays" ] && [[ $window_programs == *" ${exe##*/} "* ]]; then
            sleep 5
            if kill -0 "$pid" 2>/dev/null; then
                verdict="its window is up after 5 s"
                kill "$pid"
            else
                verdict="FAILED: the window program ended within 5 s"
            fi
        fi
        [ -n "$verdict" ] || sleep 0.1
    done
    if [ -z "$verdict" ] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid"
        verdict="FAILED: still running after 10 minutes"
    fi
    status=0
    wait "$pid" || status=$?
    if [ -z "$verdict" ]; then
        verdict="exit $status"
        [ "$status" -eq 0 ] || verdict="FAILED: $verdict"
    fi
    echo "check-readme: $verdict"
    if [[ $verdict == FAILED* ]]; then
        failed=1
        tail -n 20 "$scratch/out" >&2
    fi
done

left=$(cd "$scratch/tmp" && find . -mindepth 1 | head -n 20)
if [ -n "$left" ]; then
    echo "check-readme: the commands left files in TMPDIR:" >&2
    printf '%s\n' "$left" >&2
    failed=1
fi
exit "$failed"
