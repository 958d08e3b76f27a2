// SPDX-License-Identifier: GPL-3.0-or-later
// Whole-chip programming and erasing of every member against the virtual
// programmer: the echo shows each WRITE's programming end, the WRITEs after
// one still busy go again, and where the echo cannot tell, the ready wait's
// pin readings do; a write's verify never passes a word the chip does not hold.
#include "bus/BitBang.h"
#include "bus/FastRead93Cx6.h"
#include "bus/FastWrite93Cx6.h"
#include "bus/Instructions93Cx6.h"
#include "link/D2XXUnit.h"
#include "tests/bus/FamilyBench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Outcome = Chip93C46::Instruction::Outcome;

std::vector<std::uint16_t> Image(const FamilyCase& c)
{
    std::vector<std::uint16_t> image(c.words);
    for (int a = 0; a < c.words; ++a)
        image[a] = PatternOf(c, a);
    return image;
}

// Writes `image` and reads it back with the fast paths.
family::ChipVerifyReport WriteAndVerify(const FamilyCase& c, const std::vector<std::uint16_t>& image)
{
    std::vector<std::uint16_t> back(c.words);
    return family::WriteAndVerifyChip(c.Geometry(), image.data(), back.data());
}

// The chip's instructions as the letters E(WEN), W(RITE), D(EWDS), R(EAD),
// A (ERAL), with the done ones only.
std::string DoneOps(const Chip93C46& chip)
{
    using Op = Chip93C46::Op;
    const std::map<Op, char> letters = {
        {Op::Ewen, 'E'}, {Op::Write, 'W'}, {Op::Ewds, 'D'}, {Op::Read, 'R'}, {Op::Eral, 'A'}};
    std::string ops;
    for (const auto& instruction : chip.Instructions()) {
        if (instruction.outcome != Outcome::Done)
            continue;
        const auto letter = letters.find(instruction.op);
        ops += letter == letters.end() ? '?' : letter->second;
    }
    return ops;
}

class EveryChipFastWrite : public ::testing::TestWithParam<FamilyCase> {};

}  // namespace

TEST_P(EveryChipFastWrite, WritesEachWordOnceAndVerifies)
{
    const FamilyCase& c = GetParam();
    FamilyBench bench(c.Geometry());
    bench.chip().Fill(0);
    const std::vector<std::uint16_t> image = Image(c);
    std::vector<std::uint16_t> back(c.words, 0x5555);
    const family::ChipVerifyReport report =
        family::WriteAndVerifyChip(c.Geometry(), image.data(), back.data());
    EXPECT_EQ(bench.chip().Contents(), image);
    EXPECT_EQ(back, image);
    EXPECT_EQ(report.differing, 0);
    EXPECT_EQ(report.write.wordsSentAgain, 0);
    EXPECT_EQ(report.write.wordsByReadyWait, 0);
    EXPECT_NEAR(report.write.programmingMs, 2.0, 0.05);  // the model's word cycle
    // EWEN, every word once in address order, EWDS, then the verify's READs;
    // no start bit ever met a busy chip.
    const std::string ops = DoneOps(bench.chip());
    EXPECT_EQ(ops.substr(0, c.words + 2), "E" + std::string(c.words, 'W') + "D");
    EXPECT_EQ(ops.find_first_not_of('R', c.words + 2), std::string::npos);
    int a = 0;
    for (const auto& instruction : bench.chip().Instructions())
        if (instruction.op == Chip93C46::Op::Write) {
            EXPECT_EQ(instruction.address, a++);
        }
    EXPECT_TRUE(bench.chip().Violations().empty());
    EXPECT_FALSE(bench.chip().WriteEnabled());
}

TEST_P(EveryChipFastWrite, ErasesInOneFrame)
{
    const FamilyCase& c = GetParam();
    FamilyBench bench(c.Geometry());
    bench.chip().Fill(0x1234 & c.WordMask());
    family::EraseChip(c.Geometry());
    EXPECT_EQ(bench.chip().Contents(), std::vector<std::uint16_t>(c.words, c.WordMask()));
    EXPECT_EQ(DoneOps(bench.chip()), "EAD");
    for (const auto& violation : bench.chip().Violations())
        ADD_FAILURE() << violation.detail;
}

