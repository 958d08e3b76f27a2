// SPDX-License-Identifier: GPL-3.0-or-later
// The two ways a READ's word is decoded, side by side over the same echoes:
// the window's (a 128-sample window from the start sample, the batch ending
// with the frame's whole echo) and the command line's (DO at each frame byte
// of the frame's own echo, gathered until it is whole). Each row says what
// each of them must give.
#include "bus/Instructions93Cx6.h"
#include "bus/ReadWord.h"
#include "commands/ChipCommands.h"
#include "tests/bus/BusTestSupport.h"
#include "tests/bus/FamilyBench.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

struct Result {
    std::uint16_t value;
    bool ok;
};

Result WindowRead(std::uint8_t address)
{
    const WordRead read = ReadWord(address);
    return {read.value, read.ok};
}

Result FamilyRead(std::uint8_t address)
{
    const WordRead word = family::ReadWord(ChipGeometry{}, address);
    return {word.value, word.ok};
}

struct Reader {
    const char* name;
    Result (*read)(std::uint8_t address);
};
const Reader Window{"window", WindowRead};
const Reader Family{"family", FamilyRead};

TEST_F(BusTest, BothDecodingsOverTheSameScriptedBatches)
{
    // Every row's batch ends as the device left it when the READ of 0x15 read it.
    const std::uint16_t word = 0xA5C3, other = 0x5A3C;  // differ in every bit
    const Bytes own = ReadEcho(0x15, word);
    const Bytes earlier = ReadEcho(0x14, other);
    const Bytes busyBurst = ReadyBurst();  // CS high, the chip busy: DO 0
    Bytes closing = ReadyClose();
    for (auto& b : closing)
        b |= 0x08;        // CS low: DO not driven
    Bytes noDummy = own;  // no chip: DO stays high
    for (auto& b : noDummy)
        b |= 0x08;
    struct Case {
        const char* name;
        Bytes batch;
        Result window;
        Result family;
    };
    const Case cases[] = {
        {"OwnEcho", own, {word, true}, {word, true}},
        {"IdleBeforeAndAfter", Cat({Bytes(40, 0x0C), own, Bytes(30, 0x0C)}), {word, true}, {word, true}},
        {"TailOfAnEarlierReadOfAnotherAddress",
         Cat({Bytes(earlier.begin() + 10, earlier.end()), own}),
         {word, true},
         {word, true}},
        {"BurstOfABusyChipFirst",
         Cat({Bytes(busyBurst.begin() + 1, busyBurst.end()), closing, own}),
         {word, true},
         {word, true}},
        {"WholeEarlierReadOnly", earlier, {0, false}, {0, false}},
        {"OwnEchoCutThreeShort",
         Cat({Bytes(earlier.begin() + 10, earlier.end()), Bytes(own.begin(), own.end() - 3)}),
         {0, false},
         {0, false}},
        {"OwnEchoCutAfterItsStart", Bytes(own.begin(), own.begin() + 40), {0, false}, {0, false}},
        // One level sampled on and on inside the word: the window ends after
        // 15 bits; each frame byte still has its own sample.
        {"AStretchInsideTheWord",
         Cat({Bytes(own.begin(), own.begin() + 30), Bytes(66, own[29]), Bytes(own.begin() + 30, own.end())}),
         {static_cast<std::uint16_t>(word >> 1), false},
         {word, true}},
        // Several samples a byte: the window takes the dummy bit for D15.
        {"TwoSamplesPerByte", Each(own, 2), {static_cast<std::uint16_t>(word >> 1), false}, {word, true}},
        {"ThreeSamplesPerByte", Each(own, 3), {static_cast<std::uint16_t>(word >> 6), false}, {word, true}},
        // No start sample for the window; the family finds the echo but no dummy 0.
        {"NoChipAnswers", noDummy, {0, false}, {0xFFFF, false}},
    };
    for (const auto& c : cases) {
        for (const auto& [reader, expected] : {std::pair{Window, c.window}, std::pair{Family, c.family}}) {
            ScriptBatch(backend, c.batch);
            const Result read = reader.read(0x15);
            EXPECT_EQ(read.value, expected.value) << c.name << ", " << reader.name;
            EXPECT_EQ(read.ok, expected.ok) << c.name << ", " << reader.name;
        }
    }
}

std::uint16_t Pattern(int a) { return static_cast<std::uint16_t>(0x1357 * (a + 1) ^ (a << 9)); }

class BothDecodings : public ::testing::TestWithParam<Mode> {};

// Each mode's table gives the window's failures; the frame-byte decoding
// fails none. Neither ever passes a wrong word.
TEST_P(BothDecodings, FailAsTheirTableSaysAndNeverPassAWrongWord)
{
    const Mode& mode = GetParam();
    for (const auto& [reader, expected] : {std::pair{Window, mode.windowFailedReads}, std::pair{Family, 0}}) {
        FamilyBench bench(ChipGeometry{}, mode);
        ASSERT_TRUE(bench.connected);
        for (int a = 0; a < 64; ++a)
            bench.chip().SetWord(a, Pattern(a));
        int failed = 0;
        for (int round = 0; round < 3; ++round)
            for (int a = 0; a < 64; ++a) {
                const Result read = reader.read(static_cast<std::uint8_t>(a));
                if (read.ok)
                    ASSERT_EQ(read.value, Pattern(a)) << reader.name << " address " << a;
                else
                    ++failed;
            }
        EXPECT_EQ(failed, expected) << reader.name;
        EXPECT_TRUE(bench.dialogs.texts.empty()) << reader.name;
    }
}

// The same at the level of the commands: the window's Read EE decodes with
// its sample window, the command line's read by frame byte.
TEST_P(BothDecodings, ReadTheWholeChipAsTheirDecodingSays)
{
    struct Reads : CommandObserver {
        int failed = 0;
        int wrong = 0;
        void Read(std::size_t address, const WordRead& read) override
        {
            failed += read.ok ? 0 : 1;
            wrong += read.ok && read.value != Pattern(static_cast<int>(address)) ? 1 : 0;
        }
    };
    const Mode& mode = GetParam();
    for (const auto& [setup, expected] : {std::pair{WindowSetup, mode.windowFailedReads / 3},
                                          std::pair{CommandSetup{ChipGeometry{},
                                                                 ReadDecoding::FrameBytes,
                                                                 false,
                                                                 {},
                                                                 false,
                                                                 family::CsFall::AfterClock,
                                                                 std::nullopt,
                                                                 false},
                                                    0}}) {
        const char* name = setup.decoding == ReadDecoding::SampleWindow ? "window" : "command line";
        FamilyBench bench(ChipGeometry{}, mode);
        for (int a = 0; a < 64; ++a)
            bench.chip().SetWord(a, Pattern(a));
        CloseProgrammer();  // the command opens it itself
        Reads reads;
        const CommandResult result = RunChipCommand(ChipCommand::Read, setup, {}, reads, {});
        EXPECT_EQ(result.outcome, CommandOutcome::Completed) << name;
        EXPECT_EQ(reads.failed, expected) << name;
        EXPECT_EQ(reads.wrong, 0) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, BothDecodings, ::testing::ValuesIn(Modes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
