// SPDX-License-Identifier: GPL-3.0-or-later
// What a READ gives, and the two ways its word is taken from its echo.
#pragma once

#include <cstdint>

// A READ's word, and whether it is the chip's.
struct WordRead {
    std::uint16_t value;  // what the decoding gave (0 where it found nothing to decode)
    bool ok;              // false: the READ's own echo, its dummy 0 or one of its bits is missing
};

// How a READ's word is taken from its echo.
enum class ReadDecoding {
    // The window's: the first batch alone, which must end with the frame's
    // whole echo; from its start sample (the dummy 0) a window of 128
    // samples, each bit the DO of the first clock-low sample after a run of
    // clock-high ones. It expects one sample per written byte.
    SampleWindow,
    // The command line's: the echo gathered until the frame has come whole,
    // each bit the DO of the sample that shows its frame byte, so an adapter
    // that samples once, several times a byte or continuously reads alike.
    FrameBytes,
};