INSTANTIATE_TEST_SUITE_P(Family, EveryChipFastWrite, ::testing::ValuesIn(FamilyCases),
                         [](const auto& info) { return FamilyCaseName(info.param); });

// A chip that programs more slowly after the first word: the WRITE still busy
// at the end of its clocks shows in the echo, the ready wait sees it end
// before the next frame goes, the clocks grow, and every word ends as written.
TEST(FastWrite, ChipSlowerThanItsFirstWordIsCaughtUp)
{
    const FamilyCase& c = FamilyCases[2];  // 93C56 x16: 128 words
    auto frames = std::make_shared<int>(0);
    Chip93C46* chip = nullptr;
    FamilyBench bench(c.Geometry(), Immediate, [&](Ft245Device::Options& options) {
        options.latencyCutWrite = [frames, &chip](const std::uint8_t*, std::size_t count) {
            if (count > 1000 && ++*frames == 2)
                chip->SetTiming({3ms, 4ms});
            return false;
        };
        options.latencyCutSamples = 1;  // the hook is asked only with a cut set; it never picks
    });
    chip = &bench.chip();
    const std::vector<std::uint16_t> image = Image(c);
    const family::ChipVerifyReport report = WriteAndVerify(c, image);
    EXPECT_EQ(bench.chip().Contents(), image);
    EXPECT_EQ(report.differing, 0);
    EXPECT_GT(report.write.wordsOutlastingClocks, 0);
    EXPECT_GT(report.write.programmingMs, 2.9);
    EXPECT_EQ(report.write.wordsByReadyWait, 0);
}

// One word slower than the rest: the WRITE still busy at the end of its
// clocks shows in the echo, the ones after it go again, and an EWDS that came
// while the chip was still busy is sent again, so the chip ends write-disabled.
TEST(FastWrite, OneSlowWordIsCaughtUpWhereverItIs)
{
    const FamilyCase& c = FamilyCases[0];  // 93C46 x16: the last frame ends with word 63
    const struct {
        const char* name;
        int address;
    } rows[] = {{"inside a frame", 20}, {"the last word", 63}};
    for (const auto& row : rows) {
        FamilyBench bench(c.Geometry());
        bench.chip().Fill(0);
        bench.chip().SetSlowCell(row.address, 3ms);
        const std::vector<std::uint16_t> image = Image(c);
        const family::ChipVerifyReport report = WriteAndVerify(c, image);
        EXPECT_EQ(bench.chip().Contents(), image) << row.name;
        EXPECT_EQ(report.differing, 0) << row.name;
        EXPECT_EQ(report.write.wordsByReadyWait, 0) << row.name;
        EXPECT_FALSE(bench.chip().WriteEnabled()) << row.name;
    }
}

// The echo shows no programming, or none within the family's longest time:
// the ready wait's pin readings take over, and the verify tells the truth.
TEST(FastWrite, FallsBackToTheReadyWait)
{
    const FamilyCase& c = FamilyCases[0];
    const struct {
        const char* name;
        Chip93C46::Timing timing;
        bool absent;
        int differing;
        bool slowerAfterFirstWords;  // 2 ms a word for the first two frames, then `timing`
    } rows[] = {
        {"slower than any datasheet", {20ms, 30ms}, false, 0, false},
        {"slower than any datasheet after two words", {20ms, 30ms}, false, 0, true},
        {"no chip: DO never busy", {2ms, 4ms}, true, 64, false},
    };
    for (const auto& row : rows) {
        auto frames = std::make_shared<int>(0);
        Chip93C46* chip = nullptr;
        const Chip93C46::Timing timing = row.timing;
        FamilyBench bench(c.Geometry(), Immediate, [&](Ft245Device::Options& options) {
            if (!row.slowerAfterFirstWords)
                return;
            options.latencyCutWrite = [frames, &chip, timing](const std::uint8_t*, std::size_t count) {
                if (count > 1000 && ++*frames == 2)
                    chip->SetTiming(timing);
                return false;
            };
            options.latencyCutSamples = 1;  // the hook is asked only with a cut set; it never picks
        });
        chip = &bench.chip();
        bench.chip().SetTiming(row.slowerAfterFirstWords ? Chip93C46::Timing{2ms, 4ms} : row.timing);
        bench.chip().SetAbsent(row.absent);
        const std::vector<std::uint16_t> image = Image(c);
        const family::ChipVerifyReport report = WriteAndVerify(c, image);
        EXPECT_GT(report.write.wordsByReadyWait, 0) << row.name;
        EXPECT_EQ(report.differing, row.differing) << row.name;
        if (!row.absent) {
            EXPECT_EQ(bench.chip().Contents(), image) << row.name;
            EXPECT_FALSE(bench.chip().WriteEnabled()) << row.name;
        }
    }
}

