// SPDX-License-Identifier: GPL-3.0-or-later
#include "bus/EchoMatch.h"

#include "link/D2XXUnit.h"

#include <algorithm>

std::optional<std::uint32_t> FindOwnEcho(const std::uint8_t* frame, std::uint32_t frameLength,
                                         std::uint32_t count)
{
    return FindOwnEcho(frame, frameLength, InBuffer, std::min<std::uint32_t>(count, InBufferSize));
}

std::optional<std::uint32_t> FindOwnEcho(const std::uint8_t* frame, std::uint32_t frameLength,
                                         const std::uint8_t* samples, std::uint32_t count)
{
    if (frameLength == 0)
        return std::nullopt;
    // From the end: nothing is written between the frame and the reading of
    // its batch, so the batch's last samples are the frame's last level.
    std::int64_t s = static_cast<std::int64_t>(count) - 1;
    std::int64_t f = static_cast<std::int64_t>(frameLength) - 1;
    for (;;) {
        const std::uint8_t level = frame[f] & EchoedPins;
        while (f >= 0 && (frame[f] & EchoedPins) == level)
            --f;
        if (s < 0 || (samples[s] & EchoedPins) != level)
            return std::nullopt;
        if (f < 0)
            return static_cast<std::uint32_t>(s);
        while (s >= 0 && (samples[s] & EchoedPins) == level)
            --s;
    }
}

std::optional<std::uint32_t> FindOwnStartSample(const std::uint8_t* frame, std::uint32_t frameLength,
                                                std::uint32_t count, std::uint8_t mask, std::uint8_t value)
{
    const auto echo = FindOwnEcho(frame, frameLength, count);
    if (!echo)
        return std::nullopt;
    count = std::min<std::uint32_t>(count, InBufferSize);
    for (std::uint32_t i = *echo; i + 1 < count; ++i)
        if ((InBuffer[i] & mask) == value)
            return i;
    return std::nullopt;
}
