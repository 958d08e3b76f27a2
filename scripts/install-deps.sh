#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian 12 packages the build, the tests and the simulator need
# (sigrok-cli: its decoders check the pin traces; clang-format and clang-tidy
# check the sources; bash-completion runs the completion's test), when any of
# them is missing. Uses sudo when not root.
set -euo pipefail

packages=(
    cmake g++ ninja-build pkg-config
    qt6-base-dev qt6-svg-dev libgl-dev
    libftdi1-dev libusb-1.0-0-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    umockdev libumockdev-dev
    clang-14 libclang-rt-14-dev clang-format-14 clang-tidy-14
    xvfb xauth
    dpkg-dev lintian desktop-file-utils appstream man-db groff-base
    sigrok-cli bash-completion
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
