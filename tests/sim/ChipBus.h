// SPDX-License-Identifier: GPL-3.0-or-later
// A 93C46 driven pin byte by pin byte with sequences written here from the
// datasheet's protocol: CS high, start bit, opcode, address (and data), DI
// taken on rising SK edges.
#pragma once

#include "sim/Chip93C46.h"

#include <memory>
#include <vector>

// Drives a chip of its own, or one inside a virtual programmer, pin byte by
// pin byte, 1 us apart, and keeps DO after each.
struct Bus {
    static constexpr std::uint8_t CS = Chip93C46::kCS, SK = Chip93C46::kSK, DI = Chip93C46::kDI;
    using Kind = Chip93C46::ViolationKind;

    Bus() : owned(std::make_unique<Chip93C46>()), chip(*owned) {}
    explicit Bus(Chip93C46& other) : chip(other) {}

    std::unique_ptr<Chip93C46> owned;
    Chip93C46& chip;
    SimTime t{};
    std::vector<int> dataOut;

    int Put(std::uint8_t pins)
    {
        t += std::chrono::microseconds(1);
        const int d = chip.Clock(pins, t) ? 1 : 0;
        dataOut.push_back(d);
        return d;
    }
    void Select() { Put(0x00), Put(CS); }
    void Deselect() { Put(0x00); }
    // One bit: DI set with SK low, then SK rises. Returns DO after the edge.
    int Bit(int bit)
    {
        const std::uint8_t di = bit ? DI : 0;
        Put(CS | di);
        return Put(CS | SK | di);
    }
    void Bits(std::uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            Bit((value >> i) & 1);
    }
    // Start bit, opcode and address of an instruction, CS already high; DO
    // after the last edge.
    int Head(int opcode, int address)
    {
        Bits(1, 1);
        Bits(static_cast<std::uint32_t>(opcode), 2);
        for (int i = 5; i > 0; --i)
            Bit((address >> i) & 1);
        return Bit(address & 1);
    }
    // The same after selecting the chip.
    int Instruction(int opcode, int address)
    {
        Select();
        return Head(opcode, address);
    }
    // The next word a READ clocks out: 16 rising edges.
    std::uint16_t Word()
    {
        std::uint16_t word = 0;
        for (int i = 0; i < 16; ++i)
            word = static_cast<std::uint16_t>(word << 1 | Bit(0));
        return word;
    }
    // READ; returns the word clocked out (16 rising edges after the dummy bit).
    std::uint16_t Read(int address, int* dummy = nullptr)
    {
        const int d = Instruction(0b10, address);
        if (dummy)
            *dummy = d;
        const std::uint16_t word = Word();
        Deselect();
        return word;
    }
    void Simple(int opcode, int address) { Instruction(opcode, address), Deselect(); }
    void Ewen() { Simple(0b00, 0b110000); }
    void Ewds() { Simple(0b00, 0b000000); }
    void Eral() { Simple(0b00, 0b100000); }
    void Erase(int address) { Simple(0b11, address); }
    void Write(int address, std::uint16_t data)
    {
        Instruction(0b01, address);
        Bits(data, 16);
        Deselect();
    }
    void Wral(std::uint16_t data)
    {
        Instruction(0b00, 0b010000);
        Bits(data, 16);
        Deselect();
    }
    // CS high with SK low: DO shows ready (1) or busy (0).
    int Status()
    {
        Put(CS);
        const int d = Put(CS);
        return d;
    }
    void Wait(SimTime d) { t += d; }
    int Count(Kind kind) const
    {
        int n = 0;
        for (const auto& v : chip.Violations())
            n += v.kind == kind;
        return n;
    }
};
