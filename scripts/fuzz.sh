#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets (clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for the given seconds (default 60),
# all at once. Each first replays its kept crash inputs from
# fuzz/regressions/<name>/, then fuzzes from its seeds in fuzz/corpus/<name>/;
# what it learns is kept in the build folder, never in the seeds. Fails on any
# crash, leak, timeout or broken invariant; the input is then left in
# <build>/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=${JOBS:-8}
fuzzers=(fuzz_link_read fuzz_image_file fuzz_chip93c46 fuzz_intel_hex fuzz_cli_args)
declare -A max_len=([fuzz_link_read]=4096 [fuzz_image_file]=512 [fuzz_chip93c46]=4096 [fuzz_intel_hex]=8192 [fuzz_cli_args]=512)
started=$SECONDS

CC=${CC:-clang-14} CXX=${CXX:-clang++-14} cmake -S . -B "$build" -G Ninja -DSPI93C46_FUZZ=ON \
    -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" >/dev/null
cmake --build "$build" -j "$jobs" --target "${fuzzers[@]}"

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:print_stacktrace=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
mkdir -p "$build/artifacts" "$build/logs"

status=0
for name in "${fuzzers[@]}"; do
    mapfile -t kept < <(find "fuzz/regressions/$name" -type f ! -name '.*' ! -name '*.md' 2>/dev/null | sort)
    if ((${#kept[@]})); then
        if "$build/fuzz/$name" -runs=1 "${kept[@]}" >"$build/logs/$name-regressions.log" 2>&1; then
            echo "$name: ${#kept[@]} regression inputs pass"
        else
            echo "$name: a regression input fails again:"
            tail -n 40 "$build/logs/$name-regressions.log"
            status=1
        fi
    fi
done
((status == 0)) || exit "$status"

pids=()
for name in "${fuzzers[@]}"; do
    mkdir -p "$build/corpus/$name"
    "$build/fuzz/$name" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
        -max_len="${max_len[$name]}" -artifact_prefix="$build/artifacts/$name-" \
        "$build/corpus/$name" "fuzz/corpus/$name" >"$build/logs/$name.log" 2>&1 &
    pids+=($!)
done

for i in "${!fuzzers[@]}"; do
    name=${fuzzers[$i]}
    log=$build/logs/$name.log
    if wait "${pids[$i]}"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
        speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
        echo "$name: clean, ${runs:-?} executions in ${seconds} s (${speed:-?}/s)"
    else
        echo "$name: FAILED (log $log):"
        grep -E 'ERROR|SUMMARY|invariant broken|Test unit written|runtime error' "$log" | head -n 20 || true
        status=1
    fi
done
echo "fuzzing took $((SECONDS - started)) s"
exit "$status"
