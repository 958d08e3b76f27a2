// SPDX-License-Identifier: GPL-3.0-or-later
// The transfer every instruction runs, the ready wait, the idle byte and the
// bounds of both waits, through the recording backend.
#include "bus/BitBang.h"
#include "bus/EchoMatch.h"
#include "bus/BusWaitError.h"
#include "link/Programmer.h"
#include "bus/ReadWord.h"
#include "bus/WriteSide.h"
#include "link/D2XXUnit.h"
#include "tests/bus/BusTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

// Runs the bus instructions and their waits against a recording backend, then compares the calls
// and bytes it saw with what the transfer must produce. Each table row gives an instruction's
// frame size and where it waits for ready; ExpectedTrace turns a row into a call sequence, and the
// parameterized tests put every row through normal, empty, failing and silent queues. The
// remaining tests script pin readings for WaitReady and samples in InBuffer for the echo search.
// OutBuffer, OutCount and InBuffer are shared with the code under test, and loops that rerun an
// instruction or a wait clear the recorded calls first.
struct Instruction {
    const char* name;
    std::function<void()> run;
    std::uint32_t frameSize;
    bool readyWait;  // after the frame's batch
    bool leadingReadyWait;
};

// Wrapped to fit the table's void() signature. The word read is dropped because these tests judge
// the calls, not the decoding.
void Read21() { (void)ReadWord(0x21); }
void Write15() { WriteWord(0x15, 0x8001); }

const Instruction Instructions[] = {
    {"READ", Read21, 94, false, false},  {"EWEN", SendEWEN, 33, false, false},
    {"ERAL", SendERAL, 33, true, false}, {"EWDS", SendEWDS, 33, false, false},
    {"WRITE", Write15, 73, true, true},
};

// The calls of a ready wait that is ready at its first reading.
std::vector<std::string> ReadyAtOnce() { return {"Write(21)", "GetBitMode", "Write(3)"}; }

// Builds the calls in the order the transfer must make them. A leading ready wait has its own
// bit-bang on and off; then comes the drain, still with bit-bang off, and only then the frame. For
// WRITE with 24 drained this gives On, Write(21), GetBitMode, Write(3), Off, GetQueueStatus,
// Read(24), On, Write(73), GetQueueStatus, Read(73), Write(21), GetBitMode, Write(3), Off.
std::vector<std::string> ExpectedTrace(const Instruction& in, std::uint32_t drained)
{
    std::vector<std::string> trace;
    auto add = [&](std::vector<std::string> more) { trace.insert(trace.end(), more.begin(), more.end()); };
    if (in.leadingReadyWait) {
        add({On});
        add(ReadyAtOnce());
        add({Off});
    }
    add({"GetQueueStatus"});
    // A drain that finds the queue empty makes no Read call at all, so zero must add nothing
    // rather than "Read(0)".
    if (drained)
        add({"Read(" + std::to_string(drained) + ")"});
    add({On, "Write(" + std::to_string(in.frameSize) + ")", "GetQueueStatus",
         "Read(" + std::to_string(in.frameSize) + ")"});
    if (in.readyWait)
        add(ReadyAtOnce());
    add({Off});
    return trace;
}

// googletest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of the struct's raw bytes.
void PrintTo(const Instruction& in, std::ostream* os) { *os << in.name; }

class InstructionTest : public BusTest, public ::testing::WithParamInterface<Instruction> {};

std::string InstructionName(const ::testing::TestParamInfo<Instruction>& info) { return info.param.name; }

}  // namespace

TEST_F(BusTest, PutPinsAppendsAndSendOutBufferSendsTheFirstBytes)
{
    // PutPins appends at the global OutCount, so the test has to start it from zero to know where
    // its bytes land.
    OutCount = 0;
    PutPins(0x01);
    PutPins(0x03);
    PutPins(0x07);
    EXPECT_EQ(OutCount, 3u);
    EXPECT_EQ(Bytes(OutBuffer, OutBuffer + 3), (Bytes{0x01, 0x03, 0x07}));
    // Three bytes are staged but two are asked for: the argument decides how much is sent, not
    // OutCount.
    EXPECT_EQ(SendOutBuffer(2), 2u);
    EXPECT_EQ(backend.Writes(), (std::vector<Bytes>{{0x01, 0x03}}));
}

