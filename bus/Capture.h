// SPDX-License-Identifier: GPL-3.0-or-later
// The pin samples around each READ and WRITE, reported to whoever shows them
// (the window's viewer stores them for drawing); the bus keeps none itself.
#pragma once

#include <cstddef>
#include <cstdint>

// How many samples each READ or WRITE reports.
constexpr std::size_t CaptureLength = 351;

using CaptureSink = void (*)(const std::uint8_t (&samples)[CaptureLength]);

// Installs `sink` (nullptr: the captures go nowhere) and returns the previous one.
CaptureSink SetCaptureSink(CaptureSink sink);

// Reports the CaptureLength samples of samples[0, size) from `from` on to
// the sink; positions outside them are 0.
void ReportCapture(const std::uint8_t* samples, std::size_t size, std::int64_t from);
