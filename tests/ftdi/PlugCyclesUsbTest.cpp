// SPDX-License-Identifier: GPL-3.0-or-later
// One adapter plugged in and pulled out a thousand times in one run: the bus
// hands out addresses as a hub driver does, and nothing is left behind.
#include "platform/ftdi/FtdiBackend.h"
#include "tests/ftdi/UsbTestbed.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

namespace {

std::size_t OpenDescriptors()
{
    const std::filesystem::directory_iterator fds("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(begin(fds), end(fds)));
}

// Open, a bit-bang frame and its echo, close: the device node answers.
void RoundTrip(FtBackend& backend, UsbTestbed::Device& adapter, int cycle)
{
    char description[] = "USB <-> Serial";
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(backend.OpenEx(description, FT_OPEN_BY_DESCRIPTION, &handle), FT_OK) << cycle;
    ASSERT_EQ(backend.SetBaudRate(handle, 57600), FT_OK) << cycle;
    ASSERT_EQ(backend.SetBitMode(handle, 0xF7, 1), FT_OK) << cycle;
    const UsbTraffic before = adapter.Traffic();
    std::uint8_t frame[] = {0x00, 0x01, 0x03, 0x01, 0x04, 0x06};
    std::uint32_t written = 0;
    ASSERT_EQ(backend.Write(handle, frame, sizeof frame, &written), FT_OK) << cycle;
    ASSERT_EQ(written, sizeof frame) << cycle;
    std::uint32_t waiting = 0;
    for (int i = 0; i < 100 && waiting < sizeof frame; ++i)
        ASSERT_EQ(backend.GetQueueStatus(handle, &waiting), FT_OK) << cycle;
    std::uint8_t samples[16] = {};
    std::uint32_t got = 0;
    ASSERT_EQ(backend.Read(handle, samples, sizeof samples, &got), FT_OK) << cycle;
    ASSERT_EQ(got, sizeof frame) << cycle;
    for (std::size_t i = 0; i < sizeof frame; ++i)
        ASSERT_EQ(samples[i] & 0x07, frame[i]) << cycle << " sample " << i;
    // The frame went to the adapter plugged in this cycle, not to an earlier one.
    EXPECT_EQ((adapter.Traffic() - before).bulkOutBytes, sizeof frame) << cycle;
    ASSERT_EQ(backend.Close(handle), FT_OK) << cycle;
}

}  // namespace

TEST(UsbPlugCycles, TheSameAdapterPluggedInAThousandTimesIsFoundEachTimeAndLeavesNoDescriptor)
{
    constexpr int kCycles = 1000;
    constexpr int kOpenEvery = 50;
    UsbTestbed bed;
    FtdiBackend backend;
    std::size_t settled = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        UsbTestbed::Device& adapter = bed.Plug(1);
        // The root hub holds 1: one device at a time takes 2 to 127, then 2 again.
        ASSERT_EQ(adapter.Address(), 2 + cycle % 126) << cycle;
        std::uint32_t count = 99;
        ASSERT_EQ(backend.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK) << cycle;
        ASSERT_EQ(count, 1u) << cycle;
        if (cycle % kOpenEvery == 0) {
            ASSERT_NO_FATAL_FAILURE(RoundTrip(backend, adapter, cycle));
        }
        bed.Remove(adapter);
        if (cycle == 0)
            settled = OpenDescriptors();  // libusb, udev and the emulation have made what they keep
    }
    std::uint32_t count = 99;
    ASSERT_EQ(backend.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, 0u);

    // The emulation closes a removed node's socket on its own thread: give it
    // a moment, then every descriptor a cycle opened is closed again.
    std::size_t now = OpenDescriptors();
    for (int i = 0; i < 200 && now > settled; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = OpenDescriptors();
    }
    EXPECT_LE(now, settled);
}

TEST(UsbPlugCycles, AnAddressStillTakenIsPassedOverWhenTheAddressesComeRound)
{
    UsbTestbed bed;
    FtdiBackend backend;
    const UsbTestbed::Device& kept = bed.Plug(2);
    ASSERT_EQ(kept.Address(), 2);
    // 3 to 127, then past the root hub's 1 and the kept adapter's 2 to 3 again.
    for (int cycle = 0; cycle < 130; ++cycle) {
        UsbTestbed::Device& adapter = bed.Plug(1);
        ASSERT_EQ(adapter.Address(), 3 + cycle % 125) << cycle;
        std::uint32_t count = 99;
        ASSERT_EQ(backend.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK) << cycle;
        ASSERT_EQ(count, 2u) << cycle;
        bed.Remove(adapter);
    }
}
