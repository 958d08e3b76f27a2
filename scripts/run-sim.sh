#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up a fresh Debian 12 machine, builds the program and starts it on the
# virtual programmer (an FT245BM with an erased 93C46, all in software).
# Its arguments go to spi93c46-sim (--help, --version).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target spi93c46-sim
# The build says where it put the program.
program=$(sed -n 's/^spi93c46-sim //p' "$build/programs.txt")
exec "$program" "$@"
