// SPDX-License-Identifier: GPL-3.0-or-later
#include "bus/FastRead93Cx6.h"

#include "bus/BitBang.h"
#include "bus/Instructions93Cx6.h"
#include "link/D2XXUnit.h"

#include <algorithm>

namespace family {

void PrepareFastTransfers()
{
    SetFTLatency(FastLatencyMs);
    SetFTTransferSizes(FastInTransferSize, FastOutTransferSize);
}

std::optional<FrameEcho> SendAndGatherEcho()
{
    const std::uint32_t frameLength = OutCount;
    std::optional<FrameEcho> echo;
    RunTransfer(UntilEchoOf(frameLength, echo), nullptr, false);
    return echo;
}

int WordsPerChipReadFrame(const ChipGeometry& chip)
{
    const std::uint32_t checks = 2 * ReadFrameLength(chip, 1);
    const std::uint32_t run = ReadFrameLength(chip, 0, ReadClock::TwoByte);
    const std::uint32_t perWord = ReadFrameLength(chip, 1, ReadClock::TwoByte) - run;
    return static_cast<int>((OutBufferSize - checks - run) / perWord);
}

ChipReadReport ReadChip(const ChipGeometry& chip, std::uint16_t* words, bool* ok)
{
    ChipReadReport report;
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
        auto echo = SendAndGatherEcho();
        if (!echo) {
            ++report.framesSentAgain;
            echo = SendAndGatherEcho();
            if (!echo)
                throw FastModeRefused();
        }
        std::uint16_t head = 0;
        std::uint16_t tail = 0;
        bool good = DecodeReadEcho(*echo, chip, count, words + first, 0, ReadClock::TwoByte) &&
                    DecodeReadEcho(*echo, chip, 1, &head, headCheck) &&
                    DecodeReadEcho(*echo, chip, 1, &tail, tailCheck) && head == words[first] &&
                    tail == words[last];
        if (ok != nullptr)
            std::fill(ok + first, ok + first + count, good);
        if (good)
            continue;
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
