// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual chip kept between runs, in a file laid out as the chip's image
// file, so that a write and then a verify on the virtual programmer work as
// they do on a chip.
#pragma once

#include "sim/VirtualFt245.h"

#include <string>

// Fills the virtual chip from `path`: a missing or damaged file, or one of
// another chip's size, is an erased chip.
void LoadSimState(const std::string& path, VirtualFt245& programmer);

// Writes the virtual chip to `path` atomically, its folder made first.
// Throws ImageFileError.
void SaveSimState(const std::string& path, VirtualFt245& programmer);

// $XDG_STATE_HOME/spi93c46/sim-93c46.bin, or below ~/.local/state without it.
std::string DefaultSimStatePath();
