// SPDX-License-Identifier: GPL-3.0-or-later
// The latency timer cutting the whole-chip transfers' echoes at chosen
// samples, with USB packets in both sampling modes: the whole-chip read,
// write with its verify, and erase with a read behind it. A cut echo is
// gathered on; one whose rest is lost is sent once more, and a second such
// frame refuses fast mode. No word is ever passed as good that is not the
// chip's.
#include "bus/BitBang.h"
#include "bus/FastRead93Cx6.h"
#include "bus/FastWrite93Cx6.h"
#include "tests/bus/FamilyBench.h"
#include "tests/support/SamplingName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// The first byte of the frame's last run of bytes the echo cannot tell apart.
std::size_t LastRunStart(const std::vector<std::uint8_t>& frame)
{
    std::size_t start = frame.size() - 1;
    while (start > 0 && (frame[start - 1] & EchoedPins) == (frame.back() & EchoedPins))
        --start;
    return start;
}

enum class Path { Read, WriteAndVerify, EraseAndRead };

struct SweepCase {
    const char* name;
    FamilyCase chip;
    Path path;
};

const SweepCase SweepCases[] = {
    {"ReadC46x16", FamilyCases[0], Path::Read},
    {"ReadC86x16", FamilyCases[8], Path::Read},
    {"ReadC86x8", FamilyCases[9], Path::Read},
    {"WriteC46x16", FamilyCases[0], Path::WriteAndVerify},
    {"EraseC46x16", FamilyCases[0], Path::EraseAndRead},
};

struct Param {
    SweepCase sweep;
    Sampling sampling;
};

void PrintTo(const Param& p, std::ostream* os) { *os << p.sweep.name << ' ' << SamplingName(p.sampling); }

std::string ParamName(const Param& p)
{
    return std::string(p.sweep.name) +
           (p.sampling == Sampling::PerWrittenByte ? "_PerWrittenByte" : "_Continuous");
}

// The whole-chip frames are the only writes this long; the ready wait's
// bursts and a word's own READ are far shorter.
constexpr std::size_t LongFrame = 200;

struct Cut {
    int frame = -1;           // which long frame, in the order written; -1: none
    std::size_t samples = 0;  // the latency timer runs out after this many of its samples
    std::size_t loses = 0;    // samples lost right after the cut
    unsigned cuts = 1;        // with 2, the next long frame (the one sent again) is cut too
};

struct Outcome {
    int sentAgain = 0;  // frames sent again as the reports count them
    bool refused = false;
    int wrongWords = 0;   // passed as good, yet not what the chip holds
    int failedWords = 0;  // reported as not read
    bool chipAsWritten = true;
    std::vector<std::vector<std::uint8_t>> frameBytes;  // without a cut: each long frame written
};