TEST_P(InstructionTest, RunsTheTransferInOrder)
{
    backend.echo = true;
    GetParam().run();
    // The leading ready wait of WRITE writes 21 + 3 bytes and reads none of their echo, so its 24
    // samples are still queued when the drain runs. The other rows start with an empty queue.
    EXPECT_EQ(CallTrace(backend), ExpectedTrace(GetParam(), GetParam().leadingReadyWait ? 24 : 0));
    EXPECT_FALSE(backend.bitBang);
    EXPECT_TRUE(dialogs.texts.empty());
}

TEST_P(InstructionTest, DrainsAfterBuildingTheFrameAndBeforeBitBangOn)
{
    backend.echo = true;
    backend.rx = {0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C};  // left by an earlier instruction
    std::uint32_t countAtDrain = 0;
    Bytes frameAtDrain;
    backend.onPoll = [&] {
        // The hook looks at the buffer while no queue poll has been recorded yet, which is the
        // drain's own poll. Later polls fail the condition and cannot overwrite what was captured.
        if (backend.Count("GetQueueStatus") == 0) {
            countAtDrain = OutCount;
            frameAtDrain.assign(OutBuffer, OutBuffer + OutCount);
        }
    };
    GetParam().run();
    // For WRITE the leading wait's 24 samples queue up behind the 7 left over, so a single drain
    // takes 31.
    const std::uint32_t drained = GetParam().leadingReadyWait ? 7 + 24 : 7;
    EXPECT_EQ(CallTrace(backend), ExpectedTrace(GetParam(), drained));
    EXPECT_EQ(countAtDrain, GetParam().frameSize);
    const auto writes = backend.Writes();
    // The size is enough to pick out the frame: the ready wait's writes are 21 and 3 bytes long,
    // and no frame has either size.
    const auto frame = std::find_if(writes.begin(), writes.end(),
                                    [&](const Bytes& w) { return w.size() == GetParam().frameSize; });
    ASSERT_NE(frame, writes.end());
    EXPECT_EQ(frameAtDrain, *frame);
}

TEST_P(InstructionTest, EmptyPollsArePolledAgainAndNeverRead)
{
    backend.echo = true;
    // Once these scripted counts are used up, the poll reports what is really queued, and that
    // fourth poll of the wait is the one that leads to a read.
    backend.queueCounts = {0, 0, 0, 0};  // the drain, then three empty polls of the wait
    GetParam().run();
    // A leading ready wait's 24 samples were not drained, so they come first.
    const std::uint32_t waiting = GetParam().frameSize + (GetParam().leadingReadyWait ? 24 : 0);
    auto trace = CallTrace(backend);
    auto frame = std::find(trace.begin(), trace.end(), "Write(" + std::to_string(GetParam().frameSize) + ")");
    ASSERT_NE(frame, trace.end());
    EXPECT_EQ(std::vector<std::string>(frame + 1, frame + 6),
              (std::vector<std::string>{"GetQueueStatus", "GetQueueStatus", "GetQueueStatus",
                                        "GetQueueStatus", "Read(" + std::to_string(waiting) + ")"}));
    // The drain saw a count of zero and so read nothing; the one read is the wait's.
    EXPECT_EQ(backend.Count("Read"), 1);
}

