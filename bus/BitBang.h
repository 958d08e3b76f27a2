// SPDX-License-Identifier: GPL-3.0-or-later
// Pin bytes, frames and the bit-bang transfer that every instruction runs.
//
// Pin byte layout (bytes written, samples read and the instantaneous pins alike):
//   bit 0  D0  CS  chip select of the 93C46, active high     output
//   bit 1  D1  SK  serial clock; the chip takes DI on its rise  output
//   bit 2  D2  DI  data into the chip                          output
//   bit 3  D3  DO  data out of the chip                        input
//   bits 4-7       unused, always written 0                    outputs
#pragma once

#include "bus/BusWaitError.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>

namespace pins {
constexpr std::uint8_t CS = 0x01;
constexpr std::uint8_t SK = 0x02;
constexpr std::uint8_t DI = 0x04;
constexpr std::uint8_t DO = 0x08;
}  // namespace pins

// Every pin but DO is an output.
constexpr std::uint8_t DirectionMask = 0xF7;
constexpr std::uint8_t BitBangMode = 1;
constexpr std::uint8_t NormalMode = 0;

// How long the waits go on before they give up: a 93C46 finishes a word in at
// most 10 ms and ERAL in 15 ms, and a working device echoes within a few ms.
constexpr std::chrono::milliseconds SampleWaitLimit{1000};
constexpr std::chrono::milliseconds ReadyWaitLimit{200};

extern std::uint32_t OutCount;

// A frame longer than OutBuffer: refused as it is built, before anything of
// it is sent. The fast paths' clocks grow with the pace; the command line
// keeps to the paces whose frames fit.
class FrameTooLong : public std::length_error {
public:
    FrameTooLong() : std::length_error("a frame longer than the program's pin buffer: a slower --baud fits")
    {
    }
};

// Queues one pin byte at OutBuffer[OutCount]; throws FrameTooLong when
// OutBuffer is full.
void PutPins(std::uint8_t pins);
std::uint32_t SendOutBuffer(std::uint32_t count);

// Pin bytes of one bit in the three shapes the instructions use.
void PutThreeByteBit(bool one);
void PutTwoByteBit(bool one);
void PutFourByteClock();
// The low `count` bits of `value`, most significant first, as two-byte bits.
void PutTwoByteBits(std::uint32_t value, int count);

// Starts a new READ or WRITE frame: one clock with CS low and DI low, CS
// rising, the start bit and the two opcode bits (three-byte bits), then the
// low `addressBits` bits of `address`, most significant first (two-byte bits).
void PutAddressedHead(std::uint8_t opcode, std::uint16_t address, int addressBits);
// The same with the 93C46's six address bits.
void PutAddressedHead(std::uint8_t opcode, std::uint8_t address);
// The head of PutAddressedHead after what OutBuffer already holds, for
// several instructions in one write.
void AppendAddressedHead(std::uint8_t opcode, std::uint16_t address, int addressBits);

// The ends every frame of the family shares:
// - after a READ's last data clock: clock low, CS falls, one clock with DI high;
void PutReadTail();
// - before and after EWEN, EWDS, ERAL and WRAL: one clock with CS low, DI high;
void PutDiClock();
// - after a WRITE's or ERASE's last bit: CS falls with SK and DI (the
//   programming starts), then CS high again with five clocks, so that DO
//   shows busy or ready.
void PutProgramTail();

// Sends ten clocks with CS high and reads the pins until they show ready
// (CS 1, SK 0, DI 0, DO 1 in the low four bits), then lets CS fall and leaves
// the pins at 0x04. Throws NotReadyError after ReadyWaitLimit, or
// DeviceGoneError where the wait policy stops at a device gone.
void WaitReady();

// WaitReady on its own, with bit-bang on around it (off again however it ends).
void RunReadyWait();

// Keeps bit-bang on from its construction to its end, across the transfers
// and ready waits between, which then switch nothing: frames that end with
// CS low themselves need no switch between them, which would cost two
// requests (two 1 ms frames) each.
class BitBangHeld {
public:
    BitBangHeld();
    ~BitBangHeld();
    BitBangHeld(const BitBangHeld&) = delete;
    BitBangHeld& operator=(const BitBangHeld&) = delete;
};

// What a transfer gathered of the frame's echo: the first batch alone, in
// InBuffer, or every batch since the frame went out, in a buffer of the
// bus's own of InBufferSize bytes.
struct Gathering {
    const std::uint8_t* samples = nullptr;
    std::uint32_t count = 0;
    std::chrono::nanoseconds sent{};  // on the wait clock, just before the frame was written
};

// When a transfer stops reading batches.
struct GatherPolicy {
    // Called after each batch with everything gathered so far and where the
    // new batch starts in it; true ends the gathering. Empty: the first batch
    // is all there is (the window's instructions, which read it in InBuffer).
    std::function<bool(const std::uint8_t* samples, std::uint32_t count, std::uint32_t from)> enough;
    // Once samples have come, the gathering ends this long after the first
    // batch, whatever is still coming.
    std::optional<std::chrono::nanoseconds> afterFirst;
};
inline const GatherPolicy FirstBatch{};

using GatheredHandler = std::function<void(const Gathering&)>;

// Steps 2 to 7 of every instruction, for the frame already queued in
// OutBuffer[0, OutCount): drain, bit-bang on, send, gather its echo as
// `policy` says, hand it to `onGathered` (if any), WaitReady (if asked),
// bit-bang off. Each batch restarts the sample wait; a wait that ends with
// no sample at all throws NoAnswerError, one that ends after some hands on
// what came. Only the first failing poll of a wait shows its dialog. How the
// waits poll is the installed WaitPolicy's (bus/WaitPolicy.h); one that
// stops at a device gone throws DeviceGoneError. Bit-bang is off again
// whenever this returns or throws.
void RunTransfer(const GatherPolicy& policy, const GatheredHandler& onGathered, bool waitReady);

// Copies `length` bytes of samples[0, size) from `from` (which may be
// negative or run past the end) to `to`; bytes whose source falls outside
// become 0.
void CopySamples(const std::uint8_t* samples, std::size_t size, std::int64_t from, std::uint8_t* to,
                 std::uint32_t length);
