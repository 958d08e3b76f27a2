// SPDX-License-Identifier: GPL-3.0-or-later
#include "bus/WaitClock.h"

#include <thread>
#include <utility>

namespace {
WaitClock current;
WaitPause currentPause;
}  // namespace

WaitClock SetWaitClock(WaitClock clock) { return std::exchange(current, std::move(clock)); }

std::chrono::nanoseconds WaitClockNow()
{
    if (current)
        return current();
    // The steady clock's epoch is arbitrary, so only the difference between two readings means
    // anything.
    return std::chrono::steady_clock::now().time_since_epoch();
}

WaitPause SetWaitPause(WaitPause pause) { return std::exchange(currentPause, std::move(pause)); }

void WaitClockPause(std::chrono::nanoseconds pause)
{
    // An installed pause takes precedence even over the steady clock; with only the clock
    // replaced, this returns at once.
    if (currentPause)
        currentPause(pause);
    else if (!current)
        std::this_thread::sleep_for(pause);
}