TEST_P(InstructionTest, OneReadEndsTheWaitWhateverItReturned)
{
    // The queue reports 500 bytes; the read moves 10 (and then none at all).
    for (std::uint32_t moved : {10u, 0u}) {
        backend.calls.clear();
        backend.echo = false;
        backend.rx.assign(moved, 0x0C);
        // The first count is the drain's, which must read nothing so that the bytes in rx are left
        // for the wait's read.
        backend.queueCounts = {0, 500};
        GetParam().run();
        auto trace = CallTrace(backend);
        auto frame =
            std::find(trace.begin(), trace.end(), "Write(" + std::to_string(GetParam().frameSize) + ")");
        ASSERT_NE(frame, trace.end());
        std::vector<std::string> rest(frame + 1, trace.end());
        // The read asks for the reported 500, however few bytes come back. Nothing polls again
        // afterwards: the next call is the ready wait or bit-bang off.
        std::vector<std::string> expected = {"GetQueueStatus", "Read(500)"};
        if (GetParam().readyWait) {
            auto wait = ReadyAtOnce();
            expected.insert(expected.end(), wait.begin(), wait.end());
        }
        expected.push_back(Off);
        EXPECT_EQ(rest, expected) << "read moved " << moved;
    }
}

TEST_P(InstructionTest, AFailedPollInTheWaitCountsAsEmpty)
{
    // The drain leaves RxQueueCount at 5; then one wait poll fails without a
    // count and one fails after writing 40.
    const std::pair<std::uint32_t, FT_STATUS> writtenThenFailed{40, FT_IO_ERROR};
    backend.echo = true;
    backend.rx.assign(5, 0x0C);
    backend.FailNext("GetQueueStatus", FT_OK);        // the drain
    backend.FailNext("GetQueueStatus", FT_IO_ERROR);  // first wait poll, count untouched
    // One entry per poll: the drain and the first wait poll take the empty ones, so the 40 written
    // along with a failure falls on the second wait poll.
    backend.pollFailures = {std::nullopt, std::nullopt, writtenThenFailed};
    GetParam().run();
    auto trace = CallTrace(backend);
    auto frame = std::find(trace.begin(), trace.end(), "Write(" + std::to_string(GetParam().frameSize) + ")");
    ASSERT_NE(frame, trace.end());
    // Three polls and then a read of exactly the frame's size. A Read(5) or Read(40) here would
    // mean that a failed poll's leftover or half-delivered count had been used.
    EXPECT_EQ(std::vector<std::string>(frame + 1, frame + 5),
              (std::vector<std::string>{"GetQueueStatus", "GetQueueStatus", "GetQueueStatus",
                                        "Read(" + std::to_string(GetParam().frameSize) + ")"}));
}

TEST_P(InstructionTest, LeavesThePinsAtRestAndBitBangOff)
{
    backend.echo = true;
    GetParam().run();
    const auto writes = backend.Writes();
    ASSERT_FALSE(writes.empty());
    // 0x04 is CS low, SK low and DI high, the level the pins rest at between instructions.
    EXPECT_EQ(writes.back().back(), 0x04);
    // OutCount keeps the size of whatever was staged last: the three closing bytes after a
    // trailing ready wait, otherwise the frame itself.
    EXPECT_EQ(OutCount, GetParam().readyWait ? 3u : GetParam().frameSize);
    // Bit-bang on and off alternate, once per transfer and once per leading wait.
    std::vector<std::string> modes;
    // Searching backwards from position 0 can only match at the start, so this is a prefix test
    // that takes both the on and the off call.
    for (const auto& call : CallTrace(backend))
        if (call.rfind("SetBitMode", 0) == 0)
            modes.push_back(call);
    std::vector<std::string> expected;
    for (int i = 0; i < (GetParam().leadingReadyWait ? 2 : 1); ++i)
        expected.insert(expected.end(), {On, Off});
    EXPECT_EQ(modes, expected);
    // Pins are read only inside ready waits, each reading right after a burst.
    auto trace = CallTrace(backend);
    int readings = 0;
    for (std::size_t i = 0; i < trace.size(); ++i)
        if (trace[i] == "GetBitMode") {
            ++readings;
            // Stops the test before i - 1 would wrap around for a reading that came first in the
            // trace.
            ASSERT_GT(i, 0u);
            EXPECT_EQ(trace[i - 1], "Write(21)");
        }
    EXPECT_EQ(readings, (GetParam().readyWait ? 1 : 0) + (GetParam().leadingReadyWait ? 1 : 0));
}

