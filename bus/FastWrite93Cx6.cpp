// SPDX-License-Identifier: GPL-3.0-or-later
#include "bus/FastWrite93Cx6.h"

#include "bus/BitBang.h"
#include "bus/Instructions93Cx6.h"
#include "link/D2XXUnit.h"

#include <algorithm>

namespace family {

namespace {

// Pin bytes a millisecond: 16 x 57,554 baud, the pace 57600 requested gives.
constexpr double PinBytesPerMs = 920.863;
constexpr std::uint32_t BytesFor(double ms) { return static_cast<std::uint32_t>(ms * PinBytesPerMs) + 2; }
// The family's datasheets: a word programs in at most 10 ms, ERAL in 15 ms.
constexpr std::uint32_t WordCycleLimitBytes = BytesFor(10);
constexpr std::uint32_t ChipCycleLimitBytes = BytesFor(15);
// A WRITE's clocks after the first: the longest time seen, one sixteenth
// more and a few clocks, so that a word a little slower than the others
// still ends in its own clocks.
std::uint32_t PadAfter(std::uint32_t longestBytes) { return longestBytes + longestBytes / 16 + 16; }

constexpr std::uint32_t MaxWritesPerFrame = OutBufferSize / 32;
std::uint32_t WriteStarts[MaxWritesPerFrame];

// Clocks with CS high and DI low: the chip shows busy or ready on DO and
// takes no start bit. Each clock is two bytes, so each has a sample of its own.
void AppendStatusClocks(std::uint32_t bytes)
{
    for (std::uint32_t i = 0; i < bytes / 2; ++i) {
        PutPins(pins::CS | pins::SK);
        PutPins(pins::CS);
    }
}

// CS falls, then one clock with CS low and DI high, as the ready wait ends.
void AppendClose()
{
    PutPins(0x00);
    PutPins(pins::SK | pins::DI);
    PutPins(pins::DI);
}

enum class Status {
    Ready,       // busy, then ready by the last status byte
    Busy,        // still busy at the last status byte
    NotStarted,  // ready at once: the chip did not program
};

struct Seen {
    Status status;
    std::uint32_t readyAfter;  // bytes from the status's first byte to the first ready one
};

// The clock-high byte of the first address bit in a WRITE frame and in a
// short frame. A chip shifting an instruction in leaves DO to the pull-up;
// one still busy from before ignored the start bit and shows busy, DO low.
std::uint32_t WriteFirstAddressClock(const ChipGeometry& chip)
{
    return WriteProgramStartByte(chip) -
           2 * static_cast<std::uint32_t>(chip.AddressBits() + chip.WordBits()) + 1;
}
constexpr std::uint32_t ShortFirstAddressClock = 3 + 3 * 3 + 1;

// DO over the status bytes [first, last] of `echo`.
Seen LookAtStatus(const FrameEcho& echo, std::uint32_t first, std::uint32_t last)
{
    if (echo.DataOut(first))
        return {Status::NotStarted, 0};
    if (!echo.DataOut(last))
        return {Status::Busy, 0};
    std::uint32_t ready = first + 1;
    while (!echo.DataOut(ready))
        ++ready;
    return {Status::Ready, ready - first};
}

void WriteWordByWord(const ChipGeometry& chip, const std::uint16_t* words, int from, ChipWriteReport& report)
{
    RunReadyWait();
    SendEWEN(chip);
    for (int a = from; a < chip.Words(); ++a) {
        WriteWord(chip, static_cast<std::uint16_t>(a),
                  static_cast<std::uint16_t>(words[a] & chip.WordMask()));
        ++report.wordsByReadyWait;
    }
    SendEWDS(chip);
}

}  // namespace

ChipWriteReport WriteChip(const ChipGeometry& chip, const std::uint16_t* words)
{
    ChipWriteReport report;
    const int total = chip.Words();
    const std::uint32_t statusOffset = WriteProgramStartByte(chip) + ProgramStatusAfterStart;
    const std::uint32_t firstAddressClock = WriteFirstAddressClock(chip);
    const std::uint32_t ewdsBytes = ShortFrameLength(chip, ShortOp::Ewds);
    std::uint32_t pad = WordCycleLimitBytes;
    std::uint32_t longest = 0;
    bool sendAgain = false;  // the last frame's echo did not come whole
    bool enable = true;      // EWEN at the head of the next frame
    int notStartedAt = -1;   // the word a WRITE of which the chip ignored
    int next = 0;
    while (next < total) {
        OutCount = 0;
        if (enable)
            AppendShortFrame(chip, ShortOp::Ewen);
        std::uint32_t count = 0;
        while (next + static_cast<int>(count) < total && count < MaxWritesPerFrame &&
               OutCount + WriteFrameLength(chip) + pad + ewdsBytes <= OutBufferSize) {
            const int a = next + static_cast<int>(count);
            WriteStarts[count++] = OutCount;
            AppendWriteFrame(chip, static_cast<std::uint16_t>(a),
                             static_cast<std::uint16_t>(words[a] & chip.WordMask()));
            AppendStatusClocks(pad);
            // Until an echo has shown this chip's time, one WRITE a frame.
            if (longest == 0)
                break;
        }
        const std::uint32_t tail = OutCount;
        const bool endsWithEwds = next + static_cast<int>(count) == total;
        if (endsWithEwds)
            AppendShortFrame(chip, ShortOp::Ewds);
        else
            AppendClose();
        ++report.frames;
        const auto echo = SendAndGatherEcho();
        if (!echo) {
            if (sendAgain)
                throw FastModeRefused();
            sendAgain = true;
            ++report.framesSentAgain;
            // What the chip took of the frame is not known: let it finish
            // before the same WRITEs go again.
            RunReadyWait();
            enable = true;
            continue;
        }
        sendAgain = false;
        enable = false;

        std::uint32_t done = count;
        bool waitReady = false;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t last = (i + 1 < count ? WriteStarts[i + 1] : tail) - 1;
            // A WRITE that met a busy chip did not program, whatever DO shows
            // after it (the earlier cycle ending).
            const bool ignored = !echo->DataOut(WriteStarts[i] + firstAddressClock);
            const Seen seen = ignored ? Seen{Status::NotStarted, 0}
                                      : LookAtStatus(*echo, WriteStarts[i] + statusOffset, last);
            if (seen.status == Status::Ready) {
                longest = std::max(longest, seen.readyAfter);
                continue;
            }
            waitReady = true;
            if (seen.status == Status::NotStarted) {
                // Writes not enabled, or the chip still busy from before:
                // once more after the ready wait and EWEN, then word by word.
                const int a = next + static_cast<int>(i);
                if (notStartedAt == a) {
                    WriteWordByWord(chip, words, a, report);
                    return report;
                }
                notStartedAt = a;
                enable = true;
                done = i;
            } else {
                if (pad >= WordCycleLimitBytes) {
                    // Slower than any datasheet of the family.
                    RunReadyWait();
                    WriteWordByWord(chip, words, next + static_cast<int>(i) + 1, report);
                    return report;
                }
                done = i + 1;
                longest = std::max(longest, pad + pad / 2);
                // The chip may have been ready again by the frame's EWDS.
                enable = true;
            }
            report.wordsSentAgain += static_cast<int>(count - done);
            break;
        }
        next += static_cast<int>(done);
        if (longest > 0) {
            pad = std::min(PadAfter(longest), WordCycleLimitBytes);
            pad += pad % 2;
            report.programmingMs = std::max(report.programmingMs, longest / PinBytesPerMs);
        }
        if (waitReady) {
            RunReadyWait();
            // The last WRITE was still busy: the chip ignored the EWDS behind it.
            if (endsWithEwds && next == total)
                SendEWDS(chip);
        }
    }
    return report;
}