Outcome RunPath(const SweepCase& sweep, Sampling sampling, const Cut& cut)
{
    const FamilyCase& c = sweep.chip;
    const Mode mode{"sweep", Delivery::UsbPackets, sampling, 1, 0, true};
    auto seen = std::make_shared<int>(0);
    auto frames = std::make_shared<std::vector<std::vector<std::uint8_t>>>();
    FamilyBench bench(c.Geometry(), mode, [&](Ft245Device::Options& options) {
        const int pick = cut.frame;
        const unsigned cuts = cut.cuts;
        auto picked = std::make_shared<unsigned>(0);
        options.latencyCutWrite = [seen, frames, pick, cuts, picked](const std::uint8_t* data,
                                                                     std::size_t count) {
            if (count < LongFrame)
                return false;
            const int index = (*seen)++;
            if (pick < 0) {
                frames->emplace_back(data, data + count);
                return false;
            }
            if (index == pick || (*picked > 0 && *picked < cuts)) {
                ++*picked;
                return true;
            }
            return false;
        };
        // Without a cut the hook only watches; it never picks.
        options.latencyCutSamples = cut.frame < 0 ? 1 : cut.samples;
        options.latencyCutLoses = cut.loses;
        options.latencyCuts = cut.cuts;
    });
    EXPECT_TRUE(bench.connected);
    family::PrepareFastTransfers();
    const ChipGeometry geometry = c.Geometry();
    const std::vector<std::uint16_t> image = [&] {
        std::vector<std::uint16_t> words(c.words);
        for (int a = 0; a < c.words; ++a)
            words[a] = PatternOf(c, a);
        return words;
    }();
    std::vector<std::uint16_t> expected(c.words, static_cast<std::uint16_t>(c.WordMask()));
    switch (sweep.path) {
    case Path::Read:
        for (int a = 0; a < c.words; ++a)
            bench.chip().SetWord(a, image[a]);
        expected = image;
        break;
    case Path::WriteAndVerify:
        bench.chip().Fill(0);
        expected = image;
        break;
    case Path::EraseAndRead:
        for (int a = 0; a < c.words; ++a)
            bench.chip().SetWord(a, image[a]);
        break;
    }

    Outcome out;
    std::vector<std::uint16_t> words(c.words, 0x5A5A);
    std::unique_ptr<bool[]> ok(new bool[c.words]());
    try {
        if (sweep.path == Path::WriteAndVerify) {
            const family::ChipVerifyReport report =
                family::WriteAndVerifyChip(geometry, image.data(), words.data(), ok.get());
            out.sentAgain = report.write.framesSentAgain + report.read.framesSentAgain;
        } else {
            if (sweep.path == Path::EraseAndRead) {
                const family::ChipEraseReport erase = family::EraseChip(geometry);
                out.sentAgain += erase.framesSentAgain;
                EXPECT_FALSE(erase.byReadyWait);
            }
            const family::ChipReadReport report = family::ReadChip(geometry, words.data(), ok.get());
            out.sentAgain += report.framesSentAgain;
        }
        for (int a = 0; a < c.words; ++a) {
            if (!ok[a])
                ++out.failedWords;
            else if (words[a] != bench.chip().Word(a))
                ++out.wrongWords;
        }
    } catch (const family::FastModeRefused&) {
        out.refused = true;
        EXPECT_EQ(bench.vp->Device().BitMode(), 0) << "bit-bang off after refusing";
    }
    out.chipAsWritten = bench.chip().Contents() == expected;
    out.frameBytes = std::move(*frames);
    return out;
}

// Where to cut a frame: its first samples; around each CS edge of its first
// and last three instructions (for a read frame, the run and the two single
// READs behind it; for a write frame, its first and last WRITEs with their
// status clocks, and EWEN or EWDS) and, from each of their CS rises, the
// start bit, the opcode, the first and last address bits, the dummy 0 and
// the first data bit; a stride of sixteenths through the rest; its end.
std::vector<std::size_t> CutPositions(const std::vector<std::uint8_t>& frame, int addressBits)
{
    const std::size_t length = frame.size();
    std::set<std::size_t> at = {1, 2, 3, 5, 8, length - 3, length - 2, length - 1, length};
    for (std::size_t k = 1; k < 16; ++k)
        at.insert(k * length / 16);
    std::vector<std::size_t> edges;
    for (std::size_t i = 1; i < length; ++i)
        if ((frame[i] & pins::CS) != (frame[i - 1] & pins::CS))
            edges.push_back(i);
    for (std::size_t e = 0; e < edges.size(); ++e) {
        if (e >= 6 && e + 6 < edges.size())
            continue;
        const std::size_t i = edges[e];
        at.insert({i - 1, i, i + 1});
        if ((frame[i] & pins::CS) == 0)
            continue;
        const std::size_t ab = static_cast<std::size_t>(addressBits);
        for (std::size_t offset : {1ul, 4ul, 10ul, 8 + 2 * ab, 10 + 2 * ab, 12 + 2 * ab})
            at.insert(i + offset);
    }
    std::vector<std::size_t> positions;
    for (std::size_t p : at)
        if (p >= 1 && p <= length)
            positions.push_back(p);
    return positions;
}

class FastSweep : public ::testing::TestWithParam<Param> {};

}  // namespace