TEST_P(InstructionTest, ReadsAskAtMostTheWholeInBuffer)
{
    backend.echo = true;
    // One oversized count for the drain and one for the wait. Both reads have to be cut to
    // InBufferSize, since they fill that buffer.
    backend.queueCounts = {5'000'000, 5'000'000};
    GetParam().run();
    for (const auto& call : backend.calls) {
        if (call.name == "Read") {
            EXPECT_EQ(call.args, (std::vector<std::uint64_t>{InBufferSize}));
        }
    }
    EXPECT_EQ(backend.Count("Read"), 2);
}

TEST_P(InstructionTest, SampleWaitGivesUpAfterOneSecondWithBitBangOff)
{
    // No bytes ever arrive; the clock moves 1 ms per poll.
    backend.echo = false;
    // CS and DO high reads as ready, so the leading wait of WRITE passes and the exception can
    // only come from the sample wait.
    backend.pinsWhenEmpty = 0x09;
    EXPECT_THROW(GetParam().run(), NoAnswerError);
    auto trace = CallTrace(backend);
    // Bit-bang must be switched off on the way out even though the instruction ends by throwing.
    EXPECT_EQ(trace.back(), Off);
    EXPECT_FALSE(backend.bitBang);
    EXPECT_EQ(backend.Count("Read"), 0);
    auto frame = std::find(trace.begin(), trace.end(), "Write(" + std::to_string(GetParam().frameSize) + ")");
    ASSERT_NE(frame, trace.end());
    // Counted from the frame's write on, which leaves the drain's poll out. At 1 ms a poll, one
    // second is about 1000 polls, with one either way for where the limit is checked.
    auto polls = std::count(frame, trace.end(), "GetQueueStatus");
    EXPECT_GE(polls, 999);
    EXPECT_LE(polls, 1001);
    EXPECT_EQ(std::count(frame, trace.end(), "GetBitMode"), 0) << "no ready wait after a wait that gave up";
}

TEST_P(InstructionTest, SampleWaitThatIsAnsweredWithinTheLimitGoesOn)
{
    backend.echo = true;
    // 985 empty polls stay just inside the one-second limit, so the next poll, which finds
    // samples, must still be accepted.
    backend.queueCounts.assign(1 + 985, 0);  // the drain, then 985 ms of nothing
    GetParam().run();
    EXPECT_EQ(backend.Count("Read"), 1);
    EXPECT_EQ(CallTrace(backend).back(), Off);
}

// Runs each InstructionTest once per table row, with the row's name as the suffix of the test
// name.
INSTANTIATE_TEST_SUITE_P(Bus, InstructionTest, ::testing::ValuesIn(Instructions), InstructionName);

TEST_F(BusTest, WaitReadySendsAFreshBurstBeforeEveryReading)
{
    struct Case {
        Bytes readings;  // the last one is ready
    };
    // A reading is ready when its low four bits are exactly 0x09: CS and DO high, SK and DI low.
    // The unused upper bits do not matter, so 0x19, 0x29 and 0xF9 are ready. 0x0B (SK high), 0x0D
    // (DI high) and 0x08 or 0xF8 (CS low) are not, although DO is high in all of them.
    const Case cases[] = {
        {{0x09}}, {{0x19}}, {{0xF9}}, {{0x0B, 0x08, 0x19}}, {{0x01, 0x0D, 0x0F, 0x00, 0xF8, 0x29}},
    };
    for (const auto& c : cases) {
        backend.calls.clear();
        backend.pinReadings.assign(c.readings.begin(), c.readings.end());
        backend.pinsWhenEmpty = 0x01;  // never ready, should a reading too many be made
        WaitReady();
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < c.readings.size(); ++i)
            expected.insert(expected.end(), {"Write(21)", "GetBitMode"});
        expected.push_back("Write(3)");
        EXPECT_EQ(CallTrace(backend), expected) << "readings ending in " << int(c.readings.back());
        auto writes = backend.Writes();
        // Every write but the last is a burst. Written as i + 1 < size so that an empty list does
        // not wrap around.
        for (std::size_t i = 0; i + 1 < writes.size(); ++i)
            EXPECT_EQ(writes[i], ReadyBurst());
        EXPECT_EQ(writes.back(), ReadyClose());
        EXPECT_EQ(OutCount, 3u);
        // The wait relies on its caller to have bit-bang on, and it leaves the samples of its own
        // writes in the queue for a later drain.
        EXPECT_EQ(backend.Count("SetBitMode"), 0);
        EXPECT_EQ(backend.Count("GetQueueStatus"), 0);
    }
}

