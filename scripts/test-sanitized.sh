#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the whole project and its test suite with clang under
# AddressSanitizer and UndefinedBehaviorSanitizer and runs the suite. clang
# links the sanitizer runtime into each executable, so the USB emulation
# tests still run under umockdev's preload library.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${ASAN_BUILD_DIR:-build-asan}
jobs=${JOBS:-$(nproc)}
started=$SECONDS

# -O1, as the sanitizers' own guides advise: the checks stay, and the
# virtual programmer's long sweeps run several times faster than at -O0.
CC=${CC:-clang-14} CXX=${CXX:-clang++-14} cmake -S . -B "$build" -G Ninja -DSPI93C46_SANITIZE=ON -DSPI93C46_WERROR=${CI:+ON} \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DBUILD_TESTING=ON
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=halt_on_error=1:print_stacktrace=1:detect_leaks=1:check_initialization_order=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export QT_QPA_PLATFORM=offscreen
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 || status=$?
echo "sanitized build and tests took $((SECONDS - started)) s"
exit "$status"
