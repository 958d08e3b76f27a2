// SPDX-License-Identifier: GPL-3.0-or-later
// Finds the samples that belong to the frame just sent. CS, SK and DI echo
// exactly the bytes written, each at least once, but a batch may begin with
// the rest of an earlier frame's echo (the latency timer sent part of it
// early and the rest came after the next frame was written), and an adapter
// may sample several times a byte or while the pins rest; so the frame's
// own echo is the run of samples whose levels follow its bytes in order,
// matched run by run.
#pragma once

#include "bus/BitBang.h"

#include <cstdint>
#include <optional>
#include <vector>

// The pins that echo what was written: DO is the chip's, and the unused
// outputs are not compared.
constexpr std::uint8_t EchoedPins = pins::CS | pins::SK | pins::DI;

enum class EchoAnchor {
    EndsSamples,  // the samples end with the echo: nothing was written after the frame
    Last,         // the last showing anywhere: idle samples may follow it
};

// Where a frame's echo lies in its samples.
class FrameEcho {
public:
    // The first sample of frame byte `frameByte`'s level (consecutive equal
    // bytes share it).
    std::uint32_t SampleOf(std::uint32_t frameByte) const { return sampleOf_[frameByte]; }
    // DO in that sample; false for a byte past the frame.
    bool DataOut(std::uint32_t frameByte) const
    {
        return frameByte < sampleOf_.size() && (samples_[sampleOf_[frameByte]] & pins::DO) != 0;
    }
    std::uint32_t FrameLength() const { return static_cast<std::uint32_t>(sampleOf_.size()); }
    // The last sample of the frame's first level: that level may run on into
    // idle or earlier samples at the same level before it.
    std::uint32_t FirstLevelEnd() const { return firstLevelEnd_; }
    // One past the last sample of the frame's last level.
    std::uint32_t End() const { return end_; }

private:
    friend std::optional<FrameEcho> FindFrameEcho(const std::uint8_t*, std::uint32_t, const std::uint8_t*,
                                                  std::uint32_t, EchoAnchor);
    const std::uint8_t* samples_ = nullptr;
    std::vector<std::uint32_t> sampleOf_;
    std::uint32_t firstLevelEnd_ = 0;
    std::uint32_t end_ = 0;
};

// The echo of `frame` in samples[0, count): the last showing of the frame's
// levels in order, which with EndsSamples must run to the last sample.
// Nothing for an empty frame or where the frame does not show whole.
std::optional<FrameEcho> FindFrameEcho(const std::uint8_t* frame, std::uint32_t frameLength,
                                       const std::uint8_t* samples, std::uint32_t count, EchoAnchor anchor);

// The first sample of the echo, from the last of its first level on, with
// (sample & mask) == value, never the samples' last; nothing where none is.
std::optional<std::uint32_t> FindInEcho(const FrameEcho& echo, const std::uint8_t* samples,
                                        std::uint32_t count, std::uint8_t mask, std::uint8_t value);