TEST_F(BusTest, WaitReadyBurstAndCloseByteForByte)
{
    // The burst raises CS and gives ten SK pulses with DI low, 1 + 2 * 10 = 21 bytes, ending with
    // the clock low. The close drops CS, gives one clock with CS low and DI high, and ends at the
    // resting level 0x04.
    WaitReady();
    EXPECT_EQ(backend.Writes(),
              (std::vector<Bytes>{{0x01, 0x03, 0x01, 0x03, 0x01, 0x03, 0x01, 0x03, 0x01, 0x03, 0x01,
                                   0x03, 0x01, 0x03, 0x01, 0x03, 0x01, 0x03, 0x01, 0x03, 0x01},
                                  {0x00, 0x06, 0x04}}));
}

TEST_F(BusTest, AFailedPinReadingThatLeftTheByteAloneIsNotReady)
{
    // After an earlier ready wait whose byte was ready, and in the trailing
    // wait of a WRITE after a ready leading one.
    WaitReady();
    // The wait above ended on a ready byte. If the failed reading below were judged by that
    // leftover value, the next wait would end after one reading instead of two.
    backend.calls.clear();
    backend.FailNext("GetBitMode", FT_IO_ERROR);
    backend.pinReadings = {0x09};
    WaitReady();
    EXPECT_EQ(backend.Count("GetBitMode"), 2);

    backend.calls.clear();
    backend.echo = true;
    // The FT_OK lets the leading wait's reading through, so the failure hits the first reading of
    // the trailing wait. That makes one leading and two trailing readings, three in all.
    backend.FailNext("GetBitMode", FT_OK);
    backend.FailNext("GetBitMode", FT_IO_ERROR);
    WriteWord(0x15, 0x8001);
    EXPECT_EQ(backend.Count("GetBitMode"), 3);
    EXPECT_TRUE(dialogs.texts.empty()) << "pin readings report nothing";
}

TEST_F(BusTest, AFailedPinReadingIsNotReadyEvenWithAReadyValue)
{
    // A driver that writes a ready value and still reports failure.
    backend.pinReadings = {0x09, 0x09};
    // Both readings carry the same ready value, so only the status can tell them apart. The first
    // must be refused, which gives two bursts and one close, three writes.
    backend.pinStatuses = {FT_IO_ERROR, FT_OK};
    WaitReady();
    EXPECT_EQ(backend.Count("GetBitMode"), 2);
    EXPECT_EQ(backend.Count("Write"), 3);
    EXPECT_TRUE(dialogs.texts.empty()) << "pin readings report nothing";
}

TEST_F(BusTest, WaitReadyGivesUpAfterItsLimit)
{
    backend.pinsWhenEmpty = 0x01;  // CS high, DO held low: programming never ends
    EXPECT_THROW(WaitReady(), NotReadyError);
    const auto readings = backend.Count("GetBitMode");
    // The limit shows as about 200 readings, with one either way for where it is checked.
    EXPECT_GE(readings, 199);
    EXPECT_LE(readings, 201);
    const auto writes = backend.Writes();
    EXPECT_EQ(std::count(writes.begin(), writes.end(), ReadyBurst()), readings) << "one burst per reading";
    EXPECT_EQ(backend.Count("SetBitMode"), 0) << "the instruction switches bit-bang off, not the wait";
}

