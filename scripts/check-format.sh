#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every C++ file laid out as .clang-format says; lists those that are not.
# `scripts/check-format.sh --fix` lays them out.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
    clang-format-14 -i "${files[@]}"
    exit 0
fi
clang-format-14 --dry-run --Werror "${files[@]}" 2>&1 | grep -E "^[^ ].*: (error|warning):" | cut -d: -f1 | sort -u \
    | sed 's/$/: not as .clang-format lays it out (scripts\/check-format.sh --fix)/' | grep . && exit 1
echo "clang-format: ${#files[@]} files as .clang-format lays them out"
