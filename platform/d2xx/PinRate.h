// SPDX-License-Identifier: GPL-3.0-or-later
// The pace of the pins in bit-bang mode, from the baud rate asked for: the
// FT245BM clocks 16 x its baud rate bytes a second onto its pins, at the rate
// the nearest divisor (eighths of its 3 MHz baud clock) gives: 57600 asked
// for runs at 57554 baud, 920,863 pin bytes a second; 19200 exactly.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

constexpr std::uint32_t BaudClockEighths = 24'000'000;  // 3 MHz in eighths

inline double BitBangPinBytesPerSecond(std::uint32_t baud)
{
    const double eighths =
        std::max(16.0, std::round(static_cast<double>(BaudClockEighths) / std::max(1u, baud)));
    return 16.0 * BaudClockEighths / eighths;
}
