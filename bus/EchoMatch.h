// SPDX-License-Identifier: GPL-3.0-or-later
// Finds the samples that belong to the frame just sent. CS, SK and DI echo
// exactly the bytes written, but a batch may begin with the rest of an
// earlier frame's echo (the latency timer sent part of it early and the rest
// came after the next frame was written), so only the frame's own echo may
// be read.
#pragma once

#include "bus/BitBang.h"

#include <cstdint>
#include <optional>

// Where the batch of `count` samples in InBuffer ends with the whole echo of
// `frame`: the index of the echo's first sample; nothing when the batch does
// not end with it. The levels of CS, SK and DI are compared run by run, so a
// device that takes one sample per byte, several, or samples while the pins
// rest is matched alike. The frame's first level may run on into idle or
// earlier samples at that level; the echo is taken to start at the last of
// them.
std::optional<std::uint32_t> FindOwnEcho(const std::uint8_t* frame, std::uint32_t frameLength,
                                         std::uint32_t count);

// The same for `count` samples anywhere (a trace's record of a batch).
std::optional<std::uint32_t> FindOwnEcho(const std::uint8_t* frame, std::uint32_t frameLength,
                                         const std::uint8_t* samples, std::uint32_t count);

// The pins that echo what was written: DO is the chip's, and the unused
// outputs are not compared.
constexpr std::uint8_t EchoedPins = pins::CS | pins::SK | pins::DI;

// The first sample of the frame's own echo with (sample & mask) == value,
// never the batch's last sample; nothing when the batch does not end with the
// whole echo or the echo holds no such sample.
std::optional<std::uint32_t> FindOwnStartSample(const std::uint8_t* frame, std::uint32_t frameLength,
                                                std::uint32_t count, std::uint8_t mask, std::uint8_t value);
