#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the benchmarks (Release, in build-bench) and runs them: the virtual
# programmer's suite, the USB transfers through the libftdi backend under
# umockdev-wrapper, then the spi93c46-cli process against a bare one.
# Arguments go to every benchmark program, e.g.
#   scripts/bench.sh --benchmark_filter=Command
# BENCH_MARKDOWN=1 also prints the summary tables as Markdown rows.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))" --target spi93c46_bench bench_usb bench_cli

export QT_QPA_PLATFORM=offscreen
"$build/bench/spi93c46_bench" "$@"
umockdev-wrapper "$build/bench/bench_usb" "$@"
"$build/bench/bench_cli" "$@"
