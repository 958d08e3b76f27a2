// SPDX-License-Identifier: GPL-3.0-or-later
// The clock that bounds the bus's waits. Steady by default; tests replace it
// so that the limits are exact and quick.
#pragma once

#include <chrono>
#include <functional>

using WaitClock = std::function<std::chrono::nanoseconds()>;

// Installs `clock` (an empty one restores the steady clock); returns the previous one.
WaitClock SetWaitClock(WaitClock clock);
std::chrono::nanoseconds WaitClockNow();
