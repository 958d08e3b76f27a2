// SPDX-License-Identifier: GPL-3.0-or-later
// The family's instructions and the address-width finding against the
// virtual programmer, for every member in both organisations.
#include "bus/BitBang.h"
#include "bus/FastRead93Cx6.h"
#include "bus/Instructions93Cx6.h"
#include "bus/ReadWord.h"
#include "link/Programmer.h"
#include "sim/VirtualFt245.h"
#include "tests/bus/FamilyBench.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {
using Bench = FamilyBench;

// The fixture holds no state of its own. Each test builds its bench from the case's geometry, so
// no chip contents, write-enable state or instruction log pass from one case to the next.
class EveryChipOnTheBus : public ::testing::TestWithParam<FamilyCase> {};

}  // namespace

TEST_P(EveryChipOnTheBus, ReadsEachWordAndRunsOfWordsThatWrap)
{
    const FamilyCase& c = GetParam();
    Bench bench(c.Geometry());
    ASSERT_TRUE(bench.connected);
    // The whole chip is filled, not just the words read below, so a wrong address bit leads to
    // another word's pattern and not to a blank cell.
    for (int a = 0; a < c.words; ++a)
        bench.chip().SetWord(a, PatternOf(c, a));
    const int last = c.words - 1;
    // As the word count is a power of two, last / 2 + 1 is the address with only the highest used
    // bit set. With 64 words, last is 63 and the list is 0, 1, 32, 63.
    for (int a : {0, 1, last / 2 + 1, last}) {
        const WordRead word = family::ReadWord(c.Geometry(), static_cast<std::uint16_t>(a));
        EXPECT_TRUE(word.ok) << a;
        EXPECT_EQ(word.value, PatternOf(c, a)) << a;
    }

    std::uint16_t run[4];
    // The run crosses the end of the array: with 64 words it covers addresses 62, 63, 0 and 1. The
    // chip's own address counter must wrap, because only one start address is clocked in.
    ASSERT_TRUE(family::ReadRun(c.Geometry(), static_cast<std::uint16_t>(last - 1), 4, run));
    EXPECT_EQ(std::vector<std::uint16_t>(run, run + 4),
              (std::vector<std::uint16_t>{PatternOf(c, last - 1), PatternOf(c, last), PatternOf(c, 0),
                                          PatternOf(c, 1)}));

    // As many words as one frame holds (all of every chip but the 93C86 x8).
    const int many = std::min(c.words, family::MaxWordsPerReadFrame(c.Geometry()));
    // The buffer is sized to the same count that ReadRun gets. The count has to stay within one
    // frame's limit, since ReadRun does not split a longer run here; ReadChip is the one tested
    // for that.
    std::vector<std::uint16_t> words(many);
    ASSERT_TRUE(family::ReadRun(c.Geometry(), 0, many, words.data()));
    // ASSERT stops at the first wrong word, so a shifted run gives one message and not up to a
    // thousand or more.
    for (int a = 0; a < many; ++a)
        ASSERT_EQ(words[a], PatternOf(c, a)) << a;
    EXPECT_TRUE(bench.chip().Violations().empty());
}

