// SPDX-License-Identifier: GPL-3.0-or-later
// Every member of the family, in both organisations, fed the datasheets'
// pin sequences with its own address and word widths.
#include "sim/Chip93C46.h"
#include "tests/bus/FamilyCases.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;

namespace {
// Clocks the chip model directly, one pin byte at a time, and checks it against the table of
// family cases. Instructions pass from Head and Bits down through Bit to Put, which advances the
// simulated clock and returns DO. Programming starts when Deselect drops CS, so a test that
// programs must first send EWEN and then let the clock run past the cycle. Each test builds its
// own Pins, so neither chip contents nor time carries over from one to another.
constexpr std::uint8_t CS = Chip93C46::kCS, SK = Chip93C46::kSK, DI = Chip93C46::kDI;

// Drives the chip pin byte by pin byte, 1 us apart, with the widths of the
// case table (never the chip's own idea of them).
struct Pins {
    explicit Pins(const FamilyCase& c, Chip93C46::Timing timing = {})
        : chip(c.Geometry(), timing), addressBits(c.addressBits), wordBits(c.wordBits)
    {
    }
    Chip93C46 chip;
    int addressBits;
    int wordBits;
    // Moves forward by 1 us in each Put and by 20 ms after the programming helpers; the timing
    // test sets it directly.
    SimTime t{};

    int Put(std::uint8_t pins)
    {
        t += 1us;
        return chip.Clock(pins, t) ? 1 : 0;
    }
    int Bit(int bit)
    {
        // DI is set up with SK low and held through the rising edge, where the chip takes it. The
        // value returned is DO after that edge.
        const std::uint8_t di = bit ? DI : 0;
        Put(CS | di);
        return Put(CS | SK | di);
    }
    void Bits(std::uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            Bit((value >> i) & 1);
    }
    // Start bit and opcode, then the address field; DO after each address bit.
    std::vector<int> Head(int opcode, unsigned field)
    {
        // CS goes low first so that the frame begins with a rising CS, whatever level the last one
        // left.
        Put(0x00), Put(CS);
        Bits(1, 1);
        Bits(static_cast<std::uint32_t>(opcode), 2);
        std::vector<int> dataOut;
        for (int i = addressBits - 1; i >= 0; --i)
            dataOut.push_back(Bit((field >> i) & 1));
        // Highest address bit first, so the last entry is DO at the edge that takes A0.
        return dataOut;
    }
    void Deselect() { Put(0x00); }
    std::uint16_t Word()
    {
        // An 8-bit part fills only the low byte, the upper one staying 0.
        std::uint16_t word = 0;
        for (int i = 0; i < wordBits; ++i)
            word = static_cast<std::uint16_t>(word << 1 | Bit(0));
        return word;
    }
    // A sequential READ of `count` words.
    std::vector<std::uint16_t> Read(unsigned address, int count = 1, std::vector<int>* headOut = nullptr)
    {
        // The dummy 0 already appears at A0's edge, inside Head, so the first Bit in Word returns
        // the top data bit with no clock to skip.
        const auto head = Head(0b10, address);
        if (headOut)
            *headOut = head;
        std::vector<std::uint16_t> words;
        for (int i = 0; i < count; ++i)
            words.push_back(Word());
        Deselect();
        return words;
    }
    // The short instructions: their two bits on top, the rest 0.
    void Short(unsigned top, int dataBits = 0, std::uint16_t data = 0)
    {
        // With 6 address bits, EWEN's 0b11 becomes 0b110000.
        Head(0b00, top << (addressBits - 2));
        Bits(data, dataBits);
        Deselect();
    }
    void Ewen() { Short(0b11); }
    void Ewds() { Short(0b00); }
    void Eral() { Short(0b10), t += 20ms; }
    void Wral(std::uint16_t data) { Short(0b01, wordBits, data), t += 20ms; }
    void Write(unsigned address, std::uint16_t data)
    {
        Head(0b01, address);
        Bits(data, wordBits);
        // CS falling after the last data bit starts the cycle; the 20 ms then let it finish before
        // the next instruction.
        Deselect();
        t += 20ms;
    }
    void Erase(unsigned address)
    {
        Head(0b11, address);
        Deselect();
        t += 20ms;
    }
    int Status()
    {
        // SK stays low, so no start bit is clocked in while DO shows 0 for busy or 1 for ready.
        Put(CS);
        const int d = Put(CS);
        Deselect();
        return d;
    }
};

std::uint16_t PatternOf(const FamilyCase& c, unsigned address)
{
    // The odd multiplier gives neighbouring words different values even in 8 bits, so an address
    // off by one shows. With 16-bit words, address 0 gives 0x5A3C and address 1 gives 0xC40B.
    return static_cast<std::uint16_t>((0x5A3C ^ (address * 0x9E37u)) & c.WordMask());
}

class EveryChip : public ::testing::TestWithParam<FamilyCase> {};
}  // namespace

TEST_P(EveryChip, ReadsWithTheDummyZeroRightAfterTheLastAddressBit)
{
    const FamilyCase& c = GetParam();
    Pins pins(c);
    const unsigned last = static_cast<unsigned>(c.words - 1);
    for (unsigned a : {0u, 1u, last / 2, last})
        pins.chip.SetWord(static_cast<int>(a), PatternOf(c, a));
    for (unsigned a : {0u, 1u, last / 2, last}) {
        std::vector<int> head;
        EXPECT_EQ(pins.Read(a, 1, &head), std::vector<std::uint16_t>{PatternOf(c, a)}) << a;
        ASSERT_EQ(head.size(), static_cast<std::size_t>(c.addressBits));
        for (int i = 0; i + 1 < c.addressBits; ++i)
            EXPECT_EQ(head[i], 1) << "DO is not driven before the last address bit " << i;
        EXPECT_EQ(head.back(), 0) << "the dummy 0";
    }
}

