// SPDX-License-Identifier: GPL-3.0-or-later
// The FT245BM at USB-request level: bit mode, pin pace, FIFOs, packets and
// the latency timer, on the virtual clock.
#include "sim/Ft245Device.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace std::chrono_literals;

namespace {
constexpr std::uint8_t kMask = 0xF7;  // D3 (DO) is the only input

// 57600 baud is 3 MHz / 52.125 on the BM: 16 x 57553.96 bytes/s on the pins.
constexpr double kPinRate57600 = 384e6 / 417;

void Configure(Ft245Device& device, std::uint8_t latency = 10)
{
    ASSERT_TRUE(device.SetBaudDivisor(0xC034, 0));  // 57600: 52 1/8
    ASSERT_TRUE(device.SetLatencyTimer(latency));
}

std::vector<std::uint8_t> Out(std::size_t n, std::uint8_t value = 0x01)
{
    return std::vector<std::uint8_t>(n, value);
}

std::vector<std::uint8_t> Fifo(Ft245Device& device, int transfers = 100)
{
    // What the chip sends the host, status bytes dropped, until it has
    // nothing more (or after `transfers` transfers).
    std::vector<std::uint8_t> data;
    while (transfers-- > 0) {
        auto r = device.BulkIn(64 * 64, 50ms);
        for (std::size_t i = 0; i < r.bytes.size(); i += 64) {
            const std::size_t end = std::min(r.bytes.size(), i + 64);
            data.insert(data.end(), r.bytes.begin() + static_cast<std::ptrdiff_t>(i + 2),
                        r.bytes.begin() + static_cast<std::ptrdiff_t>(end));
        }
        if (r.bytes.size() <= 2 || r.timedOut)
            break;
    }
    return data;
}
}  // namespace

TEST(Ft245Device, BaudDivisorsAndPinPace)
{
    // SET_BAUDRATE's wValue and wIndex as the driver sends them for a rate.
    const struct {
        std::uint16_t value;
        std::uint16_t index;
        double pinRate;
    } cases[] = {{0xC034, 0, kPinRate57600},    // 57600: 52 1/8
                 {0x4138, 0, 16 * 9600.0},      // 9600: 312 1/2
                 {0x0000, 0, 48e6},             // 3 MBd: divisor 1
                 {0x0001, 0, 32e6},             // 2 MBd: divisor 1.5
                 {0x001A, 0, 384e6 / 208},      // 115200: 26
                 {0x4033, 1, 384e6 / 413},      // 51 5/8: the fraction's top bit in wIndex
                 {0xFFFF, 1, 384e6 / 131071}};  // 16383 7/8, the slowest
    for (const auto& c : cases) {
        Ft245Device device;
        ASSERT_TRUE(device.SetBaudDivisor(c.value, c.index)) << c.value;
        EXPECT_NEAR(device.PinRate(), c.pinRate, 1e-6) << c.value;
    }
}

TEST(Ft245Device, OneSamplePerWrittenByteInBitBangNoneInNormalMode)
{
    Ft245Device device;
    Configure(device);
    const std::vector<std::uint8_t> bytes{0x00, 0x01, 0x05, 0x07, 0x03, 0xF4};
    EXPECT_EQ(device.BulkOut(bytes.data(), bytes.size()), bytes.size());
    EXPECT_EQ(device.InFifoCount(), 0u);
    EXPECT_TRUE(device.PinLog().empty());

    ASSERT_TRUE(device.SetBitMode(kMask, 1));
    device.BulkOut(bytes.data(), bytes.size());
    ASSERT_EQ(device.InFifoCount(), bytes.size());
    // Outputs as written (bit 3 is an input), DO 1 from the idle chip.
    const std::vector<std::uint8_t> expected{0x08, 0x09, 0x0D, 0x0F, 0x0B, 0xFC};
    EXPECT_EQ(Fifo(device), expected);
    ASSERT_EQ(device.PinLog().size(), bytes.size());
    EXPECT_EQ(device.PinLog()[5].written, 0xF4);

    EXPECT_FALSE(device.SetBitMode(kMask, 2)) << "the BM has no MPSSE";
    EXPECT_EQ(device.BitMode(), 1);
}

TEST(Ft245Device, A94ByteWriteTakesItsPinTimeInsideOneFrame)
{
    Ft245Device device;
    Configure(device);
    device.SetBitMode(kMask, 1);
    const SimTime start = device.Now();
    const auto bytes = Out(94);
    device.BulkOut(bytes.data(), bytes.size());
    EXPECT_EQ(device.Now() - start, kUsbFrame);
    const auto& log = device.PinLog();
    ASSERT_EQ(log.size(), 94u);
    const double span = SimSeconds(log.back().at - log.front().at);
    EXPECT_NEAR(span, 93 / kPinRate57600, 1e-11);
    EXPECT_GE(log.front().at, start);
    EXPECT_LT(SimSeconds(log.front().at - start), 1 / kPinRate57600);
}

