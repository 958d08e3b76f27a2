// SPDX-License-Identifier: GPL-3.0-or-later
// The 93C46 model fed pin sequences written here from the datasheet's
// protocol (tests/sim/ChipBus.h).
#include "tests/sim/ChipBus.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;

namespace {
constexpr std::uint8_t CS = Bus::CS, SK = Bus::SK, DI = Bus::DI;
using Kind = Chip93C46::ViolationKind;
using Op = Chip93C46::Op;
}  // namespace

TEST(Chip93C46, ReadsEachAddressWithTheDummyBitAfterA0)
{
    const struct {
        int address;
        std::uint16_t word;
    } cases[] = {{0, 0x0000}, {1, 0xFFFF}, {0x15, 0x8001}, {0x2A, 0x1234}, {63, 0xA55A}};
    Bus bus;
    for (const auto& c : cases)
        bus.chip.SetWord(c.address, c.word);
    for (const auto& c : cases) {
        bus.dataOut.clear();
        int dummy = -1;
        EXPECT_EQ(bus.Read(c.address, &dummy), c.word) << c.address;
        EXPECT_EQ(dummy, 0) << "DO must go to the dummy 0 with the rising edge of A0";
        // Before A0's edge DO is not driven: the 2 select bytes and the first
        // 17 bytes of the 18 that carry 1 10 A5..A0 all read 1.
        for (std::size_t i = 0; i < 2 + 17; ++i)
            EXPECT_EQ(bus.dataOut[i], 1) << "address " << c.address << " byte " << i;
    }
}

TEST(Chip93C46, EachDataBitAppearsWithItsRisingEdge)
{
    Bus bus;
    bus.chip.SetWord(5, 0x8000);
    bus.Instruction(0b10, 5);
    EXPECT_EQ(bus.Put(CS), 0);       // SK falls: still the dummy bit
    EXPECT_EQ(bus.Put(CS | SK), 1);  // first data edge: D15 = 1 in the same byte
    EXPECT_EQ(bus.Put(CS), 1);       // held while SK is low
    EXPECT_EQ(bus.Put(CS | SK), 0);  // D14
}

TEST(Chip93C46, WriteThenReadBack)
{
    Bus bus;
    bus.Ewen();
    bus.Write(0x15, 0x8001);
    bus.Wait(3ms);
    bus.Write(0x3F, 0x0F0F);
    EXPECT_EQ(bus.chip.Word(0x15), 0x8001);
    bus.Wait(3ms);
    EXPECT_EQ(bus.Read(0x15), 0x8001);
    EXPECT_EQ(bus.Read(0x3F), 0x0F0F);
    EXPECT_EQ(bus.Read(0x14), 0xFFFF);
    EXPECT_TRUE(bus.chip.Violations().empty());
}

TEST(Chip93C46, WritesAreRefusedBeforeEwenAndAfterEwds)
{
    Bus bus;
    EXPECT_FALSE(bus.chip.WriteEnabled());  // powers up disabled
    bus.Write(1, 0x1111);
    bus.Erase(2);
    bus.Wral(0x2222);
    bus.Eral();
    EXPECT_EQ(bus.Count(Kind::WriteWhileDisabled), 4);
    EXPECT_EQ(bus.Status(), 1) << "a refused write starts no cycle";

    bus.chip.SetWord(2, 0x0000);
    bus.Ewen();
    bus.Ewds();
    bus.Write(1, 0x1111);
    bus.Erase(2);
    EXPECT_EQ(bus.Count(Kind::WriteWhileDisabled), 6);
    EXPECT_EQ(bus.chip.Word(1), 0xFFFF);
    EXPECT_EQ(bus.chip.Word(2), 0x0000);
    EXPECT_EQ(bus.chip.Instructions().back().outcome, Chip93C46::Instruction::Outcome::Refused);
}

