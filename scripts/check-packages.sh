#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the two Debian packages with Debian's build flags, fails on any
# lintian error or warning, installs them as a user would, runs the programs
# from /usr/bin without a display, checks that udev and desktops find their
# files, and purges them again (also when a step fails), checking that their
# files are gone. Run as root on a Debian 12 machine it may change.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
    echo "check-packages: run as root: it installs and purges the packages" >&2
    exit 1
fi
scripts/install-deps.sh

build=${PACKAGE_BUILD_DIR:-build-deb}
# What dh_auto_configure does: no CMake build type, the flags from dpkg.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB)
debs=("$build"/spi93c46_*.deb "$build"/spi93c46-cli_*.deb)
packages=(spi93c46 spi93c46-cli)

echo "== lintian"
# Lintian leaves a cache file in $TMPDIR: one of its own, removed after.
lintian_tmp=$(mktemp -d)
TMPDIR=$lintian_tmp lintian --fail-on error,warning "${debs[@]}" || { rm -rf "$lintian_tmp"; exit 1; }
rm -rf "$lintian_tmp"

work=$(mktemp -d)
purge() {
    local status=0
    echo "== purge"
    apt-get purge -y "${packages[@]}" || status=1
    for p in "${packages[@]}"; do
        if dpkg-query -W -f='${db:Status-Status}\n' "$p" 2>/dev/null | grep -vqx not-installed; then
            echo "still known to dpkg after purge: $p" >&2
            status=1
        fi
    done
    if [ -f "$work/files" ]; then
        while IFS= read -r file; do
            if [ -e "$file" ] || [ -L "$file" ]; then
                echo "left behind after purge: $file" >&2
                status=1
            fi
        done <"$work/files"
    fi
    rm -rf "$work"
    return $status
}
trap 'status=$?; purge || status=1; exit $status' EXIT

echo "== install"
export DEBIAN_FRONTEND=noninteractive
apt-get install -y --no-install-recommends "${debs[@]/#/./}"
for p in "${packages[@]}"; do
    dpkg-query -L "$p"
done | while IFS= read -r file; do
    if [ -f "$file" ] || [ -L "$file" ]; then echo "$file"; fi
done >"$work/files"
for p in "${packages[@]}"; do
    echo "/usr/share/doc/$p"
done >>"$work/files"

fail() {
    echo "check-packages: $*" >&2
    exit 1
}

# No display and no platform chosen: the answer must come before Qt starts.
nodisplay=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
version=$(sed -n 's/^project(spi93c46 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
for program in spi93c46 spi93c46-sim; do
    first=$("${nodisplay[@]}" "/usr/bin/$program" --version | head -n 1)
    [ "$first" = "$program $version" ] || fail "/usr/bin/$program --version printed '$first'"
done
if [ -x /usr/bin/spi93c46-cli ]; then
    /usr/bin/spi93c46-cli --version
    # For a user of its own: the virtual chip is kept in the home.
    mkdir "$work/home"
    env -u XDG_STATE_HOME HOME="$work/home" /usr/bin/spi93c46-cli --sim read "$work/image.bin"
    # The virtual programmer's chip starts erased: 128 bytes of FF.
    head -c 128 /dev/zero | tr '\0' '\377' | cmp - "$work/image.bin" ||
        fail "spi93c46-cli --sim read did not write the erased chip's 128 bytes"
fi

echo "== files"
# udev reads /usr/lib/udev/rules.d; desktops /usr/share/applications and the
# hicolor icon theme; software centres /usr/share/metainfo.
[ -f /usr/lib/udev/rules.d/70-spi93c46.rules ] || fail "no udev rule in /usr/lib/udev/rules.d"
dpkg-query -S /usr/lib/udev/rules.d/70-spi93c46.rules | grep -qx "spi93c46-cli: .*" ||
    fail "the udev rule is not spi93c46-cli's"
desktop=/usr/share/applications/spi93c46.desktop
[ -f "$desktop" ] || fail "no desktop entry in /usr/share/applications"
desktop-file-validate "$desktop"
exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
icon=$(sed -n 's/^Icon=//p' "$desktop")
command -v "$exec" >/dev/null || fail "the desktop entry runs '$exec', which is not on the PATH"
[ -f "/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no icon '$icon' in the hicolor theme"
metainfo=(/usr/share/metainfo/*.metainfo.xml)
grep -l "<launchable type=\"desktop-id\">spi93c46.desktop<" "${metainfo[@]}" >/dev/null ||
    fail "no AppStream metadata launches spi93c46.desktop"
appstreamcli validate --no-net "${metainfo[@]}"

echo "== manual pages"
grep '/share/man/man[1-9]/' "$work/files" >"$work/manuals" || true
for program in spi93c46 spi93c46-sim spi93c46-cli; do
    if [ -x "/usr/bin/$program" ]; then
        grep -q "/man1/$program\.1\.gz$" "$work/manuals" || fail "no manual page for $program"
    fi
done
while IFS= read -r page; do
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page: $warnings"
done <"$work/manuals"

echo "check-packages: all good"
