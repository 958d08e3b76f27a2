// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/TestHelpers.h"

#include "bus/BitBang.h"
#include "commands/WordImage.h"
#include "link/D2XXUnit.h"
#include "link/Programmer.h"

#include <algorithm>
#include <cstring>

DialogRecorder::DialogRecorder()
    : previous_(SetDialogHook([this](const std::string& text) { texts.push_back(text); }))
{
}

DialogRecorder::~DialogRecorder() { SetDialogHook(previous_); }

SteppingClock::SteppingClock(std::chrono::nanoseconds s)
    : step(s), previous_(SetWaitClock([this] {
          now += step;
          return now;
      }))
{
}

SteppingClock::~SteppingClock() { SetWaitClock(previous_); }

CaptureRecorder* CaptureRecorder::active_ = nullptr;

CaptureRecorder::CaptureRecorder() : outer_(active_), previous_(SetCaptureSink(Store)) { active_ = this; }

CaptureRecorder::~CaptureRecorder()
{
    SetCaptureSink(previous_);
    active_ = outer_;
}

void CaptureRecorder::Store(const std::uint8_t (&samples)[CaptureLength])
{
    std::copy(samples, samples + CaptureLength, active_->last.begin());
    ++active_->reports;
}

namespace {
void (*frontEndReset)() = nullptr;
}

void SetFrontEndReset(void (*reset)()) { frontEndReset = reset; }

void ResetProgramState()
{
    DeviceHandle = nullptr;
    BaudRate = 0;
    RxQueueCount = 0;
    DeviceCount = 0;
    std::memset(InBuffer, 0, sizeof InBuffer);
    std::memset(OutBuffer, 0, sizeof OutBuffer);
    std::memset(DeviceNameBuffer, 0, sizeof DeviceNameBuffer);
    DeviceOpen = false;
    OutCount = 0;
    std::fill(std::begin(WordImage), std::end(WordImage), 0);
    ImageFileName.clear();
    if (frontEndReset)
        frontEndReset();
}
