// SPDX-License-Identifier: GPL-3.0-or-later
#include "bus/WriteSide.h"

#include "bus/BitBang.h"
#include "bus/Capture.h"
#include "bus/EchoMatch.h"
#include "link/D2XXUnit.h"

namespace {

// The first byte of the start bit is the first with CS 1, SK 0 and DI 1.
constexpr std::uint8_t WriteStartMask = pins::CS | pins::SK | pins::DI;
constexpr std::uint8_t WriteStartValue = pins::CS | pins::DI;
constexpr std::int64_t SamplesBeforeWriteStart = 20;

// Start bit 1, opcode 00, then six address bits; the chip only looks at the
// first two of them for EWEN (11), ERAL (10) and EWDS (00).
void SendShortInstruction(std::uint8_t addressBits, bool waitReady)
{
    OutCount = 0;
    PutDiClock();
    PutThreeByteBit(true);
    PutThreeByteBit(false);
    PutThreeByteBit(false);
    for (int bit = 5; bit >= 0; --bit)
        PutThreeByteBit(((addressBits >> bit) & 1) != 0);
    PutDiClock();
    RunTransfer(nullptr, waitReady);
}

void PutWriteFrame(std::uint8_t address, std::uint16_t data)
{
    PutAddressedHead(0b01, address);
    PutTwoByteBits(data, 16);
    PutProgramTail();
}

}  // namespace

void SendEWEN() { SendShortInstruction(0b111111, false); }
void SendERAL() { SendShortInstruction(0b101111, true); }
void SendEWDS() { SendShortInstruction(0b001111, false); }

void WriteWord(std::uint8_t address, std::uint16_t data)
{
    // The chip may still be programming the previous word.
    RunReadyWait();

    PutWriteFrame(address, data);
    RunProgrammingFrame();
}

void RunProgrammingFrame()
{
    // The frame stays in OutBuffer until the batch has been handled.
    const std::uint32_t frameLength = OutCount;
    RunTransfer(
        [frameLength](std::uint32_t batch) {
            if (auto start =
                    FindOwnStartSample(OutBuffer, frameLength, batch, WriteStartMask, WriteStartValue))
                ReportCapture(static_cast<std::int64_t>(*start) - SamplesBeforeWriteStart);
        },
        true);
}