TEST(Ft245Device, PartlyFilledPacketWaitsForTheLatencyTimer)
{
    Ft245Device device;
    Configure(device, 10);
    device.SetBitMode(kMask, 1);
    // The first IN token gets the status-only packet at once.
    auto idle = device.BulkIn(4096);
    EXPECT_EQ(idle.bytes, (std::vector<std::uint8_t>{0x01, 0x60}));

    const auto bytes = Out(94, 0x05);
    device.BulkOut(bytes.data(), bytes.size());
    const SimTime asked = device.Now();
    auto r = device.BulkIn(4096);
    ASSERT_EQ(r.bytes.size(), 64u + 2 + 32);
    EXPECT_EQ(r.bytes[0], 0x01);
    EXPECT_EQ(r.bytes[1], 0x60);
    EXPECT_EQ(r.bytes[64], 0x01);
    EXPECT_EQ(r.bytes[65], 0x60);
    EXPECT_EQ(r.bytes[2], 0x0D);
    // The full packet left in the first frame; the 32 left once 10 ms had
    // passed since it, and the transfer ended with that short packet.
    EXPECT_EQ(device.Now() - asked, 11ms);
    EXPECT_FALSE(r.timedOut);
}

TEST(Ft245Device, BulkInEndsWhenFullAndTimesOutWithNothing)
{
    Ft245Device device;
    Configure(device, 16);
    device.SetBitMode(kMask, 1);
    device.BulkIn(64);  // the first status packet
    const auto bytes = Out(200);
    device.BulkOut(bytes.data(), bytes.size());
    auto r = device.BulkIn(128);
    EXPECT_EQ(r.bytes.size(), 128u) << "two full packets fill 128 bytes";
    auto t = device.BulkIn(64, 3ms);  // 76 left: one full packet
    EXPECT_EQ(t.bytes.size(), 64u);
    auto u = device.BulkIn(64, 3ms);  // 14 left, latency not expired
    EXPECT_TRUE(u.timedOut);
    EXPECT_TRUE(u.bytes.empty());
}

TEST(Ft245Device, ContinuousSamplingShowsIdlePinsAndPausesWhenFull)
{
    Ft245Device device;
    Configure(device);
    device.SetSampling(Ft245Device::Sampling::Continuous);
    device.SetBitMode(kMask, 1);  // one frame passes: the FIFO fills up
    EXPECT_EQ(device.InFifoCount(), 384u);
    EXPECT_GT(device.SamplesLost(), 500u);

    device.Control(Ft245Device::kVendorOut, Ft245Device::kReset, 2, 0, 0);  // flush chip->host
    const auto bytes = Out(4, 0x07);
    device.BulkOut(bytes.data(), bytes.size());
    auto data = Fifo(device, 2);
    ASSERT_GT(data.size(), 4u);
    EXPECT_EQ(data.front(), 0x08) << "resting pins come first";
    std::size_t firstFrame = 0;
    while (firstFrame < data.size() && data[firstFrame] != 0x0F)
        ++firstFrame;
    ASSERT_LT(firstFrame + 4, data.size());
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(data[firstFrame + i], 0x0F);
    EXPECT_EQ(data[firstFrame + 4], 0x0F) << "the pins then rest at the last byte";
}

TEST(Ft245Device, SeveralSamplesPerWrittenByte)
{
    Ft245Device device;
    Configure(device);
    device.SetSampling(Ft245Device::Sampling::PerWrittenByte, 3);
    device.SetBitMode(kMask, 1);
    const std::vector<std::uint8_t> bytes{0x01, 0x03};
    device.BulkOut(bytes.data(), bytes.size());
    EXPECT_EQ(Fifo(device), (std::vector<std::uint8_t>{0x09, 0x09, 0x09, 0x0B, 0x0B, 0x0B}));
}

TEST(Ft245Device, ReadPinsShowsTheChipsReadyBusyStatus)
{
    Ft245Device device;
    Configure(device);
    device.SetBitMode(kMask, 1);
    // EWEN, then WRITE 0x00 <- 0x0000, then CS high to watch DO.
    std::vector<std::uint8_t> frame{0x01};
    auto bit = [&](int b) { frame.push_back(b ? 0x05 : 0x01), frame.push_back(b ? 0x07 : 0x03); };
    for (int b : {1, 0, 0, 1, 1, 0, 0, 0, 0})
        bit(b);
    frame.push_back(0x00);
    frame.push_back(0x01);
    for (int i = 0; i < 9 + 16; ++i)
        bit(i == 0 || i == 2);  // 1 01 000000 and 16 zero data bits
    frame.push_back(0x00);      // CS falls: the cycle starts
    frame.push_back(0x01);      // CS high: DO shows busy
    device.BulkOut(frame.data(), frame.size());
    EXPECT_EQ(device.ReadPins(), 0x01);
    device.Elapse(2ms);
    EXPECT_EQ(device.ReadPins(), 0x09);
    EXPECT_EQ(device.Chip().Word(0), 0x0000);
    EXPECT_TRUE(device.Chip().Violations().empty());
}

