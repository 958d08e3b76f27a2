// SPDX-License-Identifier: GPL-3.0-or-later
// The READ instruction: one 94-byte frame, the word decoded from the echo.
#pragma once

#include <cstdint>

struct WordRead {
    std::uint16_t value;  // what the decoding gave (0 without a start sample)
    bool ok;              // false: the batch does not end with the frame's whole echo, no start
                          // sample in it, fewer than 16 bits, samples past the batch used,
                          // or a start sample not at the end of its clock's high level
};

// Reads the word at bits 5..0 of `address`; reports the capture around the
// start sample of the frame's own echo (or up to the batch's last sample,
// where it has none).
[[nodiscard]] WordRead ReadWord(std::uint8_t address);

constexpr int DecodeWindowSize = 128;

struct DecodedBits {
    std::uint16_t value;
    int bits;       // how many were decoded, at most 16
    int lastIndex;  // window index of the clock-low sample that gave the last bit (0: none)
};

// Decodes the window that starts at the start sample: each bit is the DO of
// the first clock-low sample after a run of clock-high ones.
DecodedBits DecodeWindow(const std::uint8_t (&window)[DecodeWindowSize]);