ChipEraseReport EraseChip(const ChipGeometry& chip)
{
    ChipEraseReport report;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::uint32_t eral = 0;
    std::optional<FrameEcho> echo;
    for (bool sendAgain = false;; sendAgain = true) {
        OutCount = 0;
        AppendShortFrame(chip, ShortOp::Ewen);
        eral = OutCount;
        AppendShortFrame(chip, ShortOp::Eral);
        PutPins(pins::CS);  // CS rises before the first clock
        first = OutCount;
        AppendStatusClocks(ChipCycleLimitBytes);
        last = OutCount - 1;
        AppendShortFrame(chip, ShortOp::Ewds);
        echo = SendAndGatherEcho();
        if (echo)
            break;
        if (sendAgain)
            throw FastModeRefused();
        ++report.framesSentAgain;
        RunReadyWait();
    }
    // An ERAL that met a busy chip did not erase, whatever DO shows after it.
    const bool ignored = !echo->DataOut(eral + ShortFirstAddressClock);
    const Seen seen = ignored ? Seen{Status::NotStarted, 0} : LookAtStatus(*echo, first, last);
    if (seen.status == Status::Ready)
        return report;
    // EWDS came while the chip was busy, or ERAL was refused.
    report.byReadyWait = true;
    RunReadyWait();
    if (seen.status == Status::NotStarted) {
        SendEWEN(chip);
        SendERAL(chip);
    }
    SendEWDS(chip);
    return report;
}

ChipVerifyReport WriteAndVerifyChip(const ChipGeometry& chip, const std::uint16_t* words,
                                    std::uint16_t* readBack, bool* ok)
{
    ChipVerifyReport report;
    report.write = WriteChip(chip, words);
    static bool readOk[1 << 11];  // the largest member's words
    report.read = ReadChip(chip, readBack, readOk);
    for (int a = 0; a < chip.Words(); ++a) {
        if (ok)
            ok[a] = readOk[a];
        if (!readOk[a] || readBack[a] != (words[a] & chip.WordMask()))
            ++report.differing;
    }
    return report;
}

}  // namespace family
