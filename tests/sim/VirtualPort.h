// SPDX-License-Identifier: GPL-3.0-or-later
// A program's calls on a virtual programmer through the driver seam, for
// the tests of the driver-level model.
#pragma once

#include "sim/VirtualFt245.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// D3 (DO) is the only input.
inline constexpr std::uint8_t kPortMask = 0xF7;

inline FT_STATUS OpenBy(VirtualFt245& ft, const std::string& name, FT_HANDLE* h,
                        std::uint32_t flags = FT_OPEN_BY_DESCRIPTION)
{
    std::vector<char> text(name.begin(), name.end());
    text.push_back('\0');
    return ft.OpenEx(text.data(), flags, h);
}

// Open at 57600 baud with a 10 ms latency timer, in bit-bang mode unless asked not to.
inline FT_HANDLE OpenConfigured(VirtualFt245& ft, bool bitBang = true)
{
    FT_HANDLE h = nullptr;
    EXPECT_EQ(OpenBy(ft, "USB <-> Serial", &h), FT_OK);
    EXPECT_EQ(ft.SetBaudRate(h, 57600), FT_OK);
    EXPECT_EQ(ft.SetLatencyTimer(h, 10), FT_OK);
    if (bitBang) {
        EXPECT_EQ(ft.SetBitMode(h, kPortMask, 1), FT_OK);
    }
    return h;
}

inline std::uint32_t Poll(VirtualFt245& ft, FT_HANDLE h)
{
    std::uint32_t n = 0xDEAD;
    EXPECT_EQ(ft.GetQueueStatus(h, &n), FT_OK);
    return n;
}

inline std::vector<std::uint8_t> ReadN(VirtualFt245& ft, FT_HANDLE h, std::uint32_t n)
{
    std::vector<std::uint8_t> data(n);
    std::uint32_t got = 0;
    EXPECT_EQ(ft.Read(h, data.data(), n, &got), FT_OK);
    data.resize(got);
    return data;
}

inline FT_STATUS Send(VirtualFt245& ft, FT_HANDLE h, std::vector<std::uint8_t> bytes)
{
    std::uint32_t written = 0;
    return ft.Write(h, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written);
}

// Polls back to back until samples are reported or `limit` of virtual time
// has passed; the count, 0 if none came.
inline std::uint32_t PollUntilSamples(VirtualFt245& ft, FT_HANDLE h, SimTime limit, int* polls = nullptr)
{
    const SimTime until = ft.Now() + limit;
    while (ft.Now() < until) {
        if (polls)
            ++*polls;
        if (std::uint32_t n = Poll(ft, h))
            return n;
    }
    return 0;
}
