// EWEN, ERAL, EWDS and WRITE: their frames byte for byte, the WRITE start
// sample and its capture.
#include "bus/ReadWord.h"
#include "bus/WriteSide.h"
#include "link/D2XXUnit.h"
#include "tests/bus/BusTestSupport.h"
#include "ui/PinCapture.h"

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

TEST_F(BusTest, WriteStartSampleIsCsHighSkLowDiHighWhateverDo)
{
    const std::pair<std::uint8_t, bool> candidates[] = {
        {0x05, true},  {0x0D, true},  {0xF5, true},  {0x01, false}, {0x04, false},
        {0x07, false}, {0x0F, false}, {0x09, false}, {0x00, false}, {0x06, false},
    };
    const Bytes stale = Pattern(2048, 5);
    for (auto [candidate, qualifies] : candidates) {
        PutInBuffer(stale);
        const Bytes batch = Cat({NoWriteStart(30), {candidate}, NoWriteStart(400)});
        ScriptBatch(backend, batch);
        FillCapture(0xEE);
        WriteWord(0x15, 0x8001);
        if (qualifies) {
            EXPECT_EQ(Capture(), Slice(Overlay(stale, batch), 30 - 20, CaptureLength)) << int(candidate);
            EXPECT_EQ(PinCapture[20], candidate);
        } else {
            EXPECT_EQ(Capture(), Bytes(CaptureLength, 0xEE)) << int(candidate);
        }
        EXPECT_TRUE(CaptureBeyond351Is(0xEE));
    }
}

TEST_F(BusTest, WriteCaptureStartsTwentySamplesBeforeTheStartAndStaysInsideInBuffer)
{
    struct Case {
        const char* name;
        Bytes batch;
        std::int64_t from;
    };
    const Case cases[] = {
        {"StartAt300", Cat({NoWriteStart(300), {0x05}, NoWriteStart(10)}), 280},
        {"StartAt20", Cat({NoWriteStart(20), {0x05}, NoWriteStart(10)}), 0},
        {"StartAt5", Cat({NoWriteStart(5), {0x0D}, NoWriteStart(400)}), -15},
        {"StartAt0InABatchOfTwo", {0x05, 0x03}, -20},
    };
    const Bytes stale = Pattern(4096, 8);
    for (const auto& c : cases) {
        PutInBuffer(stale);
        ScriptBatch(backend, c.batch);
        FillCapture(0xEE);
        WriteWord(0x01, 0x0002);
        EXPECT_EQ(Capture(), Slice(Overlay(stale, c.batch), c.from, CaptureLength)) << c.name;
        EXPECT_TRUE(CaptureBeyond351Is(0xEE)) << c.name;
    }
}

TEST_F(BusTest, WriteCaptureAtTheEndOfInBufferIsCutWithZeros)
{
    Bytes batch(InBufferSize, 0x03);
    batch[InBufferSize - 2] = 0x05;  // the last sample the scan examines
    ScriptBatch(backend, batch);
    FillCapture(0xEE);
    WriteWord(0x3F, 0xFFFF);
    EXPECT_EQ(Capture(), Slice(batch, InBufferSize - 2 - 20, CaptureLength));
    EXPECT_EQ(PinCapture[20], 0x05);
    EXPECT_EQ(PinCapture[22], 0x00);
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

TEST_F(BusTest, WriteWithoutStartSampleLeavesThePreviousCapture)
{
    // A READ fills the capture first.
    Bytes readBatch = Cat({Bytes(30, 0x0C), {0x01}, Rep({0x0F, 0x0D}, 16), Pattern(300, 1)});
    ScriptBatch(backend, readBatch);
    (void)ReadWord(0x02);
    const Bytes afterRead(PinCapture, PinCapture + PinCaptureSize);
    ASSERT_EQ(PinCapture[199], 0x01);

    const Bytes batches[] = {
        NoWriteStart(500),
        Cat({NoWriteStart(10), {0x05}}),  // a start sample as the batch's last is never examined
        {0x05},
    };
    for (const auto& batch : batches) {
        ScriptBatch(backend, batch);
        WriteWord(0x02, 0x1111);
        EXPECT_EQ(Bytes(PinCapture, PinCapture + PinCaptureSize), afterRead) << "batch of " << batch.size();
    }
    // A batch of none, though the queue reported bytes.
    backend.rx.clear();
    backend.queueCounts = {0, 8};
    WriteWord(0x02, 0x1111);
    EXPECT_EQ(Bytes(PinCapture, PinCapture + PinCaptureSize), afterRead) << "batch of none";
}
