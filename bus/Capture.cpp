// SPDX-License-Identifier: GPL-3.0-or-later
#include "bus/Capture.h"

#include "bus/BitBang.h"

#include <utility>

namespace {
CaptureSink currentSink = nullptr;
// Fixed for the whole run, like the link's buffers.
std::uint8_t capture[CaptureLength];
}  // namespace

CaptureSink SetCaptureSink(CaptureSink sink) { return std::exchange(currentSink, sink); }

void ReportCapture(const std::uint8_t* samples, std::size_t size, std::int64_t from)
{
    if (currentSink == nullptr)
        return;
    CopySamples(samples, size, from, capture, CaptureLength);
    currentSink(capture);
}
