// SPDX-License-Identifier: GPL-3.0-or-later
// The FT_* calls with no backend installed, and the forwarding to one.
#include "platform/d2xx/FtBackend.h"
#include "tests/support/RecordingBackend.h"

#include <gtest/gtest.h>

// Swaps the installed backend through SetFtBackend and checks where the FT_* calls then go: with
// null installed the calls tried here return FT_DEVICE_NOT_FOUND, with a backend installed the
// call is counted there alone. Each test keeps the pointer that its first SetFtBackend returned
// and puts it back at its end, so that later tests find the same backend. The EXPECT macros carry
// on after a failure, so that last step is still reached.
TEST(Seam, WithoutBackendEveryCallFindsNoDevice)
{
    FtBackend* previous = SetFtBackend(nullptr);
    std::uint32_t n = 0;
    std::uint8_t byte = 0;
    FT_HANDLE h = nullptr;
    EXPECT_EQ(FT_ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_OpenEx(const_cast<char*>("x"), FT_OPEN_BY_DESCRIPTION, &h), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_Close(h), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_ResetDevice(h), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_SetBaudRate(h, 57600), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_GetQueueStatus(h, &n), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_Write(h, &byte, 1, &n), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_Read(h, &byte, 1, &n), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_SetLatencyTimer(h, 10), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_SetBitMode(h, 0xF7, 1), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_GetBitMode(h, &byte), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(FT_SetUSBParameters(h, 2048, 0), FT_DEVICE_NOT_FOUND);
    SetFtBackend(previous);
}

TEST(Seam, SetFtBackendReturnsThePreviousOne)
{
    FtBackend* before = SetFtBackend(nullptr);
    {
        RecordingBackend outer;
        RecordingBackend inner;  // each installs itself as it is made
        // inner was made last and is the installed one, so installing outer hands back inner.
        EXPECT_EQ(SetFtBackend(&outer), &inner);
        EXPECT_EQ(SetFtBackend(&inner), &outer);
        std::uint8_t pins = 0;
        FT_GetBitMode(inner.handleValue, &pins);
        EXPECT_EQ(inner.Count("GetBitMode"), 1);
        EXPECT_EQ(outer.Count("GetBitMode"), 0);
        EXPECT_EQ(SetFtBackend(nullptr), &inner);
        EXPECT_EQ(FT_GetBitMode(inner.handleValue, &pins), FT_DEVICE_NOT_FOUND);
        EXPECT_EQ(SetFtBackend(&inner), nullptr);
    }
    // Only after the block, when neither local backend exists any more.
    SetFtBackend(before);
}