TEST(Chip93C46, EraseAllWriteAllAndEraseOne)
{
    Bus bus;
    for (int a = 0; a < Chip93C46::kWords; ++a)
        bus.chip.SetWord(a, static_cast<std::uint16_t>(a));
    bus.Ewen();
    bus.Eral();
    bus.Wait(5ms);
    for (int a = 0; a < Chip93C46::kWords; ++a)
        ASSERT_EQ(bus.chip.Word(a), 0xFFFF) << a;
    bus.Wral(0x1234);
    bus.Wait(5ms);
    bus.Erase(7);
    bus.Wait(3ms);
    EXPECT_EQ(bus.Read(6), 0x1234);
    EXPECT_EQ(bus.Read(7), 0xFFFF);
    EXPECT_TRUE(bus.chip.Violations().empty());
}

TEST(Chip93C46, BusyThenReadyOnDoAcrossTheCycle)
{
    const struct {
        const char* what;
        void (*run)(Bus&);
        SimTime cycle;
    } cases[] = {
        {"WRITE", [](Bus& b) { b.Write(3, 0x0000); }, 2ms},
        {"ERASE", [](Bus& b) { b.Erase(3); }, 2ms},
        {"ERAL", [](Bus& b) { b.Eral(); }, 4ms},
        {"WRAL", [](Bus& b) { b.Wral(0); }, 4ms},
    };
    for (const auto& c : cases) {
        Bus bus;
        bus.Ewen();
        c.run(bus);
        const SimTime start = bus.t;  // CS fell with the last byte
        EXPECT_EQ(bus.Status(), 0) << c.what;
        // Clocks with DI low while busy are status reads, not instructions.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(bus.Bit(0), 0) << c.what;
        bus.t = start + c.cycle - 10us;
        EXPECT_EQ(bus.Status(), 0) << c.what;
        bus.Wait(20us);
        EXPECT_EQ(bus.Status(), 1) << c.what;
        bus.Put(0x00);
        EXPECT_TRUE(bus.chip.Violations().empty()) << c.what;
    }
}

TEST(Chip93C46, CsLowReadsDoAsOne)
{
    Bus bus;
    bus.chip.SetWord(0, 0x0000);
    bus.Instruction(0b10, 0);   // dummy 0 on DO
    EXPECT_EQ(bus.Put(SK), 1);  // CS falls: DO released mid-read
    bus.Ewen();
    bus.Write(0, 0);
    EXPECT_EQ(bus.Put(0x00), 1) << "busy, but CS low";
    EXPECT_EQ(bus.Put(SK | DI), 1);
}

TEST(Chip93C46, GarbageBeforeTheStartBitIsIgnored)
{
    Bus bus;
    bus.chip.SetWord(9, 0x00FF);
    // Clocks with DI high while CS is low: not a start bit.
    for (int i = 0; i < 5; ++i)
        bus.Put(DI), bus.Put(SK | DI);
    bus.Select();
    bus.Bits(0, 7);  // leading zeros
    bus.Bits(0b110, 3);
    bus.Bits(9, 6);
    std::uint16_t word = 0;
    for (int i = 0; i < 16; ++i)
        word = static_cast<std::uint16_t>(word << 1 | bus.Bit(1));
    EXPECT_EQ(word, 0x00FF);
    bus.Deselect();
    EXPECT_TRUE(bus.chip.Violations().empty());
}

TEST(Chip93C46, SequentialReadRunsIntoTheNextAddressWithoutDummy)
{
    Bus bus;
    bus.chip.SetWord(62, 0x1111);
    bus.chip.SetWord(63, 0x2222);
    bus.chip.SetWord(0, 0x3333);
    bus.Instruction(0b10, 62);
    std::uint16_t words[3] = {};
    for (auto& w : words)
        for (int i = 0; i < 16; ++i)
            w = static_cast<std::uint16_t>(w << 1 | bus.Bit(0));
    EXPECT_EQ(words[0], 0x1111);
    EXPECT_EQ(words[1], 0x2222);
    EXPECT_EQ(words[2], 0x3333) << "63 wraps to 0";
}

