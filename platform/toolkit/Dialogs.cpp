// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/toolkit/Dialogs.h"

#include "platform/toolkit/Toolkit.h"

#include <cstdio>
#include <utility>

namespace {
DialogHook currentHook;
Toolkit current;
}  // namespace

DialogHook SetDialogHook(DialogHook hook) { return std::exchange(currentHook, std::move(hook)); }

Toolkit SetToolkit(Toolkit toolkit) { return std::exchange(current, std::move(toolkit)); }

void ShowErrorDialog(const std::string& text)
{
    if (currentHook) {
        currentHook(text);
        return;
    }
    if (current.showError) {
        current.showError(text);
        return;
    }
    // No front end to show it: the text must still reach someone.
    std::fprintf(stderr, "Error: %s\n", text.c_str());
}

void PumpPendingMessages()
{
    if (current.pumpMessages)
        current.pumpMessages();
}
