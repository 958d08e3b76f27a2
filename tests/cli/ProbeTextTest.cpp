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

// Ends each line with a newline, the last one too, so an expected text built here matches only
// output whose final line is also terminated.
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
    // The choice goes in front of the subcommand, giving for example "--index 1 probe". Each
    // caller has to choose device 1, since index 0 is the cable and the chip prepared below sits
    // on the second device.
    CliRun Probe(VirtualFt245::Options options, const QStringList& choice)
    {
        // The position in the list gives the index the command line uses: the cable is 0 and the
        // default Spec is 1. The names and serial numbers here are the ones the device lines
        // print.
        VirtualFt245 vp(options, std::vector<Spec>{Spec{"FT232R USB UART", "A9CABLE0", {}}, Spec{}});
        // A word that is easy to recognise, so the 0x1234 in the READ line and in the reason shows
        // that address 0 of the chosen device was really read.
        vp.Chip(1).SetWord(0, 0x1234);
        // Waits are timed on the simulator's own time, so figures such as "1.0 ms" do not depend
        // on how fast the host runs. SetWaitClock hands back the clock it replaces, kept here for
        // restoring.
        WaitClock clock =
            SetWaitClock([&] { return std::chrono::duration_cast<std::chrono::nanoseconds>(vp.Now()); });
        const CliRun run = Run(choice + QStringList{"probe"}, &vp);
        // The installed clock holds a reference to vp, which is destroyed when this function
        // returns. Put the old clock back before that, or a later wait would read a dead object.
        SetWaitClock(clock);
        return run;
    }
};

