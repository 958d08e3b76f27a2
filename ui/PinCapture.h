// SPDX-License-Identifier: GPL-3.0-or-later
// The viewer's capture of the pins: each capture the bus reports for a READ
// or WRITE is stored at positions 0 onward, and the viewer draws it from
// TraceStart on.
#pragma once

#include "bus/Capture.h"

#include <cstddef>
#include <cstdint>

constexpr std::size_t PinCaptureSize = 1028;

extern std::uint8_t PinCapture[PinCaptureSize];
extern std::int32_t TraceStart;
