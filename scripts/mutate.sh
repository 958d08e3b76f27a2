#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/mutate.sh [--list FILE] [--work DIR] [--jobs N] [NAME|FOLDER...]
#
# Checks the checker: puts each mutant of scripts/mutants.txt (one plausible
# fault each; its format is at its top) alone into a copy of the tree,
# rebuilds the copy and runs the tests of the mutant's folders under
# tests/. A mutant that some test catches is killed; one that every test
# lets pass survives, and is listed, unless the list says why it is
# equivalent to the code. NAME or FOLDER picks the mutants of that name or
# judged by that folder; with none, all of them.
#
# The copy and its build stay in DIR (default build-mutate/ at the top of
# the tree), so that a second run builds only what changed. The copy is
# the work tree as it stands, uncommitted changes included.
#
# Exit status: 0 every mutant was killed or is equivalent; 1 a mutant
# survived, or an equivalent one was killed; 2 usage, a mutant that does not
# apply or does not build, or tests that fail before any mutant.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

list=$top/scripts/mutants.txt
work=$top/build-mutate
jobs=$(nproc)
picked=()
while [ $# -gt 0 ]; do
    case $1 in
    --list) list=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -h | --help) sed -n '3,21p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "mutate: unknown option $1" >&2; exit 2 ;;
    *) picked+=("$1"); shift ;;
    esac
done
[ -f "$list" ] || { echo "mutate: no list $list" >&2; exit 2; }

# The list, one mutant an index: its name, folders, file, verdict if
# equivalent, and its replacements as lines "FROM\0TO" in a file of its own.
names=() folders=() files=() equivalents=()
pairs=$(mktemp -d)
trap 'rm -rf "$pairs"' EXIT
n=-1
lineno=0
bad() { echo "mutate: $list:$lineno: $*" >&2; exit 2; }
pending_from=""
while IFS= read -r line || [ -n "$line" ]; do
    lineno=$((lineno + 1))
    case $line in '' | '#'*) continue ;; esac
    key=${line%% *}
    value=""
    [ "$key" = "$line" ] || value=${line#* }
    case $key in
    mutant)
        [ -z "$pending_from" ] || bad "a 'from' without its 'to'"
        for name in "${names[@]}"; do [ "$name" != "$value" ] || bad "a second mutant $value"; done
        n=$((n + 1))
        names[n]=$value folders[n]="" files[n]="" equivalents[n]=""
        : >"$pairs/$n"
        ;;
    tests | file | from | to | equivalent)
        [ $n -ge 0 ] || bad "'$key' before any 'mutant'"
        case $key in
        tests) folders[n]=$value ;;
        file) files[n]=$value ;;
        equivalent) equivalents[n]=$value ;;
        from)
            [ -z "$pending_from" ] || bad "a 'from' without its 'to'"
            [ -n "$value" ] || bad "an empty 'from'"
            pending_from=$value
            ;;
        to)
            [ -n "$pending_from" ] || bad "a 'to' without its 'from'"
            printf '%s\0%s\0' "$pending_from" "$value" >>"$pairs/$n"
            pending_from=""
            ;;
        esac
        ;;
    *) bad "unknown keyword '$key'" ;;
    esac
done <"$list"
[ -z "$pending_from" ] || bad "a 'from' without its 'to'"
for i in $(seq 0 $n); do
    [ -n "${folders[i]}" ] && [ -n "${files[i]}" ] && [ -s "$pairs/$i" ] ||
        { echo "mutate: mutant ${names[i]} needs tests, file, from and to" >&2; exit 2; }
done

