// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/VirtualClock.h"

#include <utility>

VirtualClockInstalled::VirtualClockInstalled(const VirtualFt245& programmer)
    : previous_(SetWaitClock(
          [&programmer] { return std::chrono::duration_cast<std::chrono::nanoseconds>(programmer.Now()); }))
{
}

VirtualClockInstalled::~VirtualClockInstalled() { SetWaitClock(std::move(previous_)); }

VirtualProgrammerInstalled::VirtualProgrammerInstalled(VirtualFt245& programmer)
    : previousBackend_(SetFtBackend(&programmer)), clock_(programmer)
{
}

VirtualProgrammerInstalled::~VirtualProgrammerInstalled() { SetFtBackend(previousBackend_); }
