// SPDX-License-Identifier: GPL-3.0-or-later
#include "bus/ReadWord.h"

#include "bus/BitBang.h"
#include "bus/Capture.h"
#include "bus/EchoMatch.h"
#include "link/D2XXUnit.h"

namespace {

// The chip drives DO low (the dummy bit) once it has taken A0; before that DO
// reads 1 from the rise of CS on. So the first sample with CS 1 and DO 0 marks it.
constexpr std::uint8_t StartMask = pins::CS | pins::DO;
constexpr std::uint8_t StartValue = pins::CS;
// The capture shows 199 samples before the start sample and 151 after it.
constexpr std::int64_t SamplesBeforeStart = 200;

}  // namespace

DecodedBits DecodeWindow(const std::uint8_t (&window)[DecodeWindowSize])
{
    constexpr int last = DecodeWindowSize - 1;
    DecodedBits out{0, 0, 0};
    int j = 0;  // the start sample itself is never tested for SK
    for (;;) {
        do {
            if (++j == last)
                return out;
        } while ((window[j] & pins::SK) == 0);
        do {
            ++j;
        } while (j < last && (window[j] & pins::SK) != 0);
        if ((window[j] & pins::SK) == 0) {
            out.value = static_cast<std::uint16_t>((out.value << 1) | ((window[j] & pins::DO) ? 1 : 0));
            ++out.bits;
            out.lastIndex = j;
        }
        if (j == last || out.bits == 16)
            return out;
    }
}

WordRead DecodeSampleWindow(const ChipGeometry& chip, std::uint32_t frameLength, const Gathering& batch)
{
    std::optional<std::uint32_t> start;
    if (const auto echo =
            FindFrameEcho(OutBuffer, frameLength, batch.samples, batch.count, EchoAnchor::EndsSamples))
        start = FindInEcho(*echo, batch.samples, batch.count, StartMask, StartValue);
    std::uint8_t window[DecodeWindowSize] = {};
    std::int64_t p = static_cast<std::int64_t>(batch.count) - 1;
    if (start) {
        CopySamples(InBuffer, InBufferSize, *start, window, DecodeWindowSize);
        p = *start + 1;
    }
    ReportCapture(InBuffer, InBufferSize, p - SamplesBeforeStart);
    if (!start)
        return {0, false};
    // The batch ends with the whole echo, and its closing clock comes after
    // D0's, so the bits never need a sample past the batch.
    const DecodedBits bits = DecodeWindow(window);
    // The dummy bit shows with the clock that shifts A0 in; the decoding takes
    // the first clock-low sample after the start as D15's clock, so a start
    // sample still followed by that clock's high samples (a device that
    // samples each byte more than once) would decode the dummy bit as D15.
    const bool startEndsItsClock = (window[1] & pins::SK) == 0;
    return {bits.value, bits.bits == chip.WordBits() && startEndsItsClock};
}

WordRead ReadWord(std::uint8_t address)
{
    return family::ReadWord(ChipGeometry{}, address, ReadDecoding::SampleWindow);
}