TEST_P(EveryChipOnTheBus, ProgramsWithEachInstruction)
{
    const FamilyCase& c = GetParam();
    const ChipGeometry chip = c.Geometry();
    Bench bench(chip);
    ASSERT_TRUE(bench.connected);
    const int last = c.words - 1;
    const std::uint16_t ones = static_cast<std::uint16_t>(c.WordMask());
    // The mask keeps the value within the cell: 0xC3A5 stays whole with 16-bit words and becomes
    // 0xA5 with 8-bit words. Neither is all ones, so the later erases have something to change.
    const std::uint16_t value = static_cast<std::uint16_t>(0xC3A5 & c.WordMask());

    // EWEN has to come first, because the chip ignores writes and erases while it is
    // write-disabled.
    family::SendEWEN(chip);
    EXPECT_TRUE(bench.chip().WriteEnabled());
    family::WriteWord(chip, static_cast<std::uint16_t>(last), value);
    family::WriteWord(chip, 0, PatternOf(c, 0));
    EXPECT_EQ(bench.chip().Word(last), value);
    EXPECT_EQ(bench.chip().Word(0), PatternOf(c, 0));
    // The address field's top bit: a cell of its own, or the same cell again.
    const int top = 1 << (c.addressBits - 1);
    // C46x16 has 6 address bits, so top is 32 and the word lands in cell 34. C56x16 clocks in 8
    // bits for 128 words, so top is 128 and address 130 lands in cell 2. The data 0x0042 fits in 8
    // bits and needs no mask.
    family::WriteWord(chip, static_cast<std::uint16_t>(top | 2), 0x0042);
    EXPECT_EQ(bench.chip().Word(c.topBitUnused ? 2 : top | 2), 0x0042);
    // This word still holds the value written above, so finding all ones here shows that ERASE did
    // the work.
    family::EraseWord(chip, static_cast<std::uint16_t>(last));
    EXPECT_EQ(bench.chip().Word(last), ones);
    // WRAL goes before ERAL so that each starts from contents unlike its result: mixed words
    // become one value, then that value becomes all ones.
    family::SendWRAL(chip, value);
    EXPECT_EQ(bench.chip().Contents(), std::vector<std::uint16_t>(c.words, value));
    family::SendERAL(chip);
    EXPECT_EQ(bench.chip().Contents(), std::vector<std::uint16_t>(c.words, ones));
    family::SendEWDS(chip);
    EXPECT_FALSE(bench.chip().WriteEnabled());

    const auto& done = bench.chip().Instructions();
    std::vector<Op> ops;
    for (const auto& instruction : done) {
        // An instruction that the chip ignored or broke off would have another outcome, even if
        // the cells happened to look right.
        EXPECT_EQ(instruction.outcome, Chip93C46::Instruction::Outcome::Done);
        ops.push_back(instruction.op);
    }
    // The list is compared whole, so an instruction sent twice or an extra READ fails too.
    EXPECT_EQ(ops, (std::vector<Op>{Op::Ewen, Op::Write, Op::Write, Op::Write, Op::Erase, Op::Wral, Op::Eral,
                                    Op::Ewds}));
    // Index 0 is EWEN, so 1 is the first WRITE and 3 is the one with the top bit set. The log
    // keeps the address as clocked in: for C56x16 done[3] shows 130 although the cell was 2.
    EXPECT_EQ(done[1].address, last);
    EXPECT_EQ(done[1].data, value);
    EXPECT_EQ(done[3].address, top | 2);
    EXPECT_TRUE(bench.chip().Violations().empty());
    EXPECT_TRUE(bench.dialogs.texts.empty());
}

TEST_P(EveryChipOnTheBus, AddressWidthFoundWithoutWriting)
{
    const FamilyCase& c = GetParam();
    Bench bench(c.Geometry());
    ASSERT_TRUE(bench.connected);
    bench.chip().Fill(0);  // data bits of 0 after the dummy must not move the finding
    // The chip answers a READ with a dummy 0 on DO once it has the last address bit, so the clock
    // at which DO first falls gives the number of address bits.
    const auto match = family::FindAddressWidth();
    ASSERT_TRUE(match);
    EXPECT_EQ(match->addressBits, c.addressBits);
    EXPECT_EQ(match->organisation, c.organisation);
    // Only the first memberCount entries of the members array belong to the match, so the set is
    // built from those alone.
    const std::set<ChipMember> members(match->members.begin(), match->members.begin() + match->memberCount);
    EXPECT_TRUE(members.count(c.member));
    // Widths of 6 and 7 bits belong to the 93C46 alone. The others are shared by two members, such
    // as 8 bits by C56x16 and C66x16, so the finding can name the pair but not choose within it.
    EXPECT_EQ(members.size(), c.member == ChipMember::C46 ? 1u : 2u);
    for (const auto& instruction : bench.chip().Instructions())
        EXPECT_EQ(instruction.op, Op::Read);
    EXPECT_TRUE(bench.chip().Violations().empty());
}

// GoogleTest needs unique names of letters, digits and underscores, which the table's names such
// as C46x16 meet.
INSTANTIATE_TEST_SUITE_P(Family, EveryChipOnTheBus, ::testing::ValuesIn(FamilyCases),
                         [](const auto& info) { return FamilyCaseName(info.param); });

TEST(FamilyAddressWidth, NothingWithoutAChip)
{
    // Without a chip no dummy bit comes, so there is no width to report and the result has to be
    // empty, not a default.
    Bench bench(ChipGeometry{ChipMember::C86, Organisation::Word8});
    bench.chip().SetAbsent(true);
    EXPECT_FALSE(family::FindAddressWidth());
}

