// SPDX-License-Identifier: GPL-3.0-or-later
// The probe against each sampling mode and fault of the virtual programmer:
// the verdict, and what it found on the way there. Its words for a person
// are the command line's (tests/cli/ProbeTextTest.cpp).
#include "commands/Probe.h"
#include "link/Programmer.h"
#include "sim/VirtualClock.h"
#include "sim/VirtualFt245.h"
#include "tests/support/RecordingBackend.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using family::ProbeVerdict;
using family::Sampling;
using Delivery = VirtualFt245::Delivery;
using Spec = VirtualFt245::DeviceSpec;

struct Case {
    const char* name;
    Delivery delivery;
    std::function<void(VirtualFt245::Options&, std::vector<Spec>&)> options;
    std::function<void(VirtualFt245&)> prepare;
    DeviceChoice choice;
    ProbeVerdict verdict;
    Sampling sampling;
    unsigned samplesPerByte;
    std::optional<bool> dummyZero;  // none: not asserted (a continuous echo's READ depends on timing)
};

void Default(VirtualFt245::Options&, std::vector<Spec>&) {}
void Nothing(VirtualFt245&) {}
std::function<void(VirtualFt245::Options&, std::vector<Spec>&)> Sampled(Ft245Device::Sampling s, unsigned n)
{
    return [=](VirtualFt245::Options&, std::vector<Spec>& specs) {
        specs[0].device.sampling = s;
        specs[0].device.samplesPerByte = n;
    };
}
std::function<void(VirtualFt245::Options&, std::vector<Spec>&)> Answers(std::int64_t writes)
{
    return [=](VirtualFt245::Options& o, std::vector<Spec>&) { o.answeredWrites = writes; };
}

constexpr auto PerByte = Ft245Device::Sampling::PerWrittenByte;
constexpr auto Continuously = Ft245Device::Sampling::Continuous;

class ProbeVerdicts : public testing::TestWithParam<Case> {};

TEST_P(ProbeVerdicts, SaysWhatTheAdapterDoes)
{
    const Case& c = GetParam();
    ResetProgramState();
    VirtualFt245::Options options;
    options.delivery = c.delivery;
    std::vector<Spec> specs{Spec{}};
    c.options(options, specs);
    VirtualFt245 vp(options, specs);
    c.prepare(vp);
    VirtualProgrammerInstalled installed(vp);
    DialogRecorder dialogs;

    const family::ProbeReport r = family::RunProbe(c.choice);
    EXPECT_EQ(family::VerdictKey(r.verdict), std::string(family::VerdictKey(c.verdict)));
    EXPECT_EQ(r.ok, c.verdict == ProbeVerdict::Works);
    EXPECT_EQ(family::SamplingKey(r.sampling), std::string(family::SamplingKey(c.sampling)));
    EXPECT_EQ(r.samplesPerByte, c.samplesPerByte);
    if (c.dummyZero) {
        EXPECT_EQ(r.dummyZero, *c.dummyZero);
    }
    for (std::size_t i = 0; i < vp.DeviceCount(); ++i)
        EXPECT_FALSE(vp.PortState(i).open) << "left open: " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Probe, ProbeVerdicts,
    testing::Values(
        Case{"Immediate",
             Delivery::Immediate,
             Default,
             Nothing,
             {},
             ProbeVerdict::Works,
             Sampling::OnePerByte,
             1,
             true},
        Case{"UsbPackets",
             Delivery::UsbPackets,
             Default,
             Nothing,
             {},
             ProbeVerdict::Works,
             Sampling::OnePerByte,
             1,
             true},
        Case{"SmallBatches",
             Delivery::Immediate,
             [](VirtualFt245::Options& o, std::vector<Spec>&) {
                 o.batchSize = 10;
                 o.emptyPollsBetweenBatches = 3;
             },
             Nothing,
             {},
             ProbeVerdict::Works,
             Sampling::OnePerByte,
             1,
             true},
        Case{"LargeBatches",
             Delivery::Immediate,
             [](VirtualFt245::Options& o, std::vector<Spec>&) {
                 o.batchSize = 150;
                 o.emptyPollsBetweenBatches = 3;
             },
             Nothing,
             {},
             ProbeVerdict::Works,
             Sampling::OnePerByte,
             1,
             true},
        Case{"TwoPerByte",
             Delivery::Immediate,
             Sampled(PerByte, 2),
             Nothing,
             {},
             ProbeVerdict::SeveralPerByte,
             Sampling::Several,
             2,
             true},
        Case{"ThreePerByteOverUsb",
             Delivery::UsbPackets,
             Sampled(PerByte, 3),
             Nothing,
             {},
             ProbeVerdict::SeveralPerByte,
             Sampling::Several,
             3,
             true},
        Case{"Continuous",
             Delivery::UsbPackets,
             Sampled(Continuously, 1),
             Nothing,
             {},
             ProbeVerdict::Continuous,
             Sampling::Continuous,
             1,
             {}},
        Case{"ContinuousThreePerClock",
             Delivery::UsbPackets,
             Sampled(Continuously, 3),
             Nothing,
             {},
             ProbeVerdict::Continuous,
             Sampling::Continuous,
             3,
             {}},
        Case{"NeverAnswers",
             Delivery::UsbPackets,
             Answers(0),
             Nothing,
             {},
             ProbeVerdict::NoAnswer,
             Sampling::Unknown,
             0,
             false},
        Case{"StopsAfterThePattern",
             Delivery::Immediate,
             Answers(1),
             Nothing,
             {},
             ProbeVerdict::NoAnswer,
             Sampling::OnePerByte,
             1,
             false},
        Case{"EmptySocket",
             Delivery::Immediate,
             Default,
             [](VirtualFt245& vp) { vp.Chip().SetAbsent(true); },
             {},
             ProbeVerdict::NoChip,
             Sampling::OnePerByte,
             1,
             false},
        Case{"NoDevice",
             Delivery::Immediate,
             [](VirtualFt245::Options&, std::vector<Spec>& s) { s.clear(); },
             Nothing,
             {},
             ProbeVerdict::NoDevice,
             Sampling::Unknown,
             0,
             false},
        Case{"OpenRefused",
             Delivery::Immediate,
             Default,
             [](VirtualFt245& vp) { vp.FailNext(VirtualFt245::Call::OpenEx, FT_DEVICE_NOT_OPENED); },
             {},
             ProbeVerdict::Refused,
             Sampling::Unknown,
             0,
             false},
        Case{"OtherDeviceFirst",
             Delivery::Immediate,
             [](VirtualFt245::Options&, std::vector<Spec>& s) { s[0].description = "FT232R USB UART"; },
             Nothing,
             {},
             ProbeVerdict::NotFound,
             Sampling::Unknown,
             0,
             false},
        Case{"OtherDeviceFirstButChosen",
             Delivery::Immediate,
             [](VirtualFt245::Options&, std::vector<Spec>& s) { s[0].description = "FT232R USB UART"; },
             Nothing,
             {"FT93C46A", {}},
             ProbeVerdict::Works,
             Sampling::OnePerByte,
             1,
             true},
        Case{"UnknownSerial",
             Delivery::Immediate,
             Default,
             Nothing,
             {"NOSUCH", {}},
             ProbeVerdict::NotFound,
             Sampling::Unknown,
             0,
             false}),
    [](const auto& info) { return std::string(info.param.name); });

