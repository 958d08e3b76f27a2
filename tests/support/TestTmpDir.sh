#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# TestTmpDir.sh set-up|check FOLDER: the suite's own $TMPDIR.
# set-up makes FOLDER empty, mode 1777 like /tmp, so that a test that drops
# to another user can reach what it makes there. check, after the whole
# run, lists what the tests left in it, removes FOLDER and fails if there
# was anything. FOLDER has a fixed name in a shared folder: one that is a
# link or another user's is refused, never followed or emptied.
set -eu
action=$1
folder=$2

if [ -L "$folder" ] || { [ -e "$folder" ] && { [ ! -d "$folder" ] || [ ! -O "$folder" ]; }; }; then
    echo "$folder is not a folder of this user's; remove it first" >&2
    exit 1
fi
# A test may leave a folder that even its owner may not write.
remove_all() {
    [ -e "$1" ] || return 0
    chmod -R u+rwx "$1" 2>/dev/null || true
    rm -rf "$1"
}

case $action in
set-up)
    remove_all "$folder"
    mkdir -m 1777 "$folder"
    # mkdir's mode passes through the umask.
    chmod 1777 "$folder"
    ;;
check)
    [ -d "$folder" ] || { echo "$folder is gone: a test removed the suite's TMPDIR" >&2; exit 1; }
    left=$(cd "$folder" && find . -mindepth 1 -maxdepth 2 | sort)
    remove_all "$folder"
    if [ -n "$left" ]; then
        echo "the tests left these in TMPDIR ($folder):" >&2
        printf '%s\n' "$left" >&2
        exit 1
    fi
    ;;
*)
    echo "usage: $0 set-up|check FOLDER" >&2
    exit 2
    ;;
esac
