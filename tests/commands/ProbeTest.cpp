// SPDX-License-Identifier: GPL-3.0-or-later
// The probe against each sampling mode and fault of the virtual programmer:
// the verdict, and what it found on the way there. Its words for a person
// are the command line's (tests/cli/ProbeTextTest.cpp).
#include "commands/Probe.h"
#include "bus/BitBang.h"
#include "bus/Instructions93Cx6.h"
#include "link/D2XXUnit.h"
#include "link/Programmer.h"
#include "platform/d2xx/ForwardingBackend.h"
#include "sim/VirtualClock.h"
#include "sim/VirtualFt245.h"
#include "tests/support/RecordingBackend.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using family::ProbeVerdict;
using family::Sampling;
using Delivery = VirtualFt245::Delivery;
using Spec = VirtualFt245::DeviceSpec;

// One setup of the virtual programmer and the report it must lead to. `options` runs before the
// programmer is built and may change its options or its list of devices; `prepare` runs on the
// built object, for what is set there, such as an absent chip or a call that is to fail.
struct Case {
    // It is also the test's name in gtest, so it must be unique and made of letters and digits.
    const char* name;
    Delivery delivery;
    std::function<void(VirtualFt245::Options&, std::vector<Spec>&)> options;
    std::function<void(VirtualFt245&)> prepare;
    DeviceChoice choice;
    ProbeVerdict verdict;
    Sampling sampling;
    // 0 goes with Sampling::Unknown, where the probe ended before it had measured a pattern.
    unsigned samplesPerByte;
    // Whether the READ showed the 0 that comes before the data. It is true without a pull-up as
    // well, so by itself it doesn't mean that a width was named.
    bool dummyZero;
    int addressBits;  // the width named; 0: none
};

void Default(VirtualFt245::Options&, std::vector<Spec>&) {}
void Nothing(VirtualFt245&) {}
// The returned function outlives this call, hence the capture by value. It writes to specs[0], so
// the list must hold a device, as it does when the test calls it.
std::function<void(VirtualFt245::Options&, std::vector<Spec>&)> Sampled(Ft245Device::Sampling s, unsigned n)
{
    return [=](VirtualFt245::Options&, std::vector<Spec>& specs) {
        specs[0].device.sampling = s;
        specs[0].device.samplesPerByte = n;
    };
}
// With 0 not even the pattern is answered and the sampling stays unknown. With 1 the pattern is
// answered and the READ after it isn't, so the sampling is known though the verdict is still
// NoAnswer.
std::function<void(VirtualFt245::Options&, std::vector<Spec>&)> Answers(std::int64_t writes)
{
    return [=](VirtualFt245::Options& o, std::vector<Spec>&) { o.answeredWrites = writes; };
}

constexpr auto PerByte = Ft245Device::Sampling::PerWrittenByte;
constexpr auto Continuously = Ft245Device::Sampling::Continuous;

// gtest finds this by argument-dependent lookup and prints the name; without it a failing row
// would be shown as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ProbeVerdicts : public testing::TestWithParam<Case> {};

TEST_P(ProbeVerdicts, SaysWhatTheAdapterDoes)
{
    const Case& c = GetParam();
    ResetProgramState();
    VirtualFt245::Options options;
    options.delivery = c.delivery;
    // The list starts with one default device, which `options` may alter or, for NoDevice, remove.
    std::vector<Spec> specs{Spec{}};
    c.options(options, specs);
    VirtualFt245 vp(options, specs);
    c.prepare(vp);
    VirtualProgrammerInstalled installed(vp);
    DialogRecorder dialogs;

    const family::ProbeReport r = family::RunProbe(c.choice);
    // Keys are compared in place of the enumerators so that a failure prints words.
    EXPECT_EQ(family::VerdictKey(r.verdict), std::string(family::VerdictKey(c.verdict)));
    EXPECT_EQ(r.ok, c.verdict == ProbeVerdict::Works);
    EXPECT_EQ(family::SamplingKey(r.sampling), std::string(family::SamplingKey(c.sampling)));
    EXPECT_EQ(r.samplesPerByte, c.samplesPerByte);
    EXPECT_EQ(r.dummyZero, c.dummyZero);
    EXPECT_EQ(r.width ? r.width->addressBits : 0, c.addressBits);
    // Whatever the verdict, the probe must leave no device open, also after a refused open or an
    // answer that stops halfway. With no devices the loop has nothing to check.
    for (std::size_t i = 0; i < vp.DeviceCount(); ++i)
        EXPECT_FALSE(vp.PortState(i).open) << "left open: " << i;
}

