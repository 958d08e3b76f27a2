// SPDX-License-Identifier: GPL-3.0-or-later
// A whole chip's words as its image file and the virtual chip's state file
// hold them: 16-bit words low byte first, 8-bit words one byte each, in
// address order, so a file is exactly chip.ImageBytes() long.
#pragma once

#include "bus/ChipGeometry.h"

#include <cstdint>
#include <span>
#include <vector>

namespace cli {

// `bytes` holds chip.ImageBytes() bytes; a shorter tail reads as 0xFF.
std::vector<std::uint16_t> WordsFromImage(const ChipGeometry& chip, std::span<const std::uint8_t> bytes);
// Each word's low chip.WordBits() bits.
std::vector<std::uint8_t> ImageFromWords(const ChipGeometry& chip, std::span<const std::uint16_t> words);

}  // namespace cli