chosen=()
for i in $(seq 0 $n); do
    if [ ${#picked[@]} -eq 0 ]; then
        chosen+=("$i")
        continue
    fi
    for p in "${picked[@]}"; do
        if [ "$p" = "${names[i]}" ] || [[ " ${folders[i]} " == *" $p "* ]]; then
            chosen+=("$i")
            break
        fi
    done
done
[ ${#chosen[@]} -gt 0 ] || { echo "mutate: no mutant matches ${picked[*]}" >&2; exit 2; }

# The copy: the work tree's files as they stand. Only a file whose content
# the copy does not hold yet is replaced, and it takes the time of now, so
# that the build redoes only what changed since the last run, even where a
# mutant of that run left objects newer than the tree's file.
src=$work/src
build=$work/build
logs=$work/logs
stage=$work/stage
rm -rf "$stage"
mkdir -p "$src" "$logs" "$stage"
(cd "$top" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) | tar -xf - -C "$stage"
(cd "$stage" && find . -type f -print0) | while IFS= read -r -d '' f; do
    if ! cmp -s "$stage/$f" "$src/$f"; then
        mkdir -p "$(dirname "$src/$f")"
        cp "$stage/$f" "$src/$f"
    fi
done
rm -rf "$stage"
echo "mutate: building the copy in $work"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >"$logs/configure.log" 2>&1 ||
    { echo "mutate: the copy does not configure ($logs/configure.log)" >&2; exit 2; }

build_copy() { cmake --build "$build" -j "$jobs" >"$1" 2>&1; }

# The folders' tests, with the suite's own TMPDIR made before them and
# checked after them as a whole run does.
run_tests() {
    local log=$1
    shift
    : >"$log"
    ctest --test-dir "$build" -R '^tests_tmpdir_set_up$' -FC spi93c46_tmpdir >>"$log" 2>&1 || return 1
    local status=0
    for folder in "$@"; do
        [ -d "$build/tests/$folder" ] || { echo "mutate: no folder tests/$folder" >&2; exit 2; }
        QT_QPA_PLATFORM=offscreen ctest --test-dir "$build/tests/$folder" -j "$jobs" --timeout 300 \
            --output-on-failure >>"$log" 2>&1 || { status=1; break; }
    done
    ctest --test-dir "$build" -R '^tests_leave_tmpdir_empty$' >>"$log" 2>&1 || status=1
    return $status
}

build_copy "$logs/build.log" || { echo "mutate: the copy does not build ($logs/build.log)" >&2; exit 2; }
all_folders=$(for i in "${chosen[@]}"; do printf '%s\n' ${folders[i]}; done | sort -u)
# shellcheck disable=SC2086
run_tests "$logs/unmutated.log" $all_folders ||
    { echo "mutate: the tests fail without a mutant ($logs/unmutated.log)" >&2; exit 2; }

# Applies the replacements of mutant $1 to its file in the copy; each FROM
# must occur exactly once. \n in FROM and TO is a line break.
apply() {
    local i=$1 from to
    while IFS= read -r -d '' from && IFS= read -r -d '' to; do
        FROM=$from TO=$to perl -0777 -i -pe '
            BEGIN { ($from, $to) = map { s/\\n/\n/gr } $ENV{FROM}, $ENV{TO} }
            my $count = () = /\Q$from\E/g;
            die "occurs $count times\n" unless $count == 1;
            s/\Q$from\E/$to/;' "$src/${files[i]}" || return 1
    done <"$pairs/$i"
}

survivors=() killed_equivalents=() broken=()
killed=0 equivalent=0
for i in "${chosen[@]}"; do
    name=${names[i]}
    file=$src/${files[i]}
    [ -f "$file" ] || { broken+=("$name: no file ${files[i]}"); continue; }
    cp -p "$file" "$work/original"
    verdict=""
    if ! apply "$i" 2>"$logs/$name.apply"; then
        verdict=broken
        broken+=("$name: 'from' does not occur exactly once in ${files[i]} ($(head -n 1 "$logs/$name.apply"))")
    elif ! build_copy "$logs/$name.build.log"; then
        verdict=broken
        broken+=("$name: does not build ($logs/$name.build.log)")
    # shellcheck disable=SC2086
    elif run_tests "$logs/$name.log" ${folders[i]}; then
        if [ -n "${equivalents[i]}" ]; then
            verdict="survived, equivalent: ${equivalents[i]}"
            equivalent=$((equivalent + 1))
        else
            verdict=SURVIVED
            survivors+=("$name (${files[i]}; tests ${folders[i]})")
        fi
    else
        killed=$((killed + 1))
        verdict=killed
        [ -z "${equivalents[i]}" ] || { verdict="killed, though listed as equivalent"; killed_equivalents+=("$name"); }
    fi
    # The original back, newer than what the mutant built, so that the next
    # build redoes it.
    cp "$work/original" "$file"
    touch "$file"
    printf 'mutate: %-44s %s\n' "$name" "$verdict"
done
build_copy "$logs/build.log" || true

echo "mutate: ${#chosen[@]} mutants: $killed killed, $equivalent equivalent, ${#survivors[@]} survived, ${#broken[@]} broken"
status=0
if [ ${#survivors[@]} -gt 0 ]; then
    echo "Survivors (no test of their folders caught them):"
    printf '  %s\n' "${survivors[@]}"
    status=1
fi
if [ ${#killed_equivalents[@]} -gt 0 ]; then
    echo "Listed as equivalent, yet killed (take the 'equivalent' line out):"
    printf '  %s\n' "${killed_equivalents[@]}"
    status=1
fi
if [ ${#broken[@]} -gt 0 ]; then
    echo "Broken mutants (mend the list):"
    printf '  %s\n' "${broken[@]}"
    status=2
fi
exit $status
