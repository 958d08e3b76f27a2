// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Progress.h"

#include <utility>

namespace {
constexpr std::size_t ProgressWidth = 32;
constexpr std::chrono::milliseconds RedrawEvery{100};
// Past this an estimate says nothing, and two of these keep the line of
// 4-digit counts under 80 columns.
constexpr std::chrono::seconds LongestShown{99 * 60 + 59};
constexpr const char* NoEstimate = "--:--";

std::string MinutesSeconds(std::chrono::seconds s)
{
    const auto minutes = s.count() / 60;
    const auto seconds = s.count() % 60;
    return std::to_string(minutes) + (seconds < 10 ? ":0" : ":") + std::to_string(seconds);
}
}  // namespace

Progress::Progress(std::ostream& err, bool on, std::size_t words, Clock clock)
    : err_(err), on_(on), words_(words), clock_(std::move(clock))
{
}

void Progress::Show(const char* phase, std::size_t done)
{
    if (!on_)
        return;
    const TimePoint now = clock_();
    const bool newPhase = !start_ || phase_ != phase;
    if (!start_)
        start_ = now;
    if (newPhase) {
        phase_ = phase;
        phaseStart_ = now;
        phaseDone_ = done;
    }
    // A new phase or the last word waits its turn too: at most ten redraws
    // a second, whatever the command's phases.
    if (!shown_ || now - drawn_ >= RedrawEvery)
        Draw(done, now);
}

void Progress::Draw(std::size_t done, TimePoint now)
{
    using std::chrono::seconds;
    // Until a word is done after the phase's first call, in some time,
    // there is no rate to go by: the estimate's place shows "--:--", so the
    // line keeps its length.
    std::string left = NoEstimate;
    const auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(now - phaseStart_);
    if (done > phaseDone_ && spent.count() > 0) {
        using Rep = std::chrono::nanoseconds::rep;
        const auto estimate = std::chrono::ceil<seconds>(spent * static_cast<Rep>(words_ - done) /
                                                         static_cast<Rep>(done - phaseDone_));
        if (estimate <= LongestShown)
            left = MinutesSeconds(estimate);
    }
    const std::size_t filled = done * ProgressWidth / words_;
    // "\033[K" wipes what a longer line before left on the right.
    err_ << "\r" << phase_ << " [" << std::string(filled, '#') << std::string(ProgressWidth - filled, '.')
         << "] " << done << "/" << words_ << "  "
         << MinutesSeconds(std::chrono::floor<seconds>(now - *start_)) << " elapsed, " << left
         << " left\033[K" << std::flush;
    shown_ = true;
    drawn_ = now;
}

void Progress::Clear()
{
    if (shown_)
        err_ << "\r\033[K" << std::flush;
    shown_ = false;
}
