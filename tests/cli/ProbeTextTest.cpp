// SPDX-License-Identifier: GPL-3.0-or-later
// The probe's findings in the command line's words: the lines of a probe
// run, each verdict's text, the reason built from the figures, and what an
// address width says.
#include "cli/ProbeText.h"
#include "bus/WaitClock.h"
#include "sim/VirtualFt245.h"
#include "tests/cli/CliFixture.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

using family::ProbeReport;
using family::ProbeVerdict;
using Spec = VirtualFt245::DeviceSpec;

std::string Lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// probe on a programmer whose first device is another FTDI cable.
class ProbeRun : public Cli {
protected:
    CliRun Probe(VirtualFt245::Options options, const QStringList& choice)
    {
        VirtualFt245 vp(options, std::vector<Spec>{Spec{"FT232R USB UART", "A9CABLE0", {}}, Spec{}});
        vp.Chip(1).SetWord(0, 0x1234);
        WaitClock clock =
            SetWaitClock([&] { return std::chrono::duration_cast<std::chrono::nanoseconds>(vp.Now()); });
        const CliRun run = Run(choice + QStringList{"probe"}, &vp);
        SetWaitClock(clock);
        return run;
    }
};

TEST_F(ProbeRun, ListsTheDevicesTheEchoTheReadAndTheVerdict)
{
    const CliRun run = Probe({}, {"--index", "1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(
        run.out,
        Lines(
            {"device 0: \"FT232R USB UART\", serial A9CABLE0",
             "device 1: \"USB <-> Serial\", serial FT93C46A (used)",
             "uses device 1: --index 1 reads \"USB <-> Serial\", serial number FT93C46A",
             "pin pattern: 32 bytes with CS low, 32 samples back, the outputs echo what was written, one "
             "sample per byte",
             "batches: 32; the first 1.0 ms after the write",
             "READ of address 0: dummy 0 seen (a chip answers), DO idles high (pull-up), word 0x1234",
             "address width: 6 bits, 16-bit words: 93C46 (--chip 93c46 --org 16)", "verdict: works",
             "why: one sample per written byte, the outputs echo, a chip answers; address 0 reads 0x1234"}));
}

// The READs' echoes come in pieces of 20 samples, gathered until whole.
TEST_F(ProbeRun, SaysWhatTheReadsGaveFromSmallBatches)
{
    VirtualFt245::Options options;
    options.batchSize = 20;
    options.emptyPollsBetweenBatches = 1;
    const CliRun run = Probe(options, {"--serial", "FT93C46A"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::string out = run.out;
    EXPECT_NE(out.find("\nuses device 1: --serial FT93C46A is device 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nbatches: 20, 12; "), std::string::npos) << out;
    EXPECT_NE(
        out.find("\nREAD of address 0: dummy 0 seen (a chip answers), DO idles high (pull-up), word 0x1234\n"
                 "address width: 6 bits, 16-bit words: 93C46 (--chip 93c46 --org 16)\nverdict: works\n"),
        std::string::npos)
        << out;
}

TEST(ProbeText, EachVerdictHasItsText)
{
    const std::pair<ProbeVerdict, const char*> verdicts[] = {
        {ProbeVerdict::Works, "works"},
        {ProbeVerdict::NoDevice, "no programmer connected"},
        {ProbeVerdict::NotFound, "no programmer found"},
        {ProbeVerdict::Refused, "the programmer could not be opened"},
        {ProbeVerdict::NoAnswer, "the programmer does not answer"},
        {ProbeVerdict::NoEcho, "the outputs do not echo what was written"},
        {ProbeVerdict::Continuous, "this adapter samples continuously: reads may fail"},
        {ProbeVerdict::SeveralPerByte, "this adapter takes several samples per written byte: reads fail"},
        {ProbeVerdict::NoChip, "no chip answers"},
        {ProbeVerdict::NoPullUp, "DO does not idle high"},
        {ProbeVerdict::ReadFails, "reads fail"},
    };
    for (const auto& [verdict, text] : verdicts)
        EXPECT_EQ(VerdictText(verdict), text);
}

// The reason for each verdict from the figures that led to it.
TEST(ProbeText, WhyNamesTheFiguresBehindTheVerdict)
{
    const auto width = [](int bits) { return MatchAddressBits(bits); };
    struct Case {
        ProbeVerdict verdict;
        std::function<void(ProbeReport&)> figures;
        const char* why;
    };
    const Case cases[] = {
        {ProbeVerdict::NoDevice, [&](ProbeReport& r) { r.reason = "no FTDI device is listed"; },
         "no FTDI device is listed"},
        {ProbeVerdict::NotFound, [&](ProbeReport& r) { r.reason = "no device has serial number X"; },
         "no device has serial number X"},
        {ProbeVerdict::Refused, [&](ProbeReport& r) { r.chosen = 2; },
         "device 2 is listed, but the driver refused to open it"},
        {ProbeVerdict::NoAnswer,
         [&](ProbeReport& r) {
             r.patternBytes = 32;
             r.samples = 0;
             r.sampleWait = std::chrono::milliseconds(1000);
         },
         "no samples came back within 1000 ms of writing 32 bytes in bit-bang mode"},
        {ProbeVerdict::NoAnswer,
         [&](ProbeReport& r) {
             r.patternBytes = 32;
             r.samples = 32;
         },
         "the echo came, then the READ of address 0 got no samples: the programmer stopped answering"},
        {ProbeVerdict::NoEcho, [&](ProbeReport& r) { r.samples = 31; },
         "31 samples came back, but CS, SK and DI in them do not follow the bytes written"},
        {ProbeVerdict::Continuous,
         [&](ProbeReport& r) {
             r.patternBytes = 32;
             r.samples = 37696;
         },
         "37696 samples came back for 32 bytes: it also samples the pins while no byte is written, so a "
         "READ's echo is mixed with idle samples"},
        {ProbeVerdict::SeveralPerByte,
         [&](ProbeReport& r) {
             r.patternBytes = 32;
             r.samples = 64;
             r.samplesPerByte = 2;
         },
         "2 samples per written byte; the READ decoding expects one"},
        {ProbeVerdict::SeveralPerByte,
         [&](ProbeReport& r) {
             r.patternBytes = 32;
             r.samples = 96;
             r.samplesPerByte = 0;
         },
         "3 samples per written byte; the READ decoding expects one"},
        {ProbeVerdict::ReadFails,
         [&](ProbeReport& r) {
             r.readFrameBytes = 94;
             r.readSamples = 20;
             r.readComplete = false;
         },
         "the READ of address 0 found only part of its 94-byte frame in the 20 samples it gathered: the echo "
         "never came whole"},
        {ProbeVerdict::ReadFails,
         [&](ProbeReport& r) {
             r.width = width(9);
             r.readComplete = true;
         },
         "the chip answers, but the READ of address 0 did not decode its 8 bits"},
        {ProbeVerdict::NoChip, [](ProbeReport&) {},
         "DO stayed high through the READ of address 0: no dummy 0 bit (an empty socket, or CS, SK, DI or DO "
         "not wired to the chip)"},
        {ProbeVerdict::NoPullUp, [](ProbeReport&) {},
         "DO reads low while CS is low: the pull-up on DO is missing or DO is held low"},
        {ProbeVerdict::Works,
         [&](ProbeReport& r) {
             r.width = width(6);
             r.word0 = 0x1234;
         },
         "one sample per written byte, the outputs echo, a chip answers; address 0 reads 0x1234"},
        {ProbeVerdict::Works,
         [&](ProbeReport& r) {
             r.width = width(11);
             r.word0 = 0xC3;
         },
         "one sample per written byte, the outputs echo, a chip answers; address 0 reads 0xC3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ProbeReport r;
        c.figures(r);
        r.verdict = c.verdict;
        EXPECT_EQ(WhyText(r), c.why);
    }
}

TEST(ProbeText, TheAddressWidthNamesTheMemberOrThePairToPickFrom)
{
    const std::string pair56 = "93C56 or 93C66: they answer alike without a write; pick with --chip 93c56 or "
                               "--chip 93c66, --org ";
    const std::string pair76 = "93C76 or 93C86: they answer alike without a write; pick with --chip 93c76 or "
                               "--chip 93c86, --org ";
    const std::pair<int, std::string> rows[] = {
        {6, "6 bits, 16-bit words: 93C46 (--chip 93c46 --org 16)"},
        {7, "7 bits, 8-bit words: 93C46 (--chip 93c46 --org 8)"},
        {8, "8 bits, 16-bit words: " + pair56 + "16"},
        {9, "9 bits, 8-bit words: " + pair56 + "8"},
        {10, "10 bits, 16-bit words: " + pair76 + "16"},
        {11, "11 bits, 8-bit words: " + pair76 + "8"},
    };
    for (const auto& [bits, text] : rows) {
        ProbeReport r;
        r.widthDone = true;
        r.width = MatchAddressBits(bits);
        EXPECT_EQ(WidthText(r), text);
    }
    ProbeReport none;
    EXPECT_EQ(WidthText(none), "") << "before the width's READ";
    none.widthDone = true;
    none.widthReadBits = 12;
    EXPECT_EQ(WidthText(none), "not found: the READ's echo shows no dummy 0 within 12 address bits");
}

}  // namespace
