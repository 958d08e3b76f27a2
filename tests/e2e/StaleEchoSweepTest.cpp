// SPDX-License-Identifier: GPL-3.0-or-later
// The latency timer cutting one READ's echo after each of its samples, in
// the chip commands that read: the cut READ fails, its tail comes first in
// the next READ's batch, and no word is ever passed as good that is not the
// chip's.
#include "commands/ChipCommands.h"
#include "commands/WordImage.h"
#include "sim/VirtualClock.h"
#include "sim/VirtualFt245.h"
#include "tests/support/SamplingName.h"
#include "tests/ui/FormsFixture.h"
#include "ui/SPIEEProm.h"

#include <QPlainTextEdit>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace {

using Sampling = Ft245Device::Sampling;

constexpr int Cut = 5;  // the READ of this address is cut; its tail meets the next one's
constexpr std::size_t ReadFrameLength = 94;

std::uint16_t Word(int a) { return static_cast<std::uint16_t>(0x1357 * (a + 1) ^ (a << 9)); }

enum class Cmd { Read, Compare, Erase, Program };

struct Outcome {
    std::vector<std::string> log;
    std::array<std::uint16_t, 64> chip{};
};

// One command on a fresh virtual programmer whose latency timer runs out
// `samples` samples into the echo of the command's READ of address `Cut`.
Outcome RunCut(Cmd cmd, Sampling sampling, std::size_t samples)
{
    VirtualFt245::Options options;
    options.delivery = VirtualFt245::Delivery::UsbPackets;
    VirtualFt245::DeviceSpec spec;
    spec.device.sampling = sampling;
    // Every command here writes a READ frame for each address in order, and
    // no other write of that length.
    auto reads = std::make_shared<int>(0);
    spec.device.latencyCutWrite = [reads](const std::uint8_t*, std::size_t count) {
        return count == ReadFrameLength && (*reads)++ == Cut;
    };
    spec.device.latencyCutSamples = samples;
    VirtualFt245 vp(options, {spec});
    VirtualProgrammerInstalled installed(vp);

    Chip93C46& chip = vp.Chip();
    for (int a = 0; a < 64; ++a) {
        chip.SetWord(a, Word(a));
        WordImage[a] = Word(a);
    }
    // Where the next READ decoded the cut one's tail, a wrong word would show
    // as good: the image or the chip is set so that exactly that word passes.
    switch (cmd) {
    case Cmd::Read:
        break;
    case Cmd::Compare:
        WordImage[Cut + 1] = Word(Cut);
        break;
    case Cmd::Erase:
        chip.StickBits(Cut + 1, 0x0F0F, 0);
        break;
    case Cmd::Program:
        WordImage[Cut + 1] = Word(Cut);
        chip.StickBits(Cut + 1, 0x0F0F, 0);
        break;
    }
    switch (cmd) {
    case Cmd::Read:
        ReadChip();
        break;
    case Cmd::Compare:
        CompareChip();
        break;
    case Cmd::Erase:
        EraseChip();
        break;
    case Cmd::Program:
        ProgramFromImage();
        break;
    }
    Outcome run;
    for (const QString& line : MainForm->Memo1->toPlainText().split('\n'))
        run.log.push_back(line.toStdString());
    for (int a = 0; a < 64; ++a)
        run.chip[a] = chip.Word(a);
    return run;
}

bool HasError(const Outcome& run, int a, const std::string& suffix = "")
{
    const std::string line = "ERROR @ - " + std::to_string(a) + suffix;
    for (const auto& l : run.log)
        if (l == line)
            return true;
    return false;
}

class Sweep : public FormsTest, public ::testing::WithParamInterface<Sampling> {};

}  // namespace

TEST_P(Sweep, NoWordIsPassedAsGoodThatIsNotTheChips)
{
    int failedReads = 0;
    for (std::size_t samples = 1; samples <= ReadFrameLength; ++samples) {
        const bool cut = samples < ReadFrameLength;
        const std::string at = "cut after " + std::to_string(samples);

        const Outcome readEe = RunCut(Cmd::Read, GetParam(), samples);
        for (int a = 0; a < 64; ++a) {
            if (HasError(readEe, a))
                ++failedReads;
            else
                ASSERT_EQ(WordImage[a], readEe.chip[a]) << at << ", Read EE address " << a;
        }
        EXPECT_EQ(HasError(readEe, Cut), cut) << at << ", Read EE";

        const Outcome compare = RunCut(Cmd::Compare, GetParam(), samples);
        EXPECT_TRUE(HasError(compare, Cut + 1)) << at << ", Compare";
        EXPECT_EQ(HasError(compare, Cut), cut) << at << ", Compare";

        const Outcome erase = RunCut(Cmd::Erase, GetParam(), samples);
        EXPECT_TRUE(HasError(erase, Cut + 1, " NOT $FFFF - ")) << at << ", Erase verify";
        EXPECT_EQ(HasError(erase, Cut, " NOT $FFFF - "), cut) << at << ", Erase verify";

        const Outcome program = RunCut(Cmd::Program, GetParam(), samples);
        EXPECT_TRUE(HasError(program, Cut + 1)) << at << ", Program verify";
        EXPECT_EQ(HasError(program, Cut), cut) << at << ", Program verify";
    }
    RecordProperty("failed_reads_of_read_ee", failedReads);
    std::printf("[ sweep ] %d of %zu Read EE reads failed over the %zu cuts\n", failedReads,
                64 * ReadFrameLength, ReadFrameLength);
}

INSTANTIATE_TEST_SUITE_P(UsbPackets, Sweep, ::testing::Values(Sampling::PerWrittenByte, Sampling::Continuous),
                         [](const auto& info) {
                             return std::string(info.param == Sampling::PerWrittenByte ? "PerWrittenByte"
                                                                                       : "Continuous");
                         });
