// SPDX-License-Identifier: GPL-3.0-or-later
// What the bus suites share: a recording backend that also drives the wait
// clock, the fixture, the expected frames built bit by bit, and helpers that
// script receive batches and describe what InBuffer holds.
#pragma once

#include "tests/support/RecordingBackend.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// The recording backend, plus: every poll and every pin reading moves the
// wait clock on by `tick`, so a bounded wait gives up after a known number of
// driver calls; and drivers that write their result and still report failure.
class BusBackend : public RecordingBackend {
public:
    SteppingClock* clock = nullptr;
    std::chrono::nanoseconds tick = std::chrono::milliseconds(1);
    // One entry per poll, in order: a count the driver writes and the failure
    // it reports anyway; std::nullopt answers normally.
    std::deque<std::optional<std::pair<std::uint32_t, FT_STATUS>>> pollFailures;
    // One entry per pin reading: a status reported after the pins were written.
    std::deque<FT_STATUS> pinStatuses;
    // Called at every poll before it is answered.
    std::function<void()> onPoll;

    FT_STATUS GetQueueStatus(FT_HANDLE handle, std::uint32_t* rxBytes) override;
    FT_STATUS GetBitMode(FT_HANDLE handle, std::uint8_t* pins) override;
};

class BusTest : public ::testing::Test {
protected:
    void SetUp() override;
    // The capture's positions 0 to 350.
    Bytes Capture() const;
    // Fills the capture with `value`, so untouched positions show.
    void FillCapture(std::uint8_t value);
    SteppingClock clock{std::chrono::nanoseconds(0)};
    BusBackend backend;
    DialogRecorder dialogs;
    CaptureRecorder captures;
};

// Calls rendered as "Name(arg,arg)", the handle left out.
std::vector<std::string> CallTrace(const RecordingBackend& backend);
inline const std::string On = "SetBitMode(247,1)";
inline const std::string Off = "SetBitMode(247,0)";

Bytes Cat(std::initializer_list<Bytes> parts);
Bytes Rep(const Bytes& part, int times);

// Bit shapes.
Bytes ThreeByteBit(bool one);
Bytes TwoByteBit(bool one);

Bytes ReadFrame(std::uint8_t address);
Bytes WriteFrame(std::uint8_t address, std::uint16_t data);
Bytes ReadyBurst();
Bytes ReadyClose();

// What a device returns for a READ of `word` at `address`, each byte sampled
// `perByte` times: the outputs as written; DO 1 while CS is low or before A0,
// then the dummy 0 and D15..D0, each shown from the byte that raises SK.
Bytes ReadEcho(std::uint8_t address, std::uint16_t word, int perByte = 1);
// Each sample `times` times.
Bytes Each(const Bytes& samples, int times);

// The next batch that the transfer reads: the drain finds the queue empty, the
// first poll of the wait reports the batch's length.
void ScriptBatch(BusBackend& backend, const Bytes& batch);

// What InBuffer holds after a read of `batch` over `stale`, as one picture of
// its first bytes (everything past them is 0 after ResetProgramState).
Bytes Overlay(const Bytes& stale, const Bytes& batch);
// Puts `bytes` at the start of InBuffer.
void PutInBuffer(const Bytes& bytes);
// `length` bytes of the InBuffer picture `model` from index `from`; indices
// outside InBuffer give 0, indices past the picture give 0 as InBuffer does.
Bytes Slice(const Bytes& model, std::int64_t from, std::size_t length);

// Bytes with a recognisable pattern, for InBuffer's stale content.
Bytes Pattern(std::size_t length, unsigned seed);
