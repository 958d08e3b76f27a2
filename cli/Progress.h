// SPDX-License-Identifier: GPL-3.0-or-later
// The words done of the chip's, as a bar on a terminal's error stream,
// redrawn in place.
#pragma once

#include <cstddef>
#include <ostream>

class Progress {
public:
    // `on` false: nothing is ever drawn.
    Progress(std::ostream& err, bool on, std::size_t words) : err_(err), on_(on), words_(words) {}
    void Show(const char* phase, std::size_t done);
    // Wipes the bar, if one is drawn.
    void Clear();

private:
    std::ostream& err_;
    bool on_;
    std::size_t words_;
    bool shown_ = false;
};
