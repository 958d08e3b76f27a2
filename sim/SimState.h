// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual chip kept between runs, so that a write and then a verify on
// the virtual programmer work as they do on a chip. The file's first line
// names the chip it holds ("spi93c46 virtual chip 93C46 x16"); the chip's
// image file follows, byte for byte.
#pragma once

#include "chip/ChipGeometry.h"
#include "sim/VirtualFt245.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

// A state file that cannot be read, or does not hold a chip of the family:
// what() is the reason, without the path.
class SimStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SimStateChip {
    ChipGeometry chip;
    std::vector<std::uint16_t> words;
};

// What `path` holds; nothing where there is no such file (a new, erased
// chip). Throws SimStateError.
std::optional<SimStateChip> ReadSimState(const std::string& path);

// The file's bytes for `chip` holding `words`.
std::vector<std::uint8_t> SimStateBytes(const ChipGeometry& chip, std::span<const std::uint16_t> words);

// Writes the virtual chip to `path` atomically, or refuses it where it
// cannot be replaced whole; its folder must exist.
// Throws ImageFileError.
void SaveSimState(const std::string& path, const Chip93C46& chip);

// $XDG_STATE_HOME/spi93c46/sim-93c46-x16.bin (one file per member and word
// size), or below ~/.local/state without it.
std::string DefaultSimStatePath(const ChipGeometry& chip);

// Makes the folders above `path`, as mkdir -p would: only for the default
// state, whose folder no user made. Returns 0 or the errno.
int MakeFoldersAbove(const std::string& path);
