#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Lists the tracked C++, CMake, shell and Python files whose first line (the
# second, after a #! line) is not the licence's SPDX line, and fails if there
# are any.
set -euo pipefail
cd "$(dirname "$0")/.."

spdx="SPDX-License-Identifier: GPL-3.0-or-later"
missing=0
while IFS= read -r -d '' file; do
    [ -f "$file" ] || continue
    case "$file" in
    *.cpp | *.cc | *.h | *.hpp) comment="//" ;;
    CMakeLists.txt | */CMakeLists.txt | *.cmake | *.sh | *.py) comment="#" ;;
    *)
        # Other files (data among them) count only as shell or Python scripts.
        [ "$(head -c 2 "$file" | tr -d '\0')" = '#!' ] || continue
        case "$(head -n 1 "$file")" in
        '#!'*sh* | '#!'*python*) comment="#" ;;
        *) continue ;;
        esac
        ;;
    esac
    first=$(head -n 1 "$file")
    line=$first
    if [[ $first == '#!'* ]]; then
        line=$(sed -n 2p "$file")
    fi
    if [ "$line" != "$comment $spdx" ]; then
        echo "$file"
        missing=1
    fi
done < <(git ls-files -z)
exit $missing
