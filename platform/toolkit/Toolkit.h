// SPDX-License-Identifier: GPL-3.0-or-later
// What the front end that runs the program puts behind ShowErrorDialog and
// PumpPendingMessages: the window's message boxes and event loop, or the
// terminal's lines.
#pragma once

#include <functional>
#include <string>

struct Toolkit {
    std::function<void(const std::string& text)> showError;  // empty: a line on stderr
    std::function<void()> pumpMessages;                      // empty: nothing waits
};

// Installs `toolkit` and returns the previous one.
Toolkit SetToolkit(Toolkit toolkit);
