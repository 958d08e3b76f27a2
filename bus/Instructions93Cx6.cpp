// SPDX-License-Identifier: GPL-3.0-or-later
#include "bus/Instructions93Cx6.h"

#include "bus/BitBang.h"
#include "bus/Capture.h"
#include "bus/ReadWord.h"
#include "link/D2XXUnit.h"

#include <algorithm>

namespace family {

namespace {

// The head of a READ, WRITE or ERASE: four bytes of lead-in, then the start
// bit and the opcode as three-byte bits; the address bits follow.
constexpr std::uint32_t HeadBytes = 4 + 3 * 3;
constexpr std::uint32_t ReadTailBytes = 5;
constexpr std::uint32_t BytesPer(ReadClock clock) { return clock == ReadClock::FourByte ? 4 : 2; }
// The capture ends its 200th position with the sample that first shows the
// dummy 0, as the window's READ has it.
constexpr std::int64_t SamplesBeforeDummyRead = 200;

constexpr std::uint32_t ProgramTailBytes = 16;
constexpr std::uint32_t DiClockBytes = 3;

}  // namespace

std::uint32_t AfterAddressBit(int bit, std::uint32_t start)
{
    return start + HeadBytes + 2 * static_cast<std::uint32_t>(bit);
}

bool DecodeReadEcho(const FrameEcho& echo, const ChipGeometry& chip, int words, std::uint16_t* out,
                    std::uint32_t start, ReadClock clock)
{
    const int addressBits = chip.AddressBits();
    const std::uint32_t dummy = AfterAddressBit(addressBits, start);
    // Every byte looked at must lie in the frame that was found.
    const std::uint32_t lastBit =
        dummy + BytesPer(clock) * static_cast<std::uint32_t>(words * chip.WordBits());
    if (words < 0 || lastBit >= echo.FrameLength())
        return false;
    // Until its last address bit the chip leaves DO to the pull-up.
    const bool answered = echo.DataOut(AfterAddressBit(addressBits - 1, start)) && !echo.DataOut(dummy);
    std::uint32_t byte = dummy;
    for (int w = 0; w < words; ++w) {
        std::uint16_t value = 0;
        for (int bit = 0; bit < chip.WordBits(); ++bit) {
            byte += BytesPer(clock);
            value = static_cast<std::uint16_t>((value << 1) | (echo.DataOut(byte) ? 1 : 0));
        }
        out[w] = value;
    }
    return answered;
}

namespace {

std::uint16_t ShortField(const ChipGeometry& chip, ShortOp op)
{
    std::uint16_t top = 0b00;
    switch (op) {
    case ShortOp::Ewen:
        top = 0b11;
        break;
    case ShortOp::Ewds:
        top = 0b00;
        break;
    case ShortOp::Eral:
        top = 0b10;
        break;
    case ShortOp::Wral:
        top = 0b01;
        break;
    }
    // The bits below the instruction's two are sent as 1s, as the 93C46's are.
    const int rest = chip.AddressBits() - 2;
    return static_cast<std::uint16_t>((top << rest) | ((1u << rest) - 1));
}

void SendShort(const ChipGeometry& chip, ShortOp op, std::uint16_t data, bool waitReady)
{
    PutShortFrame(chip, op, data);
    RunTransfer(FirstBatch, nullptr, waitReady);
}

// The first byte of the start bit is the first with CS 1, SK 0 and DI 1.
constexpr std::uint8_t WriteStartMask = pins::CS | pins::SK | pins::DI;
constexpr std::uint8_t WriteStartValue = pins::CS | pins::DI;
constexpr std::int64_t SamplesBeforeWriteStart = 20;

// A frame's echo can only come whole with a sample that shows its last
// change of level. An adapter that samples continuously keeps sending the
// resting pins after it, or a gathering that never comes whole grows to
// InBufferSize: the search runs only for a batch that holds such a change,
// so the gathering is not searched again for every batch.
class LastChange {
public:
    explicit LastChange(std::uint32_t frameLength)
    {
        last_ = OutBuffer[frameLength - 1] & EchoedPins;
        std::uint32_t j = frameLength - 1;
        while (j > 0 && (OutBuffer[j - 1] & EchoedPins) == last_)
            --j;
        single_ = j == 0;
        before_ = single_ ? last_ : OutBuffer[j - 1] & EchoedPins;
    }
    // In samples [from, to) of the gathering.
    bool In(const std::uint8_t* samples, std::uint32_t from, std::uint32_t to) const
    {
        if (single_)
            return true;
        for (std::uint32_t s = std::max<std::uint32_t>(from, 1); s < to; ++s)
            if ((samples[s] & EchoedPins) == last_ && (samples[s - 1] & EchoedPins) == before_)
                return true;
        return false;
    }

private:
    std::uint8_t last_ = 0;
    std::uint8_t before_ = 0;
    bool single_ = false;
};

}  // namespace

void PutReadFrame(const ChipGeometry& chip, std::uint16_t address, int words)
{
    OutCount = 0;
    AppendReadFrame(chip, address, words);
}

void AppendReadFrame(const ChipGeometry& chip, std::uint16_t address, int words, ReadClock clock)
{
    AppendAddressedHead(0b10, address, chip.AddressBits());
    for (int i = 0; i < words * chip.WordBits(); ++i) {
        if (clock == ReadClock::FourByte)
            PutFourByteClock();
        else
            PutTwoByteBit(true);
    }
    PutReadTail();
}

std::uint32_t ReadFrameLength(const ChipGeometry& chip, int words, ReadClock clock)
{
    return HeadBytes + 2 * static_cast<std::uint32_t>(chip.AddressBits()) +
           BytesPer(clock) * static_cast<std::uint32_t>(words * chip.WordBits()) + ReadTailBytes;
}

namespace {

// After the last bit's clock-high byte: SK falls on its own first, CS and DI
// still as they were, where CS is to fall after the clock.
void PutLastClockFall(CsFall fall)
{
    if (fall == CsFall::AfterClock)
        PutPins(static_cast<std::uint8_t>(OutBuffer[OutCount - 1] & ~pins::SK));
}

std::uint32_t LastClockFallBytes(CsFall fall) { return fall == CsFall::AfterClock ? 1 : 0; }

}  // namespace

void PutWriteFrame(const ChipGeometry& chip, std::uint16_t address, std::uint16_t data, CsFall fall)
{
    OutCount = 0;
    AppendWriteFrame(chip, address, data, fall);
}

void AppendWriteFrame(const ChipGeometry& chip, std::uint16_t address, std::uint16_t data, CsFall fall)
{
    AppendAddressedHead(0b01, address, chip.AddressBits());
    PutTwoByteBits(data, chip.WordBits());
    PutLastClockFall(fall);
    PutProgramTail();
}

std::uint32_t WriteProgramStartByte(const ChipGeometry& chip, CsFall fall)
{
    return HeadBytes + 2 * static_cast<std::uint32_t>(chip.AddressBits() + chip.WordBits()) +
           LastClockFallBytes(fall);
}

std::uint32_t WriteFrameLength(const ChipGeometry& chip, CsFall fall)
{
    return WriteProgramStartByte(chip, fall) + ProgramTailBytes;
}

void PutEraseFrame(const ChipGeometry& chip, std::uint16_t address, CsFall fall)
{
    PutAddressedHead(0b11, address, chip.AddressBits());
    PutLastClockFall(fall);
    PutProgramTail();
}

void PutShortFrame(const ChipGeometry& chip, ShortOp op, std::uint16_t data)
{
    OutCount = 0;
    AppendShortFrame(chip, op, data);
}

std::uint32_t ShortFrameLength(const ChipGeometry& chip, ShortOp op)
{
    const int bits = 3 + chip.AddressBits() + (op == ShortOp::Wral ? chip.WordBits() : 0);
    return 2 * DiClockBytes + 3 * static_cast<std::uint32_t>(bits);
}

void AppendShortFrame(const ChipGeometry& chip, ShortOp op, std::uint16_t data)
{
    PutDiClock();
    PutThreeByteBit(true);
    PutThreeByteBit(false);
    PutThreeByteBit(false);
    const std::uint16_t field = ShortField(chip, op);
    for (int bit = chip.AddressBits() - 1; bit >= 0; --bit)
        PutThreeByteBit(((field >> bit) & 1) != 0);
    if (op == ShortOp::Wral)
        for (int bit = chip.WordBits() - 1; bit >= 0; --bit)
            PutThreeByteBit(((data >> bit) & 1) != 0);
    PutDiClock();
}

int MaxWordsPerReadFrame(const ChipGeometry& chip, ReadClock clock)
{
    const std::uint32_t fixed = ReadFrameLength(chip, 0, clock);
    return static_cast<int>((OutBufferSize - fixed) / (std::size_t{BytesPer(clock)} * chip.WordBits()));
}

GatherPolicy UntilEchoOf(std::uint32_t frameLength, std::optional<FrameEcho>& echo)
{
    echo.reset();
    if (frameLength == 0 || frameLength > OutBufferSize)
        return {[](const std::uint8_t*, std::uint32_t, std::uint32_t) { return true; }, {}};
    // The last change may come before the samples of the bytes after it (a
    // frame that ends with a run of equal bytes): it waits for them.
    return {[frameLength, lastChange = LastChange(frameLength), changeUnsearched = false,
             &echo](const std::uint8_t* samples, std::uint32_t count, std::uint32_t from) mutable {
                changeUnsearched = changeUnsearched || lastChange.In(samples, from, count);
                if (changeUnsearched && count >= frameLength) {
                    changeUnsearched = false;
                    echo = FindFrameEcho(OutBuffer, frameLength, samples, count, EchoAnchor::Last);
                }
                return echo.has_value();
            },
            {}};
}

WordRead ReadWord(const ChipGeometry& chip, std::uint16_t address, ReadDecoding decoding)
{
    PutReadFrame(chip, address, 1);
    // The frame stays in OutBuffer until its echo has been looked at.
    const std::uint32_t frameLength = OutCount;
    WordRead word{0, false};
    if (decoding == ReadDecoding::SampleWindow) {
        RunTransfer(
            FirstBatch, [&](const Gathering& batch) { word = DecodeSampleWindow(chip, frameLength, batch); },
            false);
        return word;
    }
    std::optional<FrameEcho> echo;
    RunTransfer(
        UntilEchoOf(frameLength, echo),
        [&](const Gathering& gathering) {
            std::int64_t p = static_cast<std::int64_t>(gathering.count) - 1;
            if (echo) {
                word.ok = DecodeReadEcho(*echo, chip, 1, &word.value);
                p = echo->SampleOf(AfterAddressBit(chip.AddressBits()));
            }
            ReportCapture(gathering.samples, gathering.count, p - SamplesBeforeDummyRead);
        },
        false);
    return word;
}

bool ReadRun(const ChipGeometry& chip, std::uint16_t address, int count, std::uint16_t* out)
{
    if (count < 1 || count > MaxWordsPerReadFrame(chip))
        return false;
    PutReadFrame(chip, address, count);
    const std::uint32_t frameLength = OutCount;
    std::optional<FrameEcho> echo;
    RunTransfer(UntilEchoOf(frameLength, echo), nullptr, false);
    return echo && DecodeReadEcho(*echo, chip, count, out);
}

void RunProgrammingFrame()
{
    const std::uint32_t frameLength = OutCount;
    RunTransfer(
        FirstBatch,
        [frameLength](const Gathering& batch) {
            const auto echo =
                FindFrameEcho(OutBuffer, frameLength, batch.samples, batch.count, EchoAnchor::EndsSamples);
            if (!echo)
                return;
            if (const auto start =
                    FindInEcho(*echo, batch.samples, batch.count, WriteStartMask, WriteStartValue))
                ReportCapture(InBuffer, InBufferSize,
                              static_cast<std::int64_t>(*start) - SamplesBeforeWriteStart);
        },
        true);
}

void WriteWord(const ChipGeometry& chip, std::uint16_t address, std::uint16_t data, CsFall fall)
{
    RunReadyWait();
    PutWriteFrame(chip, address, data, fall);
    RunProgrammingFrame();
}

void EraseWord(const ChipGeometry& chip, std::uint16_t address, CsFall fall)
{
    RunReadyWait();
    PutEraseFrame(chip, address, fall);
    RunProgrammingFrame();
}

void SendEWEN(const ChipGeometry& chip) { SendShort(chip, ShortOp::Ewen, 0, false); }
void SendEWDS(const ChipGeometry& chip) { SendShort(chip, ShortOp::Ewds, 0, false); }
void SendERAL(const ChipGeometry& chip) { SendShort(chip, ShortOp::Eral, 0, true); }
void SendWRAL(const ChipGeometry& chip, std::uint16_t data) { SendShort(chip, ShortOp::Wral, data, true); }

void PutAddressWidthFrame()
{
    PutAddressedHead(0b10, 0, ProbeAddressBits);
    PutReadTail();
}

std::optional<AddressWidthMatch> FindAddressWidth()
{
    PutAddressWidthFrame();
    const std::uint32_t frameLength = OutCount;
    std::optional<FrameEcho> echo;
    RunTransfer(UntilEchoOf(frameLength, echo), nullptr, false);
    if (echo)
        for (int bit = 1; bit <= ProbeAddressBits; ++bit)
            if (!echo->DataOut(AfterAddressBit(bit)))
                return MatchAddressBits(bit);
    return std::nullopt;
}

}  // namespace family