// The rows that work vary the delivery, the batches and the samples per byte. The others stop at
// different stages: Unknown with 0 samples means before the pattern was measured, OnePerByte
// without a dummy 0 means that the pattern came back but the READ showed no chip. NoPullUpOnDo
// gets furthest, as it sees the dummy 0 and still must name no width. OtherDeviceFirst and
// OtherDeviceFirstButChosen have the same device and differ in the choice: by default its
// description rules it out, while its serial number picks it regardless.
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
             true,
             6},
        Case{"UsbPackets",
             Delivery::UsbPackets,
             Default,
             Nothing,
             {},
             ProbeVerdict::Works,
             Sampling::OnePerByte,
             1,
             true,
             6},
        Case{"SmallBatches",
             Delivery::Immediate,
             [](VirtualFt245::Options& o, std::vector<Spec>&) {
                 // The pattern's 32 samples don't fit in one batch of 10, so they come in four,
                 // with empty polls between them that mustn't be taken for the end of the answer.
                 o.batchSize = 10;
                 o.emptyPollsBetweenBatches = 3;
             },
             Nothing,
             {},
             ProbeVerdict::Works,
             Sampling::OnePerByte,
             1,
             true,
             6},
        Case{"LargeBatches",
             Delivery::Immediate,
             [](VirtualFt245::Options& o, std::vector<Spec>&) {
                 // A batch of 150 has room for the whole pattern of 32 samples, and for the 94 of
                 // a READ of one word as well.
                 o.batchSize = 150;
                 o.emptyPollsBetweenBatches = 3;
             },
             Nothing,
             {},
             ProbeVerdict::Works,
             Sampling::OnePerByte,
             1,
             true,
             6},
        Case{"TwoPerByte",
             Delivery::Immediate,
             Sampled(PerByte, 2),
             Nothing,
             {},
             ProbeVerdict::Works,
             Sampling::Several,
             2,
             true,
             6},
        Case{"ThreePerByteOverUsb",
             Delivery::UsbPackets,
             Sampled(PerByte, 3),
             Nothing,
             {},
             ProbeVerdict::Works,
             Sampling::Several,
             3,
             true,
             6},
        Case{"Continuous",
             Delivery::UsbPackets,
             Sampled(Continuously, 1),
             Nothing,
             {},
             ProbeVerdict::Works,
             Sampling::Continuous,
             1,
             true,
             6},
        Case{"ContinuousThreePerClock",
             Delivery::UsbPackets,
             Sampled(Continuously, 3),
             Nothing,
             {},
             ProbeVerdict::Works,
             Sampling::Continuous,
             3,
             true,
             6},
        Case{"NeverAnswers",
             Delivery::UsbPackets,
             Answers(0),
             Nothing,
             {},
             ProbeVerdict::NoAnswer,
             Sampling::Unknown,
             0,
             false,
             0},
        Case{"StopsAfterThePattern",
             Delivery::Immediate,
             Answers(1),
             Nothing,
             {},
             ProbeVerdict::NoAnswer,
             Sampling::OnePerByte,
             1,
             false,
             0},
        Case{"EmptySocket",
             Delivery::Immediate,
             Default,
             [](VirtualFt245& vp) { vp.Chip().SetAbsent(true); },
             {},
             ProbeVerdict::NoChip,
             Sampling::OnePerByte,
             1,
             false,
             0},
        Case{"NoPullUpOnDo",
             Delivery::Immediate,
             [](VirtualFt245::Options&, std::vector<Spec>& s) { s[0].device.pullUps = 0xF0; },
             Nothing,
             {},
             ProbeVerdict::NoPullUp,
             Sampling::OnePerByte,
             1,
             true,
             0},
        Case{"NoDevice",
             Delivery::Immediate,
             [](VirtualFt245::Options&, std::vector<Spec>& s) { s.clear(); },
             Nothing,
             {},
             ProbeVerdict::NoDevice,
             Sampling::Unknown,
             0,
             false,
             0},
        Case{"OpenRefused",
             Delivery::Immediate,
             Default,
             [](VirtualFt245& vp) { vp.FailNext(VirtualFt245::Call::OpenEx, FT_DEVICE_NOT_OPENED); },
             {},
             ProbeVerdict::Refused,
             Sampling::Unknown,
             0,
             false,
             0},
        Case{"OtherDeviceFirst",
             Delivery::Immediate,
             [](VirtualFt245::Options&, std::vector<Spec>& s) { s[0].description = "FT232R USB UART"; },
             Nothing,
             {},
             ProbeVerdict::NotFound,
             Sampling::Unknown,
             0,
             false,
             0},
        Case{"OtherDeviceFirstButChosen",
             Delivery::Immediate,
             [](VirtualFt245::Options&, std::vector<Spec>& s) { s[0].description = "FT232R USB UART"; },
             Nothing,
             {"FT93C46A", {}},
             ProbeVerdict::Works,
             Sampling::OnePerByte,
             1,
             true,
             6},
        Case{"UnknownSerial",
             Delivery::Immediate,
             Default,
             Nothing,
             {"NOSUCH", {}},
             ProbeVerdict::NotFound,
             Sampling::Unknown,
             0,
             false,
             0}),
    [](const auto& info) { return std::string(info.param.name); });