class ProbeFindings : public testing::Test {
protected:
    void SetUp() override { ResetProgramState(); }
    family::ProbeReport Probe(VirtualFt245::Options options, const DeviceChoice& choice)
    {
        vp = std::make_unique<VirtualFt245>(
            options, std::vector<Spec>{Spec{"FT232R USB UART", "A9CABLE0", {}}, Spec{}});
        vp->Chip(1).SetWord(0, 0x1234);
        VirtualProgrammerInstalled installed(*vp);
        return family::RunProbe(choice);
    }
    std::unique_ptr<VirtualFt245> vp;
    DialogRecorder dialogs;
};

TEST_F(ProbeFindings, TheDevicesTheEchoTheReadAndTheVerdict)
{
    const family::ProbeReport r = Probe({}, {{}, 1});
    ASSERT_EQ(r.devices.size(), 2u);
    EXPECT_EQ(r.devices[0].description, "FT232R USB UART");
    EXPECT_EQ(r.devices[1].serial, "FT93C46A");
    EXPECT_EQ(r.chosen, std::optional<std::uint32_t>(1));
    EXPECT_EQ(r.reason, "--index 1 reads \"USB <-> Serial\", serial number FT93C46A");
    EXPECT_TRUE(r.opened);
    EXPECT_EQ(r.patternBytes, 32u);
    EXPECT_EQ(r.samples, 32u);
    EXPECT_TRUE(r.echoes);
    EXPECT_EQ(r.batches, (std::vector<std::uint32_t>{32}));
    ASSERT_TRUE(r.firstBatch);
    EXPECT_GE(*r.firstBatch, std::chrono::milliseconds(1));  // the write takes a USB frame
    EXPECT_LT(*r.firstBatch, std::chrono::milliseconds(3));
    EXPECT_TRUE(r.readDone);
    EXPECT_TRUE(r.readComplete);
    EXPECT_TRUE(r.dummyZero);
    EXPECT_TRUE(r.doIdlesHigh);
    EXPECT_EQ(r.word0, 0x1234);
    EXPECT_TRUE(r.word0Ok);
    ASSERT_TRUE(r.width);
    EXPECT_EQ(r.width->addressBits, 6);
    EXPECT_EQ(r.verdict, ProbeVerdict::Works);
    EXPECT_TRUE(dialogs.texts.empty());
    // The pattern went by with CS low: the chip saw the READs of address 0
    // (the width's, then the word's) and nothing else.
    const auto& seen = vp->Chip(1).Instructions();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& instruction : seen) {
        EXPECT_EQ(instruction.op, Chip93C46::Op::Read);
        EXPECT_EQ(instruction.address, 0);
    }
    EXPECT_TRUE(vp->Chip(1).Violations().empty());
}

