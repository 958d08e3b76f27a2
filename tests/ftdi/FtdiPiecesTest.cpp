// SPDX-License-Identifier: GPL-3.0-or-later
// The pieces of the libftdi backend that have logic of their own.
#include "platform/d2xx/BaudDivisor.h"
#include "platform/ftdi/ListString.h"
#include "platform/ftdi/ReceiveQueue.h"
#include "platform/ftdi/StatusMap.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

using namespace ftdi_backend;

namespace {

// A bulk-IN transfer as the chip sends it: packets of `packetSize` bytes with
// two status bytes (0x31 0x60, as an idle FT245BM sends them) in front of
// the data; `sizes` gives the data bytes in each packet.
std::vector<std::uint8_t> Transfer(const std::vector<std::size_t>& sizes, std::uint8_t& next)
{
    // The counter comes in by reference, so a second call carries on where the first one stopped
    // and the data bytes of all transfers form one running sequence. It wraps from 255 to 0.
    std::vector<std::uint8_t> bytes;
    // The sizes {62, 32} make packets of 64 and 34 bytes, 98 in all. Only the last size may be
    // below 62: the queue steps through a transfer 64 bytes at a time, so an earlier short packet
    // would shift every status pair after it.
    for (std::size_t n : sizes) {
        bytes.push_back(0x31);
        bytes.push_back(0x60);
        for (std::size_t i = 0; i < n; ++i)
            bytes.push_back(next++);
    }
    return bytes;
}

// The result has the length that Take reported, so a caller checks both the bytes and how many
// were served. The eight spare bytes give room for a small overrun, which would then show as a
// wrong size.
std::vector<std::uint8_t> Drain(ReceiveQueue& queue, std::size_t count)
{
    std::vector<std::uint8_t> out(count + 8, 0xEE);
    out.resize(queue.Take(out.data(), count));
    return out;
}

}  // namespace

// The data bytes count up from 0, so a status byte left in, a data byte lost or two packets
// swapped all break the sequence.
TEST(ReceiveQueue, StripsTheStatusBytesOfEveryPacketAndKeepsTheOrder)
{
    struct Case {
        std::vector<std::vector<std::size_t>> transfers;  // data bytes per packet, per transfer
        std::size_t expected;
    };
    const Case cases[] = {
        {{{0}}, 0},                 // status only: the latency timer ran out with nothing
        {{{62, 32}}, 94},           // one READ frame: a full packet and a short one
        {{{62, 62, 62, 0}}, 186},   // full packets, then an empty short one
        {{{1}, {0}, {62, 5}}, 68},  // several transfers append in order
        {{{62, 62, 62, 62, 62, 62, 62, 62, 62, 62, 62, 62, 62, 62, 62, 62,
           62, 62, 62, 62, 62, 62, 62, 62, 62, 62, 62, 62, 62, 62, 62, 62}},
         1984},  // a full 2048-byte transfer
    };
    for (const Case& c : cases) {
        ReceiveQueue queue;
        // Declared outside the transfer loop, so that {1}, {0}, {62, 5} yields 0 to 67 without a
        // restart.
        std::uint8_t next = 0;
        for (const auto& sizes : c.transfers) {
            const auto bytes = Transfer(sizes, next);
            // The last argument is the packet size. It tells the queue where the next two status
            // bytes stand: at offsets 0, 64, 128 and so on.
            queue.AppendTransfer(bytes.data(), bytes.size(), 64);
        }
        ASSERT_EQ(queue.Size(), c.expected);
        const auto out = Drain(queue, c.expected);
        std::vector<std::uint8_t> want(c.expected);
        // The byte value wraps after 255 just as the counter in Transfer does, so the 1984-byte
        // case compares equal past index 255.
        std::iota(want.begin(), want.end(), std::uint8_t{0});
        EXPECT_EQ(out, want);
        EXPECT_EQ(queue.Size(), 0u);
    }
}

// One byte is less than the two status bytes, so there is no data to keep, and a data length
// worked out as size minus two must not go below zero.
TEST(ReceiveQueue, DropsAPacketTooShortToHoldData)
{
    ReceiveQueue queue;
    const std::uint8_t oneByte[] = {0x31};
    queue.AppendTransfer(oneByte, 1, 64);
    EXPECT_EQ(queue.Size(), 0u);
}

