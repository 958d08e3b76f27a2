// SPDX-License-Identifier: GPL-3.0-or-later
// The family's instructions: for a 93C46 with 16-bit words exactly the
// driver calls and bytes of the window's own instructions; for every member
// frames the chip decodes as meant; a READ's word from its own echo only.
#include "bus/BitBang.h"
#include "bus/Instructions93Cx6.h"
#include "bus/ReadWord.h"
#include "bus/WriteSide.h"
#include "link/D2XXUnit.h"
#include "sim/Chip93C46.h"
#include "tests/bus/BusTestSupport.h"
#include "tests/bus/FamilyCases.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iterator>

namespace {

// Checks the instruction frames for the 93Cx6 family in three ways. Paired calls run through the
// recording backend, and their driver calls and written bytes must match. Frames built straight
// into OutBuffer are scanned for how CS falls, or clocked byte by byte into the chip model, whose
// decoded instruction list is then compared. READ decoding is tested with scripted batches built
// from the model's own answers. OutBuffer and OutCount are shared by all the Put functions, so a
// frame must be scanned, copied or fed before the next one is built.
struct Pair {
    const char* name;
    std::function<void()> window;
    std::function<void()> family;
};

const ChipGeometry C46{};

// The WRITE rows ask for CsFall::WithClock because the family's default lets SK fall first, which
// would give different bytes from the window's WriteWord.
const Pair Pairs[] = {
    {"Read00", [] { (void)ReadWord(0x00); }, [] { (void)family::ReadWord(C46, 0x00); }},
    {"Read2A", [] { (void)ReadWord(0x2A); }, [] { (void)family::ReadWord(C46, 0x2A); }},
    {"Read3F", [] { (void)ReadWord(0x3F); }, [] { (void)family::ReadWord(C46, 0x3F); }},
    {"Write15", [] { WriteWord(0x15, 0x8001); },
     [] { family::WriteWord(C46, 0x15, 0x8001, family::CsFall::WithClock); }},
    {"Write3F", [] { WriteWord(0x3F, 0x5AA5); },
     [] { family::WriteWord(C46, 0x3F, 0x5AA5, family::CsFall::WithClock); }},
    {"Ewen", [] { SendEWEN(); }, [] { family::SendEWEN(C46); }},
    {"Eral", [] { SendERAL(); }, [] { family::SendERAL(C46); }},
    {"Ewds", [] { SendEWDS(); }, [] { family::SendEWDS(C46); }},
};

// GoogleTest finds this by argument lookup and prints the row's name in failure messages; without
// it the struct would be dumped as raw bytes.
void PrintTo(const Pair& p, std::ostream* os) { *os << p.name; }

class SameAsTheWindow : public BusTest, public ::testing::WithParamInterface<Pair> {
protected:
    // Returns the call trace and the written bytes. Both are copied out, so the second run can
    // clear the backend without losing the first result.
    std::pair<std::vector<std::string>, std::vector<Bytes>> Run(const std::function<void()>& instruction)
    {
        // Each from the same start: nothing left in the queue from the other.
        backend.calls.clear();
        backend.rx.clear();
        instruction();
        return {CallTrace(backend), backend.Writes()};
    }
};

}  // namespace

TEST_P(SameAsTheWindow, CallsAndBytes)
{
    // The backend hands written bytes back, so the READ rows have samples to fetch. The words they
    // decode are discarded; only the traffic is compared.
    backend.echo = true;
    const auto window = Run(GetParam().window);
    const auto general = Run(GetParam().family);
    EXPECT_EQ(general.first, window.first);
    EXPECT_EQ(general.second, window.second);
}

INSTANTIATE_TEST_SUITE_P(C46x16, SameAsTheWindow, ::testing::ValuesIn(Pairs),
                         [](const auto& info) { return std::string(info.param.name); });

