// SPDX-License-Identifier: GPL-3.0-or-later
// A run on the virtual programmer: its waits go by the programmer's own
// clock, as its chip's programming times do, so that they give up when they
// would against a real chip and not by how fast this machine runs.
#pragma once

#include "bus/WaitClock.h"
#include "platform/d2xx/FtBackend.h"
#include "sim/VirtualFt245.h"

#include <chrono>
#include <functional>

// Time that passes outside the programmer's calls, such as a user's reading
// an error dialog while the command waits; it adds to the programmer's clock.
using TimeBesides = std::function<std::chrono::nanoseconds()>;
inline std::chrono::nanoseconds NoTimeBesides() { return {}; }

// The wait clock tied to `programmer`'s virtual clock while this lives.
class VirtualClockInstalled {
public:
    explicit VirtualClockInstalled(const VirtualFt245& programmer, TimeBesides besides = NoTimeBesides);
    ~VirtualClockInstalled();
    VirtualClockInstalled(const VirtualClockInstalled&) = delete;
    VirtualClockInstalled& operator=(const VirtualClockInstalled&) = delete;

private:
    WaitClock previous_;
};

// `programmer` as the backend every FT_* call goes to, with its clock, while
// this lives; the previous backend and clock afterwards.
class VirtualProgrammerInstalled {
public:
    explicit VirtualProgrammerInstalled(VirtualFt245& programmer, TimeBesides besides = NoTimeBesides);
    ~VirtualProgrammerInstalled();
    VirtualProgrammerInstalled(const VirtualProgrammerInstalled&) = delete;
    VirtualProgrammerInstalled& operator=(const VirtualProgrammerInstalled&) = delete;

private:
    FtBackend* previousBackend_;
    VirtualClockInstalled clock_;
};
