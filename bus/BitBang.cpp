// SPDX-License-Identifier: GPL-3.0-or-later
#include "bus/BitBang.h"

#include "bus/WaitClock.h"
#include "bus/WaitPolicy.h"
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

// Under a policy that stops there, a poll that found the device gone ends the wait.
void StopIfGone(const WaitPolicy& waits, FT_STATUS status)
{
    if (waits.stopOnDeviceError && status == FT_IO_ERROR)
        throw DeviceGoneError();
}

// Between a poll that found nothing and the next, as the policy says.
void PauseAfterNothing(const WaitPolicy& waits)
{
    if (waits.pollPause.count() > 0)
        WaitClockPause(waits.pollPause);
}

// The echo of frames longer than one batch, gathered batch by batch: room
// for a whole frame sampled several times a byte, with an earlier frame's
// tail before it.
std::uint8_t Gathered[InBufferSize];

// Polls until the device reports samples, and reads them, as the gather
// policy says; back to back, and a poll that fails counts as one that found
// nothing, unless the wait policy says otherwise. The time is taken before
// each poll, so a wait gives up only after a poll made past the limit found
// nothing: a failed poll's dialog, open for as long as the user takes, does
// not use up the wait of a device whose samples are waiting. Only the first
// failing poll of a wait shows its dialog: a device that has gone fails
// every poll until the limit, which would otherwise be one dialog per poll.
Gathering Gather(const GatherPolicy& policy, std::chrono::nanoseconds sent)
{
    const WaitPolicy waits = InstalledWaitPolicy();
    std::uint32_t gathered = 0;
    auto since = WaitClockNow();
    std::optional<std::chrono::nanoseconds> first;
    bool failureShown = false;
    for (;;) {
        const auto now = WaitClockNow();
        if (first && policy.afterFirst && now - *first >= *policy.afterFirst)
            break;
        const bool late = Expired(since, SampleWaitLimit);
        const FT_STATUS status = PollFTQueue(!failureShown);
        StopIfGone(waits, status);
        if (status == FT_OK && RxQueueCount > 0) {
            const std::uint32_t batch = ReadFTInBuffer(RxQueueCount);
            if (!policy.enough && !policy.afterFirst)
                return {InBuffer, batch, sent};
            // A read that returned nothing is no batch: the wait goes on.
            if (batch > 0) {
                const std::uint32_t take = std::min<std::uint32_t>(batch, InBufferSize - gathered);
                std::memcpy(Gathered + gathered, InBuffer, take);
                const std::uint32_t from = gathered;
                gathered += take;
                since = WaitClockNow();
                if (!first)
                    first = now;
                failureShown = false;
                if ((policy.enough && policy.enough(Gathered, gathered, from)) || gathered == InBufferSize)
                    break;
                continue;
            }
        }
        failureShown = failureShown || status != FT_OK;
        if (late)
            break;
        PauseAfterNothing(waits);
    }
    if (gathered == 0)
        throw NoAnswerError();
    return {Gathered, gathered, sent};
}

int bitBangHolds = 0;

void SwitchBitBangOn()
{
    if (bitBangHolds == 0)
        SetFTPinMode(DirectionMask, BitBangMode);
}

void SwitchBitBangOff()
{
    if (bitBangHolds == 0)
        SetFTPinMode(DirectionMask, NormalMode);
}

}  // namespace

void PutPins(std::uint8_t pinByte)
{
    if (OutCount >= OutBufferSize)
        throw FrameTooLong();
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
    const WaitPolicy waits = InstalledWaitPolicy();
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
        const FT_STATUS status = ReadFTPins(&reading);
        if (status == FT_OK && (reading & 0x0F) == ReadyPins)
            break;
        StopIfGone(waits, status);
        if (Expired(start, ReadyWaitLimit))
            throw NotReadyError();
        PauseAfterNothing(waits);
    }
    // CS falls, then one clock with CS low and DI high; the pins rest at 0x04.
    OutCount = 0;
    PutPins(0x00);
    PutPins(pins::SK | pins::DI);
    PutPins(pins::DI);
    SendOutBuffer(OutCount);
}

BitBangHeld::BitBangHeld()
{
    SwitchBitBangOn();
    ++bitBangHolds;
}

BitBangHeld::~BitBangHeld()
{
    --bitBangHolds;
    SwitchBitBangOff();
}

void RunReadyWait()
{
    const BitBangHeld held;
    WaitReady();
}

void RunTransfer(const GatherPolicy& policy, const GatheredHandler& onGathered, bool waitReady)
{
    PollFTQueue();
    if (RxQueueCount > 0)
        ReadFTInBuffer(RxQueueCount);
    // Off again however the transfer ends, a wait that gave up included.
    const BitBangHeld held;
    const auto sent = WaitClockNow();
    SendOutBuffer(OutCount);
    const Gathering gathering = Gather(policy, sent);
    if (onGathered)
        onGathered(gathering);
    if (waitReady)
        WaitReady();
}

void CopySamples(const std::uint8_t* samples, std::size_t size, std::int64_t from, std::uint8_t* to,
                 std::uint32_t length)
{
    const auto end = static_cast<std::int64_t>(size);
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::int64_t at = from + i;
        to[i] = (at >= 0 && at < end) ? samples[at] : 0;
    }
}