// Two devices are attached here, a cable at index 0 and the programmer at index 1, so each test
// has to choose the second one. The fixture keeps the virtual programmer after the probe, for the
// tests to see which instructions its chip received.
class ProbeFindings : public testing::Test {
protected:
    void SetUp() override { ResetProgramState(); }
    family::ProbeReport Probe(VirtualFt245::Options options, const DeviceChoice& choice)
    {
        vp = std::make_unique<VirtualFt245>(
            options, std::vector<Spec>{Spec{"FT232R USB UART", "A9CABLE0", {}}, Spec{}});
        // A value set on the second device's chip alone: reading it back proves that the probe
        // read the chosen device.
        vp->Chip(1).SetWord(0, 0x1234);
        // Installed for the length of this call; the tests look at `vp` after it has been taken
        // out again.
        VirtualProgrammerInstalled installed(*vp);
        return family::RunProbe(choice);
    }
    std::unique_ptr<VirtualFt245> vp;
    DialogRecorder dialogs;
};

TEST_F(ProbeFindings, TheDevicesTheEchoTheReadAndTheVerdict)
{
    // No serial number, index 1. The reason in the report must name what was chosen by and which
    // device that turned out to be.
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
    // With the default options the whole pattern comes back at once, unlike the batches of the
    // next test.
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
    // (the width's three, then the word's) and nothing else.
    EXPECT_EQ(r.widthReads, (std::vector<std::optional<int>>{6, 6, 6}));
    const auto& seen = vp->Chip(1).Instructions();
    ASSERT_EQ(seen.size(), 4u);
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
    // The pattern's 32 samples then come as 20 and 12. The READ's 94 need at least five pieces, so
    // readComplete can't be true after the first one.
    options.batchSize = 20;
    options.emptyPollsBetweenBatches = 1;
    const family::ProbeReport r = Probe(options, {"FT93C46A", {}});
    EXPECT_EQ(r.reason, "--serial FT93C46A is device 1");
    EXPECT_EQ(r.batches, (std::vector<std::uint32_t>{20, 12}));
    EXPECT_TRUE(r.readDone);
    EXPECT_TRUE(r.readComplete);
    // As many samples as bytes written: one per byte, with none lost between the pieces.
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
// with that width, and nothing but READs sent to find them. Each chip holds
// 0xA5C3 at address 0 and half a chip away from it; where `differs` is
// given, the word there differs from its alias. A pair's smaller member
// ignores the top address bit, so on it the same writes land in one cell.
TEST(ProbeWidth, OfEveryMemberAndOrganisationWithoutAWrite)
{
    using enum ChipMember;
    using By = family::MemberBy;
    constexpr auto x16 = Organisation::Word16;
    constexpr auto x8 = Organisation::Word8;
    // A row is a chip, where its two halves are made to differ, and what the probe can conclude
    // from that.
    struct Row {
        ChipMember member;
        Organisation organisation;
        std::optional<int> differs;  // a word set apart from its alias; none: every word alike
        int bits;
        // Two members where the address width fits both and the contents don't tell them apart.
        std::vector<ChipMember> members;  // that answer so
        By by;
        int alias;  // of `differs`, with DistinctCells
        std::uint16_t word0;
    };
    // For a 93C66 x16 with 8 address bits, half the chip is 0x80 words, so the alias of 0x12 is
    // 0x92; in x8 it has 9 bits and the alias is 0x112. The 93C46 needs no such comparison, as its
    // width fits no other member. A 93C66 or 93C86 whose halves are alike reads just as the
    // smaller member would, so both stay in the list. In x8 word 0 is the low byte of 0xA5C3,
    // 0xC3.
    const Row rows[] = {
        {C46, x16, 0x12, 6, {C46}, By::Width, 0, 0xA5C3},
        {C46, x8, 0x12, 7, {C46}, By::Width, 0, 0xC3},
        {C56, x16, 0x12, 8, {C56, C66}, By::AliasesAlike, 0, 0xA5C3},
        {C66, x16, 0x12, 8, {C66}, By::DistinctCells, 0x92, 0xA5C3},
        {C66, x16, {}, 8, {C56, C66}, By::AliasesAlike, 0, 0xA5C3},
        {C56, x8, 0x12, 9, {C56, C66}, By::AliasesAlike, 0, 0xC3},
        {C66, x8, 0x12, 9, {C66}, By::DistinctCells, 0x112, 0xC3},
        {C66, x8, 0xFF, 9, {C66}, By::DistinctCells, 0x1FF, 0xC3},
        {C76, x16, 0x12, 10, {C76, C86}, By::AliasesAlike, 0, 0xA5C3},
        {C86, x16, 0x12, 10, {C86}, By::DistinctCells, 0x212, 0xA5C3},
        {C76, x8, 0x3FF, 11, {C76, C86}, By::AliasesAlike, 0, 0xC3},
        // Past the first READ's run of words.
        {C86, x8, 0x3FF, 11, {C86}, By::DistinctCells, 0x7FF, 0xC3},
        {C86, x8, {}, 11, {C76, C86}, By::AliasesAlike, 0, 0xC3},
    };
    for (const Row& row : rows) {
        const ChipGeometry chip{row.member, row.organisation};
        SCOPED_TRACE(std::string(chip.Name()) + " x" + std::to_string(chip.WordBits()) + " differs at " +
                     std::to_string(row.differs.value_or(-1)));
        ResetProgramState();
        Spec spec;
        spec.device.chipGeometry = chip;
        VirtualFt245 vp({}, {spec});
        // Half of the pair's larger member: 1 << (address bits - 1).
        const int half = 1 << (row.bits - 1);
        vp.Chip().SetWord(0, 0xA5C3);
        // Address 0 and its alias are kept equal, so that the one difference between the halves is
        // at `differs`.
        vp.Chip().SetWord(half, 0xA5C3);
        // On the larger member this changes one half alone: 0x12 + 0x80 is cell 0x92 of a 93C66. A
        // 93C56 ignores the top bit, so the write lands in 0x12 itself and both addresses read
        // 0x0042, which is why its row expects AliasesAlike.
        if (row.differs)
            vp.Chip().SetWord(*row.differs + half, 0x0042);
        VirtualProgrammerInstalled installed(vp);
        DialogRecorder dialogs;
        const family::ProbeReport r = family::RunProbe({});

        EXPECT_EQ(family::VerdictKey(r.verdict), std::string("works"));
        ASSERT_TRUE(r.width);
        EXPECT_EQ(r.width->addressBits, row.bits);
        EXPECT_EQ(r.width->organisation, row.organisation);
        // The first memberCount entries are the ones that count, so the comparison stops there.
        EXPECT_EQ(std::vector<ChipMember>(r.width->members.begin(),
                                          r.width->members.begin() + r.width->memberCount),
                  row.members);
        EXPECT_EQ(family::MemberByKey(r.memberBy), std::string(family::MemberByKey(row.by)));
        // The two addresses mean something where distinct cells were found; in the other rows
        // `alias` is a filler and isn't compared.
        if (row.by == By::DistinctCells) {
            EXPECT_EQ(r.differsAt, *row.differs);
            EXPECT_EQ(r.aliasAt, row.alias);
        }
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
    // Sets up what the backend gives back, before the probe makes its first call.
    std::function<void(RecordingBackend&)> prepare;
    ProbeVerdict verdict;
};

void PrintTo(const Scripted& c, std::ostream* os) { *os << c.name; }

class ProbeScripted : public testing::TestWithParam<Scripted> {};

// The probe runs against a backend that replays or echoes, with no chip behind it. The verdict
// must follow from the samples alone, and the device must be closed again whichever it is.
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
                                                      // As many samples as the pattern has bytes, so the
                                                      // count is right and the probe has to compare the
                                                      // values to see that this is no echo. They are
                                                      // queued before anything is written, so the drain
                                                      // has to be told of an empty queue or it would take
                                                      // them.
                                                      b.rx.assign(32, 0x55);
                                                      b.queueCounts = {0};  // the drain finds nothing
                                                  },
                                                  ProbeVerdict::NoEcho},
                                         Scripted{"DoHeldLow", [](RecordingBackend& b) { b.echo = true; },
                                                  ProbeVerdict::NoPullUp}),
                         [](const auto& info) { return std::string(info.param.name); });

