// SPDX-License-Identifier: GPL-3.0-or-later
#include "bus/WaitClock.h"

#include <utility>

namespace {
WaitClock current;
}

WaitClock SetWaitClock(WaitClock clock) { return std::exchange(current, std::move(clock)); }

std::chrono::nanoseconds WaitClockNow()
{
    if (current)
        return current();
    return std::chrono::steady_clock::now().time_since_epoch();
}