TEST_F(ProbeRun, ListsTheDevicesTheEchoTheReadAndTheVerdict)
{
    const CliRun run = Probe({}, {"--index", "1"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The whole output is compared, so a changed word, a moved line or an extra line fails the
    // test. The 32 samples for 32 bytes are what give "one sample per byte" here and "one sample
    // per written byte" in the reason.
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
    // With 20 samples to a batch the 32-sample echo of the pin pattern has to arrive as 20 and
    // then 12, which is the "batches: 20, 12" looked for below.
    options.batchSize = 20;
    options.emptyPollsBetweenBatches = 1;
    const CliRun run = Probe(options, {"--serial", "FT93C46A"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::string out = run.out;
    // The newline in front ties the match to the start of a line. Only chosen lines are searched
    // for in this test, and the batches match stops at the semicolon, so the time of the first
    // batch is left open.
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
    // The loop checks just the verdicts listed here. A new ProbeVerdict needs its own row, as
    // nothing in this test notices one that is absent.
    const std::pair<ProbeVerdict, const char*> verdicts[] = {
        {ProbeVerdict::Works, "works"},
        {ProbeVerdict::NoDevice, "no programmer connected"},
        {ProbeVerdict::NotFound, "no programmer found"},
        {ProbeVerdict::Refused, "the programmer could not be opened"},
        {ProbeVerdict::NoAnswer, "the programmer does not answer"},
        {ProbeVerdict::NoEcho, "the outputs do not echo what was written"},
        {ProbeVerdict::NoChip, "no chip answers"},
        {ProbeVerdict::NoPullUp, "DO does not idle high"},
        {ProbeVerdict::WidthUnstable, "the same READ gives different answers"},
        {ProbeVerdict::ReadFails, "reads fail"},
    };
    for (const auto& [verdict, text] : verdicts)
        EXPECT_EQ(VerdictText(verdict), text);
}

// The reason for each verdict from the figures that led to it.
TEST(ProbeText, WhyNamesTheFiguresBehindTheVerdict)
{
    // Builds the width record from a number of address bits. The number also settles the word size
    // the reasons rely on: 6 and 10 bits go with 16-bit words, 9 and 11 bits with 8-bit words.
    const auto width = [](int bits) { return MatchAddressBits(bits); };
    struct Case {
        ProbeVerdict verdict;
        // Fills in only the figures its case depends on. The other fields keep the defaults of a
        // new ProbeReport, so those defaults are part of what each case tests.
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
             // The numbers in the sentence come from these fields: 32 bytes written and a wait of
             // 1000 ms. Zero samples is what separates this case from the echo that came and was
             // followed by silence.
             r.patternBytes = 32;
             r.samples = 0;
             r.sampleWait = std::chrono::milliseconds(1000);
         },
         "no samples came back within 1000 ms of writing 32 bytes in bit-bang mode"},
        {ProbeVerdict::NoAnswer,
         [&](ProbeReport& r) {
             r.patternBytes = 32;
             r.samples = 0;
             r.sampleWait = std::chrono::milliseconds(1000);
             // The figures are those of the case before, and this flag alone changes the reason
             // from a timeout to a programmer that is gone. It therefore has to take precedence
             // over the wait.
             r.deviceGone = true;
         },
         "a poll after writing 32 bytes in bit-bang mode found the programmer gone (FT_IO_ERROR); was it "
         "unplugged?"},
        {ProbeVerdict::NoAnswer,
         [&](ProbeReport& r) {
             r.patternBytes = 32;
             // A count above zero means the pattern's echo arrived, so the same verdict now blames
             // the READ that followed it.
             r.samples = 32;
         },
         "the echo came, then the READ of address 0 got no samples: the programmer stopped answering"},
        {ProbeVerdict::NoEcho, [&](ProbeReport& r) { r.samples = 31; },
         "31 samples came back, but CS, SK and DI in them do not follow the bytes written"},
        {ProbeVerdict::ReadFails,
         [&](ProbeReport& r) {
             r.readFrameBytes = 94;
             r.readSamples = 20;
             // An incomplete frame is reported by its sizes, 20 samples against 94 bytes, and
             // nothing is said of the chip because the echo never covered the READ.
             r.readComplete = false;
         },
         "the READ of address 0 found only part of its 94-byte frame in the 20 samples it gathered: the echo "
         "never came whole"},
        {ProbeVerdict::ReadFails,
         [&](ProbeReport& r) {
             // Nine address bits mean 8-bit words, hence "its 8 bits" in the text. The frame is
             // complete but word0Ok is not set, which puts the failure in the decoding.
             r.width = width(9);
             r.readComplete = true;
         },
         "the chip answers, but the READ of address 0 did not decode its 8 bits"},
        {ProbeVerdict::ReadFails,
         [&](ProbeReport& r) {
             r.widthReadBits = 12;
             r.readComplete = true;
             // Word 0 decoded, yet no width is set, so the reason turns to the width READ and
             // names the 12 address bits it sent.
             r.word0Ok = true;
         },
         "the chip answers, but the READ of 12 address bits found no dummy 0 where a member gives it: no "
         "address width"},
        {ProbeVerdict::ReadFails,
         [&](ProbeReport& r) {
             r.width = width(10);
             r.readComplete = true;
             r.word0Ok = true;
             r.word0 = 0xBEEF;
             // Word 0 and the width are both good here, so what failed is the later comparison of
             // words with their aliases. The reason still gives the value that was read.
             r.memberBy = family::MemberBy::AliasReadFailed;
         },
         "address 0 reads 0xBEEF, but a READ of the words and their aliases half a chip away did not decode"},
        {ProbeVerdict::WidthUnstable,
         [&](ProbeReport& r) {
             r.widthReads = {8, 7, 8};
             r.widthDone = true;
         },
         "the READ that finds the address width, sent 3 times, gave 8 bits, 7 bits and 8 bits: a loose "
         "contact, a long "
         "cable or noise on DO; no address width is named"},
        {ProbeVerdict::WidthUnstable,
         [&](ProbeReport& r) {
             // Two results with widthDone false stand for a third READ that got no answer: the
             // list ends in "then no answer", while the text still says 3 times. An empty entry
             // differs from that, as it is a READ that came back without a width, printed as "no
             // width".
             r.widthReads = {8, std::nullopt};
             r.widthDone = false;
         },
         "the READ that finds the address width, sent 3 times, gave 8 bits and no width, then no answer: a "
         "loose contact, a long cable or noise on DO; no address width is named"},
        {ProbeVerdict::NoChip, [](ProbeReport&) {},
         "DO stayed high through the READ of address 0: no dummy 0 bit (an empty socket, or CS, SK, DI or DO "
         "not wired to the chip)"},
        {ProbeVerdict::NoPullUp, [](ProbeReport&) {},
         "DO reads low while CS is low: the pull-up on DO is missing or DO is held low"},
        {ProbeVerdict::Works,
         [&](ProbeReport& r) {
             r.sampling = family::Sampling::OnePerByte;
             r.width = width(6);
             r.word0 = 0x1234;
         },
         "one sample per written byte, the outputs echo, a chip answers; address 0 reads 0x1234"},
        {ProbeVerdict::Works,
         [&](ProbeReport& r) {
             r.sampling = family::Sampling::OnePerByte;
             r.width = width(11);
             // The word is printed to the width of the chip's words: 11 address bits go with 8-bit
             // words and give two hex digits, where the 6-bit case above gives four.
             r.word0 = 0xC3;
         },
         "one sample per written byte, the outputs echo, a chip answers; address 0 reads 0xC3"},
        // However the adapter samples, the READs decode: it is said, not refused.
        {ProbeVerdict::Works,
         [&](ProbeReport& r) {
             r.sampling = family::Sampling::Continuous;
             r.patternBytes = 32;
             // This is 1178 samples for each of the 32 bytes, but with continuous sampling the
             // reason names no ratio.
             r.samples = 37696;
             r.width = width(6);
             r.word0 = 0x1234;
         },
         "sampled continuously, the outputs echo, a chip answers; address 0 reads 0x1234"},
        {ProbeVerdict::Works,
         [&](ProbeReport& r) {
             r.sampling = family::Sampling::Several;
             r.patternBytes = 32;
             r.samples = 64;
             r.samplesPerByte = 2;
             r.width = width(6);
             r.word0 = 0x1234;
         },
         "2 samples per written byte, the outputs echo, a chip answers; address 0 reads 0x1234"},
        {ProbeVerdict::Works,
         [&](ProbeReport& r) {
             r.sampling = family::Sampling::Several;
             r.patternBytes = 32;
             r.samples = 96;
             // With samplesPerByte at zero the number in the text has to come from the totals: 96
             // samples / 32 bytes = 3. The case before sets the field to 2 directly.
             r.samplesPerByte = 0;
             r.width = width(6);
             r.word0 = 0x1234;
         },
         "3 samples per written byte, the outputs echo, a chip answers; address 0 reads 0x1234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A new report for each case keeps one case's figures from leaking into the next.
        ProbeReport r;
        c.figures(r);
        r.verdict = c.verdict;
        EXPECT_EQ(WhyText(r), c.why);
    }
}

TEST(ProbeText, TheAddressWidthNamesTheMemberOrThePairToPickFrom)
{
    using By = family::MemberBy;
    // Both endings stop after "--org " so that each row can add the 16 or 8 that fits its address
    // width.
    const std::string pick56 = "; pick one with --chip 93c56 or --chip 93c66, --org ";
    const std::string pick76 = "; pick one with --chip 93c76 or --chip 93c86, --org ";
    const std::string alike = "every word equals its alias half a chip away";
    struct Row {
        int bits;
        By by;
        // These two addresses are copied into the report only for DistinctCells rows; the zeros in
        // other rows are fillers.
        std::uint16_t differsAt;
        std::uint16_t aliasAt;
        std::string text;
    };
    // An alias lies half the address range higher: 0x12 + 0x80 = 0x92 at 8 bits, 0x12 + 0x100 =
    // 0x112 at 9 and 0x3FF + 0x400 = 0x7FF at 11. Addresses are padded to the digits the width
    // needs, so the same 0x12 prints as 0x12 at 8 bits and as 0x012 at 9.
    const Row rows[] = {
        {6, By::Width, 0, 0, "6 bits, 16-bit words: 93C46 (--chip 93c46 --org 16)"},
        {7, By::Width, 0, 0, "7 bits, 8-bit words: 93C46 (--chip 93c46 --org 8)"},
        {8, By::AliasesAlike, 0, 0, "8 bits, 16-bit words: 93C56 or 93C66: " + alike + pick56 + "16"},
        {9, By::AliasesAlike, 0, 0, "9 bits, 8-bit words: 93C56 or 93C66: " + alike + pick56 + "8"},
        {10, By::AliasesAlike, 0, 0, "10 bits, 16-bit words: 93C76 or 93C86: " + alike + pick76 + "16"},
        {11, By::AliasesAlike, 0, 0, "11 bits, 8-bit words: 93C76 or 93C86: " + alike + pick76 + "8"},
        {8, By::DistinctCells, 0x12, 0x92,
         "8 bits, 16-bit words: 93C66: word 0x12 differs from its alias 0x92 (--chip 93c66 --org 16)"},
        {9, By::DistinctCells, 0x12, 0x112,
         "9 bits, 8-bit words: 93C66: word 0x012 differs from its alias 0x112 (--chip 93c66 --org 8)"},
        {11, By::DistinctCells, 0x3FF, 0x7FF,
         "11 bits, 8-bit words: 93C86: word 0x3ff differs from its alias 0x7ff (--chip 93c86 --org 8)"},
        {10, By::NotCompared, 0, 0,
         "10 bits, 16-bit words: 93C76 or 93C86: the words were not compared with their aliases half a chip "
         "away" +
             pick76 + "16"},
        {8, By::AliasReadFailed, 0, 0,
         "8 bits, 16-bit words: 93C56 or 93C66: the READs of the words and their aliases half a chip away "
         "failed" +
             pick56 + "16"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        ProbeReport r;
        r.widthDone = true;
        // Three equal results are the agreement a width needs before it is named; the mixed
        // results further down show the other outcome.
        r.widthReads = {row.bits, row.bits, row.bits};
        r.width = MatchAddressBits(row.bits);
        r.memberBy = row.by;
        if (row.by == By::DistinctCells) {
            // As the probe narrows a pair told apart: to the larger member.
            r.width->members[0] = r.width->members[1];
            // With a count of one the text gives a single member and its exact --chip option, in
            // place of "93C56 or 93C66" and a choice to make.
            r.width->memberCount = 1;
            r.differsAt = row.differsAt;
            r.aliasAt = row.aliasAt;
        }
        EXPECT_EQ(WidthText(r), row.text);
    }
    // This one report is changed step by step, so the order of the checks below matters: each
    // starts from the fields the earlier ones left.
    ProbeReport none;
    EXPECT_EQ(WidthText(none), "") << "before the width's READs";
    none.widthDone = true;
    // The 12 in the message is taken from this field, and three READs without a width read as "not
    // found" and not as a disagreement.
    none.widthReadBits = 12;
    none.widthReads = {std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(WidthText(none), "not found: the READ's echo shows no dummy 0 within 12 address bits");
    // Two matching results out of three are not enough. One 9 among the 8s withholds the width,
    // and all three are listed in the order they were read.
    none.widthReads = {8, 9, 8};
    EXPECT_EQ(WidthText(none), "not named: its 3 READs do not agree (8 bits, 9 bits and 8 bits)");
    // widthDone stays true from the earlier steps, so with the list empty it is the NoPullUp
    // verdict that has to supply the explanation.
    none.widthReads.clear();
    none.verdict = ProbeVerdict::NoPullUp;
    EXPECT_EQ(WidthText(none),
              "not named: DO does not idle high, so where it reads low says nothing of the chip");
}

}  // namespace