// Faults on the wires, put into the samples of the virtual programmer's
// answers on their way back: the width's READ that gives another width or
// none, DO low wherever CS is low. The width is named only when its three
// READs agree and DO idles high.
class SamplesChanged : public ForwardingBackend {
public:
    // `change` gets the samples of each read and the number of the width's
    // READ they answer (1 to 3; 0: another frame).
    using Change = std::function<void(int widthRead, std::uint8_t* samples, std::uint32_t count)>;
    SamplesChanged(FtBackend& inner, Change change) : ForwardingBackend(inner), change_(std::move(change))
    {
        // The frame is built once just to learn its length, which OutCount then holds. This needs
        // OutCount to be 0 beforehand, and it is set back to 0 so that the probe doesn't send
        // these bytes ahead of its own.
        family::PutAddressWidthFrame();
        widthFrame_ = OutCount;
        OutCount = 0;
    }
    FT_STATUS Write(FT_HANDLE h, void* buffer, std::uint32_t n, std::uint32_t* done) override
    {
        // A width READ is recognised by its length: each write of that length gets the next
        // number, and a write of another length sets it to 0. The samples read afterwards belong
        // to the latest write, so Read hands this number on.
        widthRead_ = n == widthFrame_ ? ++widthReads_ : 0;
        return inner_.Write(h, buffer, n, done);
    }
    FT_STATUS Read(FT_HANDLE h, void* buffer, std::uint32_t n, std::uint32_t* got) override
    {
        // The real answer is fetched first and then altered in the caller's buffer, so the chip
        // sees unchanged traffic. After a failed read there may be no valid samples or count, so
        // nothing is altered.
        const FT_STATUS status = inner_.Read(h, buffer, n, got);
        if (status == FT_OK)
            change_(widthRead_, static_cast<std::uint8_t*>(buffer), *got);
        return status;
    }

private:
    Change change_;
    // Length in bytes of the frame of one width READ.
    std::uint32_t widthFrame_ = 0;
    // Which width READ the latest write was, or 0 for another frame.
    int widthRead_ = 0;
    // Counts on and isn't reset, so an object serves one probe.
    int widthReads_ = 0;
};

