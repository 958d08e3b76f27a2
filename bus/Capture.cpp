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

void ReportCapture(std::int64_t from)
{
    if (currentSink == nullptr)
        return;
    CopyFromInBuffer(from, capture, CaptureLength);
    currentSink(capture);
}