TEST_P(FastSweep, NoWordIsPassedAsGoodThatIsNotTheChips)
{
    const SweepCase& sweep = GetParam().sweep;
    const Sampling sampling = GetParam().sampling;
    const Outcome plain = RunPath(sweep, sampling, {});
    ASSERT_FALSE(plain.refused);
    ASSERT_EQ(plain.wrongWords + plain.failedWords + plain.sentAgain, 0);
    ASSERT_TRUE(plain.chipAsWritten);
    ASSERT_FALSE(plain.frameBytes.empty());

    int positions = 0;
    int runs = 0;
    int failed = 0;   // frames whose echo did not come whole
    int retried = 0;  // frames sent again
    int refused = 0;
    int wrong = 0;
    auto tally = [&](const Outcome& run) {
        ++runs;
        failed += run.refused ? 2 : run.sentAgain;
        retried += run.refused ? 1 : run.sentAgain;
        refused += run.refused;
        wrong += run.wrongWords;
    };
    // The write sends a frame a word, alike but for the word's bits: of
    // frames of one length, the first and the last are cut.
    const auto& frames = plain.frameBytes;
    const auto alikeBefore = [&](int f) {
        return std::any_of(frames.begin(), frames.begin() + f,
                           [&](const auto& other) { return other.size() == frames[f].size(); });
    };
    const auto alikeAfter = [&](int f) {
        return std::any_of(frames.begin() + f + 1, frames.end(),
                           [&](const auto& other) { return other.size() == frames[f].size(); });
    };
    for (int f = 0; f < static_cast<int>(frames.size()); ++f) {
        if (alikeBefore(f) && alikeAfter(f))
            continue;
        const std::vector<std::uint8_t>& frame = frames[f];
        std::size_t lossy = 0;
        for (std::size_t p : CutPositions(frame, sweep.chip.addressBits)) {
            const std::string at = "frame " + std::to_string(f) + " of " + std::to_string(frame.size()) +
                                   " bytes, cut after " + std::to_string(p);
            ++positions;
            // A plain cut: the rest of the echo follows and is gathered.
            const Outcome cut = RunPath(sweep, sampling, {f, p});
            tally(cut);
            EXPECT_FALSE(cut.refused) << at;
            EXPECT_EQ(cut.wrongWords, 0) << at;
            EXPECT_EQ(cut.failedWords, 0) << at;
            EXPECT_EQ(cut.sentAgain, 0) << at;
            EXPECT_TRUE(cut.chipAsWritten) << at;

            // Every fourth position well inside the frame: the rest of the
            // echo lost once, then in the frame sent again too. Not in the
            // run of equal bytes that fills a frame to whole in-transfers:
            // an adapter that samples continuously goes on with that level
            // after the frame, so the run's samples carry nothing to lose.
            if (p + 16 > LastRunStart(frame) || lossy++ % 4 != 0)
                continue;
            const std::size_t loses = frame.size() - p;
            const Outcome once = RunPath(sweep, sampling, {f, p, loses, 1});
            tally(once);
            EXPECT_FALSE(once.refused) << at << ", lost once";
            EXPECT_EQ(once.sentAgain, 1) << at << ", lost once";
            EXPECT_EQ(once.wrongWords, 0) << at << ", lost once";
            EXPECT_EQ(once.failedWords, 0) << at << ", lost once";
            EXPECT_TRUE(once.chipAsWritten) << at << ", lost once";

            const Outcome twice = RunPath(sweep, sampling, {f, p, loses, 2});
            tally(twice);
            EXPECT_TRUE(twice.refused) << at << ", lost twice";
        }
    }
    RecordProperty("positions", positions);
    RecordProperty("wrong_words", wrong);
    std::printf("[ sweep ] %s: %d positions over %zu frames, %d runs, %d frames failed, %d sent again, "
                "%d refused, %d wrong words passed as good\n",
                ParamName(GetParam()).c_str(), positions, plain.frameBytes.size(), runs, failed, retried,
                refused, wrong);
}

INSTANTIATE_TEST_SUITE_P(UsbPackets, FastSweep, ::testing::ValuesIn([] {
                             std::vector<Param> params;
                             for (const SweepCase& sweep : SweepCases)
                                 for (Sampling sampling : {Sampling::PerWrittenByte, Sampling::Continuous})
                                     params.push_back({sweep, sampling});
                             return params;
                         }()),
                         [](const auto& info) { return ParamName(info.param); });
