// SPDX-License-Identifier: GPL-3.0-or-later
// Small fixtures shared by the test suites.
#pragma once

#include "bus/WaitClock.h"
#include "platform/toolkit/Dialogs.h"

#include <chrono>
#include <string>
#include <vector>

// Records the texts of every error dialog while it lives.
class DialogRecorder {
public:
    DialogRecorder();
    ~DialogRecorder();
    DialogRecorder(const DialogRecorder&) = delete;
    DialogRecorder& operator=(const DialogRecorder&) = delete;
    std::vector<std::string> texts;

private:
    DialogHook previous_;
};

// A wait clock that moves on by `step` each time it is read, so a bounded
// wait gives up after limit / step polls without real time passing.
class SteppingClock {
public:
    explicit SteppingClock(std::chrono::nanoseconds step = std::chrono::milliseconds(1));
    ~SteppingClock();
    SteppingClock(const SteppingClock&) = delete;
    SteppingClock& operator=(const SteppingClock&) = delete;
    std::chrono::nanoseconds now{0};
    std::chrono::nanoseconds step;

private:
    WaitClock previous_;
};

// Puts the link, connection, bus and capture state back to how start-up leaves it.
void ResetProgramState();