// A chip still programming a word when the command starts ignores the start
// bits of EWEN and of the first WRITE or ERAL; DO then shows its earlier
// cycle ending, which must not pass for the instruction's own.
TEST(FastWrite, ChipBusyFromBeforeIgnoresTheFirstInstruction)
{
    const FamilyCase& c = FamilyCases[0];
    for (const bool erase : {false, true}) {
        FamilyBench bench(c.Geometry());
        bench.chip().Fill(0);
        bench.chip().SetTiming({6ms, 8ms});
        family::SendEWEN(c.Geometry());
        family::PutWriteFrame(c.Geometry(), 0, 0x0F0F);
        RunTransfer(FirstBatch, nullptr, false);  // no ready wait: the chip is still busy
        const std::vector<std::uint16_t> image = Image(c);
        if (erase) {
            const family::ChipEraseReport report = family::EraseChip(c.Geometry());
            EXPECT_TRUE(report.byReadyWait);
            EXPECT_EQ(bench.chip().Contents(), std::vector<std::uint16_t>(c.words, 0xFFFF));
        } else {
            const family::ChipVerifyReport report = WriteAndVerify(c, image);
            EXPECT_EQ(report.differing, 0);
            EXPECT_EQ(bench.chip().Contents(), image);
        }
        EXPECT_FALSE(bench.chip().WriteEnabled()) << erase;
    }
}

// A chip that takes each WRITE and keeps nothing looks, on the pins, like
// one that programs: only the verify can tell, and it does.
TEST(FastWrite, VerifyNeverPassesAWordTheChipDoesNotHold)
{
    const FamilyCase& c = FamilyCases[1];  // 93C46 x8
    FamilyBench bench(c.Geometry());
    bench.chip().Fill(0);
    bench.chip().StickBits(5, 0xFE, 0);  // bit 0 of word 5 stuck at 0
    std::vector<std::uint16_t> image = Image(c);
    image[5] |= 1;
    std::vector<std::uint16_t> back(c.words);
    std::vector<char> ok(c.words);
    const family::ChipVerifyReport report = family::WriteAndVerifyChip(
        c.Geometry(), image.data(), back.data(), reinterpret_cast<bool*>(ok.data()));
    EXPECT_EQ(report.differing, 1);
    EXPECT_EQ(back[5], image[5] & 0xFE);
    EXPECT_TRUE(ok[5]);
}

namespace {

// Start bits that reached the chip while it was busy.
std::vector<std::string> MetBusy(const Chip93C46& chip)
{
    std::vector<std::string> met;
    for (const auto& violation : chip.Violations())
        if (violation.kind == Chip93C46::ViolationKind::InstructionWhileBusy)
            met.push_back(violation.detail);
    return met;
}

// Long frames, counted from 0 as they are written, whose echo loses its rest.
void LoseEchoesOf(Ft245Device::Options& options, std::vector<int> frames)
{
    auto seen = std::make_shared<int>(0);
    options.latencyCuts = static_cast<unsigned>(frames.size());
    options.latencyCutWrite = [seen, frames = std::move(frames)](const std::uint8_t*, std::size_t count) {
        if (count < 200)  // the ready wait's bursts
            return false;
        return std::find(frames.begin(), frames.end(), (*seen)++) != frames.end();
    };
    options.latencyCutSamples = 100;
    options.latencyCutLoses = 500;
}

}  // namespace

