// SPDX-License-Identifier: GPL-3.0-or-later
// The words done of the chip's, as a bar on a terminal's error stream,
// redrawn in place, with the time since the bar started and an estimate of
// the time left:
//   write  [########........................] 512/2048  0:01 elapsed, 0:03 left
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

class Progress {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `on` false: nothing is ever drawn.
    Progress(
        std::ostream& err, bool on, std::size_t words,
        Clock clock = [] { return std::chrono::steady_clock::now(); });
    // Redraws at most every 100 ms, the first call at once: a 2048-word chip
    // would otherwise write some 200 KB to the terminal. A phase's end needs
    // no redraw of its own: the bar is wiped when the command ends.
    void Show(const char* phase, std::size_t done);
    // Wipes the bar, if one is drawn.
    void Clear();

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    void Draw(std::size_t done, TimePoint now);

    std::ostream& err_;
    bool on_;
    std::size_t words_;
    Clock clock_;
    bool shown_ = false;
    std::optional<TimePoint> start_;  // the first call: the bar's time counts from it
    TimePoint drawn_{};
    std::string phase_;
    // The phase's first call and its count then: the phase's own rate gives
    // the estimate, as a write and a verify run at different speeds.
    TimePoint phaseStart_{};
    std::size_t phaseDone_ = 0;
};
