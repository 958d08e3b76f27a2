// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/toolkit/TerminalToolkit.h"

#include <utility>

// Collects error texts and prints each run of equal ones as one line, held back until a different
// text or a Flush comes.
TerminalMessages::TerminalMessages(std::ostream& err, std::string prefix)
    : err_(err), prefix_(std::move(prefix))
{
}

void TerminalMessages::Show(const std::string& text)
{
    // pending_ implies that texts_ is not empty, so back() is valid; after a Flush the same text
    // starts a new entry.
    if (pending_ && texts_.back().text == text) {
        ++texts_.back().count;
        return;
    }
    Flush();
    texts_.push_back({text, 1});
    pending_ = true;
}

void TerminalMessages::Flush()
{
    if (!pending_)
        return;
    pending_ = false;
    const Shown& last = texts_.back();
    err_ << prefix_ << last.text;
    if (last.count > 1)
        err_ << " (" << last.count << " times)";
    err_ << '\n' << std::flush;
}

Toolkit TerminalMessages::AsToolkit()
{
    // The lambda holds this, so the object must outlive the toolkit.
    return Toolkit{[this](const std::string& text) { Show(text); }, {}};
}
