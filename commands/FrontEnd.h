// SPDX-License-Identifier: GPL-3.0-or-later
// What a front end puts below the core for one run of a command: the backend
// the FT_* calls go to, the observer the commands report to, the dialogs'
// toolkit, the way the programmer is opened and how the waits poll (by
// default as the window's do). Captures go nowhere: a front end without a pin
// viewer has nothing to show them in.
#pragma once

#include "bus/Capture.h"
#include "bus/WaitPolicy.h"
#include "commands/ChipCommands.h"
#include "commands/CommandReport.h"
#include "platform/d2xx/FtBackend.h"
#include "platform/toolkit/Toolkit.h"

// Installs them while it lives; what was there before afterwards.
class FrontEndInstalled {
public:
    FrontEndInstalled(FtBackend* backend, CommandObserver* observer, Toolkit toolkit, ProgrammerOpener opener,
                      WaitPolicy waits = {});
    ~FrontEndInstalled();
    FrontEndInstalled(const FrontEndInstalled&) = delete;
    FrontEndInstalled& operator=(const FrontEndInstalled&) = delete;

private:
    FtBackend* backend_;
    CommandObserver* observer_;
    CaptureSink capture_;
    Toolkit toolkit_;
    ProgrammerOpener opener_;
    WaitPolicy waits_;
};