// A frame whose echo is lost goes again only once the ready wait has shown
// the chip ready: what the chip took of it is not known. The lost echo's
// gathering waits out SampleWaitLimit, longer than any programming time, so
// only a chip that never gets ready is still busy then: the ready wait ends
// the command, and no start bit reaches the chip busy but the erase frame's
// own EWDS, which follows the datasheets' longest ERAL.
TEST(FastWrite, AFrameWhoseEchoIsLostGoesAgainOnlyAfterTheReadyWait)
{
    const FamilyCase& c = FamilyCases[0];
    const struct {
        const char* name;
        bool erase;
        std::size_t metBusy;
        const char* done;  // the instructions the chip carried out
    } rows[] = {
        {"write", false, 0, "EW"},
        {"erase", true, 1, "EA"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FamilyBench bench(c.Geometry(), Modes[1],
                          [](Ft245Device::Options& options) { LoseEchoesOf(options, {0}); });
        family::PrepareFastTransfers();
        bench.chip().SetNeverReady(true);
        const std::vector<std::uint16_t> image = Image(c);
        if (row.erase) {
            EXPECT_THROW((void)family::EraseChip(c.Geometry()), NotReadyError);
        } else {
            EXPECT_THROW((void)family::WriteChip(c.Geometry(), image.data()), NotReadyError);
        }
        EXPECT_EQ(MetBusy(bench.chip()).size(), row.metBusy);
        EXPECT_EQ(DoneOps(bench.chip()), row.done);
    }
}

// Each frame whose echo is lost gets its own one more try, however many
// frames whose echo came whole lie between them.
TEST(FastWrite, EachFrameWhoseEchoIsLostIsSentAgainOnce)
{
    const FamilyCase& c = FamilyCases[0];
    FamilyBench bench(c.Geometry(), Modes[1], [](Ft245Device::Options& options) {
        LoseEchoesOf(options, {5, 40});
    });
    family::PrepareFastTransfers();
    bench.chip().Fill(0);
    const std::vector<std::uint16_t> image = Image(c);
    family::ChipWriteReport report;
    EXPECT_NO_THROW(report = family::WriteChip(c.Geometry(), image.data()));
    EXPECT_EQ(report.framesSentAgain, 2);
    EXPECT_EQ(bench.chip().Contents(), image);
    EXPECT_EQ(MetBusy(bench.chip()), std::vector<std::string>{});
    EXPECT_FALSE(bench.chip().WriteEnabled());
}

namespace {
// The WRITE frames' lengths as they are written, the ready wait's bursts left out.
void RecordFrameLengths(Ft245Device::Options& options,
                        const std::shared_ptr<std::vector<std::size_t>>& lengths)
{
    options.latencyCutWrite = [lengths](const std::uint8_t*, std::size_t count) {
        if (count >= 200)
            lengths->push_back(count);
        return false;
    };
    options.latencyCutSamples = 1;  // the hook is asked only with a cut set; it never picks
}
}  // namespace

// One slow word lengthens the clocks of the few words after it only: the
// later WRITEs get the others' time again, wherever the slow word lies.
TEST(FastWrite, TheClocksComeDownAgainAfterASlowWord)
{
    const FamilyCase& c = FamilyCases[0];  // 93C46 x16, at 57600 baud: 921 pin bytes a millisecond
    for (const int slow : {0, 5}) {
        SCOPED_TRACE("slow word " + std::to_string(slow));
        auto lengths = std::make_shared<std::vector<std::size_t>>();
        FamilyBench bench(c.Geometry(), Immediate,
                          [&](Ft245Device::Options& options) { RecordFrameLengths(options, lengths); });
        family::PrepareFastTransfers();
        bench.chip().SetTiming({1ms, 2ms});
        bench.chip().SetSlowCell(slow, 10ms);
        const std::vector<std::uint16_t> image = Image(c);
        const family::ChipVerifyReport report = WriteAndVerify(c, image);
        EXPECT_EQ(bench.chip().Contents(), image);
        EXPECT_EQ(report.differing, 0);
        // The last WRITE frames: 1 ms of clocks and the frame, nowhere near 10 ms (9,200 bytes).
        ASSERT_GE(lengths->size(), 64u);
        for (std::size_t f = 20; f < 64; ++f)
            EXPECT_LT((*lengths)[f], 1500u) << "frame " << f;
    }
}

// A word a little slower than the clocks it got is seen to end by a short
// frame of status clocks, with no ready wait; one far slower by the ready
// wait after it. Both count as outlasting their clocks. A chip slower than
// the first WRITE's clocks (6 ms) but within the family's longest (15 ms) is
// watched on the same way, and its time sets the later WRITEs' clocks:
// nothing goes word by word.
TEST(FastWrite, AWordThatOutlastsItsClocksGetsAStatusFrameBeforeTheReadyWait)
{
    const FamilyCase& c = FamilyCases[0];
    const struct {
        const char* name;
        Chip93C46::Timing timing;
        std::optional<std::chrono::microseconds> slowCell;  // word 20's time
        bool readyWait;
    } rows[] = {
        {"a word a little slower", {2ms, 4ms}, 2600us, false},
        {"a word of the datasheets' longest", {2ms, 4ms}, 15000us, true},
        {"every word slower than the first WRITE's clocks", {12ms, 15ms}, std::nullopt, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FamilyBench bench(c.Geometry());
        family::PrepareFastTransfers();
        bench.chip().SetTiming(row.timing);
        if (row.slowCell)
            bench.chip().SetSlowCell(20, *row.slowCell);
        const std::vector<std::uint16_t> image = Image(c);
        const std::uint64_t readings = bench.vp->Calls(VirtualFt245::Call::GetBitMode);
        const family::ChipWriteReport report = family::WriteChip(c.Geometry(), image.data());
        EXPECT_EQ(bench.chip().Contents(), image);
        EXPECT_EQ(report.wordsOutlastingClocks, 1);
        EXPECT_EQ(report.wordsByReadyWait, 0);
        EXPECT_EQ(bench.vp->Calls(VirtualFt245::Call::GetBitMode) > readings, row.readyWait);
        EXPECT_EQ(MetBusy(bench.chip()), std::vector<std::string>{});
    }
}

// An adapter that samples continuously sends its idle pins between frames,
// so no frame's echo ends on a transfer's end: once an echo shows that, the
// WRITEs get no fill of status clocks to whole in-transfers, which would
// only add to each word's time. One sample per byte, every frame is filled.
TEST(FastWrite, FillsFramesToWholeTransfersOnlyWhereTheEchoEndsThere)
{
    const FamilyCase& c = FamilyCases[0];
    for (const Mode* mode : {&Modes[1], &Modes[2]}) {  // packets, one sample per byte; continuous
        SCOPED_TRACE(mode->name);
        auto lengths = std::make_shared<std::vector<std::size_t>>();
        FamilyBench bench(c.Geometry(), *mode,
                          [&](Ft245Device::Options& options) { RecordFrameLengths(options, lengths); });
        family::PrepareFastTransfers();
        const std::vector<std::uint16_t> image = Image(c);
        (void)family::WriteChip(c.Geometry(), image.data());
        EXPECT_EQ(bench.chip().Contents(), image);
        ASSERT_GE(lengths->size(), 64u);
        const auto unfilled = std::count_if(lengths->begin() + 1, lengths->begin() + 64,
                                            [](std::size_t n) { return n % 124 != 0; });
        if (mode->sampling == Sampling::Continuous) {
            EXPECT_GT(unfilled, 0);
        } else {
            EXPECT_EQ(unfilled, 0);
        }
    }
}

// A WRITE frame whose echo is lost twice refuses fast mode, and the refusal
// says how many words had been written: the lost frame's WRITE went out whole.
TEST(FastWrite, ARefusalSaysHowManyWordsWereWritten)
{
    const FamilyCase& c = FamilyCases[0];
    FamilyBench bench(c.Geometry(), Modes[1], [](Ft245Device::Options& options) {
        LoseEchoesOf(options, {5, 6});  // word 5's frame and its one more try
    });
    family::PrepareFastTransfers();
    const std::vector<std::uint16_t> image = Image(c);
    try {
        (void)family::WriteChip(c.Geometry(), image.data());
        ADD_FAILURE() << "not refused";
    } catch (const family::FastModeRefused& refused) {
        EXPECT_TRUE(refused.ChipChanged());
        EXPECT_NE(std::string(refused.what()).find("fast mode refused after 6 of 64 words were written: "),
                  std::string::npos)
            << refused.what();
    }
    for (int a = 0; a < 6; ++a)
        EXPECT_EQ(bench.chip().Word(a), image[a]) << a;
    EXPECT_EQ(bench.vp->Device().BitMode(), 0);
    EXPECT_EQ(bench.vp->PortState().outTransferSize, family::FastOutTransferSize)
        << "the write's sizes put back";
}

// A frame longer than OutBuffer is refused as it is built: at 3 MBd the
// first WRITE's 15 ms of clocks would be 720,000 pin bytes. Nothing of it
// goes out, and bit-bang and the transfer sizes are as before.
TEST(FastWrite, AFrameLongerThanOutBufferIsRefusedBeforeItIsSent)
{
    const FamilyCase& c = FamilyCases[0];
    FamilyBench bench(c.Geometry());
    family::PrepareFastTransfers();
    SetBitBangBaud(3'000'000);
    const std::uint64_t writes = bench.vp->Calls(VirtualFt245::Call::Write);
    const std::vector<std::uint16_t> image = Image(c);
    EXPECT_THROW((void)family::WriteChip(c.Geometry(), image.data()), FrameTooLong);
    EXPECT_THROW((void)family::EraseChip(c.Geometry()), FrameTooLong);
    EXPECT_EQ(bench.vp->Calls(VirtualFt245::Call::Write), writes);
    EXPECT_EQ(bench.vp->Device().BitMode(), 0);
    EXPECT_EQ(bench.vp->PortState().outTransferSize, family::FastOutTransferSize);

    OutCount = OutBufferSize - 1;
    EXPECT_NO_THROW(PutPins(0));
    EXPECT_THROW(PutPins(0), FrameTooLong);
    EXPECT_EQ(OutCount, OutBufferSize);
}

namespace {
class EveryModeFastWrite : public ::testing::TestWithParam<Mode> {};
}  // namespace

// However the adapter samples, the echo of a long frame is gathered whole
// and read as it is.
TEST_P(EveryModeFastWrite, WritesAndVerifiesFromTheSamplesItGets)
{
    const FamilyCase& c = FamilyCases[5];  // 93C66 x8: 512 words, several frames
    FamilyBench bench(c.Geometry(), GetParam());
    family::PrepareFastTransfers();
    const std::vector<std::uint16_t> image = Image(c);
    const family::ChipVerifyReport report = WriteAndVerify(c, image);
    EXPECT_EQ(bench.chip().Contents(), image);
    EXPECT_EQ(report.differing, 0);
    EXPECT_EQ(report.write.framesSentAgain, 0);
    EXPECT_EQ(report.write.wordsByReadyWait, 0);
    EXPECT_TRUE(bench.chip().Violations().empty());
}

// The erase's echo, gathered whole however the adapter samples, shows the
// chip's end of ERAL before EWDS: no ready wait is needed.
TEST_P(EveryModeFastWrite, ErasesFromTheSamplesItGets)
{
    const FamilyCase& c = FamilyCases[9];  // 93C86 x8
    FamilyBench bench(c.Geometry(), GetParam());
    family::PrepareFastTransfers();
    bench.chip().Fill(0x5A);
    const family::ChipEraseReport report = family::EraseChip(c.Geometry());
    EXPECT_EQ(bench.chip().Contents(), std::vector<std::uint16_t>(c.words, 0xFF));
    EXPECT_EQ(report.framesSentAgain, 0);
    EXPECT_FALSE(report.byReadyWait);
    EXPECT_EQ(DoneOps(bench.chip()), "EAD");
    EXPECT_FALSE(bench.chip().WriteEnabled());
}

INSTANTIATE_TEST_SUITE_P(Modes, EveryModeFastWrite, ::testing::ValuesIn(Modes),
                         [](const auto& info) { return std::string(info.param.name); });

// An adapter that samples each byte 40 times gives more samples for a whole
// frame than the program holds: fast mode says so and stops after one more
// try of the frame, with no word passed as read or written.
TEST(FastMode, RefusesAnAdapterWhoseEchoNeverComesWhole)
{
    const FamilyCase& c = FamilyCases[8];  // 93C86 x16: frames of a whole OutBuffer
    const Mode many{"FortySamplesPerByte", Delivery::Immediate, Sampling::PerWrittenByte, 40, 0, false};
    FamilyBench bench(c.Geometry(), many);
    family::PrepareFastTransfers();
    bench.chip().Fill(0);
    std::vector<std::uint16_t> words(c.words);
    try {
        (void)family::ReadChip(c.Geometry(), words.data());
        ADD_FAILURE() << "read";
    } catch (const family::FastModeRefused& refused) {
        EXPECT_NE(std::string(refused.what()).find("without --fast"), std::string::npos);
    }
    int reads = 0;
    for (const auto& instruction : bench.chip().Instructions())
        reads += instruction.op == Chip93C46::Op::Read;
    EXPECT_EQ(reads, 2 * 3) << "the frame and its one more try, each a run and two single READs";

    // One WRITE a frame: its echo fits the gathering even at 40 samples a byte.
    const std::vector<std::uint16_t> image = Image(c);
    EXPECT_NO_THROW((void)family::WriteChip(c.Geometry(), image.data()));
    EXPECT_EQ(bench.chip().Contents(), image);
    EXPECT_EQ(bench.vp->Device().BitMode(), 0);
}

// The transfer sizes as each whole-chip frame goes out: every frame's echo
// fills whole two-packet in-transfers and so needs no latency period to end,
// and the READ frames behind the WRITEs get fast mode's out-transfers back.
TEST(FastMode, SetsItsOwnLatencyAndTransferSizes)
{
    using Sizes = std::pair<std::uint32_t, std::uint32_t>;  // in, out
    const FamilyCase& c = FamilyCases[0];                   // 64 WRITE frames, one READ frame
    std::vector<Sizes> kind(64, Sizes{128, 128});
    kind.emplace_back(128, 256);
    const struct {
        const char* what;
        std::chrono::milliseconds wordCycle;
        std::vector<Sizes> expected;  // at each long frame: fast WRITEs, then the verify's READ
    } rows[] = {
        {"a chip of the datasheets' times", std::chrono::milliseconds(2), kind},
        // The first WRITE outlasts every datasheet and the rest go word by
        // word, in frames too short to be recorded here; the verify's READ
        // frame still gets fast mode's sizes back.
        // The first WRITE and the status frame that watches it to the
        // family's longest time.
        {"a chip slower than any datasheet",
         std::chrono::milliseconds(40),
         {{128, 128}, {128, 128}, {128, 256}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto sizes = std::make_shared<std::vector<Sizes>>();
        const VirtualFt245* port = nullptr;
        FamilyBench bench(ChipGeometry{}, Immediate, [&](Ft245Device::Options& options) {
            options.chipTiming = {row.wordCycle, 2 * row.wordCycle};
            options.latencyCutWrite = [sizes, &port](const std::uint8_t*, std::size_t count) {
                if (count >= 200) {  // not the ready wait's bursts
                    sizes->emplace_back(port->PortState().inTransferSize, port->PortState().outTransferSize);
                    // One sample a byte, two packets of 62 a transfer.
                    EXPECT_EQ(count % 124, 0u) << "a frame of " << count << " bytes";
                }
                return false;
            };
            options.latencyCutSamples = 1;  // the hook is asked only with a cut set; it never picks
        });
        port = bench.vp.get();
        family::PrepareFastTransfers();
        EXPECT_EQ(bench.vp->PortState().latencyMs, 2);
        EXPECT_EQ(bench.vp->PortState().inTransferSize, 128u);

        (void)WriteAndVerify(c, Image(c));
        EXPECT_EQ(*sizes, row.expected);
    }
}
