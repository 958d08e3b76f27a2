// SPDX-License-Identifier: GPL-3.0-or-later
// READ: the frame, the start sample, the decoding of the window, the capture
// and when a read counts as failed.
#include "bus/ReadWord.h"
#include "link/D2XXUnit.h"
#include "tests/bus/BusTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Samples from the start sample on, clock-low ones 0x05 and clock-high ones
// 0x07 (CS and DI high, as the READ frame's data clocks), DO as given.
class Samples {
public:
    explicit Samples(std::uint8_t start = 0x01) { s_.push_back(start); }
    Samples& Low(int n, bool dout)
    {
        s_.insert(s_.end(), n, dout ? 0x0D : 0x05);
        return *this;
    }
    Samples& High(int n, bool dout = false)
    {
        s_.insert(s_.end(), n, dout ? 0x0F : 0x07);
        return *this;
    }
    // Each bit a run of `run` clock-high samples and one clock-low sample that
    // carries it; with `noisyHigh` the clock-high samples carry the opposite DO.
    Samples& Bits(std::uint32_t value, int count, int run = 1, bool noisyHigh = false)
    {
        for (int b = count - 1; b >= 0; --b) {
            bool bit = (value >> b) & 1;
            High(run, noisyHigh && !bit);
            Low(1, bit);
        }
        return *this;
    }
    Samples& Raw(const Bytes& bytes)
    {
        s_.insert(s_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    operator Bytes() const { return s_; }

private:
    Bytes s_;
};

// What the device returns from the dummy bit on when each written byte of the
// READ frame is sampled once: the 16 data clocks, the two closing samples and
// the tail. DO changes after each rising edge of SK.
Bytes EchoWindow(std::uint16_t word)
{
    Bytes w;
    const Bytes clock = {0x05, 0x05, 0x07, 0x07};
    int rises = 0;
    bool level = false;  // the dummy bit
    for (int c = 0; c < 16; ++c)
        for (int phase = 0; phase < 4; ++phase) {
            if (phase == 2)
                level = (word >> (16 - ++rises)) & 1;
            w.push_back(clock[phase] | (level ? 0x08 : 0));
        }
    w.insert(w.end(), 2, level ? 0x0D : 0x05);
    w.insert(w.end(), {0x0C, 0x0E, 0x0C});
    return w;
}

// A whole echoed READ of `word` after `idle` samples of the resting pins.
// DO reads 1 until the dummy bit, at index idle + 25.
Bytes EchoBatch(std::uint8_t address, std::uint16_t word, int idle)
{
    Bytes batch(idle, 0x0C);
    Bytes head = ReadFrame(address);
    head.resize(25);
    for (auto& b : head)
        b |= 0x08;
    return Cat({batch, head, EchoWindow(word)});
}

// Samples that never qualify as a READ start sample (DO always 1), all different.
Bytes NoStart(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(((i * 37) & 0xF0) | 0x08 | (i & 7));
    return b;
}

Bytes Window128(const Bytes& samples, std::uint8_t filler = 0x05)
{
    Bytes w = samples;
    w.resize(DecodeWindowSize, filler);
    return w;
}

struct DecodeCase {
    const char* name;
    Bytes window;  // exactly 128 samples
    std::uint16_t value;
    int bits;
};

Bytes OnlySkAndDoCount()
{
    // Clock-high samples with CS low or every unused bit set, clock-low ones
    // with any CS/DI/upper bits: only SK and DO decide.
    Samples s;
    const std::uint16_t word = 0x9669;
    for (int b = 15; b >= 0; --b) {
        bool bit = (word >> b) & 1;
        s.Raw({static_cast<std::uint8_t>(b % 2 ? 0x02 : 0xF6)});
        s.Raw({static_cast<std::uint8_t>((bit ? 0x08 : 0) | (b % 2 ? 0xF0 : 0x05))});
    }
    return s;
}

const DecodeCase DecodeCases[] = {
    {"EchoOfEachByte", Window128(EchoWindow(0xA5C3), 0x00), 0xA5C3, 16},
    {"RunsOfOne", Window128(Samples().Low(1, false).Bits(0xBEEF, 16, 1)), 0xBEEF, 16},
    {"RunsOfFive", Window128(Samples().Low(1, false).Bits(0x1234, 16, 5)), 0x1234, 16},
    {"MixedRunsDoOnHighIgnored",
     Window128(Samples().Low(1, false).Bits(0x3C, 8, 3, true).Bits(0x3C, 8, 1, true)), 0x3C3C, 16},
    {"LowSamplesAfterStartGiveNoBit", Window128(Samples().Low(3, true).Bits(0x00F0, 16)), 0x00F0, 16},
    {"StartWithClockHighIsNotARun", Window128(Samples(0x03).Low(1, true).Bits(0x5555, 16)), 0x5555, 16},
    {"StopsAtSixteenBits", Window128(Samples().Bits(0xABCD, 16).Bits(0xF, 4)), 0xABCD, 16},
    {"FifteenBitsWhenTheWindowEnds", Samples().Low(1, false).Bits(0xC351 >> 1, 15, 5).High(36), 0xC351 >> 1,
     15},
    {"ClockLowAt127GivesTheLastBit", Samples().Low(1, false).Bits(0xC351 >> 1, 15, 5).High(35).Low(1, true),
     0xC351, 16},
    {"ClockLowAt127EndsAShortDecode", Samples().Bits(0b101, 3).High(120).Low(1, true), 0b1011, 4},
    {"SeekReaching127IgnoresSkThere", Samples().Bits(0b11, 2).Low(122, true).High(1), 0b11, 2},
    {"ClockHighAt126LowAt127GivesABit", Samples().Bits(0b11, 2).Low(121, true).High(1).Low(1, true), 0b111,
     3},
    {"NoClockAtAll", Window128(Samples(0x05)), 0, 0},
    {"OnlySkAndDoCount", Window128(OnlySkAndDoCount()), 0x9669, 16},
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTest : public BusTest, public ::testing::WithParamInterface<DecodeCase> {};

std::string DecodeName(const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; }

}  // namespace

TEST_P(DecodeTest, DecodesTheWindow)
{
    const auto& c = GetParam();
    ASSERT_EQ(c.window.size(), std::size_t(DecodeWindowSize));
    std::uint8_t window[DecodeWindowSize];
    std::copy(c.window.begin(), c.window.end(), window);
    DecodedBits decoded = DecodeWindow(window);
    EXPECT_EQ(decoded.value, c.value);
    EXPECT_EQ(decoded.bits, c.bits);
}

INSTANTIATE_TEST_SUITE_P(Bus, DecodeTest, ::testing::ValuesIn(DecodeCases), DecodeName);

TEST_F(BusTest, ReadFrameByteForByte)
{
    backend.echo = true;
    (void)ReadWord(0x15);
    const Bytes expected =
        Cat({{0x00, 0x02, 0x00, 0x01, 0x05, 0x07, 0x05, 0x05, 0x07, 0x05, 0x01, 0x03, 0x01},
             {0x01, 0x03, 0x05, 0x07, 0x01, 0x03, 0x05, 0x07, 0x01, 0x03, 0x05, 0x07},
             Rep({0x05, 0x05, 0x07, 0x07}, 16),
             {0x05, 0x05, 0x04, 0x06, 0x04}});
    ASSERT_EQ(backend.Writes().size(), 1u);
    EXPECT_EQ(backend.Writes()[0], expected);
    EXPECT_EQ(expected, ReadFrame(0x15));
}

TEST_F(BusTest, ReadSendsOnlyTheSixAddressBits)
{
    backend.echo = true;
    for (int address = 0; address < 256; ++address) {
        backend.calls.clear();
        (void)ReadWord(static_cast<std::uint8_t>(address));
        ASSERT_EQ(backend.Writes().size(), 1u);
        EXPECT_EQ(backend.Writes()[0], ReadFrame(address & 0x3F)) << "address " << address;
    }
    backend.calls.clear();
    (void)ReadWord(0x40);
    (void)ReadWord(0x7F);
    EXPECT_EQ(backend.Writes(), (std::vector<Bytes>{ReadFrame(0), ReadFrame(63)}));
}

TEST_F(BusTest, ReadsTheWordFromAnEchoWithIdleSamplesBefore)
{
    for (int idle : {0, 1, 250}) {
        FillCapture(0xEE);
        const Bytes stale = Pattern(4096, idle);
        PutInBuffer(stale);
        const Bytes batch = EchoBatch(0x15, 0xA5C3, idle);
        ScriptBatch(backend, batch);
        WordRead read = ReadWord(0x15);
        EXPECT_EQ(read.value, 0xA5C3) << "idle " << idle;
        EXPECT_TRUE(read.ok) << "idle " << idle;
        const std::int64_t s = idle + 25;
        EXPECT_EQ(Capture(), Slice(Overlay(stale, batch), s + 1 - 200, CaptureLength)) << "idle " << idle;
    }
    EXPECT_EQ(captures.last[199], 0x05) << "the start sample";
}

TEST_F(BusTest, StartSampleIsTheFirstOfItsOwnEchoWithCsHighAndDoLow)
{
    // No chip drives DO, except where a row sets it low at one place. A stale
    // sample before the echo would qualify; it never counts.
    const Bytes stale = {0x01, 0x03, 0x05, 0x07, 0x0C};
    struct Case {
        std::size_t at;  // echo index whose DO is 0
        std::uint8_t upper;
        bool qualifies;
    };
    const Case cases[] = {
        {3, 0x00, true},    // 0x01: CS rises
        {5, 0x00, true},    // 0x07: the start bit's clock
        {4, 0xF0, true},    // 0x05, the unused outputs set
        {11, 0x00, true},   // 0x03
        {0, 0x00, false},   // 0x00: CS low
        {1, 0xF0, false},   // 0x02
        {92, 0x00, false},  // 0x06 after CS fell
        {93, 0x00, false},  // the batch's last sample is never examined
    };
    for (const auto& c : cases) {
        Bytes echo = ReadFrame(0x15);
        for (auto& b : echo)
            b |= 0x08;
        echo[c.at] = static_cast<std::uint8_t>((echo[c.at] & 0x07) | c.upper);
        const Bytes batch = Cat({stale, echo});
        ScriptBatch(backend, batch);
        FillCapture(0xEE);
        (void)ReadWord(0x15);
        const std::size_t start = stale.size() + c.at;
        if (c.qualifies) {
            EXPECT_EQ(captures.last[199], batch[start]) << "echo index " << c.at;
            EXPECT_EQ(captures.last[200], batch[start + 1]) << "echo index " << c.at;
        } else {
            EXPECT_EQ(captures.last[200], batch.back()) << "echo index " << c.at;
        }
    }
}

TEST_F(BusTest, CaptureSurroundsTheOwnStartSampleOrEndsAtTheBatchsLast)
{
    struct Case {
        const char* name;
        Bytes batch;
        std::int64_t from;  // InBuffer index of capture position 0
        bool found;
        std::uint32_t reported = 0;  // queue count, if not the batch's length
    };
    // The start sample is echo index 24 (A0's rising byte).
    const Bytes stale = Cat({{0x01, 0x0D}, Pattern(4094, 3)});
    const Case cases[] = {
        {"StartAt250", Cat({NoStart(226), ReadEcho(0x15, 0x1357)}), 250 + 1 - 200, true},
        {"StartAt199", Cat({NoStart(175), ReadEcho(0x15, 0x1357)}), 0, true},
        {"StartAt24", ReadEcho(0x15, 0x1357), 24 + 1 - 200, true},
        {"NoStartIn400", NoStart(400), 399 - 200, false},
        {"EchoOfAnotherAddress", ReadEcho(0x14, 0x1357), 93 - 200, false},
        {"BatchOfTwo", {0x01, 0x0D}, 1 - 200, false},
        {"BatchOfNone", {}, -1 - 200, false, 5},
    };
    for (const auto& c : cases) {
        FillCapture(0xEE);
        PutInBuffer(stale);
        ScriptBatch(backend, c.batch);
        if (c.reported)
            backend.queueCounts = {0, c.reported};
        WordRead read = ReadWord(0x15);
        EXPECT_EQ(Capture(), Slice(Overlay(stale, c.batch), c.from, CaptureLength)) << c.name;
        EXPECT_EQ(read.ok, c.found) << c.name;
        EXPECT_EQ(read.value, c.found ? 0x1357 : 0) << c.name;
    }
}

TEST_F(BusTest, CaptureNeverLeavesInBuffer)
{
    // A batch that fills InBuffer and ends with the echo; DO is low only at
    // the echo's last sample with CS high, four before the end.
    Bytes batch(InBufferSize, 0x09);
    Bytes echo = ReadFrame(0x15);
    for (auto& b : echo)
        b |= 0x08;
    echo[90] = 0x05;
    std::copy(echo.begin(), echo.end(), batch.end() - static_cast<std::ptrdiff_t>(echo.size()));
    ScriptBatch(backend, batch);
    FillCapture(0xEE);
    WordRead read = ReadWord(0x15);
    // One bit from the closing clock, then the window runs out of InBuffer.
    EXPECT_EQ(read.value, 1);
    EXPECT_FALSE(read.ok);
    const std::int64_t start = InBufferSize - 4;
    EXPECT_EQ(Capture(), Slice(batch, start + 1 - 200, CaptureLength));
    EXPECT_EQ(captures.last[199], 0x05);
    EXPECT_EQ(captures.last[203], 0x00);
}

TEST_F(BusTest, AReadCountAboveWhatWasAskedIsNotTrusted)
{
    // The batch has no start sample; a stale word sits past it in InBuffer.
    const Bytes stale = Cat({Pattern(150, 9), EchoWindow(0x2468), Pattern(500, 4)});
    PutInBuffer(stale);
    const Bytes batch = NoStart(94);
    ScriptBatch(backend, batch);
    backend.readCounts = {5'000'000};
    FillCapture(0xEE);
    WordRead read = ReadWord(0x15);
    EXPECT_FALSE(read.ok);
    EXPECT_EQ(read.value, 0);
    EXPECT_EQ(captures.last[200], batch.back());
    EXPECT_EQ(Capture(), Slice(Overlay(stale, batch), 93 - 200, CaptureLength));
}

TEST_F(BusTest, AReadWithoutStartSampleFailsWithZeroEvenOverAStaleWord)
{
    PutInBuffer(EchoBatch(0x15, 0x5A3C, 40));
    ScriptBatch(backend, Bytes(60, 0x0C));
    WordRead read = ReadWord(0x15);
    EXPECT_EQ(read.value, 0);
    EXPECT_FALSE(read.ok);
}

TEST_F(BusTest, OnlyTheReadsOwnWholeEchoGivesItsWord)
{
    // Every row's batch ends as the device left it when ReadWord(0x15) read it.
    const std::uint16_t word = 0xA5C3, other = 0x5A3C;  // differ in every bit
    const Bytes own = ReadEcho(0x15, word);
    const Bytes earlier = ReadEcho(0x14, other);
    Bytes busyBurst = ReadyBurst();  // CS high, the chip busy: DO 0
    Bytes closing = ReadyClose();
    for (auto& b : closing)
        b |= 0x08;  // CS low: DO not driven
    struct Case {
        const char* name;
        Bytes batch;
        std::uint16_t value;
        bool ok;
    };
    const Case cases[] = {
        {"OwnEcho", own, word, true},
        {"IdleBeforeAndAfter", Cat({Bytes(40, 0x0C), own, Bytes(30, 0x0C)}), word, true},
        {"RunsOfSeveralSamplesWhileIdle",
         Cat({Bytes(own.begin(), own.begin() + 30), Bytes(7, own[29]), Bytes(own.begin() + 30, own.end())}),
         word, true},
        {"TailOfAnEarlierReadOfAnotherAddress", Cat({Bytes(earlier.begin() + 10, earlier.end()), own}), word,
         true},
        {"TailOfAnEarlierReadCutAfterItsStart", Cat({Bytes(earlier.begin() + 30, earlier.end()), own}), word,
         true},
        {"BurstOfABusyChipFirst", Cat({Bytes(busyBurst.begin() + 1, busyBurst.end()), closing, own}), word,
         true},
        {"WholeEarlierReadOnly", earlier, 0, false},
        {"OwnEchoCutThreeShort",
         Cat({Bytes(earlier.begin() + 10, earlier.end()), Bytes(own.begin(), own.end() - 3)}), 0, false},
        {"OwnEchoCutAfterItsStart", Bytes(own.begin(), own.begin() + 40), 0, false},
        // With each byte sampled more than once, clock-high samples follow the
        // start sample and the dummy bit is decoded as D15: twice, 16 bits;
        // three times, the window ends after 11.
        // One level sampled on and on (the writes stalled) inside the word:
        // the window ends after 15 bits, and a word needs all 16.
        {"AStretchInsideTheWordLeavesFifteenBits",
         Cat({Bytes(own.begin(), own.begin() + 30), Bytes(66, own[29]), Bytes(own.begin() + 30, own.end())}),
         word >> 1, false},
        {"TwoSamplesPerByte", Each(own, 2), word >> 1, false},
        {"ThreeSamplesPerByte", Each(own, 3), word >> 6, false},
    };
    for (const auto& c : cases) {
        ScriptBatch(backend, c.batch);
        WordRead read = ReadWord(0x15);
        EXPECT_EQ(read.value, c.value) << c.name;
        EXPECT_EQ(read.ok, c.ok) << c.name;
    }
}
