// SPDX-License-Identifier: GPL-3.0-or-later
// The clock that bounds the bus's waits. Steady by default; tests replace it
// so that the limits are exact and quick.
#pragma once

#include <chrono>
#include <functional>

using WaitClock = std::function<std::chrono::nanoseconds()>;
// Lets a pause between two polls go by on a replaced clock.
using WaitPause = std::function<void(std::chrono::nanoseconds)>;

// Installs `clock` (an empty one restores the steady clock); returns the previous one.
WaitClock SetWaitClock(WaitClock clock);
std::chrono::nanoseconds WaitClockNow();

// Installs how a pause goes by (empty: the default); returns the previous one.
WaitPause SetWaitPause(WaitPause pause);
// A pause of a wait: by default the steady clock sleeps through it, and a
// replaced clock, which the waits' own calls move on (a virtual
// programmer's), lets it go at once: sleeping there would only make the run
// slower in real time, never change what it sees.
void WaitClockPause(std::chrono::nanoseconds pause);
