// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/VirtualClock.h"

#include <utility>

// The clock keeps a reference to `programmer`, which must outlive this object.
VirtualClockInstalled::VirtualClockInstalled(const VirtualFt245& programmer, TimeBesides besides)
    : previous_(SetWaitClock([&programmer, besides = std::move(besides)] {
          return std::chrono::duration_cast<std::chrono::nanoseconds>(programmer.Now()) + besides();
      }))
{
}

VirtualClockInstalled::~VirtualClockInstalled() { SetWaitClock(std::move(previous_)); }

VirtualProgrammerInstalled::VirtualProgrammerInstalled(VirtualFt245& programmer, TimeBesides besides)
    : previousBackend_(SetFtBackend(&programmer)), clock_(programmer, std::move(besides))
{
}

// This body runs before clock_ is destroyed, so the backend goes back first and the wait clock
// second, the reverse of the construction.
VirtualProgrammerInstalled::~VirtualProgrammerInstalled() { SetFtBackend(previousBackend_); }
