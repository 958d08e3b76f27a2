// The viewer's capture of the pins, filled by the bus's READ and WRITE and
// drawn by the viewer from TraceStart on.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t PinCaptureSize = 1028;
// How many samples each READ or WRITE stores at positions 0 onward.
constexpr std::size_t CaptureLength = 351;

extern std::uint8_t PinCapture[PinCaptureSize];
extern std::int32_t TraceStart;
