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
unformatted=$(clang-format-14 --dry-run "${files[@]}" 2>&1 | grep -E "^[^ ].*: (error|warning):" | cut -d: -f1 | sort -u || true)
if [ -n "$unformatted" ]; then
    printf '%s: not as .clang-format lays it out (scripts/check-format.sh --fix)\n' $unformatted
    exit 1
fi
echo "clang-format: ${#files[@]} files as .clang-format lays them out"