TEST(Chip93C46, InstructionWhileBusyIsIgnoredAndRecorded)
{
    Bus bus;
    bus.Ewen();
    bus.Write(1, 0x0001);
    bus.Write(2, 0x0002);  // start bit during the cycle of the first write
    EXPECT_EQ(bus.Count(Kind::InstructionWhileBusy), 1);
    bus.Wait(3ms);
    EXPECT_EQ(bus.Read(2), 0xFFFF);
    EXPECT_EQ(bus.Read(1), 0x0001);
}

TEST(Chip93C46, AbortedInstructionAndCsSetupAreRecorded)
{
    Bus bus;
    bus.Ewen();
    bus.Instruction(0b01, 4);
    bus.Bits(0x12, 8);  // half the data
    bus.Deselect();
    EXPECT_EQ(bus.Count(Kind::AbortedInstruction), 1);
    EXPECT_EQ(bus.Status(), 1) << "an aborted WRITE starts no cycle";
    EXPECT_EQ(bus.chip.Word(4), 0xFFFF);
    bus.Put(0x00);
    bus.Put(CS | SK | DI);  // CS and the first clock rise together
    EXPECT_EQ(bus.Count(Kind::CsSetup), 1);
}

TEST(Chip93C46, Faults)
{
    {  // stuck bits, one word and the whole chip
        Bus bus;
        bus.chip.SetWord(3, 0x00F0);
        bus.chip.StickBits(3, 0xFF7F, 0x0001);
        EXPECT_EQ(bus.Read(3), 0x0071);
        bus.chip.StickBitsAll(0x7FFF, 0x0000);
        EXPECT_EQ(bus.Read(10), 0x7FFF);
    }
    {  // never ready: DO stays 0 and nothing is written
        Bus bus;
        bus.chip.SetNeverReady(true);
        bus.Ewen();
        bus.Write(0, 0x0000);
        bus.Wait(1000ms);
        EXPECT_EQ(bus.Status(), 0);
        EXPECT_EQ(bus.chip.Word(0), 0xFFFF);
    }
    {  // absent chip: DO always 1
        Bus bus;
        bus.chip.SetAbsent(true);
        bus.chip.Fill(0x0000);
        int dummy = -1;
        EXPECT_EQ(bus.Read(0, &dummy), 0xFFFF);
        EXPECT_EQ(dummy, 1);
    }
    {  // ignores writes: reports ready, keeps the old word
        Bus bus;
        bus.chip.SetIgnoresWrites(true);
        bus.Ewen();
        bus.Write(0, 0x0000);
        EXPECT_EQ(bus.Status(), 0);
        bus.Wait(3ms);
        EXPECT_EQ(bus.Status(), 1);
        bus.Put(0);
        EXPECT_EQ(bus.Read(0), 0xFFFF);
    }
}

TEST(Chip93C46, UnusedPinBitsDoNotMatter)
{
    Bus a, b;
    a.chip.SetWord(7, 0xBEEF);
    b.chip.SetWord(7, 0xBEEF);
    EXPECT_EQ(a.Read(7), 0xBEEF);
    // The same READ with bits 3..7 set on every byte, the data word clocked out too.
    b.Put(0xF8), b.Put(0xF8 | CS);
    for (int bit : {1, 1, 0, 0, 0, 0, 1, 1, 1})
        b.Put(0xF8 | CS | (bit ? DI : 0)), b.Put(0xF8 | CS | SK | (bit ? DI : 0));
    std::uint16_t word = 0;
    for (int i = 0; i < 16; ++i) {
        b.Put(0xF8 | CS);
        word = static_cast<std::uint16_t>(word << 1 | b.Put(0xF8 | CS | SK));
    }
    b.Put(0xF8);
    EXPECT_EQ(word, 0xBEEF);
    EXPECT_EQ(a.dataOut, b.dataOut);
}