TEST(FamilyAddressWidth, NothingFromABusyChip)
{
    // A busy chip ignores the start bit and holds DO low from CS on.
    Bench bench(ChipGeometry{ChipMember::C66, Organisation::Word16});
    bench.chip().SetNeverReady(true);
    // ERAL starts a cycle only on a write-enabled chip, so EWEN must come before it. Without it
    // the chip would be idle and the test would show nothing.
    family::SendEWEN(bench.chip().Geometry());
    bench.chip().SetTiming({std::chrono::seconds(10), std::chrono::seconds(10)});
    // ERAL would wait for ready: start it by hand.
    family::PutShortFrame(bench.chip().Geometry(), family::ShortOp::Eral);
    // PutShortFrame only fills OutBuffer; this call sends it and returns without a ready wait.
    // With cycles set to ten seconds, the chip is still busy when the finding runs, and its low DO
    // must not be taken for a dummy bit.
    RunTransfer(FirstBatch, nullptr, false);
    EXPECT_FALSE(family::FindAddressWidth());
}

// The window's READ and the family's read of a 93C46 x16 leave the same
// capture and word.
TEST(FamilyRead, SameCaptureAsTheWindowsRead)
{
    Bench bench(ChipGeometry{});
    // The factor is odd, so the 64 products stay different after the cut to 16 bits: word 0 is
    // 0x1357 and word 63 is 0xD5C0.
    for (int a = 0; a < 64; ++a)
        bench.chip().SetWord(a, static_cast<std::uint16_t>(0x1357 * (a + 1)));
    for (int a : {0, 0x15, 0x3F}) {
        const WordRead window = ReadWord(static_cast<std::uint8_t>(a));
        // The capture is copied because the family's read below replaces it.
        const auto windowCapture = bench.captures.last;
        // Overwriting the old capture makes sure that the comparison below sees what the family's
        // read stored, not what the window's left behind.
        bench.captures.last.fill(0xEE);
        const WordRead general = family::ReadWord(ChipGeometry{}, static_cast<std::uint16_t>(a));
        EXPECT_EQ(general.value, window.value) << a;
        EXPECT_EQ(general.ok, window.ok) << a;
        EXPECT_EQ(bench.captures.last, windowCapture) << a;
    }
}

namespace {
class EveryMode : public ::testing::TestWithParam<Mode> {};
}  // namespace