TEST_F(BusTest, WaitReadyThatSeesReadyWithinTheLimitGoesOn)
{
    // 185 busy readings fall short of the roughly 200 at which the wait gives up, so the 186th,
    // which is ready, must end it normally.
    backend.pinReadings.assign(185, 0x01);
    backend.pinReadings.push_back(0x09);
    backend.pinsWhenEmpty = 0x01;
    WaitReady();
    EXPECT_EQ(backend.Count("GetBitMode"), 186);
    EXPECT_EQ(backend.Writes().back(), ReadyClose());
}

TEST_F(BusTest, ReadyWaitsOfInstructionsGiveUpWithBitBangOff)
{
    struct Case {
        const char* name;
        std::function<void()> run;
        Bytes readingsBefore;  // ready readings before the one that never ends
        bool frameSent;
    };
    // A ready first reading gets WRITE past its leading wait, so the same endless busy level then
    // strikes the trailing one. Without it WRITE gives up before its frame is sent, and the word
    // never goes out to a busy chip.
    const Case cases[] = {
        {"ERAL", SendERAL, {}, true},
        {"WRITE leading", Write15, {}, false},
        {"WRITE trailing", Write15, {0x09}, true},
    };
    for (const auto& c : cases) {
        backend.calls.clear();
        backend.echo = true;
        backend.pinReadings.assign(c.readingsBefore.begin(), c.readingsBefore.end());
        backend.pinsWhenEmpty = 0x01;
        EXPECT_THROW(c.run(), NotReadyError) << c.name;
        EXPECT_EQ(CallTrace(backend).back(), Off) << c.name;
        EXPECT_FALSE(backend.bitBang) << c.name;
        const auto writes = backend.Writes();
        // 73 and 33 are the frame sizes of WRITE and ERAL; bursts and closes are 21 and 3 bytes
        // and cannot be mistaken for them.
        EXPECT_EQ(std::any_of(writes.begin(), writes.end(),
                              [](const Bytes& w) { return w.size() == 73 || w.size() == 33; }),
                  c.frameSent)
            << c.name;
    }
}

TEST_F(BusTest, IdleBusSendsOneZeroByteAndSwitchesNoMode)
{
    // All pins go low with a single byte, and the caller's bit-bang mode is left as it is.
    IdleBus();
    EXPECT_EQ(CallTrace(backend), (std::vector<std::string>{"Write(1)"}));
    EXPECT_EQ(backend.Writes(), (std::vector<Bytes>{{0x00}}));
}