TEST_P(EveryChip, SequentialReadWrapsAtTheLastWord)
{
    const FamilyCase& c = GetParam();
    Pins pins(c);
    for (int a = 0; a < c.words; ++a)
        pins.chip.SetWord(a, PatternOf(c, static_cast<unsigned>(a)));
    const unsigned last = static_cast<unsigned>(c.words - 1);
    // With 64 words this reads 62, 63, 0 and 1.
    EXPECT_EQ(pins.Read(last - 1, 4), (std::vector<std::uint16_t>{PatternOf(c, last - 1), PatternOf(c, last),
                                                                  PatternOf(c, 0), PatternOf(c, 1)}));
    // A whole chip and one more word in one READ.
    const auto all = pins.Read(0, c.words + 1);
    for (int a = 0; a < c.words; ++a)
        ASSERT_EQ(all[a], PatternOf(c, static_cast<unsigned>(a))) << a;
    EXPECT_EQ(all.back(), PatternOf(c, 0));
}

TEST_P(EveryChip, TheTopAddressBitSelectsOnlyWhereTheChipDecodesIt)
{
    const FamilyCase& c = GetParam();
    Pins pins(c);
    const unsigned top = 1u << (c.addressBits - 1);
    pins.Ewen();
    // The order matters: where the top bit is ignored, both writes reach word 5 and the second
    // leaves 0x22 there. Where it is decoded, 0x11 survives in its own word.
    pins.Write(top | 5, 0x0011);
    pins.Write(5, 0x0022);
    EXPECT_EQ(pins.Read(top | 5),
              std::vector<std::uint16_t>{static_cast<std::uint16_t>(c.topBitUnused ? 0x22 : 0x11)});
    EXPECT_EQ(pins.Read(5), std::vector<std::uint16_t>{0x0022});
}

TEST_P(EveryChip, ProgramsOnlyBetweenEwenAndEwds)
{
    const FamilyCase& c = GetParam();
    Pins pins(c);
    const unsigned last = static_cast<unsigned>(c.words - 1);
    const std::uint16_t ones = static_cast<std::uint16_t>(c.WordMask());
    const std::uint16_t value = static_cast<std::uint16_t>(0xA5C3 & c.WordMask());
    const auto wordAt = [&](unsigned a) { return pins.Read(a).front(); };

    EXPECT_EQ(wordAt(last), ones) << "erased at power-up";
    pins.Write(last, value);
    EXPECT_EQ(wordAt(last), ones) << "write-disabled at power-up";

    pins.Ewen();
    pins.Write(last, value);
    // The complement differs from the other word in every bit, so a write or erase landing on the
    // wrong word shows.
    pins.Write(0, static_cast<std::uint16_t>(~value & c.WordMask()));
    EXPECT_EQ(wordAt(last), value);
    EXPECT_EQ(wordAt(0), static_cast<std::uint16_t>(~value & c.WordMask()));
    pins.Erase(last);
    EXPECT_EQ(wordAt(last), ones);
    EXPECT_EQ(wordAt(0), static_cast<std::uint16_t>(~value & c.WordMask()));

    // WRAL comes before ERAL so that ERAL has programmed words to set back to ones.
    pins.Wral(value);
    for (int a = 0; a < c.words; ++a)
        ASSERT_EQ(pins.chip.Word(a), value) << a;
    pins.Eral();
    for (int a = 0; a < c.words; ++a)
        ASSERT_EQ(pins.chip.Word(a), ones) << a;

    pins.Ewds();
    // The chip is all ones here, so either instruction taking effect would change the contents.
    pins.Write(1, value);
    pins.Wral(value);
    EXPECT_EQ(wordAt(1), ones);
    EXPECT_TRUE(pins.chip.Contents() == std::vector<std::uint16_t>(c.words, ones));
    EXPECT_EQ(pins.chip.Violations().size(), 3u) << "the WRITE before EWEN, the WRITE and WRAL after EWDS";
}

TEST_P(EveryChip, ProgrammingTakesTheTimeItIsGiven)
{
    const FamilyCase& c = GetParam();
    // A word and the whole chip at different times, so that each shows its own.
    Pins pins(c, Chip93C46::Timing{10ms, 15ms});
    pins.Ewen();
    // Sent by hand because Write would add 20 ms and step over the busy time.
    pins.Head(0b01, 3);
    pins.Bits(0, c.wordBits);
    pins.Deselect();
    // Deselect's Put has just lowered CS, so this is the moment the cycle starts.
    const SimTime written = pins.t;
    // Status samples DO 2 us after the time set here, at 9.902 ms, still inside the 10 ms cycle.
    pins.t = written + 9900us;
    EXPECT_EQ(pins.Status(), 0) << "busy 9.9 ms after the write";
    pins.t = written + 10ms;
    EXPECT_EQ(pins.Status(), 1) << "ready by 10 ms";

    // The ERAL opcode, again without the helper's 20 ms; its 15 ms limit differs from the word's
    // 10 ms, so using the wrong one fails a check.
    pins.Head(0b00, 0b10u << (c.addressBits - 2));
    pins.Deselect();
    const SimTime erased = pins.t;
    pins.t = erased + 14900us;
    EXPECT_EQ(pins.Status(), 0) << "ERAL busy at 14.9 ms";
    pins.t = erased + 15ms;
    EXPECT_EQ(pins.Status(), 1) << "ready by 15 ms";
}

// GoogleTest needs these names to be unique and made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Family, EveryChip, ::testing::ValuesIn(FamilyCases),
                         [](const auto& info) { return FamilyCaseName(info.param); });
