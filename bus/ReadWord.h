// SPDX-License-Identifier: GPL-3.0-or-later
// The window's READ: the family's READ of a 93C46 with 16-bit words, one
// 94-byte frame, its word decoded with the 128-sample window.
#pragma once

#include "bus/Instructions93Cx6.h"

#include <cstdint>

// Reads the word at bits 5..0 of `address`; reports the capture around the
// start sample of the frame's own echo (or up to the batch's last sample,
// where it has none). Not ok when the batch does not end with the frame's
// whole echo, it holds no start sample, fewer than 16 bits decode, samples
// past the batch are needed, or the start sample is not at the end of its
// clock's high level.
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

// ReadDecoding::SampleWindow over the first batch of the READ frame of
// OutBuffer[0, frameLength), with its capture.
WordRead DecodeSampleWindow(const ChipGeometry& chip, std::uint32_t frameLength, const Gathering& batch);
