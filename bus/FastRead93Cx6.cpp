// SPDX-License-Identifier: GPL-3.0-or-later
#include "bus/FastRead93Cx6.h"

#include "bus/BitBang.h"
#include "bus/Instructions93Cx6.h"
#include "bus/WaitClock.h"
#include "link/D2XXUnit.h"

#include <algorithm>
#include <cstring>

namespace family {

namespace {

// A frame's echo, gathered batch by batch: room for a whole frame sampled
// several times a byte, with an earlier frame's tail before it.
constexpr std::size_t GatherSize = InBufferSize;
std::uint8_t Gathered[GatherSize];

void SwitchBitBangOff() { SetFTPinMode(DirectionMask, NormalMode); }

constexpr std::uint8_t Outputs = pins::CS | pins::SK | pins::DI;

// A frame's echo can only come whole with a sample that shows its last
// change of level. An adapter that samples continuously keeps sending the
// resting pins after it, or a gathering that never comes whole grows to
// GatherSize: the search runs only for a batch that holds such a change, so
// the gathering is not searched again for every batch.
class LastChange {
public:
    explicit LastChange(std::uint32_t frameLength)
    {
        last_ = OutBuffer[frameLength - 1];
        std::uint32_t j = frameLength - 1;
        while (j > 0 && OutBuffer[j - 1] == last_)
            --j;
        single_ = j == 0;
        before_ = single_ ? last_ : OutBuffer[j - 1];
    }
    // In samples [from, to) of the gathering.
    bool In(const std::uint8_t* samples, std::uint32_t from, std::uint32_t to) const
    {
        if (single_)
            return true;
        for (std::uint32_t s = std::max<std::uint32_t>(from, 1); s < to; ++s)
            if ((samples[s] & Outputs) == last_ && (samples[s - 1] & Outputs) == before_)
                return true;
        return false;
    }

private:
    std::uint8_t last_ = 0;
    std::uint8_t before_ = 0;
    bool single_ = false;
};

}  // namespace

void PrepareFastTransfers()
{
    SetFTLatency(FastLatencyMs);
    SetFTTransferSizes(FastInTransferSize, FastOutTransferSize);
}

// Each batch restarts the wait: it gives up after SampleWaitLimit without
// samples, as every transfer's does, or once the gathering is full (a device
// that samples continuously never stops sending).
bool SendAndGatherEcho(std::uint32_t frameLength)
{
    PollFTQueue();
    if (RxQueueCount > 0)
        ReadFTInBuffer(RxQueueCount);
    SetFTPinMode(DirectionMask, BitBangMode);
    SendOutBuffer(frameLength);

    const LastChange lastChange(frameLength);
    std::uint32_t gathered = 0;
    bool found = false;
    auto since = WaitClockNow();
    for (;;) {
        const bool late = WaitClockNow() - since >= SampleWaitLimit;
        if (PollFTQueue() == FT_OK && RxQueueCount > 0) {
            const std::uint32_t batch = ReadFTInBuffer(RxQueueCount);
            const std::uint32_t take = std::min<std::uint32_t>(batch, GatherSize - gathered);
            std::memcpy(Gathered + gathered, InBuffer, take);
            const std::uint32_t before = gathered;
            gathered += take;
            since = WaitClockNow();
            if (gathered >= frameLength && lastChange.In(Gathered, before, gathered) &&
                FindFrameEchoIn(Gathered, gathered, frameLength)) {
                found = true;
                break;
            }
            if (gathered == GatherSize)
                break;
            continue;
        }
        if (late)
            break;
    }
    SwitchBitBangOff();
    if (gathered == 0)
        throw NoAnswerError();
    return found;
}

bool ReadRun(const ChipGeometry& chip, std::uint16_t address, int count, std::uint16_t* out)
{
    if (count < 1 || count > MaxWordsPerReadFrame(chip))
        return false;
    PutReadFrame(chip, address, count);
    return SendAndGatherEcho(OutCount) && DecodeReadEcho(chip, count, out);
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
        const std::uint32_t frameLength = OutCount;
        // A batch cut anywhere is gathered; an echo that still does not come
        // whole gets one more try.
        if (!SendAndGatherEcho(frameLength)) {
            ++report.framesSentAgain;
            if (!SendAndGatherEcho(frameLength))
                throw FastModeRefused();
        }
        std::uint16_t head = 0;
        std::uint16_t tail = 0;
        bool good = DecodeReadEcho(chip, count, words + first, 0, ReadClock::TwoByte) &&
                    DecodeReadEcho(chip, 1, &head, headCheck) && DecodeReadEcho(chip, 1, &tail, tailCheck) &&
                    head == words[first] && tail == words[last];
        if (ok)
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