// DO low in the samples of READ `which` from the one that shows it after
// address bit `bit`: the dummy 0 seen early.
SamplesChanged::Change EarlyDummy(int which, int bit)
{
    return [=](int widthRead, std::uint8_t* samples, std::uint32_t count) {
        if (widthRead != which)
            return;
        // The index counts from the start of this read, so the answer must come in one piece for
        // the bit to be the right one. With bit 6 an 8-bit chip looks like one of 6 bits. DO stays
        // low to the end of the samples, data included, which does no harm to the test as the
        // width depends on where DO first goes low.
        for (std::uint32_t i = family::AfterAddressBit(bit); i < count; ++i)
            samples[i] = static_cast<std::uint8_t>(samples[i] & ~pins::DO);
    };
}

TEST(ProbeWidthReads, NameAWidthOnlyWhenTheyAgreeAndDoIdlesHigh)
{
    using Reads = std::vector<std::optional<int>>;
    // One fault, the width each of the three READs then seems to show, and what the probe makes of
    // them.
    struct Row {
        const char* what;
        SamplesChanged::Change change;
        ProbeVerdict verdict;
        // The address bits each READ showed, in order; nullopt where it showed no width that fits
        // a member. Empty where the probe gives its verdict without recording any.
        Reads reads;
        int addressBits;  // 0: none named
    };
    // There is no majority vote: {6, 8, 8} has two READs that agree on the true width, and still
    // none is named. The odd one out is placed first, second and third in turn, so a probe that
    // skipped comparing one of them would be caught.
    const Row rows[] = {
        {"no fault", [](int, std::uint8_t*, std::uint32_t) {}, ProbeVerdict::Works, {8, 8, 8}, 8},
        {"the first READ's dummy 0 early", EarlyDummy(1, 6), ProbeVerdict::WidthUnstable, {6, 8, 8}, 0},
        {"the second's", EarlyDummy(2, 6), ProbeVerdict::WidthUnstable, {8, 6, 8}, 0},
        {"the third's, too early for any member", EarlyDummy(3, 2), ProbeVerdict::WidthUnstable,
         Reads{8, 8, std::nullopt}, 0},
        {"the second without its dummy 0",
         [](int widthRead, std::uint8_t* samples, std::uint32_t count) {
             // With DO high in every sample of this READ no dummy 0 can be found, so it gives no
             // width, while the READs before and after it still give 8.
             if (widthRead == 2)
                 for (std::uint32_t i = 0; i < count; ++i)
                     samples[i] |= pins::DO;
         },
         ProbeVerdict::WidthUnstable, Reads{8, std::nullopt, 8}, 0},
        {"DO low wherever CS is low",
         [](int, std::uint8_t* samples, std::uint32_t count) {
             // This applies to each read, whatever frame it answers. Samples with CS high keep
             // their DO, so the chip's answers are intact and the verdict has to come from the
             // idle level.
             for (std::uint32_t i = 0; i < count; ++i)
                 if ((samples[i] & pins::CS) == 0)
                     samples[i] = static_cast<std::uint8_t>(samples[i] & ~pins::DO);
         },
         ProbeVerdict::NoPullUp,
         {},
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ResetProgramState();
        Spec spec;
        // This chip takes 8 address bits, which is where the 8s in the rows come from.
        spec.device.chipGeometry = {ChipMember::C66, Organisation::Word16};
        VirtualFt245 vp({}, {spec});
        // Built after ResetProgramState, as the constructor uses the program's output count.
        SamplesChanged changed(vp, row.change);
        // The clock is installed by itself here, because the backend to install is the wrapper and
        // not the virtual programmer.
        VirtualClockInstalled clock(vp);
        FtBackend* previous = SetFtBackend(&changed);
        DialogRecorder dialogs;
        const family::ProbeReport r = family::RunProbe({});
        // The wrapper lives in this pass of the loop, so the earlier backend goes back in before
        // it is destroyed.
        SetFtBackend(previous);

        EXPECT_EQ(family::VerdictKey(r.verdict), std::string(family::VerdictKey(row.verdict)));
        EXPECT_EQ(r.widthReads, row.reads);
        EXPECT_EQ(r.width ? r.width->addressBits : 0, row.addressBits);
        // Even when its READs disagree, the probe mustn't try to settle the width by sending
        // anything other than READs.
        for (const auto& instruction : vp.Chip().Instructions())
            EXPECT_EQ(instruction.op, Chip93C46::Op::Read);
    }
}

// A backend that throws out of the write of a 93C46's READ frame, as no
// driver error does: the probe's READ of word 0 ends in an exception that
// is no wait giving up.
class ThrowsInBitBang : public ForwardingBackend {
public:
    using ForwardingBackend::ForwardingBackend;
    FT_STATUS SetBitMode(FT_HANDLE h, std::uint8_t mask, std::uint8_t mode) override
    {
        // Remembers whether the latest mode set was mode 1, as a frame's length alone could also
        // match a write made in another mode.
        bitBang_ = mode == 1;
        return inner_.SetBitMode(h, mask, mode);
    }
    FT_STATUS Write(FT_HANDLE h, void* buffer, std::uint32_t n, std::uint32_t* done) override
    {
        // The length of a READ of one word on the default chip. Writes of other lengths, such as
        // the 32-byte pattern, go through, so the probe gets as far as its READ before the
        // exception.
        if (bitBang_ && n == family::ReadFrameLength(ChipGeometry{}, 1))
            throw std::runtime_error("out of the backend");
        return inner_.Write(h, buffer, n, done);
    }

private:
    bool bitBang_ = false;
};

// The tap the probe puts on the backend for its READ lives on the probe's
// stack: however the READ ends, the backend installed before is installed
// again, never a tap that no longer exists.
TEST(ProbeTap, IsTakenOutHoweverTheReadEnds)
{
    ResetProgramState();
    VirtualFt245 vp;
    ThrowsInBitBang throwing(vp);
    VirtualClockInstalled clock(vp);
    FtBackend* previous = SetFtBackend(&throwing);
    DialogRecorder dialogs;
    EXPECT_THROW((void)family::RunProbe({}), std::runtime_error);
    // Checked before the cleanup below, which would replace whatever the probe left installed. A
    // tap still in place would show here as another address.
    EXPECT_EQ(InstalledFtBackend(), &throwing);
    // The exception may have left the programmer open, and its handle came through `throwing`, so
    // it is closed while that backend is still installed.
    CloseProgrammer();
    SetFtBackend(previous);
}

}  // namespace
