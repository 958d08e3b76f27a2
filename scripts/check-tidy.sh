#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# clang-tidy's bugprone and performance checks (.clang-tidy) over the core
# and the command line; any finding fails. Uses the compile commands of a
# build folder (made here if missing).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
if [ ! -f "$build/compile_commands.json" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
fi
# The Qt moc and the generated sources are not ours to check.
cmake --build "$build" -j "$(nproc)" > /dev/null
mapfile -t sources < <(git ls-files 'bus/*.cpp' 'chip/*.cpp' 'cli/*.cpp' 'commands/*.cpp' 'files/*.cpp' \
    'link/*.cpp' 'platform/d2xx/*.cpp' 'platform/ftdi/*.cpp' 'platform/process/*.cpp' 'platform/trace/*.cpp' \
    'platform/toolkit/Dialogs.cpp' 'platform/toolkit/TerminalToolkit.cpp' 'sim/*.cpp')
run-clang-tidy-14 -quiet -p "$build" -j "$(nproc)" "${sources[@]/#/^$PWD/}" > "$build/clang-tidy.log" 2>&1 || {
    grep -E "warning:|error:" "$build/clang-tidy.log" | sort -u
    echo "clang-tidy: findings above" >&2
    exit 1
}
echo "clang-tidy: ${#sources[@]} files, no findings"
