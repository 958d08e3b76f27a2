// SPDX-License-Identifier: GPL-3.0-or-later
#include "bus/BitBang.h"

#include "bus/WaitClock.h"
#include "link/D2XXUnit.h"

#include <algorithm>
#include <cstring>

std::uint32_t OutCount = 0;

namespace {

// Low four pins once the chip has finished programming: CS 1, SK 0, DI 0, DO 1.
constexpr std::uint8_t ReadyPins = pins::CS | pins::DO;
// Preset before each reading, so a pin read that fails never passes for ready.
constexpr std::uint8_t NotReadyPins = 0x00;

bool Expired(std::chrono::nanoseconds since, std::chrono::nanoseconds limit)
{
    return WaitClockNow() - since >= limit;
}

// Polls back to back until the device reports samples, then reads them once.
// A poll that fails counts as one that found nothing. The time is taken before
// each poll, so the wait gives up only after a poll made past the limit found
// nothing: a failed poll's dialog, open for as long as the user takes, does
// not use up the wait of a device whose samples are waiting. Only the first
// failing poll shows its dialog: a device that has gone fails every poll until
// the limit, which would otherwise be one dialog per poll.
std::uint32_t WaitForBatch()
{
    const auto start = WaitClockNow();
    bool failureShown = false;
    for (;;) {
        const bool late = Expired(start, SampleWaitLimit);
        const FT_STATUS status = PollFTQueue(!failureShown);
        if (status == FT_OK && RxQueueCount > 0)
            return ReadFTInBuffer(RxQueueCount);
        failureShown = failureShown || status != FT_OK;
        if (late)
            throw NoAnswerError();
    }
}

void SwitchBitBangOff() { SetFTPinMode(DirectionMask, NormalMode); }

}  // namespace

void PutPins(std::uint8_t pinByte)
{
    OutBuffer[OutCount] = pinByte;
    ++OutCount;
}

std::uint32_t SendOutBuffer(std::uint32_t count) { return WriteFTOutBuffer(count); }

void PutThreeByteBit(bool one)
{
    const std::uint8_t level = one ? (pins::CS | pins::DI) : pins::CS;
    PutPins(level);
    PutPins(level | pins::SK);
    PutPins(level);
}

void PutTwoByteBit(bool one)
{
    const std::uint8_t level = one ? (pins::CS | pins::DI) : pins::CS;
    PutPins(level);
    PutPins(level | pins::SK);
}

void PutFourByteClock()
{
    const std::uint8_t level = pins::CS | pins::DI;
    PutPins(level);
    PutPins(level);
    PutPins(level | pins::SK);
    PutPins(level | pins::SK);
}

void PutTwoByteBits(std::uint32_t value, int count)
{
    for (int bit = count - 1; bit >= 0; --bit)
        PutTwoByteBit(((value >> bit) & 1) != 0);
}

void PutReadTail()
{
    PutPins(pins::CS | pins::DI);
    PutPins(pins::CS | pins::DI);
    PutPins(pins::DI);
    PutPins(pins::SK | pins::DI);
    PutPins(pins::DI);
}

void PutDiClock()
{
    PutPins(pins::DI);
    PutPins(pins::SK | pins::DI);
    PutPins(pins::DI);
}

void PutProgramTail()
{
    PutPins(0x00);
    PutPins(pins::SK);
    PutPins(pins::SK);
    PutPins(0x00);
    PutPins(pins::CS);
    PutPins(pins::CS | pins::SK);
    PutPins(pins::CS | pins::SK);
    PutPins(pins::CS);
    for (int i = 0; i < 4; ++i) {
        PutPins(pins::CS | pins::SK);
        PutPins(pins::CS);
    }
}

void PutAddressedHead(std::uint8_t opcode, std::uint8_t address) { PutAddressedHead(opcode, address, 6); }

void PutAddressedHead(std::uint8_t opcode, std::uint16_t address, int addressBits)
{
    OutCount = 0;
    AppendAddressedHead(opcode, address, addressBits);
}

void AppendAddressedHead(std::uint8_t opcode, std::uint16_t address, int addressBits)
{
    PutPins(0x00);
    PutPins(pins::SK);
    PutPins(0x00);
    PutPins(pins::CS);
    PutThreeByteBit(true);
    PutThreeByteBit((opcode & 0b10) != 0);
    PutThreeByteBit((opcode & 0b01) != 0);
    PutTwoByteBits(address, addressBits);
}

void WaitReady()
{
    const auto start = WaitClockNow();
    for (;;) {
        // Ten clocks with CS high keep the chip's status on DO; end with SK low.
        OutCount = 0;
        for (int i = 0; i < 10; ++i) {
            PutPins(pins::CS);
            PutPins(pins::CS | pins::SK);
        }
        PutPins(pins::CS);
        SendOutBuffer(OutCount);

        // A reading that failed never counts, whatever the driver left in it.
        std::uint8_t reading = NotReadyPins;
        if (ReadFTPins(&reading) == FT_OK && (reading & 0x0F) == ReadyPins)
            break;
        if (Expired(start, ReadyWaitLimit))
            throw NotReadyError();
    }
    // CS falls, then one clock with CS low and DI high; the pins rest at 0x04.
    OutCount = 0;
    PutPins(0x00);
    PutPins(pins::SK | pins::DI);
    PutPins(pins::DI);
    SendOutBuffer(OutCount);
}

void RunReadyWait()
{
    SetFTPinMode(DirectionMask, BitBangMode);
    try {
        WaitReady();
    } catch (const BusWaitError&) {
        SwitchBitBangOff();
        throw;
    }
    SwitchBitBangOff();
}

void RunTransfer(const BatchHandler& onBatch, bool waitReady)
{
    PollFTQueue();
    if (RxQueueCount > 0)
        ReadFTInBuffer(RxQueueCount);
    SetFTPinMode(DirectionMask, BitBangMode);
    SendOutBuffer(OutCount);
    try {
        const std::uint32_t count = WaitForBatch();
        if (onBatch)
            onBatch(count);
        if (waitReady)
            WaitReady();
    } catch (const BusWaitError&) {
        SwitchBitBangOff();
        throw;
    }
    SwitchBitBangOff();
}

void CopyFromInBuffer(std::int64_t from, std::uint8_t* to, std::uint32_t length)
{
    const std::int64_t size = static_cast<std::int64_t>(InBufferSize);
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::int64_t at = from + i;
        to[i] = (at >= 0 && at < size) ? InBuffer[at] : 0;
    }
}
