// SPDX-License-Identifier: GPL-3.0-or-later
// EWEN, ERAL, EWDS and WRITE: their frames byte for byte, the WRITE start
// sample and its capture.
#include "bus/ReadWord.h"
#include "bus/WriteSide.h"
#include "link/D2XXUnit.h"
#include "tests/bus/BusTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

const Bytes One = {0x05, 0x07, 0x05};
const Bytes Zero = {0x01, 0x03, 0x01};
const Bytes Edge = {0x04, 0x06, 0x04};

// Samples that never qualify as a WRITE start sample (SK always high), all different.
Bytes NoWriteStart(std::size_t n)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(((i * 37) & 0xF8) | 0x03);
    return b;
}

// The frame of the transfer, among the writes of an instruction.
Bytes FrameOf(const RecordingBackend& backend, std::size_t size)
{
    for (const auto& w : backend.Writes())
        if (w.size() == size)
            return w;
    return {};
}

}  // namespace

TEST_F(BusTest, FixedFramesByteForByte)
{
    struct Case {
        const char* name;
        std::function<void()> run;
        Bytes frame;
    };
    const Case cases[] = {
        {"EWEN", SendEWEN, Cat({Edge, One, Zero, Zero, Rep(One, 6), Edge})},
        {"ERAL", SendERAL, Cat({Edge, One, Zero, Zero, One, Zero, Rep(One, 4), Edge})},
        {"EWDS", SendEWDS, Cat({Edge, One, Rep(Zero, 4), Rep(One, 4), Edge})},
    };
    backend.echo = true;
    for (const auto& c : cases) {
        backend.calls.clear();
        c.run();
        ASSERT_EQ(c.frame.size(), 33u);
        ASSERT_FALSE(backend.Writes().empty()) << c.name;
        EXPECT_EQ(backend.Writes()[0], c.frame) << c.name;
    }
}

TEST_F(BusTest, WriteFrameByteForByte)
{
    backend.echo = true;
    WriteWord(0x15, 0x8001);
    const Bytes expected = Cat(
        {{0x00, 0x02, 0x00, 0x01, 0x05, 0x07, 0x05, 0x01, 0x03, 0x01, 0x05, 0x07, 0x05},
         {0x01, 0x03, 0x05, 0x07, 0x01, 0x03, 0x05, 0x07, 0x01, 0x03, 0x05, 0x07},
         {0x05, 0x07},
         Rep({0x01, 0x03}, 14),
         {0x05, 0x07},
         {0x00, 0x02, 0x02, 0x00, 0x01, 0x03, 0x03, 0x01, 0x03, 0x01, 0x03, 0x01, 0x03, 0x01, 0x03, 0x01}});
    ASSERT_EQ(expected.size(), 73u);
    EXPECT_EQ(backend.Writes(),
              (std::vector<Bytes>{ReadyBurst(), ReadyClose(), expected, ReadyBurst(), ReadyClose()}));
    EXPECT_EQ(expected, WriteFrame(0x15, 0x8001));
}

TEST_F(BusTest, WriteSendsOnlyTheSixAddressBitsAndAllSixteenDataBits)
{
    backend.echo = true;
    for (std::uint16_t data : {0x0000, 0xFFFF, 0x8001, 0x1234, 0xA55A})
        for (int address = 0; address < 256; address += 7) {
            backend.calls.clear();
            WriteWord(static_cast<std::uint8_t>(address), data);
            EXPECT_EQ(FrameOf(backend, 73), WriteFrame(address & 0x3F, data)) << address << " " << data;
        }
    backend.calls.clear();
    WriteWord(0x40, 0xBEEF);
    EXPECT_EQ(FrameOf(backend, 73), WriteFrame(0, 0xBEEF));
}