// Each frame's echo is gathered until it has come whole, so the word and the
// width are found in every mode.
TEST_P(EveryMode, ReadsAndFindsTheWidthFromTheSamplesItGets)
{
    const Mode& mode = GetParam();
    // These two rows are the ends of the range: C46x16 with 6 address bits and C86x8 with 11.
    for (const FamilyCase& c : {FamilyCases[0], FamilyCases[9]}) {
        Bench bench(c.Geometry(), mode);
        for (int a = 0; a < c.words; ++a)
            bench.chip().SetWord(a, PatternOf(c, a));
        // The rounds share one bench, so samples left over from one transfer would still be there
        // to disturb the next width finding or read.
        for (int round = 0; round < 3; ++round) {
            const auto match = family::FindAddressWidth();
            ASSERT_TRUE(match) << c.name << " " << mode.name;
            EXPECT_EQ(match->addressBits, c.addressBits) << c.name;
            for (int a : {0, 3, c.words - 1}) {
                const WordRead word = family::ReadWord(c.Geometry(), static_cast<std::uint16_t>(a));
                EXPECT_TRUE(word.ok) << c.name << " " << a;
                EXPECT_EQ(word.value, PatternOf(c, a)) << c.name << " " << a;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, EveryMode, ::testing::ValuesIn(Modes),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {
// Frames of the whole-chip read: one frame fills at most OutBuffer.
int FramesFor(const FamilyCase& c)
{
    // The expected counts are literals, so they do not follow the frame limit of the code under
    // test. C86 needs two frames in either organisation, as both hold 2048 bytes.
    const struct {
        ChipMember member;
        int frames;
    } table[] = {{ChipMember::C46, 1},
                 {ChipMember::C56, 1},
                 {ChipMember::C66, 1},
                 {ChipMember::C76, 1},
                 {ChipMember::C86, 2}};
    for (const auto& row : table)
        if (row.member == c.member)
            return row.frames;
    // A member without a row gives 0, which makes the caller's comparison fail.
    return 0;
}
}  // namespace

TEST_P(EveryChipOnTheBus, ReadsTheWholeChipInSequentialFrames)
{
    const FamilyCase& c = GetParam();
    Bench bench(c.Geometry());
    for (int a = 0; a < c.words; ++a)
        bench.chip().SetWord(a, PatternOf(c, a));
    std::vector<std::uint16_t> words(c.words, 0x1111);
    // A plain bool array is used because std::vector<bool> packs its bits and cannot supply the
    // bool pointer that ReadChip takes.
    std::unique_ptr<bool[]> ok(new bool[c.words]);
    const family::ChipReadReport report = family::ReadChip(c.Geometry(), words.data(), ok.get());
    EXPECT_EQ(report.frames, FramesFor(c));
    EXPECT_EQ(report.framesReadWordByWord, 0);
    EXPECT_EQ(report.failedWords, 0);
    for (int a = 0; a < c.words; ++a) {
        ASSERT_EQ(words[a], PatternOf(c, a)) << a;
        ASSERT_TRUE(ok[a]) << a;
    }
    // Each frame: its own READ at its first address, then the single READs of
    // its first and last words; the frames follow on without a gap.
    const auto& done = bench.chip().Instructions();
    // This must be an ASSERT: the loop below reads i + 1 and i + 2, which stay in range only when
    // the count is a multiple of three.
    ASSERT_EQ(done.size(), 3u * static_cast<std::size_t>(FramesFor(c)));
    int next = 0;
    // For C46x16 the addresses are 0, 0, 63 and next ends at 64. For C86x16 the second group
    // starts at 1016 and ends with word 1023, so next ends at 1024.
    for (std::size_t i = 0; i < done.size(); i += 3) {
        EXPECT_EQ(done[i].op, Op::Read);
        EXPECT_EQ(done[i].address, next);
        EXPECT_EQ(done[i + 1].address, next);
        next = done[i + 2].address + 1;
    }
    EXPECT_EQ(next, c.words);
    EXPECT_TRUE(bench.chip().Violations().empty());
}

TEST(FamilyWholeChip, PartWithoutSequentialReadIsReadWordByWord)
{
    const FamilyCase& c = FamilyCases[8];  // 93C86 x16: frames of 1016 and 8 words
    Bench bench(c.Geometry());
    for (int a = 0; a < c.words; ++a)
        bench.chip().SetWord(a, static_cast<std::uint16_t>(a * 0x0101 + 0x0100));
    // Such a chip gives only the addressed word for one READ, so neither frame's run can supply
    // the rest. Both frames must fall back to single READs and still deliver every word.
    bench.chip().SetNoSequentialRead(true);
    std::vector<std::uint16_t> words(c.words);
    const family::ChipReadReport report = family::ReadChip(c.Geometry(), words.data());
    EXPECT_EQ(report.frames, 2);
    EXPECT_EQ(report.framesReadWordByWord, 2);
    EXPECT_EQ(report.failedWords, 0);
    for (int a = 0; a < c.words; ++a)
        ASSERT_EQ(words[a], static_cast<std::uint16_t>(a * 0x0101 + 0x0100)) << a;
}

// The whole-chip read gathers each echo over as many batches as it takes,
// so it reads every word in every mode, a single word's READ included.
TEST_P(EveryMode, WholeChipReadGathersEachEcho)
{
    const FamilyCase& c = FamilyCases[8];  // 93C86 x16: two frames
    Bench bench(c.Geometry(), GetParam());
    for (int a = 0; a < c.words; ++a)
        bench.chip().SetWord(a, PatternOf(c, a));
    std::vector<std::uint16_t> words(c.words);
    std::unique_ptr<bool[]> ok(new bool[c.words]);
    const family::ChipReadReport report = family::ReadChip(c.Geometry(), words.data(), ok.get());
    EXPECT_EQ(report.frames, 2);
    // Complete data is not enough here: a fallback to single READs would also give the right
    // words, so the zero shows that the sequential echo itself was used.
    EXPECT_EQ(report.framesReadWordByWord, 0);
    EXPECT_EQ(report.failedWords, 0);
    for (int a = 0; a < c.words; ++a) {
        ASSERT_TRUE(ok[a]) << a;
        ASSERT_EQ(words[a], PatternOf(c, a)) << a;
    }
}

TEST(FamilyWholeChip, ProgrammerThatStopsAnsweringGivesUpAfterTheLimit)
{
    Bench bench(ChipGeometry{ChipMember::C66, Organisation::Word16});
    bench.vp->GetOptions().answeredWrites = 0;
    std::vector<std::uint16_t> words(256);
    // Both bounds are measured on the simulator's clock, so they do not depend on how fast the
    // host runs the test.
    const SimTime start = bench.vp->Now();
    EXPECT_THROW(family::ReadChip(bench.chip().Geometry(), words.data()), NoAnswerError);
    EXPECT_GE(bench.vp->Now() - start, SampleWaitLimit);
    EXPECT_LT(bench.vp->Now() - start, SampleWaitLimit + std::chrono::milliseconds(50));
    // The exception path has to leave bit-bang mode as a normal return does, or the adapter would
    // stay in it after the failed read.
    EXPECT_EQ(bench.vp->Device().BitMode(), 0) << "bit-bang off when the wait gives up";
}
