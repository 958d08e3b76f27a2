// SPDX-License-Identifier: GPL-3.0-or-later
#include "bus/FastWrite93Cx6.h"

#include "bus/BitBang.h"
#include "bus/Instructions93Cx6.h"
#include "link/D2XXUnit.h"
#include "link/Programmer.h"

#include <algorithm>
#include <array>
#include <optional>

namespace family {

namespace {

// Pin bytes for `ms` at the pins' pace.
std::uint32_t BytesFor(double ms, double pinBytesPerMs)
{
    return static_cast<std::uint32_t>(ms * pinBytesPerMs) + 2;
}
std::uint32_t BytesFor(double ms) { return BytesFor(ms, PinBytesPerMs()); }
// The family's datasheets: a word programs in at most 15 ms (Fairchild's
// NM93CS46 and FM93C56 at 2.7 V; Atmel 10 ms, Microchip 6 ms), ERAL in 15 ms.
constexpr double WordCycleLimitMs = 15;
constexpr double ChipCycleLimitMs = 15;
std::uint32_t WordCycleLimitBytes() { return BytesFor(WordCycleLimitMs); }
// The first WRITE's clocks, before any echo has shown this chip's time:
// Microchip's longest, which most parts keep to; one slower (Atmel's 10 ms,
// Fairchild's 15 ms) is watched on with a status frame up to the family's
// longest. The first frame then costs no more than it must, and fits a
// faster pace.
constexpr double FirstWordMs = 6;
std::uint32_t ChipCycleLimitBytes() { return BytesFor(ChipCycleLimitMs); }
// DO is valid at most 2 us after the edge that changes it (the NM93CS46
// class; Microchip's parts 500 ns): the status is read no sooner after CS
// rises, so a slow DO never reads as a chip that did not start.
std::uint32_t StatusSettleBytes()
{
    constexpr double DoValidMs = 0.002;
    return static_cast<std::uint32_t>(DoValidMs * PinBytesPerMs()) + 1;
}
// A WRITE's clocks once echoes have shown this chip's time: the longest of
// the last few words' times, a sixty-fourth more and a few clocks; the fill
// to whole in-transfers adds 62 bytes on average. A word a little slower than
// those still ends in its own clocks; one slower still gets a short status
// frame.
std::uint32_t PadAfter(std::uint32_t longestBytes) { return longestBytes + longestBytes / 64 + 4; }
// The words whose times set the pad: a slow cell lengthens the clocks of
// the few words after it, not of every word to the chip's end.
constexpr std::size_t PadWords = 4;

// The programming times of the last PadWords words, in pin bytes.
class RecentTimes {
public:
    void Add(std::uint32_t bytes) { times_[next_++ % PadWords] = bytes; }
    bool Any() const { return next_ > 0; }
    std::uint32_t Longest() const { return *std::max_element(times_.begin(), times_.end()); }

private:
    std::array<std::uint32_t, PadWords> times_{};
    std::size_t next_ = 0;
};

// Out-transfers of the chip's 128-byte FIFO, whose samples always fit its
// sample FIFO, for a host that queues the next in-transfer only between
// out-transfers.
constexpr std::uint32_t WriteOutTransfer = 128;

// The write's transfer sizes while it lives, fast mode's own again however
// the write ends, so that the verify's READ frames never run with the write's.
class WriteTransferSizes {
public:
    WriteTransferSizes() { SetFTTransferSizes(FastInTransferSize, WriteOutTransfer); }
    ~WriteTransferSizes() { SetFTTransferSizes(FastInTransferSize, FastOutTransferSize); }
    WriteTransferSizes(const WriteTransferSizes&) = delete;
    WriteTransferSizes& operator=(const WriteTransferSizes&) = delete;
};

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

// Where the frame ends whose status clocks of `bytes` start at byte `at`:
// the clocks, CS high with SK low until the frame with its close fills whole
// in-transfers (where `fill`), the close.
std::uint32_t StatusAndCloseEnd(std::uint32_t at, std::uint32_t bytes, bool fill = true)
{
    at += bytes / 2 * 2;
    if (fill)
        at += (FastTransferSamples - (at + CloseBytes) % FastTransferSamples) % FastTransferSamples;
    return at + CloseBytes;
}

void AppendStatusAndClose(std::uint32_t bytes, bool fill)
{
    const std::uint32_t end = StatusAndCloseEnd(OutCount, bytes, fill);
    AppendStatusClocks(bytes);
    while (OutCount + CloseBytes < end)
        PutPins(pins::CS);  // CS high, SK low: the status stays on DO
    AppendClose();
}

std::uint32_t EraseFrameEnd(const ChipGeometry& chip, std::uint32_t statusBytes)
{
    const std::uint32_t end = ShortFrameLength(chip, ShortOp::Ewen) + ShortFrameLength(chip, ShortOp::Eral) +
                              1 + statusBytes / 2 * 2 + ShortFrameLength(chip, ShortOp::Ewds);
    return (end + FastTransferSamples - 1) / FastTransferSamples * FastTransferSamples;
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

// A frame of status clocks alone, for a WRITE still busy at the end of its
// own (filled to whole in-transfers where `fill`): CS rises again, and `bytes` of clocks show on DO where the
// chip gets ready. One round trip, where the ready wait takes two requests a try and shows nothing of the
// chip's time. The bytes from the status's first to its first ready one (0: ready before the frame); nothing
// where the chip is still busy at its end or the echo did not come whole.
std::optional<std::uint32_t> WatchStatus(std::uint32_t bytes, bool fill)
{
    OutCount = 0;
    PutPins(pins::CS);  // DI falls with CS rising, no clock: no start bit
    const std::uint32_t first = OutCount + StatusSettleBytes();
    AppendStatusAndClose(StatusSettleBytes() + bytes, fill);
    const std::uint32_t last = OutCount - CloseBytes - 1;
    const auto echo = SendAndGatherEcho(fill);
    if (!echo)
        return std::nullopt;
    const Seen seen = LookAtStatus(*echo, first, last);
    if (seen.status == Status::Busy)
        return std::nullopt;
    return seen.readyAfter;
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

std::uint32_t LongestWriteFrame(const ChipGeometry& chip, double pinBytesPerMs)
{
    // The first WRITE's frame; the status frame after it holds the rest of
    // the family's longest time, less.
    const std::uint32_t write = ShortFrameLength(chip, ShortOp::Ewen) + WriteFrameLength(chip);
    return StatusAndCloseEnd(write, BytesFor(FirstWordMs, pinBytesPerMs));
}

std::uint32_t LongestEraseFrame(const ChipGeometry& chip, double pinBytesPerMs)
{
    return EraseFrameEnd(chip, BytesFor(ChipCycleLimitMs, pinBytesPerMs));
}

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
    // each fills whole in-transfers, so the echo is back as its pins end.
    const BitBangHeld held;
    const WriteTransferSizes sizes;
    std::uint32_t pad = BytesFor(FirstWordMs);  // until an echo has shown this chip's time
    RecentTimes recent;
    bool sendAgain = false;  // the last frame's echo did not come whole
    bool enable = true;      // EWEN at the head of the next frame
    int notStartedAt = -1;   // the word a WRITE of which the chip ignored
    bool fill = true;        // until an echo shows an adapter that samples continuously
    int a = 0;
    const auto took = [&](std::uint32_t bytes) {
        recent.Add(bytes);
        report.programmingMs = std::max(report.programmingMs, bytes / PinBytesPerMs());
        pad = std::min(PadAfter(recent.Longest()), wordLimit);
    };
    while (a < total) {
        OutCount = 0;
        if (enable)
            AppendShortFrame(chip, ShortOp::Ewen);
        const std::uint32_t start = OutCount;
        AppendWriteFrame(chip, static_cast<std::uint16_t>(a),
                         static_cast<std::uint16_t>(words[a] & chip.WordMask()));
        AppendStatusAndClose(pad, fill);
        const std::uint32_t last = OutCount - CloseBytes - 1;
        ++report.frames;
        const auto echo = SendAndGatherEcho(fill);
        if (!echo) {
            // Both times the WRITE reached the chip whole: only its echo was lost.
            if (sendAgain)
                throw FastModeRefused(WordsWritten(a + 1, total));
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
        fill = !SampledContinuously(*echo);
        // A WRITE that met a busy chip did not program, whatever DO shows
        // after it (the earlier cycle ending).
        const bool ignored = !echo->DataOut(start + firstAddressClock);
        const Seen seen =
            ignored ? Seen{Status::NotStarted, 0} : LookAtStatus(*echo, start + statusOffset, last);
        switch (seen.status) {
        case Status::Ready:
            took(seen.readyAfter);
            ++a;
            break;
        case Status::NotStarted:
            // Writes not enabled, or the chip still busy from before: once
            // more after the ready wait and EWEN, then word by word.
            if (notStartedAt == a) {
                WriteWordByWord(chip, words, a, report);
                return report;
            }
            notStartedAt = a;
            enable = true;
            RunReadyWait();
            ++report.wordsSentAgain;
            break;
        case Status::Busy: {
            // A slow cell, or a chip slower than the words before: a short
            // status frame sees it end, or else the ready wait does. The
            // first word is watched on to the family's longest time.
            const bool first = !recent.Any();
            ++report.wordsOutlastingClocks;
            const std::uint32_t watch = first ? wordLimit - pad : std::max(pad / 4, BytesFor(1));
            const auto after = WatchStatus(watch, fill);
            if (!after && (first || pad >= wordLimit)) {
                // Slower than any datasheet of the family.
                RunReadyWait();
                WriteWordByWord(chip, words, a + 1, report);
                return report;
            }
            if (!after)
                RunReadyWait();
            // At least this long; the round trip between the frames is not seen.
            took(pad + after.value_or(watch));
            ++a;
            break;
        }
        }
    }
    SendEWDS(chip);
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
        // Both times ERAL reached the chip whole: only its echo was lost.
        if (sendAgain)
            throw FastModeRefused("the chip was erased");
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
    try {
        report.read = ReadChip(chip, readBack, readOk);
    } catch (const FastModeRefused&) {
        throw FastModeRefused(WordsWritten(chip.Words(), chip.Words()));
    }
    for (int a = 0; a < chip.Words(); ++a) {
        if (ok)
            ok[a] = readOk[a];
        if (!readOk[a] || readBack[a] != (words[a] & chip.WordMask()))
            ++report.differing;
    }
    return report;
}

}  // namespace family