TEST_F(BusTest, WriteCaptureStartsTwentySamplesBeforeItsOwnStartBit)
{
    // The start sample is the first with CS 1, SK 0 and DI 1 in the frame's own
    // echo: frame byte 4, the start bit's first byte. Stale samples before the
    // echo that qualify never count.
    const Bytes frame = WriteFrame(0x01, 0x0002);
    Bytes withDoAndUnused = frame;
    for (auto& b : withDoAndUnused)
        b |= 0xF8;
    struct Case {
        const char* name;
        Bytes batch;
        std::int64_t from;
    };
    const Case cases[] = {
        {"EchoAlone", frame, 4 - 20},
        {"AfterStaleStartSamples", Cat({Rep({0x05, 0x0D, 0x03}, 99), frame}), 297 + 4 - 20},
        {"AfterAReadyWaitsBurstAndClose", Cat({ReadyBurst(), ReadyClose(), frame}), 24 + 4 - 20},
        {"DoAndUnusedOutputsIgnored", withDoAndUnused, 4 - 20},
        {"TwoSamplesPerByte", Each(frame, 2), 8 - 20},
        {"IdleBeforeAndAfter", Cat({Bytes(50, 0x04), frame, Bytes(40, 0x01)}), 54 - 20},
    };
    const Bytes stale = Pattern(4096, 8);
    for (const auto& c : cases) {
        PutInBuffer(stale);
        ScriptBatch(backend, c.batch);
        FillCapture(0xEE);
        WriteWord(0x01, 0x0002);
        EXPECT_EQ(Capture(), Slice(Overlay(stale, c.batch), c.from, CaptureLength)) << c.name;
    }
}

TEST_F(BusTest, WriteCaptureAtTheEndOfInBufferIsCutWithZeros)
{
    const Bytes frame = WriteFrame(0x3F, 0xFFFF);
    Bytes batch(InBufferSize, 0x03);
    std::copy(frame.begin(), frame.end(), batch.end() - static_cast<std::ptrdiff_t>(frame.size()));
    ScriptBatch(backend, batch);
    FillCapture(0xEE);
    WriteWord(0x3F, 0xFFFF);
    const std::int64_t start = InBufferSize - frame.size() + 4;
    EXPECT_EQ(Capture(), Slice(batch, start - 20, CaptureLength));
    EXPECT_EQ(captures.last[20], 0x05);
    EXPECT_EQ(captures.last[20 + 68], 0x01) << "the frame's last sample";
    EXPECT_EQ(captures.last[20 + 69], 0x00) << "past InBuffer";
}

TEST_F(BusTest, WriteOfAnEchoedFrameCapturesFromItsStartBit)
{
    const Bytes stale = Pattern(4096, 2);
    PutInBuffer(stale);
    backend.echo = true;
    FillCapture(0xEE);
    WriteWord(0x15, 0x8001);
    // The first byte of the start bit is frame byte 4.
    EXPECT_EQ(Capture(), Slice(Overlay(stale, WriteFrame(0x15, 0x8001)), 4 - 20, CaptureLength));
}

TEST_F(BusTest, WriteWithoutItsWholeEchoLeavesThePreviousCapture)
{
    // A READ fills the capture first.
    ScriptBatch(backend, ReadEcho(0x02, 0x1234));
    (void)ReadWord(0x02);
    const Bytes afterRead = Capture();
    ASSERT_EQ(captures.last[199] & 0x09, 0x01);

    const Bytes frame = WriteFrame(0x02, 0x1111);
    const Bytes batches[] = {
        NoWriteStart(500),
        Bytes(frame.begin(), frame.end() - 1),  // cut by one sample
        WriteFrame(0x03, 0x1111),               // another address
        WriteFrame(0x02, 0x1011),               // other data
        Cat({frame, {0x03}}),                   // a level after the frame's last
        {0x05},
    };
    for (const auto& batch : batches) {
        ScriptBatch(backend, batch);
        WriteWord(0x02, 0x1111);
        EXPECT_EQ(Capture(), afterRead) << "batch of " << batch.size();
    }
    // A batch of none, though the queue reported bytes.
    backend.rx.clear();
    backend.queueCounts = {0, 8};
    WriteWord(0x02, 0x1111);
    EXPECT_EQ(Capture(), afterRead) << "batch of none";
}
