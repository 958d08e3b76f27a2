// SPDX-License-Identifier: GPL-3.0-or-later
#include "bus/EchoMatch.h"

namespace {

std::uint8_t Level(std::uint8_t pinByte) { return pinByte & EchoedPins; }

// Walks the samples from `start` through the frame's levels in order; with
// `sampleOf`, notes each byte's first sample. Returns the sample that starts
// the frame's last level, or nothing where a sample leaves the frame's order
// or the samples end first.
std::optional<std::uint32_t> Walk(const std::uint8_t* frame, std::uint32_t frameLength,
                                  const std::uint8_t* samples, std::uint32_t count, std::uint32_t start,
                                  std::vector<std::uint32_t>* sampleOf, std::uint32_t* firstLevelEnd)
{
    std::uint32_t byte = 0;
    std::uint32_t runStart = start;
    auto joinEqualBytes = [&] {
        if (sampleOf)
            (*sampleOf)[byte] = runStart;
        while (byte + 1 < frameLength && Level(frame[byte + 1]) == Level(frame[byte])) {
            ++byte;
            if (sampleOf)
                (*sampleOf)[byte] = runStart;
        }
    };
    joinEqualBytes();
    for (std::uint32_t s = start + 1; s < count && byte + 1 < frameLength; ++s) {
        const std::uint8_t level = Level(samples[s]);
        if (level == Level(frame[byte]))
            continue;
        if (level != Level(frame[byte + 1]))
            return std::nullopt;
        if (firstLevelEnd && runStart == start)
            *firstLevelEnd = s - 1;
        ++byte;
        runStart = s;
        joinEqualBytes();
    }
    if (byte + 1 != frameLength)
        return std::nullopt;
    return runStart;
}

}  // namespace

std::optional<FrameEcho> FindFrameEcho(const std::uint8_t* frame, std::uint32_t frameLength,
                                       const std::uint8_t* samples, std::uint32_t count, EchoAnchor anchor)
{
    if (frameLength == 0)
        return std::nullopt;
    const std::uint8_t first = Level(frame[0]);
    // From the end, so the first showing found is the last one.
    for (std::uint32_t s = count; s-- > 0;) {
        if (Level(samples[s]) != first || (s > 0 && Level(samples[s - 1]) == first))
            continue;
        const auto lastLevel = Walk(frame, frameLength, samples, count, s, nullptr, nullptr);
        if (!lastLevel)
            continue;
        FrameEcho echo;
        echo.samples_ = samples;
        echo.sampleOf_.resize(frameLength);
        echo.firstLevelEnd_ = s;
        Walk(frame, frameLength, samples, count, s, &echo.sampleOf_, &echo.firstLevelEnd_);
        std::uint32_t end = *lastLevel;
        while (end < count && Level(samples[end]) == Level(frame[frameLength - 1]))
            ++end;
        if (echo.sampleOf_.back() == s)  // a frame of one level
            echo.firstLevelEnd_ = end - 1;
        echo.end_ = end;
        // Nothing comes after the last showing that could end the samples.
        if (anchor == EchoAnchor::EndsSamples && end != count)
            return std::nullopt;
        return echo;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> FindInEcho(const FrameEcho& echo, const std::uint8_t* samples,
                                        std::uint32_t count, std::uint8_t mask, std::uint8_t value)
{
    for (std::uint32_t i = echo.FirstLevelEnd(); i + 1 < count; ++i)
        if ((samples[i] & mask) == value)
            return i;
    return std::nullopt;
}