// The family's own frames let SK fall one pin byte before CS falls, on
// every member, so the chip's CS hold time never rests on pin skew; the
// window's WRITE keeps its bytes, CS and SK falling together.
TEST(FamilyFrames, CsFallsOnlyWithSkAlreadyLow)
{
    // Looks at neighbouring bytes in OutBuffer: 0x07 then 0x04 drops CS straight after a byte with
    // SK high and is reported, while 0x07, 0x05, 0x04 lowers SK first and passes. It starts at 1
    // because each step needs a predecessor.
    const auto csFallsWithSkHigh = [] {
        for (std::uint32_t i = 1; i < OutCount; ++i)
            if ((OutBuffer[i - 1] & pins::CS) && !(OutBuffer[i] & pins::CS) && (OutBuffer[i - 1] & pins::SK))
                return true;
        return false;
    };
    for (const FamilyCase& c : FamilyCases) {
        SCOPED_TRACE(FamilyCaseName(c));
        const ChipGeometry chip = c.Geometry();
        // The highest address and an all-ones word; for the 93C46 with 16-bit words these are 0x3F
        // and 0xFFFF.
        const std::uint16_t last = static_cast<std::uint16_t>(chip.Words() - 1);
        const std::uint16_t ones = static_cast<std::uint16_t>(chip.WordMask());
        const std::pair<const char*, std::function<void()>> frames[] = {
            {"READ", [&] { family::PutReadFrame(chip, last, 2); }},
            {"WRITE", [&] { family::PutWriteFrame(chip, last, ones); }},
            {"ERASE", [&] { family::PutEraseFrame(chip, last); }},
            {"EWEN", [&] { family::PutShortFrame(chip, family::ShortOp::Ewen); }},
            {"ERAL", [&] { family::PutShortFrame(chip, family::ShortOp::Eral); }},
            {"WRAL", [&] { family::PutShortFrame(chip, family::ShortOp::Wral, ones); }},
        };
        for (const auto& [name, put] : frames) {
            put();
            EXPECT_FALSE(csFallsWithSkHigh()) << name;
        }
    }
    // The counter-check: the scan must report a frame that does drop both pins together, otherwise
    // the expectations above could pass without detecting anything.
    family::PutWriteFrame(C46, 0x3F, 0xFFFF, family::CsFall::WithClock);
    EXPECT_TRUE(csFallsWithSkHigh()) << "the window's WRITE";
}

// A READ's word counts only from its own frame's echo, whatever else the
// batch holds. The echoes come from the chip model fed the frame's bytes.
namespace {

const ChipGeometry C66x8{ChipMember::C66, Organisation::Word8};
// Needs all nine address bits of this geometry (1 1010 0101), so a frame that sent fewer would
// reach another word.
constexpr std::uint16_t Address = 0x1A5;

// The frame family::ReadWord sends.
Bytes ReadFrameBytes()
{
    family::PutReadFrame(C66x8, Address, 1);
    return Bytes(OutBuffer, OutBuffer + OutCount);
}

// Its samples from a chip holding `word` at Address, each `repeat` times.
Bytes EchoOf(std::uint16_t word, int repeat = 1)
{
    Chip93C46 chip(C66x8);
    chip.SetWord(Address, word);
    Bytes echo;
    SimTime t{};
    for (std::uint8_t byte : ReadFrameBytes()) {
        t += std::chrono::microseconds(1);
        const std::uint8_t sample = byte | (chip.Clock(byte, t) ? pins::DO : 0);
        echo.insert(echo.end(), repeat, sample);
    }
    return echo;
}

// `from` must not exceed the size of `bytes`.
Bytes Tail(const Bytes& bytes, std::size_t from) { return Bytes(bytes.begin() + from, bytes.end()); }

class OwnFrame : public BusTest {};

}  // namespace