TEST(ReceiveQueue, ReadsServeTheOldestBytesAndNeverMoreThanAsked)
{
    ReceiveQueue queue;
    std::uint8_t next = 0;
    const auto first = Transfer({62, 10}, next);
    queue.AppendTransfer(first.data(), first.size(), 64);

    // Asking for nothing takes nothing: the next read still starts at byte 0.
    EXPECT_EQ(Drain(queue, 0).size(), 0u);
    auto part = Drain(queue, 5);
    EXPECT_EQ(part, (std::vector<std::uint8_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(queue.Size(), 67u);

    // The queue holds 5 to 71 here, and this adds 72 to 74, hence 70 bytes running from 5 to 74 in
    // the next read.
    const auto second = Transfer({3}, next);
    queue.AppendTransfer(second.data(), second.size(), 64);
    EXPECT_EQ(queue.Size(), 70u);
    part = Drain(queue, 1000);  // more than waits: only what is there
    ASSERT_EQ(part.size(), 70u);
    EXPECT_EQ(part.front(), 5);
    EXPECT_EQ(part.back(), 74);

    // Two bytes go in first, so that the zero size below comes from Clear and not from the read
    // that emptied the queue.
    const auto third = Transfer({2}, next);
    queue.AppendTransfer(third.data(), third.size(), 64);
    queue.Clear();
    EXPECT_EQ(queue.Size(), 0u);
}

// Each round appends 124 bytes and takes 100, so the backlog grows by 24 a round and ends at
// 72,000.
TEST(ReceiveQueue, KeepsItsOrderWhileAReaderLagsFarBehind)
{
    ReceiveQueue queue;
    std::uint8_t next = 0;
    std::uint8_t expect = 0;
    // Far more than the point where the queue compacts its front.
    for (int round = 0; round < 3000; ++round) {
        const auto bytes = Transfer({62, 62}, next);
        queue.AppendTransfer(bytes.data(), bytes.size(), 64);
        const auto out = Drain(queue, 100);
        for (std::uint8_t b : out)
            ASSERT_EQ(b, expect++);
    }
    EXPECT_EQ(queue.Size(), 3000u * 24);
}

// Zero and positive results are successes, since libusb returns byte counts that way. A negative
// code outside the known ones falls to FT_OTHER_ERROR.
TEST(StatusMap, LibusbErrorsReadAsTheNearestStatus)
{
    const std::pair<int, FT_STATUS> cases[] = {
        {LIBUSB_SUCCESS, FT_OK},
        {5, FT_OK},  // a byte count
        {LIBUSB_ERROR_IO, FT_IO_ERROR},
        {LIBUSB_ERROR_INVALID_PARAM, FT_INVALID_PARAMETER},
        {LIBUSB_ERROR_ACCESS, FT_DEVICE_NOT_OPENED},
        {LIBUSB_ERROR_NO_DEVICE, FT_DEVICE_NOT_FOUND},
        {LIBUSB_ERROR_NOT_FOUND, FT_DEVICE_NOT_FOUND},
        {LIBUSB_ERROR_BUSY, FT_DEVICE_NOT_OPENED},
        {LIBUSB_ERROR_TIMEOUT, FT_IO_ERROR},
        {LIBUSB_ERROR_OVERFLOW, FT_IO_ERROR},
        {LIBUSB_ERROR_PIPE, FT_IO_ERROR},
        {LIBUSB_ERROR_INTERRUPTED, FT_IO_ERROR},
        {LIBUSB_ERROR_NO_MEM, FT_INSUFFICIENT_RESOURCES},
        {LIBUSB_ERROR_NOT_SUPPORTED, FT_OTHER_ERROR},
        {LIBUSB_ERROR_OTHER, FT_OTHER_ERROR},
        {-1000, FT_OTHER_ERROR},
    };
    for (const auto& [error, status] : cases)
        EXPECT_EQ(StatusFromLibusb(error), status) << libusb_error_name(error);
}

// Transfer outcomes need a map of their own: they are not negative, so StatusFromLibusb would read
// a failed transfer as a byte count and return FT_OK.
TEST(StatusMap, TransferOutcomesReadAsTheNearestStatus)
{
    const std::pair<int, FT_STATUS> cases[] = {
        {LIBUSB_TRANSFER_COMPLETED, FT_OK},       {LIBUSB_TRANSFER_ERROR, FT_IO_ERROR},
        {LIBUSB_TRANSFER_TIMED_OUT, FT_IO_ERROR}, {LIBUSB_TRANSFER_CANCELLED, FT_IO_ERROR},
        {LIBUSB_TRANSFER_STALL, FT_IO_ERROR},     {LIBUSB_TRANSFER_NO_DEVICE, FT_DEVICE_NOT_FOUND},
        {LIBUSB_TRANSFER_OVERFLOW, FT_IO_ERROR},  {99, FT_OTHER_ERROR},
    };
    for (const auto& [outcome, status] : cases)
        EXPECT_EQ(StatusFromTransfer(outcome), status) << outcome;
}

// The same number means different things from different libftdi functions, so the call is part of
// the key. For example, -1 is an I/O error from UsbReset but a bad argument from SetLatency.
TEST(StatusMap, LibftdiReturnCodesReadAsTheNearestStatus)
{
    struct Case {
        FtdiCall call;
        int result;
        FT_STATUS status;
    };
    const Case cases[] = {
        {FtdiCall::OpenDev, 0, FT_OK},
        {FtdiCall::OpenDev, -3, FT_DEVICE_NOT_OPENED},   // configuration held by the kernel driver
        {FtdiCall::OpenDev, -4, FT_DEVICE_NOT_OPENED},   // no permission on the device node
        {FtdiCall::OpenDev, -5, FT_DEVICE_NOT_OPENED},   // interface claimed elsewhere
        {FtdiCall::OpenDev, -6, FT_IO_ERROR},            // reset failed
        {FtdiCall::OpenDev, -7, FT_IO_ERROR},            // baud rate failed
        {FtdiCall::OpenDev, -8, FT_DEVICE_NOT_OPENED},   // permissions
        {FtdiCall::OpenDev, -11, FT_DEVICE_NOT_OPENED},  // detach failed
        {FtdiCall::OpenDev, -12, FT_IO_ERROR},
        {FtdiCall::OpenDev, -99, FT_OTHER_ERROR},
        {FtdiCall::FindAll, 3, FT_OK},  // a device count
        {FtdiCall::FindAll, -3, FT_INSUFFICIENT_RESOURCES},
        {FtdiCall::FindAll, -5, FT_IO_ERROR},
        {FtdiCall::FindAll, -6, FT_IO_ERROR},
        {FtdiCall::UsbClose, -1, FT_IO_ERROR},
        {FtdiCall::UsbClose, -3, FT_OTHER_ERROR},
        {FtdiCall::UsbReset, -1, FT_IO_ERROR},
        {FtdiCall::UsbReset, -2, FT_INVALID_HANDLE},
        {FtdiCall::SetBitMode, -1, FT_IO_ERROR},
        {FtdiCall::SetBitMode, -2, FT_INVALID_HANDLE},
        {FtdiCall::ReadPins, -1, FT_IO_ERROR},
        {FtdiCall::ReadPins, -2, FT_INVALID_HANDLE},
        {FtdiCall::SetLatency, -1, FT_INVALID_PARAMETER},
        {FtdiCall::SetLatency, -2, FT_IO_ERROR},
        {FtdiCall::SetLatency, -3, FT_INVALID_HANDLE},
        {FtdiCall::ReadChunkSize, -1, FT_INSUFFICIENT_RESOURCES},
        {FtdiCall::WriteChunkSize, -1, FT_OTHER_ERROR},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StatusFromFtdi(c.call, c.result), c.status)
            << "call " << static_cast<int>(c.call) << " result " << c.result;
}

// At most 63 characters are kept and the terminator follows them, so lengths 63, 64 and 65 test
// both sides of the cut.
TEST(ListString, WritesAtMost64BytesWithTheTerminator)
{
    for (std::size_t length : {0u, 1u, 14u, 62u, 63u, 64u, 65u, 126u}) {
        const std::string text(length, 'A');
        char buffer[80];
        std::memset(buffer, 0x55, sizeof buffer);
        CopyListString(text, buffer);
        const std::size_t kept = std::min<std::size_t>(length, 63);
        EXPECT_EQ(std::string(buffer), text.substr(0, kept)) << length;
        EXPECT_EQ(buffer[kept], '\0') << length;
        // The buffer is longer than 64 bytes and filled with 0x55, so a write past the terminator,
        // such as zero padding, shows up here.
        for (std::size_t i = kept + 1; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], 0x55) << "byte " << i << " written for a string of " << length;
    }
}

TEST(BaudDivisor, MatchesTheVendorsDivisors)
{
    // The rate asked for and the clock go in. The two request words come out, with the rate really
    // reached, rounded to a whole number.
    struct Case {
        std::uint32_t baud;
        BaudClock clock;
        std::uint16_t value;
        std::uint16_t index;
        std::uint32_t rate;
    };
    // Divisors go in eighths. 3,000,000 / 57,600 is 52.08, the nearest eighth is 52 1/8, and that
    // gives 57,554. The low 14 bits of the value hold the whole part (0x34 is 52), the top two
    // bits and the lowest index bit the fraction. Divisors 1 and 1.5 are exceptions, written as 0
    // and 1.
    const Case cases[] = {
        // The programmer's rate: 52 1/8 of 3 MHz on the FT245BM.
        {57600, BaudClock::Bm, 0xC034, 0x0000, 57554},
        {9600, BaudClock::Bm, 0x4138, 0x0000, 9600},        // 312 1/2
        {115200, BaudClock::Bm, 0x001A, 0x0000, 115385},    // 26
        {38400, BaudClock::Bm, 0xC04E, 0x0000, 38400},      // 78 1/8
        {58111, BaudClock::Bm, 0x4033, 0x0001, 58111},      // 51 5/8: the fraction's top bit in wIndex
        {3000000, BaudClock::Bm, 0x0000, 0x0000, 3000000},  // divisor 1
        {2000000, BaudClock::Bm, 0x0001, 0x0000, 2000000},  // divisor 1.5
        {300, BaudClock::Bm, 0x2710, 0x0000, 300},          // 10000
        {183, BaudClock::Bm, 0xFFFF, 0x0001, 183},          // 16383 7/8, the slowest
        {58111, BaudClock::Am, 0x4033, 0x0000, 58252},      // AM has no 5/8: 51 1/2
        {57600, BaudClock::High, 0x00D0, 0x0003, 57588},    // 12 MHz clock: 208 3/8
    };
    for (const Case& c : cases) {
        const auto d = ComputeBaudDivisor(c.baud, c.clock);
        // This has to stop the test, because the lines below dereference the optional.
        ASSERT_TRUE(d.has_value()) << c.baud;
        EXPECT_EQ(d->value, c.value) << c.baud;
        EXPECT_EQ(d->index, c.index) << c.baud;
        EXPECT_EQ(d->rate, c.rate) << c.baud;
    }
}

// The fastest rate is 3,000,000 and the slowest about 183.1. 3,100,000 and 177 each miss the
// nearer end by more than 3 percent. 2,500,000 falls in the gap between divisors 1 and 1.5.
TEST(BaudDivisor, RefusesRatesNoDivisorReachesWithin3Percent)
{
    for (std::uint32_t baud : {0u, 100u, 177u, 2500000u, 3100000u, 4000000u, 100000000u})
        EXPECT_FALSE(ComputeBaudDivisor(baud, BaudClock::Bm).has_value()) << baud;
    // Just inside the limit at either end.
    EXPECT_TRUE(ComputeBaudDivisor(178, BaudClock::Bm).has_value());
    // 90,000 too fast is about 2.9 percent of the rate asked for; at the slow end, 178 is also
    // about 2.9 percent away from 183.1.
    EXPECT_TRUE(ComputeBaudDivisor(3090000, BaudClock::Bm).has_value());
}