// The READs' echoes come in pieces of 20 samples, gathered until whole.
TEST_F(ProbeFindings, TheReadsEchoGatheredFromSmallBatches)
{
    VirtualFt245::Options options;
    options.batchSize = 20;
    options.emptyPollsBetweenBatches = 1;
    const family::ProbeReport r = Probe(options, {"FT93C46A", {}});
    EXPECT_EQ(r.reason, "--serial FT93C46A is device 1");
    EXPECT_EQ(r.batches, (std::vector<std::uint32_t>{20, 12}));
    EXPECT_TRUE(r.readDone);
    EXPECT_TRUE(r.readComplete);
    EXPECT_EQ(r.readSamples, 94u);
    EXPECT_EQ(r.readFrameBytes, 94u);
    EXPECT_TRUE(r.word0Ok);
    EXPECT_EQ(r.word0, 0x1234);
    EXPECT_TRUE(r.widthDone);
    ASSERT_TRUE(r.width);
    EXPECT_EQ(r.width->addressBits, 6);
    EXPECT_EQ(r.verdict, ProbeVerdict::Works);
}

// The address width on every member in both organisations: the bits, the
// word size, the member or the pair to pick from, the word at address 0 read
// with that width, and nothing but READs sent to find them.
TEST(ProbeWidth, OfEveryMemberAndOrganisationWithoutAWrite)
{
    using enum ChipMember;
    constexpr auto x16 = Organisation::Word16;
    constexpr auto x8 = Organisation::Word8;
    struct Row {
        ChipMember member;
        Organisation organisation;
        int bits;
        std::vector<ChipMember> members;  // that answer so
        std::uint16_t word0;
    };
    const Row rows[] = {
        {C46, x16, 6, {C46}, 0xA5C3},       {C46, x8, 7, {C46}, 0xC3},
        {C56, x16, 8, {C56, C66}, 0xA5C3},  {C66, x16, 8, {C56, C66}, 0xA5C3},
        {C56, x8, 9, {C56, C66}, 0xC3},     {C66, x8, 9, {C56, C66}, 0xC3},
        {C76, x16, 10, {C76, C86}, 0xA5C3}, {C86, x16, 10, {C76, C86}, 0xA5C3},
        {C76, x8, 11, {C76, C86}, 0xC3},    {C86, x8, 11, {C76, C86}, 0xC3},
    };
    for (const Row& row : rows) {
        const ChipGeometry chip{row.member, row.organisation};
        SCOPED_TRACE(std::string(chip.Name()) + " x" + std::to_string(chip.WordBits()));
        ResetProgramState();
        Spec spec;
        spec.device.chipGeometry = chip;
        VirtualFt245 vp({}, {spec});
        vp.Chip().SetWord(0, 0xA5C3);
        VirtualProgrammerInstalled installed(vp);
        DialogRecorder dialogs;
        const family::ProbeReport r = family::RunProbe({});

        EXPECT_EQ(family::VerdictKey(r.verdict), std::string("works"));
        ASSERT_TRUE(r.width);
        EXPECT_EQ(r.width->addressBits, row.bits);
        EXPECT_EQ(r.width->organisation, row.organisation);
        EXPECT_EQ(std::vector<ChipMember>(r.width->members.begin(),
                                          r.width->members.begin() + r.width->memberCount),
                  row.members);
        EXPECT_EQ(family::ChipOfWidth(r.width).WordBits(), chip.WordBits());
        EXPECT_EQ(r.word0, row.word0);
        EXPECT_TRUE(r.word0Ok);
        for (const auto& instruction : vp.Chip().Instructions())
            EXPECT_EQ(instruction.op, Chip93C46::Op::Read);
        EXPECT_TRUE(vp.Chip().Violations().empty());
    }
}

// Adapters the virtual programmer does not model, scripted: samples that
// are not the bytes written; an echo whose DO never goes high (no pull-up,
// DO held low).
struct Scripted {
    const char* name;
    std::function<void(RecordingBackend&)> prepare;
    ProbeVerdict verdict;
};

class ProbeScripted : public testing::TestWithParam<Scripted> {};

TEST_P(ProbeScripted, SaysWhatIsWrong)
{
    ResetProgramState();
    RecordingBackend backend;
    SteppingClock clock;
    DialogRecorder dialogs;
    GetParam().prepare(backend);
    const family::ProbeReport r = family::RunProbe({});
    EXPECT_EQ(family::VerdictKey(r.verdict), std::string(family::VerdictKey(GetParam().verdict)));
    EXPECT_FALSE(backend.open);
}

INSTANTIATE_TEST_SUITE_P(Probe, ProbeScripted,
                         testing::Values(Scripted{"NotAnEcho",
                                                  [](RecordingBackend& b) {
                                                      b.rx.assign(32, 0x55);
                                                      b.queueCounts = {0};  // the drain finds nothing
                                                  },
                                                  ProbeVerdict::NoEcho},
                                         Scripted{"DoHeldLow", [](RecordingBackend& b) { b.echo = true; },
                                                  ProbeVerdict::NoPullUp}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
