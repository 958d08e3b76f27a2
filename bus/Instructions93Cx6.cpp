// SPDX-License-Identifier: GPL-3.0-or-later
#include "bus/Instructions93Cx6.h"

#include "bus/BitBang.h"
#include "bus/Capture.h"
#include "bus/WriteSide.h"
#include "link/D2XXUnit.h"

#include <algorithm>

namespace family {

namespace {

constexpr std::uint8_t Outputs = pins::CS | pins::SK | pins::DI;
// The head of a READ, WRITE or ERASE: four bytes of lead-in, then the start
// bit and the opcode as three-byte bits; the address bits follow.
constexpr std::uint32_t HeadBytes = 4 + 3 * 3;
constexpr std::uint32_t ReadTailBytes = 5;
constexpr std::uint32_t BytesPer(ReadClock clock) { return clock == ReadClock::FourByte ? 4 : 2; }
// The capture ends its 200th position with the sample that first shows the
// dummy 0, as the window's READ has it.
constexpr std::int64_t SamplesBeforeDummyRead = 200;

// Where FindFrameEcho found the frame: the samples it looked at, and for each
// byte of the frame the index of its first sample among them.
const std::uint8_t* EchoSamples = InBuffer;
std::uint32_t EchoSample[OutBufferSize];
std::uint32_t EchoLength = 0;

// Walks the samples from `start` through the frame's levels in order; with
// `record`, notes each byte's first sample.
bool WalkEcho(const std::uint8_t* samples, std::uint32_t start, std::uint32_t frameLength,
              std::uint32_t count, bool record)
{
    std::uint32_t byte = 0;
    std::uint32_t runStart = start;
    auto joinEqualBytes = [&] {
        if (record)
            EchoSample[byte] = runStart;
        while (byte + 1 < frameLength && OutBuffer[byte + 1] == OutBuffer[byte]) {
            ++byte;
            if (record)
                EchoSample[byte] = runStart;
        }
    };
    joinEqualBytes();
    for (std::uint32_t s = start + 1; s < count && byte + 1 < frameLength; ++s) {
        const std::uint8_t level = samples[s] & Outputs;
        if (level == OutBuffer[byte])
            continue;
        if (level != OutBuffer[byte + 1])
            return false;
        ++byte;
        runStart = s;
        joinEqualBytes();
    }
    return byte + 1 == frameLength;
}

bool DataOutAt(std::uint32_t frameByte) { return (EchoSamples[EchoSample[frameByte]] & pins::DO) != 0; }

constexpr std::uint32_t ProgramTailBytes = 16;
constexpr std::uint32_t DiClockBytes = 3;

// Frame byte whose sample shows DO after address bit `bit` (1 = the first)
// of the instruction at byte `start` has been clocked in: the first byte
// after that bit's clock-high byte.
std::uint32_t AfterAddressBit(int bit, std::uint32_t start = 0)
{
    return start + HeadBytes + 2 * static_cast<std::uint32_t>(bit);
}

}  // namespace

bool DecodeReadEcho(const ChipGeometry& chip, int words, std::uint16_t* out, std::uint32_t start,
                    ReadClock clock)
{
    const int addressBits = chip.AddressBits();
    const std::uint32_t dummy = AfterAddressBit(addressBits, start);
    // Every byte looked at must lie in the frame that was found.
    const std::uint32_t lastBit =
        dummy + BytesPer(clock) * static_cast<std::uint32_t>(words * chip.WordBits());
    if (words < 0 || lastBit >= EchoLength)
        return false;
    // Until its last address bit the chip leaves DO to the pull-up.
    const bool answered = DataOutAt(AfterAddressBit(addressBits - 1, start)) && !DataOutAt(dummy);
    std::uint32_t byte = dummy;
    for (int w = 0; w < words; ++w) {
        std::uint16_t value = 0;
        for (int bit = 0; bit < chip.WordBits(); ++bit) {
            byte += BytesPer(clock);
            value = static_cast<std::uint16_t>((value << 1) | (DataOutAt(byte) ? 1 : 0));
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
    RunTransfer(nullptr, waitReady);
}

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

void PutWriteFrame(const ChipGeometry& chip, std::uint16_t address, std::uint16_t data)
{
    OutCount = 0;
    AppendWriteFrame(chip, address, data);
}

void AppendWriteFrame(const ChipGeometry& chip, std::uint16_t address, std::uint16_t data)
{
    AppendAddressedHead(0b01, address, chip.AddressBits());
    PutTwoByteBits(data, chip.WordBits());
    PutProgramTail();
}

std::uint32_t WriteProgramStartByte(const ChipGeometry& chip)
{
    return HeadBytes + 2 * static_cast<std::uint32_t>(chip.AddressBits() + chip.WordBits());
}

std::uint32_t WriteFrameLength(const ChipGeometry& chip)
{
    return WriteProgramStartByte(chip) + ProgramTailBytes;
}

void PutEraseFrame(const ChipGeometry& chip, std::uint16_t address)
{
    PutAddressedHead(0b11, address, chip.AddressBits());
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
    return static_cast<int>((OutBufferSize - fixed) / (BytesPer(clock) * chip.WordBits()));
}

bool FindFrameEcho(std::uint32_t frameLength, std::uint32_t count)
{
    return FindFrameEchoIn(InBuffer, std::min<std::uint32_t>(count, InBufferSize), frameLength);
}

bool FindFrameEchoIn(const std::uint8_t* samples, std::uint32_t count, std::uint32_t frameLength)
{
    if (frameLength == 0 || frameLength > OutBufferSize)
        return false;
    std::optional<std::uint32_t> last;
    for (std::uint32_t s = 0; s < count; ++s) {
        const bool runStarts =
            (samples[s] & Outputs) == OutBuffer[0] && (s == 0 || (samples[s - 1] & Outputs) != OutBuffer[0]);
        if (runStarts && WalkEcho(samples, s, frameLength, count, false))
            last = s;
    }
    EchoLength = 0;
    if (!last)
        return false;
    EchoSamples = samples;
    EchoLength = frameLength;
    return WalkEcho(samples, *last, frameLength, count, true);
}

std::uint32_t SampleOf(std::uint32_t frameByte) { return EchoSample[frameByte]; }

bool EchoDataOut(std::uint32_t frameByte) { return frameByte < EchoLength && DataOutAt(frameByte); }

ChipWord ReadWord(const ChipGeometry& chip, std::uint16_t address)
{
    PutReadFrame(chip, address, 1);
    const std::uint32_t frameLength = OutCount;
    ChipWord word{0, false};
    RunTransfer(
        [&](std::uint32_t batch) {
            std::int64_t p = static_cast<std::int64_t>(batch) - 1;
            if (FindFrameEcho(frameLength, batch)) {
                word.ok = DecodeReadEcho(chip, 1, &word.value);
                p = SampleOf(AfterAddressBit(chip.AddressBits()));
            }
            ReportCapture(p - SamplesBeforeDummyRead);
        },
        false);
    return word;
}

bool ReadWords(const ChipGeometry& chip, std::uint16_t address, int words, std::uint16_t* out)
{
    if (words < 1 || words > MaxWordsPerReadFrame(chip))
        return false;
    PutReadFrame(chip, address, words);
    const std::uint32_t frameLength = OutCount;
    std::fill(out, out + words, 0);
    bool ok = false;
    RunTransfer(
        [&](std::uint32_t batch) {
            ok = FindFrameEcho(frameLength, batch) && DecodeReadEcho(chip, words, out);
        },
        false);
    return ok;
}

void WriteWord(const ChipGeometry& chip, std::uint16_t address, std::uint16_t data)
{
    RunReadyWait();
    PutWriteFrame(chip, address, data);
    RunProgrammingFrame();
}

void EraseWord(const ChipGeometry& chip, std::uint16_t address)
{
    RunReadyWait();
    PutEraseFrame(chip, address);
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
    std::optional<AddressWidthMatch> match;
    RunTransfer(
        [&](std::uint32_t batch) {
            if (!FindFrameEcho(frameLength, batch))
                return;
            for (int bit = 1; bit <= ProbeAddressBits; ++bit)
                if (!DataOutAt(AfterAddressBit(bit))) {
                    match = MatchAddressBits(bit);
                    return;
                }
        },
        false);
    return match;
}

}  // namespace family
