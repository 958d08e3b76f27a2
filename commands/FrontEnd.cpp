// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/FrontEnd.h"

#include <utility>

// Each Set call installs the new value and returns the one it replaces, which the member keeps for
// the destructor.
FrontEndInstalled::FrontEndInstalled(FtBackend* backend, CommandObserver* observer, Toolkit toolkit,
                                     ProgrammerOpener opener, WaitPolicy waits)
    : backend_(SetFtBackend(backend)), observer_(SetCommandObserver(observer)),
      capture_(SetCaptureSink(nullptr)), toolkit_(SetToolkit(std::move(toolkit))),
      opener_(SetProgrammerOpener(std::move(opener))), waits_(SetWaitPolicy(waits))
{
}

FrontEndInstalled::~FrontEndInstalled()
{
    // Nested instances must end in reverse order of creation, or an older one's values come back
    // too early.
    SetFtBackend(backend_);
    SetCommandObserver(observer_);
    SetCaptureSink(capture_);
    SetToolkit(std::move(toolkit_));
    SetProgrammerOpener(std::move(opener_));
    SetWaitPolicy(waits_);
}
