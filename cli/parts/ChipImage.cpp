// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/parts/ChipImage.h"

namespace cli {

// Converts between a chip's words and the bytes of its image, in address order. For a full-length
// image the two functions undo each other.
std::vector<std::uint16_t> WordsFromImage(const ChipGeometry& chip, std::span<const std::uint8_t> bytes)
{
    // Guards each byte on its own, so half a word can be filled: the bytes 01 02 03 give the
    // 16-bit words 0x0201 and 0xFF03.
    const auto byte = [&](std::size_t i) -> std::uint16_t { return i < bytes.size() ? bytes[i] : 0xFF; };
    std::vector<std::uint16_t> words(static_cast<std::size_t>(chip.Words()));
    for (std::size_t a = 0; a < words.size(); ++a)
        words[a] =
            chip.WordBits() == 8 ? byte(a) : static_cast<std::uint16_t>(byte(2 * a) | byte(2 * a + 1) << 8);
    return words;
}

std::vector<std::uint8_t> ImageFromWords(const ChipGeometry& chip, std::span<const std::uint16_t> words)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(chip.ImageBytes()));
    for (const std::uint16_t word : words) {
        bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
        if (chip.WordBits() == 16)
            bytes.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    return bytes;
}

}  // namespace cli
