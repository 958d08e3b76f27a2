// SPDX-License-Identifier: GPL-3.0-or-later
// One pace for a baud rate: the divisor the libftdi backend sends an
// FT245BM, the rate the virtual FT245BM runs at once it gets that
// SET_BAUDRATE, the rates the virtual driver refuses, and the pin bytes a
// second the trace and the fast transfers' pads reckon with.
#include "link/Programmer.h"
#include "platform/d2xx/BaudDivisor.h"
#include "platform/trace/TracingBackend.h"
#include "tests/sim/VirtualPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace {

// The pace set on each path, restored to the program's own afterwards.
class BaudPace : public ::testing::Test {
protected:
    void SetUp() override { h = OpenConfigured(ft, false); }
    void TearDown() override { SetBitBangBaud(WordByWordBaud); }
    VirtualFt245 ft;
    TracingBackend trace{ft};
    FT_HANDLE h = nullptr;
};

}  // namespace

TEST_F(BaudPace, KnownRates)
{
    struct Row {
        std::uint32_t baud;
        bool taken;
        std::uint16_t value;
        std::uint16_t index;
        std::uint32_t rate;
        double pinBytesPerSecond;
        double tolerance;
    };
    const Row rows[] = {
        {57600, true, 0xC034, 0, 57554, 920'863, 1},  // 52 1/8
        {19200, true, 0x809C, 0, 19200, 307'200, 0},  // 156 1/4
        {9600, true, 0x4138, 0, 9600, 153'600, 0},    // 312 1/2
        {2'000'000, true, 0x0001, 0, 2'000'000, 32e6, 0},
        {3'000'000, true, 0x0000, 0, 3'000'000, 48e6, 0},
        {178, true, 0xFFFF, 1, 183, 384e6 / 131071, 0},  // the slowest divisor, 2.8 % off
        {1'750'000, false, 0, 0, 0, 0, 0},               // 2 MBd and 1.5 MBd both 14 % off
        {2'500'000, false, 0, 0, 0, 0, 0},               // 2 MBd and 3 MBd both 20 % off
        {177, false, 0, 0, 0, 0, 0},
        {0, false, 0, 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.baud);
        // Each refusal comes after a rate that was taken: nothing of it may stay.
        ASSERT_EQ(trace.SetBaudRate(h, 9600), FT_OK);
        SetBitBangBaud(9600);
        const auto divisor = ComputeBaudDivisor(row.baud, BaudClock::Bm);
        const FT_STATUS status = trace.SetBaudRate(h, row.baud);
        SetBitBangBaud(row.baud);
        if (!row.taken) {
            EXPECT_FALSE(divisor.has_value());
            EXPECT_EQ(status, FT_INVALID_BAUD_RATE);
            EXPECT_DOUBLE_EQ(ft.Device().PinRate(), 153'600);
            EXPECT_DOUBLE_EQ(trace.PinBytesPerSecond(), 153'600);
            EXPECT_DOUBLE_EQ(PinBytesPerMs(), 48'000);  // the chip's pace is unknown: the fastest
            continue;
        }
        ASSERT_TRUE(divisor.has_value());
        EXPECT_EQ(divisor->value, row.value);
        EXPECT_EQ(divisor->index, row.index);
        EXPECT_EQ(divisor->rate, row.rate);
        EXPECT_NEAR(divisor->pinBytesPerSecond, row.pinBytesPerSecond, row.tolerance);
        EXPECT_EQ(status, FT_OK);
        EXPECT_NEAR(ft.Device().PinRate(), row.pinBytesPerSecond, row.tolerance);
        EXPECT_NEAR(trace.PinBytesPerSecond(), row.pinBytesPerSecond, row.tolerance);
        EXPECT_NEAR(PinBytesPerMs() * 1000, row.pinBytesPerSecond, row.tolerance + 1e-6);
    }
}

// Every integer rate up to 3 MBd: where the driver takes it, the virtual
// FT245BM runs at the divisor's rate and pace, and the trace and the pads
// reckon with that pace; where it refuses it, the virtual driver does too.
TEST_F(BaudPace, EveryRateUpTo3MBdAgrees)
{
    // Above the slowest divisor the driver refuses what lies more than 3 %
    // from both neighbours: 1.5 MBd (16 eighths) and 1,411,765 (17), 2 MBd
    // and 1.5 MBd, 3 MBd and 2 MBd.
    const struct {
        std::uint32_t first, last;
    } gaps[] = {{1'455'428, 1'456'310}, {1'546'392, 1'941'747}, {2'061'856, 2'912'621}};
    std::optional<std::uint32_t> lowest;
    for (std::uint32_t baud = 1; baud <= 3'000'000; ++baud) {
        const auto divisor = ComputeBaudDivisor(baud, BaudClock::Bm);
        const FT_STATUS status = trace.SetBaudRate(h, baud);
        if (!divisor) {
            ASSERT_EQ(status, FT_INVALID_BAUD_RATE) << baud;
            ASSERT_TRUE(!lowest || std::any_of(std::begin(gaps), std::end(gaps), [&](const auto& gap) {
                return gap.first <= baud && baud <= gap.last;
            })) << baud;
            continue;
        }
        ASSERT_EQ(status, FT_OK) << baud;
        ASSERT_FALSE(std::any_of(std::begin(gaps), std::end(gaps), [&](const auto& gap) {
            return gap.first <= baud && baud <= gap.last;
        })) << baud;
        lowest = lowest.value_or(baud);
        const Ft245Device& device = ft.Device();
        ASSERT_EQ(std::llround(device.BaudRate()), divisor->rate) << baud;
        ASSERT_EQ(device.PinRate(), divisor->pinBytesPerSecond) << baud;
        ASSERT_EQ(trace.PinBytesPerSecond(), divisor->pinBytesPerSecond) << baud;
        SetBitBangBaud(baud);
        ASSERT_NEAR(PinBytesPerMs() * 1000, divisor->pinBytesPerSecond, 1e-6) << baud;
    }
    EXPECT_EQ(lowest, 178u);
}