TEST(Ft245Device, StatusBytesAndDescriptors)
{
    Ft245Device::Options options;
    options.description = "USB <-> Serial";
    options.serial = "A1";
    Ft245Device device(options);
    auto status = device.Control(Ft245Device::kVendorIn, Ft245Device::kGetModemStatus, 0, 0, 2);
    EXPECT_EQ(status.data, (std::vector<std::uint8_t>{0x01, 0x60}));
    auto dev = device.Control(0x80, 6, 0x0100, 0, 18).data;
    ASSERT_EQ(dev.size(), 18u);
    EXPECT_EQ(dev[8] | dev[9] << 8, 0x0403);
    EXPECT_EQ(dev[10] | dev[11] << 8, 0x6001);
    EXPECT_EQ(dev[12] | dev[13] << 8, 0x0400);
    auto serial = device.Control(0x80, 6, 0x0303, 0x0409, 255).data;
    EXPECT_EQ(serial, (std::vector<std::uint8_t>{6, 3, 'A', 0, '1', 0}));
    EXPECT_FALSE(device.Control(Ft245Device::kVendorOut, 0x55, 0, 0, 0).ok);
    EXPECT_EQ(device.Now(), 4 * kUsbFrame) << "every control request takes a frame";
}

// With bit-bang off the FT245BM releases D0..D7: the pins read as the board
// pulls them, and so the chip sees them. A WRITE left with CS high starts
// its programming cycle only where CS is pulled down.
TEST(Ft245Device, ReleasedPinsReadAsTheBoardPullsThem)
{
    struct Case {
        const char* board;
        std::optional<std::uint8_t> pullUps;  // none: the default
        std::uint8_t released;                // ReadPins with bit-bang off
        std::uint16_t word;                   // address 5 once the cycle would be over
    };
    const Case cases[] = {
        {"pull-downs on CS, SK and DI, pull-up on DO", std::nullopt, 0xF8, 0x1234},
        {"CS pulled up", 0xF9, 0xF9, 0xFFFF},
    };
    for (const Case& c : cases) {
        Ft245Device::Options options;
        if (c.pullUps)
            options.pullUps = *c.pullUps;
        Ft245Device device(options);
        device.Chip().Fill(0xFFFF);
        Configure(device);
        device.SetBitMode(kMask, 1);
        std::vector<std::uint8_t> frame{0x01};
        auto bit = [&](int b) { frame.push_back(b ? 0x05 : 0x01), frame.push_back(b ? 0x07 : 0x03); };
        for (int b : {1, 0, 0, 1, 1, 0, 0, 0, 0})  // EWEN
            bit(b);
        frame.push_back(0x00);
        frame.push_back(0x01);
        for (int b : {1, 0, 1, 0, 0, 0, 1, 0, 1})  // WRITE 5
            bit(b);
        for (int i = 15; i >= 0; --i)
            bit((0x1234 >> i) & 1);
        frame.push_back(0x01);  // SK low, CS still high
        device.BulkOut(frame.data(), frame.size());
        ASSERT_TRUE(device.SetBitMode(kMask, 0));
        EXPECT_EQ(device.ReadPins(), c.released) << c.board;
        device.Elapse(20ms);
        EXPECT_EQ(device.Chip().Word(5), c.word) << c.board;
    }
}

// DO where the chip lets it go (CS low, an instruction being shifted in)
// reads as the board pulls it; where the chip drives it (the dummy 0, the
// data) it reads the chip's level either way.
TEST(Ft245Device, DoReadsAsTheBoardPullsItWhereTheChipLetsGo)
{
    struct Case {
        const char* board;
        std::uint8_t pullUps;
        std::uint8_t released;  // DO with CS low and through the address
    };
    const Case cases[] = {
        {"pull-up on DO", 0xF8, 0x08},
        {"no pull-up on DO", 0xF0, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        Ft245Device::Options options;
        options.pullUps = c.pullUps;
        Ft245Device device(options);
        device.Chip().SetWord(5, 0x8001);
        Configure(device);
        ASSERT_TRUE(device.SetBitMode(kMask, 1));
        std::vector<std::uint8_t> frame{0x00, 0x01};
        auto bit = [&](int b) {
            frame.push_back(static_cast<std::uint8_t>(0x01 | (b ? 0x04 : 0)));
            frame.push_back(static_cast<std::uint8_t>(0x03 | (b ? 0x04 : 0)));
        };
        for (int b : {1, 1, 0, 0, 0, 0, 1, 0, 1})  // READ 5
            bit(b);
        const std::size_t a0 = frame.size() - 1;
        for (int i = 0; i < 16; ++i)
            bit(0);
        frame.push_back(0x00);
        device.BulkOut(frame.data(), frame.size());
        const std::vector<std::uint8_t> samples = Fifo(device);
        ASSERT_EQ(samples.size(), frame.size());
        EXPECT_EQ(samples[0] & 0x08, c.released) << "CS low";
        EXPECT_EQ(samples[a0 - 2] & 0x08, c.released) << "A1 shifted in";
        EXPECT_EQ(samples[a0] & 0x08, 0) << "dummy 0";
        EXPECT_EQ(samples[a0 + 2] & 0x08, 0x08) << "D15";
        EXPECT_EQ(samples[a0 + 4] & 0x08, 0) << "D14";
        EXPECT_EQ(samples.back() & 0x08, c.released) << "CS low again";
    }
}
