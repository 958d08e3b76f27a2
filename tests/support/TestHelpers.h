// SPDX-License-Identifier: GPL-3.0-or-later
// Small fixtures shared by the test suites; none of them needs a window.
#pragma once

#include "bus/Capture.h"
#include "bus/WaitClock.h"
#include "platform/toolkit/Dialogs.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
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

// Takes the pin samples the bus reports for each READ and WRITE while it
// lives, as a front end would: the last capture, and how many came.
class CaptureRecorder {
public:
    CaptureRecorder();
    ~CaptureRecorder();
    CaptureRecorder(const CaptureRecorder&) = delete;
    CaptureRecorder& operator=(const CaptureRecorder&) = delete;
    std::array<std::uint8_t, CaptureLength> last{};
    int reports = 0;

private:
    static void Store(const std::uint8_t (&samples)[CaptureLength]);
    static CaptureRecorder* active_;
    CaptureRecorder* outer_;
    CaptureSink previous_;
};

// Puts the link, connection, bus and image state back to how start-up
// leaves it, and then the front end's (see SetFrontEndReset).
void ResetProgramState();
// What ResetProgramState also puts back: the window tests' main installs the
// viewer's capture and position here.
void SetFrontEndReset(void (*reset)());

// A test that starts and ends with the program state as start-up leaves it.
class ProgramStateTest : public ::testing::Test {
protected:
    void SetUp() override { ResetProgramState(); }
    void TearDown() override { ResetProgramState(); }
};
