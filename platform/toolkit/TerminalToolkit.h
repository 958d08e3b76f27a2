// SPDX-License-Identifier: GPL-3.0-or-later
// The toolkit of a program without windows: each error text a line on the
// error stream. A device that has gone fails every call of a wait alike, so
// a text repeated back to back is printed once, with its count, when another
// text comes or the run of repeats is flushed.
#pragma once

#include "platform/toolkit/Toolkit.h"

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

class TerminalMessages {
public:
    struct Shown {
        std::string text;
        std::size_t count;
    };

    TerminalMessages(std::ostream& err, std::string prefix);
    TerminalMessages(const TerminalMessages&) = delete;
    TerminalMessages& operator=(const TerminalMessages&) = delete;

    void Show(const std::string& text);
    // Prints the pending run of repeats, if any.
    void Flush();
    // Every text so far, a run of repeats as one entry with its count.
    const std::vector<Shown>& Texts() const { return texts_; }
    // A toolkit whose dialogs come here; nothing waits to be pumped.
    Toolkit AsToolkit();

private:
    std::ostream& err_;
    std::string prefix_;
    std::vector<Shown> texts_;
    bool pending_ = false;
};