TEST_F(OwnFrame, WordComesFromTheFramesOwnEcho)
{
    // 0x5C and 0xA3 differ in every bit, so even one bit taken from the earlier echo would spoil
    // the value.
    const Bytes own = EchoOf(0x5C);
    const Bytes earlier = EchoOf(0xA3);
    const Bytes cut(own.begin(), own.end() - 1);
    Bytes wrongOutput = own;
    // Flips DI in a single sample, so the batch no longer repeats the outputs that were sent and
    // must not count as this frame's echo.
    wrongOutput[40] ^= pins::DI;
    // Only DO is changed here. The outputs still match the frame, so the row must fail on the DO
    // level alone.
    Bytes lowTooEarly = own;
    for (std::size_t i = 0; i < 40; ++i)
        lowTooEarly[i] &= static_cast<std::uint8_t>(~pins::DO);
    const struct {
        const char* name;
        Bytes batch;
        bool ok;
        std::uint16_t value;
    } cases[] = {
        {"own echo", own, true, 0x5C},
        {"two samples a byte", EchoOf(0x5C, 2), true, 0x5C},
        {"after the tail of an earlier frame", Cat({Tail(earlier, 30), own}), true, 0x5C},
        {"after a whole earlier frame", Cat({earlier, own}), true, 0x5C},
        {"cut short", cut, false, 0},
        {"an output that differs", wrongOutput, false, 0},
        {"DO low before the dummy", Cat({Tail(earlier, 30), lowTooEarly}), false, 0},
    };
    for (const auto& c : cases) {
        ScriptBatch(backend, c.batch);
        const WordRead word = family::ReadWord(C66x8, Address);
        EXPECT_EQ(word.ok, c.ok) << c.name;
        // The value is compared only for a good read; the zeros in the failing rows are
        // placeholders.
        if (c.ok) {
            EXPECT_EQ(word.value, c.value) << c.name;
        }
    }
}

TEST_F(OwnFrame, FrameOfEachInstructionAsTheChipDecodesIt)
{
    for (const FamilyCase& c : FamilyCases) {
        const ChipGeometry geometry = c.Geometry();
        // Both patterns are cut to the member's widths: six address bits turn 0x2D5 into 0x15, and
        // an 8-bit word turns 0xB4C9 into 0xC9.
        const std::uint16_t address = static_cast<std::uint16_t>((0x2D5 & ((1u << c.addressBits) - 1)));
        const std::uint16_t data = static_cast<std::uint16_t>(0xB4C9 & c.WordMask());
        Chip93C46 chip(geometry);
        SimTime t{};
        // Clocks the frame now in OutBuffer into the model, one microsecond per byte. The 20 ms
        // added afterwards give a self-timed write or erase time to end before the next
        // instruction starts.
        auto feed = [&] {
            for (std::uint32_t i = 0; i < OutCount; ++i) {
                t += std::chrono::microseconds(1);
                chip.Clock(OutBuffer[i], t);
            }
            t += std::chrono::milliseconds(20);
        };
        // EWEN has to come first, since the chip ignores writes and erases until they are enabled,
        // and EWDS follows the last of them. The comma operator guarantees that each frame is
        // built before it is fed.
        family::PutShortFrame(geometry, family::ShortOp::Ewen), feed();
        family::PutWriteFrame(geometry, address, data), feed();
        family::PutEraseFrame(geometry, address), feed();
        family::PutShortFrame(geometry, family::ShortOp::Wral, data), feed();
        family::PutShortFrame(geometry, family::ShortOp::Eral), feed();
        family::PutShortFrame(geometry, family::ShortOp::Ewds), feed();
        family::PutReadFrame(geometry, address, 2), feed();
        family::PutAddressWidthFrame(), feed();

        using Op = Chip93C46::Op;
        // An address of -1 means it is not compared, and data is checked only for WRITE and WRAL.
        // The final READ of address 0 is how the chip decodes the address-width frame.
        const struct {
            Op op;
            int address;
            std::uint16_t data;
        } expected[] = {
            {Op::Ewen, -1, 0}, {Op::Write, address, data}, {Op::Erase, address, 0}, {Op::Wral, -1, data},
            {Op::Eral, -1, 0}, {Op::Ewds, -1, 0},          {Op::Read, address, 0},  {Op::Read, 0, 0}};
        const auto& got = chip.Instructions();
        // Stops the test on a length mismatch, because the loop below indexes `expected` by the
        // model's count.
        ASSERT_EQ(got.size(), std::size(expected)) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].op, expected[i].op) << c.name << " " << i;
            if (expected[i].address >= 0) {
                EXPECT_EQ(got[i].address, expected[i].address) << c.name << " " << i;
            }
            if (expected[i].op == Op::Write || expected[i].op == Op::Wral) {
                EXPECT_EQ(got[i].data, expected[i].data) << c.name << " " << i;
            }
        }
        EXPECT_TRUE(chip.Violations().empty()) << c.name;
    }
}
