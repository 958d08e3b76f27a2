// SPDX-License-Identifier: GPL-3.0-or-later
#include "bus/FastWrite93Cx6.h"

#include "bus/BitBang.h"
#include "bus/Instructions93Cx6.h"
#include "link/D2XXUnit.h"
#include "link/Programmer.h"

#include <algorithm>

namespace family {

namespace {

// Pin bytes for `ms` at the pins' pace.
std::uint32_t BytesFor(double ms) { return static_cast<std::uint32_t>(ms * PinBytesPerMs()) + 2; }
// The family's datasheets: a word programs in at most 10 ms, ERAL in 15 ms.
std::uint32_t WordCycleLimitBytes() { return BytesFor(10); }
std::uint32_t ChipCycleLimitBytes() { return BytesFor(15); }
// DO is valid at most 2 us after the edge that changes it (the NM93CS46
// class; Microchip's parts 500 ns): the status is read no sooner after CS
// rises, so a slow DO never reads as a chip that did not start.
std::uint32_t StatusSettleBytes()
{
    constexpr double DoValidMs = 0.002;
    return static_cast<std::uint32_t>(DoValidMs * PinBytesPerMs()) + 1;
}
// A WRITE's clocks after the first: the longest time seen, one sixteenth
// more and a few clocks, so that a word a little slower than the others
// still ends in its own clocks.
std::uint32_t PadAfter(std::uint32_t longestBytes) { return longestBytes + longestBytes / 16 + 16; }

// The write's in-transfers: one packet, 62 samples. A frame whose samples
// (one a byte) fill whole in-transfers has its echo with the program as its
// last byte is sampled; one that ends in a partly filled packet waits a
// latency period for it. Out-transfers of the chip's 128-byte FIFO, whose
// samples always fit its sample FIFO, for a host that takes up the next
// in-transfer only between out-transfers.
constexpr std::uint32_t WriteInTransfer = 64;
constexpr std::uint32_t WriteOutTransfer = 128;
constexpr std::uint32_t TransferSamples = 62;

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
constexpr std::uint32_t CloseBytes = 3;
void AppendClose()
{
    PutPins(0x00);
    PutPins(pins::SK | pins::DI);
    PutPins(pins::DI);
}

// Status clocks up to at least `bytes`, then the close, the frame filling
// whole packets.
void AppendStatusAndClose(std::uint32_t bytes)
{
    AppendStatusClocks(bytes);
    while ((OutCount + CloseBytes) % TransferSamples != 0)
        PutPins(pins::CS);  // CS high, SK low: the status stays on DO
    AppendClose();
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
std::uint32_t WriteFirstAddressClock() { return AfterAddressBit(1) - 1; }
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
    const std::uint32_t statusOffset =
        WriteProgramStartByte(chip) + ProgramStatusAfterStart + StatusSettleBytes();
    const std::uint32_t firstAddressClock = WriteFirstAddressClock();
    const std::uint32_t wordLimit = WordCycleLimitBytes();
    // One WRITE a frame, and the next frame only once an echo or the ready
    // wait has shown the chip ready: a chip still busy may take a start bit
    // anywhere in what follows once it gets ready, and carry out an
    // instruction nobody sent. Bit-bang stays on between the frames, and
    // each fills whole packets, so the echo is back as its pins end.
    const BitBangHeld held;
    SetFTTransferSizes(WriteInTransfer, WriteOutTransfer);
    std::uint32_t pad = wordLimit;  // until an echo has shown this chip's time
    std::uint32_t longest = 0;
    bool sendAgain = false;  // the last frame's echo did not come whole
    bool enable = true;      // EWEN at the head of the next frame
    int notStartedAt = -1;   // the word a WRITE of which the chip ignored
    int a = 0;
    while (a < total) {
        OutCount = 0;
        if (enable)
            AppendShortFrame(chip, ShortOp::Ewen);
        const std::uint32_t start = OutCount;
        AppendWriteFrame(chip, static_cast<std::uint16_t>(a),
                         static_cast<std::uint16_t>(words[a] & chip.WordMask()));
        AppendStatusAndClose(pad);
        const std::uint32_t last = OutCount - CloseBytes - 1;
        ++report.frames;
        const auto echo = SendAndGatherEcho();
        if (!echo) {
            if (sendAgain)
                throw FastModeRefused();
            sendAgain = true;
            ++report.framesSentAgain;
            // What the chip took of the frame is not known: let it finish
            // before the same WRITE goes again.
            RunReadyWait();
            enable = true;
            continue;
        }
        sendAgain = false;
        enable = false;
        // A WRITE that met a busy chip did not program, whatever DO shows
        // after it (the earlier cycle ending).
        const bool ignored = !echo->DataOut(start + firstAddressClock);
        const Seen seen =
            ignored ? Seen{Status::NotStarted, 0} : LookAtStatus(*echo, start + statusOffset, last);
        switch (seen.status) {
        case Status::Ready:
            longest = std::max(longest, seen.readyAfter);
            ++a;
            break;
        case Status::NotStarted:
            // Writes not enabled, or the chip still busy from before: once
            // more after the ready wait and EWEN, then word by word.
            if (notStartedAt == a) {
                WriteWordByWord(chip, words, a, report);
                SetFTTransferSizes(FastInTransferSize, FastOutTransferSize);
                return report;
            }
            notStartedAt = a;
            enable = true;
            RunReadyWait();
            ++report.wordsSentAgain;
            break;
        case Status::Busy:
            if (pad >= wordLimit) {
                // Slower than any datasheet of the family.
                RunReadyWait();
                WriteWordByWord(chip, words, a + 1, report);
                // The verify's whole-chip READ frames take fast mode's sizes.
                SetFTTransferSizes(FastInTransferSize, FastOutTransferSize);
                return report;
            }
            // A slow cell, or a chip slower than its first word: the ready
            // wait sees it end, and the later words get a little longer.
            RunReadyWait();
            longest = std::max(longest, pad + pad / 8);
            ++report.wordsOutlastingClocks;
            ++a;
            break;
        }
        if (longest > 0) {
            pad = std::min(PadAfter(longest), wordLimit);
            report.programmingMs = std::max(report.programmingMs, longest / PinBytesPerMs());
        }
    }
    SendEWDS(chip);
    SetFTTransferSizes(FastInTransferSize, FastOutTransferSize);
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
        first = OutCount + StatusSettleBytes();
        // The whole of the datasheets' longest ERAL: EWDS never meets a busy chip.
        AppendStatusClocks(ChipCycleLimitBytes());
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
