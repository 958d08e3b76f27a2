// SPDX-License-Identifier: GPL-3.0-or-later
// The least time a chip command's fixed instruction sequence can take on the
// hardware, and the device requests it must make.
//
// The sequence is the program's own, settings included (57600 baud, latency
// timer 10 ms, in-transfer 2048 bytes): per command the open, the
// configuration, the instructions and the close, each instruction being its
// frame's transfer with the bit-bang switches around it. The bound adds:
// - one 1 ms USB frame for every driver call that reaches the device (every
//   control request and bulk transfer takes at least one frame); listing,
//   the queue report, FT_Read, the transfer sizes and the close reach no
//   device and add nothing;
// - the pin time of a frame (its bytes at the pin pace) where it is longer
//   than its write's frame;
// - with USB packet delivery, the latency-timer wait of a READ: its 16 data
//   bits span more than one 62-sample packet, so the batch that holds them
//   ends with a partly filled packet, which leaves only one latency period
//   after the full packet before it. (Other frames' echoes are not decoded:
//   the batch they wait for may be any earlier samples, so no wait is
//   certain for them.)
// - the chip's programming time, counted from the pin byte that lets CS
//   fall, as the ready wait's tries (a 21-byte clock write and a pin
//   reading, each at least a frame, the reading taking the pins at the
//   start of its frame) quantise it: as many whole tries as it takes for a
//   reading to come after the programming end, then the 3-byte close. With
//   USB packets the wait for the frame's batch before the tries is not
//   certain either way, so the least is one try whose reading comes just
//   after the programming end (Programming() in Bound.cpp).
#pragma once

#include <cstdint>
#include <map>

enum class ChipCommand { ReadEE, Compare, Erase, Program, ProgToAddr };
const char* ChipCommandName(ChipCommand command);

struct LinkTiming {
    double pinBytesPerSecond;  // the pin pace the baud rate gives
    double latencyMs;          // the latency timer as the program sets it
    bool usbPackets;           // samples come in USB packets (else at once)
    double wordCycleMs;        // WRITE
    double chipCycleMs;        // ERAL
};

struct SequenceBound {
    double ms = 0;
    std::uint64_t requests = 0;                         // driver calls that reach the device
    std::uint64_t transfers = 0;                        // frames sent with a wait for their batch
    std::map<std::uint32_t, std::uint64_t> writeSizes;  // bytes per write -> writes
};

// Bytes of each frame the program writes.
constexpr std::uint32_t ReadFrameBytes = 94;
constexpr std::uint32_t WriteFrameBytes = 73;
constexpr std::uint32_t ShortFrameBytes = 33;  // EWEN, ERAL, EWDS
constexpr std::uint32_t ReadyBurstBytes = 21;  // ten clocks with CS high
constexpr std::uint32_t ReadyCloseBytes = 3;   // CS falls, one clock
constexpr std::uint32_t IdleBytes = 1;
// Pin bytes before the one with which CS falls and the programming starts
// (a WRITE's 58th byte, 62 us into its frame; ERAL's 31st, 33 us in).
constexpr std::uint32_t WriteCsFallByte = 57;
constexpr std::uint32_t EralCsFallByte = 30;

SequenceBound CommandBound(ChipCommand command, const LinkTiming& timing);
// One READ on an open, configured programmer.
SequenceBound ReadWordBound(const LinkTiming& timing);
