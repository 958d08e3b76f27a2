// SPDX-License-Identifier: GPL-3.0-or-later
// The connection and the chip's instructions end to end against the virtual
// programmer, in each of its sampling modes.
#include "bus/BitBang.h"
#include "bus/ReadWord.h"
#include "bus/WriteSide.h"
#include "link/Programmer.h"
#include "sim/VirtualClock.h"
#include "sim/VirtualFt245.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace {

// Multiplication binds before the exclusive or: address 0 gives 0x1357, address 1 gives 0x26AE ^
// 0x0200 = 0x24AE. The low nine bits differ for each of the 64 addresses, so a word read from the
// wrong cell can't pass for the right one.
std::uint16_t Pattern(int a) { return static_cast<std::uint16_t>(0x1357 * (a + 1) ^ (a << 9)); }

// A virtual programmer in one mode, installed behind the seam, with the
// waits timed on its own virtual clock.
class Bench {
public:
    Bench()
    {
        VirtualFt245::Options options;
        vp = std::make_unique<VirtualFt245>(
            options, std::vector<VirtualFt245::DeviceSpec>{VirtualFt245::DeviceSpec{}});
        installed.emplace(*vp);
        ResetProgramState();
    }
    // Runs before the members are destroyed, so the connection closes through the virtual
    // programmer while that is still installed.
    ~Bench() { CloseProgrammer(); }
    void Connect()
    {
        // A failed ASSERT leaves only this function; the test that called it goes on.
        ASSERT_TRUE(OpenProgrammer());
        ConfigureProgrammer();
    }
    Chip93C46& chip() { return vp->Chip(); }

    std::unique_ptr<VirtualFt245> vp;
    DialogRecorder dialogs;
    CaptureRecorder captures;

private:
    // Optional, since it can be made only once vp exists. Declared last, so it is destroyed first
    // and never outlasts the programmer it refers to.
    std::optional<VirtualProgrammerInstalled> installed;
};

}  // namespace

TEST(BusEndToEnd, ReadsEveryWordAndCapturesTheStartSampleAt199)
{
    Bench bench;
    for (int a = 0; a < 64; ++a)
        bench.chip().SetWord(a, Pattern(a));
    bench.Connect();
    for (int a = 0; a < 64; ++a) {
        const WordRead read = ReadWord(static_cast<std::uint8_t>(a));
        EXPECT_TRUE(read.ok) << a;
        EXPECT_EQ(read.value, Pattern(a)) << a;
        // Both masks keep the same two bits. Bit 0 is set in both samples, while bit 3, DO, falls
        // from 1 at 198 to 0 at 199.
        EXPECT_EQ(bench.captures.last[199] & 0x09, 0x01) << "the dummy bit's sample";
        EXPECT_EQ(bench.captures.last[198] & 0x09, 0x09) << "DO high before the dummy bit";
    }
    // Only the low six address bits count: 0x40 reads word 0 and 0x7F reads word 63.
    EXPECT_EQ(ReadWord(0x40).value, Pattern(0));
    EXPECT_EQ(ReadWord(0x7F).value, Pattern(63));
    EXPECT_TRUE(bench.dialogs.texts.empty());
    EXPECT_TRUE(bench.chip().Violations().empty());
}

TEST(BusEndToEnd, ProgramsEveryAddressOnlyBetweenEwenAndEwds)
{
    Bench bench;
    bench.Connect();
    // Refused before EWEN.
    WriteWord(3, 0x1234);
    // The word is read straight from the chip model, not over the bus, so a fault in reading can't
    // hide a write that got through.
    EXPECT_EQ(bench.chip().Word(3), 0xFFFF);

    SendEWEN();
    for (int a = 0; a < 64; ++a)
        WriteWord(static_cast<std::uint8_t>(a), Pattern(a));
    SendEWDS();
    for (int a = 0; a < 64; ++a)
        EXPECT_EQ(ReadWord(static_cast<std::uint8_t>(a)).value, Pattern(a)) << a;

    // Refused after EWDS; WriteWord(0x40, d) writes word 0.
    WriteWord(5, 0x0000);
    EXPECT_EQ(bench.chip().Word(5), Pattern(5));
    SendEWEN();
    WriteWord(0x40, 0xBEEF);
    SendEWDS();
    EXPECT_EQ(bench.chip().Word(0), 0xBEEF);
    // Checked before the next ReadWord, whose own capture would replace the one of this WRITE.
    EXPECT_EQ(bench.captures.last[20] & 0x07, 0x05) << "WRITE capture starts 20 samples before the start bit";

    SendEWEN();
    SendERAL();
    SendEWDS();
    for (int a = 0; a < 64; ++a)
        EXPECT_EQ(ReadWord(static_cast<std::uint8_t>(a)).value, 0xFFFF) << a;
    EXPECT_TRUE(bench.dialogs.texts.empty());
}

TEST(BusEndToEnd, ReadyWaitsSpanTheProgrammingTime)
{
    Bench bench;
    Chip93C46::Timing slow;
    // Two different times, so that the wait after ERAL is measured against the 14 ms of a
    // whole-chip cycle and not the 9 ms of a single word.
    slow.wordCycle = std::chrono::milliseconds(9);
    slow.chipCycle = std::chrono::milliseconds(14);
    bench.chip().SetTiming(slow);
    bench.Connect();
    SendEWEN();
    const SimTime beforeErase = bench.vp->Now();
    SendERAL();
    EXPECT_GE(bench.vp->Now() - beforeErase, std::chrono::milliseconds(14));
    // The next instruction finds the chip idle: ERAL returned only once it was ready.
    EXPECT_FALSE(bench.chip().Busy(bench.vp->Now()));

    WriteWord(1, 0x0101);
    EXPECT_FALSE(bench.chip().Busy(bench.vp->Now()));
    SendEWDS();
    EXPECT_EQ(bench.chip().Word(1), 0x0101);
    EXPECT_TRUE(bench.chip().Violations().empty());
}

TEST(BusEndToEnd, ChipThatNeverGetsReadyGivesUpAfterTheLimit)
{
    Bench bench;
    bench.Connect();
    SendEWEN();
    // Set only after EWEN, so the erase is accepted and then never finishes.
    bench.chip().SetNeverReady(true);
    const SimTime start = bench.vp->Now();
    EXPECT_THROW(SendERAL(), NotReadyError);
    const SimTime waited = bench.vp->Now() - start;
    EXPECT_GE(waited, ReadyWaitLimit);
    // The 50 ms leave room for the frames sent around the wait. All times are virtual, so the test
    // doesn't really wait that long.
    EXPECT_LT(waited, ReadyWaitLimit + std::chrono::milliseconds(50));
    EXPECT_EQ(bench.vp->Device().BitMode(), 0) << "bit-bang off when the wait gives up";
}

TEST(BusEndToEnd, ProgrammerThatStopsAnsweringGivesUpAfterTheLimit)
{
    Bench bench;
    bench.Connect();
    // Cut off only after Connect, so opening and setting up succeed and the READ is the first to
    // get no answer.
    bench.vp->GetOptions().answeredWrites = 0;
    const SimTime start = bench.vp->Now();
    EXPECT_THROW((void)ReadWord(0), NoAnswerError);
    EXPECT_GE(bench.vp->Now() - start, SampleWaitLimit);
    EXPECT_LT(bench.vp->Now() - start, SampleWaitLimit + std::chrono::milliseconds(50));
    // The failure reaches the caller as an exception alone; telling the user is not done at this
    // level.
    EXPECT_TRUE(bench.dialogs.texts.empty());
}
