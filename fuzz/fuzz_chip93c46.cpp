// SPDX-License-Identifier: GPL-3.0-or-later
// The 93C46 model fed any pin sequence at non-decreasing times. Whatever
// arrives, it answers with defined levels:
// - DO reads 1 while CS is low (the pull-up) and whenever the chip is absent;
// - memory changes only as CS falls after a complete WRITE, ERASE, ERAL or
//   WRAL while writes are enabled, and then exactly as that instruction says;
// - writes are enabled and disabled only by EWEN and EWDS, on a clock edge;
// - a READ puts the dummy 0 on DO, then the words' bits, MSB first, one per
//   rising SK edge, running on into the next address.
//
// Input layout: one byte of faults (bit 0 absent, bit 1 never ready, bit 2
// ignores writes, bit 3 stuck bits: then address, AND mask, OR mask), then
// pairs of (pin byte, time step).
#include "FuzzInput.h"

#include "sim/Chip93C46.h"

#include <array>
#include <cstring>

using namespace std::chrono_literals;

namespace {

using Memory = std::array<std::uint16_t, Chip93C46::kWords>;
using Op = Chip93C46::Op;
using Outcome = Chip93C46::Instruction::Outcome;

// Steps of a quarter microsecond, and the top 16 values 1 to 16 ms so that
// programming cycles (2 and 4 ms) run out.
SimTime Step(std::uint8_t b)
{
    if (b < 0xF0)
        return std::chrono::nanoseconds(250) * b;
    return std::chrono::milliseconds(b - 0xEF);
}

struct Masks {
    std::array<std::uint16_t, Chip93C46::kWords> andMask;
    std::array<std::uint16_t, Chip93C46::kWords> orMask;
    std::uint16_t Apply(int a, std::uint16_t stored) const
    {
        return static_cast<std::uint16_t>((stored & andMask[a]) | orMask[a]);
    }
};

// What memory must read after instruction `done` was programmed over `before`.
Memory Programmed(const Memory& before, const Chip93C46::Instruction& done, const Masks& masks)
{
    Memory after = before;
    for (int a = 0; a < Chip93C46::kWords; ++a) {
        const bool hit = done.op == Op::Eral || done.op == Op::Wral || a == done.address;
        if (!hit)
            continue;
        const std::uint16_t stored = done.op == Op::Write || done.op == Op::Wral ? done.data : 0xFFFF;
        after[a] = masks.Apply(a, stored);
    }
    return after;
}

bool Programs(Op op) { return op == Op::Write || op == Op::Erase || op == Op::Eral || op == Op::Wral; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    Chip93C46 chip;
    Masks masks{};
    masks.andMask.fill(0xFFFF);

    const std::uint8_t faults = in.Byte();
    const bool absent = faults & 1;
    const bool neverReady = faults & 2;
    const bool ignoresWrites = faults & 4;
    chip.SetAbsent(absent);
    chip.SetNeverReady(neverReady);
    chip.SetIgnoresWrites(ignoresWrites);
    if (faults & 8) {
        const int address = in.Byte();
        const std::uint16_t andMask = in.U16();
        const std::uint16_t orMask = in.U16();
        chip.StickBits(address, andMask, orMask);
        masks.andMask[address & 0x3F] = andMask;
        masks.orMask[address & 0x3F] = orMask;
    }
    // Words that differ from each other and from the erased state.
    for (int a = 0; a < Chip93C46::kWords; ++a)
        chip.SetWord(a, static_cast<std::uint16_t>(0x1234 + a * 0x0F0F));

    SimTime now{};
    std::uint8_t previousPins = 0;
    // The READ being clocked out: address and bit (-1: the dummy 0), or none.
    bool reading = false;
    int readAddress = 0;
    int readBit = -1;

    while (in.Left() >= 2) {
        const std::uint8_t pinByte = in.Byte();
        now += Step(in.Byte());

        const Memory before = chip.Memory();
        const bool enabledBefore = chip.WriteEnabled();
        const std::size_t instructionsBefore = chip.Instructions().size();
        const std::size_t violationsBefore = chip.Violations().size();

        const bool dataOut = chip.Clock(pinByte, now);

        const bool cs = pinByte & Chip93C46::kCS;
        const bool csFell = (previousPins & Chip93C46::kCS) && !cs;
        const bool rise = cs && (pinByte & Chip93C46::kSK) && !(previousPins & Chip93C46::kSK);
        previousPins = pinByte;

        FUZZ_CHECK(dataOut == chip.DataOut(now));
        if (!cs || absent)
            FUZZ_CHECK(dataOut);

        const auto& instructions = chip.Instructions();
        FUZZ_CHECK(instructions.size() <= instructionsBefore + 1);
        const bool decoded = instructions.size() == instructionsBefore + 1;
        if (decoded) {
            FUZZ_CHECK(!absent);
            FUZZ_CHECK(instructions.back().at == now);
            FUZZ_CHECK(instructions.back().address >= 0 && instructions.back().address < Chip93C46::kWords);
        }
        for (std::size_t i = violationsBefore; i < chip.Violations().size(); ++i)
            FUZZ_CHECK(std::strcmp(Chip93C46::Name(chip.Violations()[i].kind), "?") != 0);

        const Memory after = chip.Memory();
        if (after != before) {
            FUZZ_CHECK(csFell && enabledBefore && decoded);
            FUZZ_CHECK(!absent && !neverReady && !ignoresWrites);
            const auto& done = instructions.back();
            FUZZ_CHECK(Programs(done.op) && done.outcome == Outcome::Done);
            FUZZ_CHECK(after == Programmed(before, done, masks));
        }
        if (decoded && Programs(instructions.back().op) && instructions.back().outcome == Outcome::Done) {
            FUZZ_CHECK(enabledBefore);
            if (!neverReady && !ignoresWrites)
                FUZZ_CHECK(after == Programmed(before, instructions.back(), masks));
        }

        if (chip.WriteEnabled() != enabledBefore) {
            FUZZ_CHECK(rise && decoded && instructions.back().outcome == Outcome::Done);
            FUZZ_CHECK(instructions.back().op == (chip.WriteEnabled() ? Op::Ewen : Op::Ewds));
        }

        // The READ's answer, followed from the pins alone.
        if (!cs) {
            reading = false;
        } else if (decoded && instructions.back().op == Op::Read) {
            FUZZ_CHECK(rise);
            reading = true;
            readAddress = instructions.back().address;
            readBit = -1;
        } else if (reading && rise && ++readBit == 16) {
            readAddress = (readAddress + 1) % Chip93C46::kWords;
            readBit = 0;
        }
        if (reading) {
            const bool expected = readBit >= 0 && ((chip.Word(readAddress) >> (15 - readBit)) & 1) != 0;
            FUZZ_CHECK(dataOut == expected);
        }
    }
    return 0;
}
