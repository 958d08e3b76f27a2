// SPDX-License-Identifier: GPL-3.0-or-later
// Virtual time of the simulated programmer. Picoseconds, so that the pin
// clock of the FT245BM (16 x baud rate bytes/s, e.g. 1/920,863 s at the
// divisor nearest 57600 baud) and the 1 ms USB frame both fit exactly.
#pragma once

#include <chrono>
#include <cstdint>

using SimTime = std::chrono::duration<std::int64_t, std::pico>;

// One full-speed USB frame: every control request and bulk transfer takes
// at least one.
inline constexpr SimTime kUsbFrame = std::chrono::milliseconds(1);

// The time as seconds, for reports and benchmarks.
inline double SimSeconds(SimTime t) { return std::chrono::duration<double>(t).count(); }
