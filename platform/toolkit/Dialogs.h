// SPDX-License-Identifier: GPL-3.0-or-later
// What the program needs of the window toolkit below the windows themselves:
// the modal error box and one pass over the waiting window messages.
#pragma once

#include <functional>
#include <string>

// Modal message box of the error kind: caption "Error", one OK button. While a
// hook is set, the hook gets the exact text instead and no box is shown.
void ShowErrorDialog(const std::string& text);

using DialogHook = std::function<void(const std::string& text)>;

// Installs `hook` (an empty one restores the real box) and returns the previous one.
DialogHook SetDialogHook(DialogHook hook);

// Dispatches what is waiting for the program's windows once; never waits.
void PumpPendingMessages();