TEST_F(BusTest, OwnEchoIsFoundWholeAtTheBatchsEndOrAsItsLastShowing)
{
    // Levels of CS, SK and DI: 0, 2, 0, 1, 5, 5; DO (0x08) and the unused
    // outputs are not compared, and runs of any length match.
    const Bytes frame = {0x00, 0x02, 0x00, 0x01, 0x05, 0x05};
    struct Case {
        const char* name;
        Bytes batch;
        std::optional<std::uint32_t> first;  // last sample of the first level, the echo ending the batch
        std::optional<std::uint32_t> start;  // first sample with CS 1 and DO 0 from there
        std::optional<std::uint32_t> last;   // the same for the last showing anywhere
    };
    const std::nullopt_t none = std::nullopt;
    // Worked row: FirstLevelRunsOnIntoIdle has level 0 at samples 0 to 2, then 2, 0, 1, 5, 5. The
    // first level ends at 2, and the first sample from there with CS 1 and DO 0 is the 0x01 at
    // index 5. In DoAndUnusedIgnored the 0x09 at index 3 has DO high, so the start moves on to the
    // 0x05 at index 4.
    const Case cases[] = {
        {"OneSamplePerByte", {0x00, 0x02, 0x00, 0x01, 0x05, 0x05}, 0, 3, 0},
        {"DoAndUnusedIgnored", {0x08, 0xFA, 0x08, 0x09, 0x05, 0x0D}, 0, 4, 0},
        {"LongerRuns", {0x00, 0x02, 0x02, 0x00, 0x00, 0x09, 0x01, 0x05}, 0, 6, 0},
        {"FirstLevelRunsOnIntoIdle", {0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x05, 0x05}, 2, 5, 2},
        {"StaleStartSampleBefore", {0x01, 0x05, 0x04, 0x00, 0x02, 0x00, 0x09, 0x0D, 0x05}, 3, none, 3},
        {"StartAsTheBatchsLastIsNeverExamined", {0x00, 0x02, 0x00, 0x09, 0x0D, 0x05}, 0, none, 0},
        {"CutShort", {0x01, 0x05, 0x00, 0x02, 0x00, 0x01}, none, none, none},
        {"ALevelMissing", {0x00, 0x00, 0x01, 0x05}, none, none, none},
        {"ALevelAfterTheEnd", {0x00, 0x02, 0x00, 0x01, 0x05, 0x07}, none, none, 0},
        {"IdleAfterTheEcho", {0x00, 0x02, 0x00, 0x01, 0x05, 0x04, 0x04}, none, none, 0},
        {"TwoShowingsTheLaterCounts",
         {0x00, 0x02, 0x00, 0x01, 0x05, 0x00, 0x02, 0x00, 0x01, 0x05, 0x04},
         none,
         none,
         5},
        {"FirstLevelMissing", {0x02, 0x00, 0x01, 0x05}, none, none, none},
        {"Empty", {}, none, none, none},
    };
    for (const auto& c : cases) {
        // The stale samples have CS high and DO low and would each qualify as a start sample, so a
        // search running past count would give a wrong index.
        PutInBuffer(Cat({c.batch, Bytes(8, 0x01)}));  // stale samples past the batch
        const auto count = static_cast<std::uint32_t>(c.batch.size());
        // With EndsSamples the echo's last level must run to the end of the batch, so trailing
        // idle samples rule it out. Last, used below, accepts the latest showing wherever it ends.
        const auto echo = FindFrameEcho(frame.data(), frame.size(), InBuffer, count, EchoAnchor::EndsSamples);
        EXPECT_EQ(echo ? std::optional(echo->FirstLevelEnd()) : none, c.first) << c.name;
        // The mask 0x09 picks DO and CS, and the value 0x01 asks for CS high with DO low.
        EXPECT_EQ(echo ? FindInEcho(*echo, InBuffer, count, 0x09, 0x01) : none, c.start) << c.name;
        const auto last = FindFrameEcho(frame.data(), frame.size(), InBuffer, count, EchoAnchor::Last);
        EXPECT_EQ(last ? std::optional(last->FirstLevelEnd()) : none, c.last) << c.name;
    }
}

// A driver that keeps reporting samples it never hands over: reads that
// return nothing are no batch, so the gathering's wait is not restarted by
// them and gives up after its limit (each poll moves the clock 1 ms on).
TEST_F(BusTest, AGatheringWaitIsNotKeptAliveByReadsThatReturnNothing)
{
    // Far more entries than the wait can use up, so the script does not run out before the limit
    // is reached.
    backend.queueCounts = std::deque<std::uint32_t>(5000, 16);
    backend.queueCounts.front() = 0;  // the drain
    backend.readCounts = std::deque<std::uint32_t>(5000, 0);
    std::uint16_t word = 0;
    EXPECT_THROW((void)family::ReadRun(ChipGeometry{}, 5, 1, &word), NoAnswerError);
    const auto trace = CallTrace(backend);
    const auto polls = std::count(trace.begin(), trace.end(), "GetQueueStatus");
    // One poll belongs to the drain and about 1000 to the wait. If empty reads restarted the
    // limit, the count would go far beyond this.
    EXPECT_GE(polls, 1000);
    EXPECT_LE(polls, 1003);
    EXPECT_EQ(trace.back(), Off);
}
