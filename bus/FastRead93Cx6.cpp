// SPDX-License-Identifier: GPL-3.0-or-later
#include "bus/FastRead93Cx6.h"

#include "bus/BitBang.h"
#include "bus/Instructions93Cx6.h"
#include "link/D2XXUnit.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace family {

void PrepareFastTransfers()
{
    SetFTLatency(FastLatencyMs);
    SetFTTransferSizes(FastInTransferSize, FastOutTransferSize);
}

FastModeRefused::FastModeRefused(const std::string& changed)
    : std::runtime_error("fast mode refused" + (changed.empty() ? std::string() : " after " + changed) +
                         ": the echo of a whole-chip frame did not come whole twice (the adapter "
                         "samples continuously or several times per byte, more than fast mode can "
                         "hold, or loses samples); run the command without --fast, or with a lower --baud"),
      changed_(changed)
{
}

std::string WordsWritten(int written, int total)
{
    return std::to_string(written) + " of " + std::to_string(total) + (total == 1 ? " word" : " words") +
           (written == 1 ? " was" : " were") + " written";
}

void FillToWholeTransfers()
{
    if (OutCount == 0)
        return;
    const std::uint8_t last = OutBuffer[OutCount - 1];
    while (OutCount % FastTransferSamples != 0)
        PutPins(last);
}

std::optional<FrameEcho> SendAndGatherEcho(bool fill)
{
    if (fill)
        FillToWholeTransfers();
    const std::uint32_t frameLength = OutCount;
    std::optional<FrameEcho> echo;
    RunTransfer(UntilEchoOf(frameLength, echo), nullptr, false);
    return echo;
}

namespace {
// A READ frame's pin bytes, with room left for the fill to whole in-transfers.
constexpr std::uint32_t ReadFrameRoom = OutBufferSize - FastTransferSamples;
}  // namespace

int WordsPerChipReadFrame(const ChipGeometry& chip)
{
    const std::uint32_t checks = 2 * ReadFrameLength(chip, 1);
    const std::uint32_t run = ReadFrameLength(chip, 0, ReadClock::TwoByte);
    const std::uint32_t perWord = ReadFrameLength(chip, 1, ReadClock::TwoByte) - run;
    return static_cast<int>((ReadFrameRoom - checks - run) / perWord);
}

namespace {

// The frame queued in OutBuffer and its echo; a frame whose echo does not
// come whole is sent once more, and the second time fast mode refuses.
FrameEcho SendWithOneMoreTry(ChipReadReport& report)
{
    if (auto echo = SendAndGatherEcho())
        return std::move(*echo);
    ++report.framesSentAgain;
    if (auto echo = SendAndGatherEcho())
        return std::move(*echo);
    throw FastModeRefused();
}

// A 0 that only a chip shifting on to the next word drives: in a run word
// after the first, below its top two bits, where a DO late by up to a clock
// could still show the word before. A part without sequential read leaves
// DO to the pull-up after its first word: all ones.
bool ShowsSequentialRead(const ChipGeometry& chip, const std::uint16_t* run, int count)
{
    const auto top2 = static_cast<std::uint16_t>(0b11u << (chip.WordBits() - 2));
    for (int i = 1; i < count; ++i)
        if ((run[i] | top2) != chip.WordMask())
            return true;
    return false;
}

// Single READs of the run words in [first, last] that read all ones, as
// many to a write as OutBuffer holds; false for a word none could give.
void ConfirmErased(const ChipGeometry& chip, int first, int last, std::uint16_t* words, bool* ok,
                   ChipReadReport& report)
{
    std::vector<int> pending;
    for (int a = first + 1; a <= last; ++a)
        if (words[a] == chip.WordMask())
            pending.push_back(a);
    const std::uint32_t single = ReadFrameLength(chip, 1);
    for (std::size_t next = 0; next < pending.size();) {
        const std::size_t count = std::min<std::size_t>(pending.size() - next, ReadFrameRoom / single);
        OutCount = 0;
        for (std::size_t i = 0; i < count; ++i)
            AppendReadFrame(chip, static_cast<std::uint16_t>(pending[next + i]), 1);
        const FrameEcho echo = SendWithOneMoreTry(report);
        for (std::size_t i = 0; i < count; ++i) {
            const int a = pending[next + i];
            std::uint16_t value = 0;
            bool read = DecodeReadEcho(echo, chip, 1, &value, static_cast<std::uint32_t>(i * single));
            if (!read)
                read = ReadRun(chip, static_cast<std::uint16_t>(a), 1, &value);
            words[a] = value;
            if (ok)
                ok[a] = read;
            if (!read)
                ++report.failedWords;
        }
        next += count;
    }
}

}  // namespace

ChipReadReport ReadChip(const ChipGeometry& chip, std::uint16_t* words, bool* ok)
{
    ChipReadReport report;
    // Until a run has shown the chip shift on to the next word, its words
    // that read all ones may be DO left to the pull-up.
    bool sequential = false;
    const int total = chip.Words();
    const int perFrame = WordsPerChipReadFrame(chip);
    for (int first = 0; first < total; first += perFrame) {
        const int count = std::min(perFrame, total - first);
        const int last = first + count - 1;
        ++report.frames;
        // The run and the single READs of its first and last words, in one
        // write: CS falls between them. The checks keep the window's READ,
        // so a run whose quicker clocks the chip does not follow shows.
        OutCount = 0;
        AppendReadFrame(chip, static_cast<std::uint16_t>(first), count, ReadClock::TwoByte);
        const std::uint32_t headCheck = OutCount;
        AppendReadFrame(chip, static_cast<std::uint16_t>(first), 1);
        const std::uint32_t tailCheck = OutCount;
        AppendReadFrame(chip, static_cast<std::uint16_t>(last), 1);
        // A batch cut anywhere is gathered; an echo that still does not come
        // whole gets one more try.
        const FrameEcho echo = SendWithOneMoreTry(report);
        std::uint16_t head = 0;
        std::uint16_t tail = 0;
        bool good = DecodeReadEcho(echo, chip, count, words + first, 0, ReadClock::TwoByte) &&
                    DecodeReadEcho(echo, chip, 1, &head, headCheck) &&
                    DecodeReadEcho(echo, chip, 1, &tail, tailCheck) && head == words[first] &&
                    tail == words[last];
        if (ok != nullptr)
            std::fill(ok + first, ok + first + count, good);
        if (good) {
            sequential = sequential || ShowsSequentialRead(chip, words + first, count);
            if (!sequential && count > 1) {
                ++report.framesReadWordByWord;
                ConfirmErased(chip, first, last, words, ok, report);
            }
            continue;
        }
        ++report.framesReadWordByWord;
        for (int a = first; a <= last; ++a) {
            const bool read = ReadRun(chip, static_cast<std::uint16_t>(a), 1, words + a);
            if (ok)
                ok[a] = read;
            if (!read)
                ++report.failedWords;
        }
    }
    return report;
}

}  // namespace family
