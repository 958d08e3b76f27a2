// SPDX-License-Identifier: GPL-3.0-or-later
// The waits' policies: the window's (polls back to back, a failed poll one
// that found nothing, until the limit) and one that stops at a device gone
// and pauses between polls that found nothing; and how a pause goes by on
// the wait clock.
#include "bus/WaitClock.h"

#include <gtest/gtest.h>

#include <chrono>

// On the steady clock a pause is slept through; a replaced clock, which the
// waits' own calls move on, lets it go at once unless a pause of its own is
// installed.
TEST(WaitClock, APauseSleepsOnTheSteadyClockOnly)
{
    using Steady = std::chrono::steady_clock;
    const auto slept = [](std::chrono::nanoseconds pause) {
        const auto start = Steady::now();
        WaitClockPause(pause);
        return Steady::now() - start;
    };
    EXPECT_GE(slept(std::chrono::milliseconds(2)), std::chrono::milliseconds(2));
    {
        const WaitClock previous = SetWaitClock([] { return std::chrono::nanoseconds{}; });
        EXPECT_LT(slept(std::chrono::seconds(5)), std::chrono::seconds(5));
        SetWaitClock(previous);
    }
}
