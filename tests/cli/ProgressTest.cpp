// SPDX-License-Identifier: GPL-3.0-or-later
// The progress bar on a clock the tests move: when it redraws, the times it
// shows, and that it keeps quiet when off.
#include "cli/Progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

// Moves only when the test moves it.
struct FakeClock {
    TimePoint now{};
    Progress::Clock Reading()
    {
        return [this] { return now; };
    }
};

// The lines drawn, in order, each without the "\r" it begins with.
std::vector<std::string> Drawn(const std::string& err)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while ((at = err.find('\r', at)) != std::string::npos) {
        const std::size_t end = err.find('\r', at + 1);
        lines.push_back(err.substr(at + 1, end == std::string::npos ? end : end - at - 1));
        at = end;
    }
    return lines;
}

TEST(Progress, RedrawsAtMostEvery100MsAndAtOnceOnTheFirstCall)
{
    struct Call {
        std::chrono::milliseconds at;
        const char* phase;
        std::size_t done;
        bool draws;
    };
    const Call calls[] = {
        {0ms, "write ", 1, true},  // the first call
        {50ms, "write ", 2, false},   {99ms, "write ", 3, false},
        {100ms, "write ", 4, true},  // 100 ms since the last redraw
        {150ms, "write ", 5, false},  {199ms, "write ", 6, false},
        {210ms, "write ", 7, true},   {220ms, "write ", 64, false},  // the phase's last word waits too
        {230ms, "verify", 1, false},                                 // and so does a new phase
        {300ms, "verify", 2, false},  {330ms, "verify", 3, true},    // 120 ms since the last redraw
        {331ms, "verify", 64, false},
    };
    std::ostringstream err;
    FakeClock clock;
    Progress progress(err, true, 64, clock.Reading());
    for (const Call& c : calls) {
        SCOPED_TRACE(c.at.count());
        clock.now = TimePoint{} + c.at;
        const std::size_t before = err.str().size();
        progress.Show(c.phase, c.done);
        const std::string drawn = err.str().substr(before);
        EXPECT_EQ(!drawn.empty(), c.draws);
        if (c.draws) {
            EXPECT_EQ(drawn.rfind(std::string("\r") + c.phase + " [", 0), 0u) << drawn;
            EXPECT_NE(drawn.find("] " + std::to_string(c.done) + "/64  "), std::string::npos) << drawn;
        }
    }
}

TEST(Progress, AWriteAndAVerifyOf2048WordsWithinASecondRedrawAFewTimes)
{
    // The first call draws, then the first call 100 ms or more after the
    // last redraw, whatever the phase.
    struct Case {
        std::chrono::nanoseconds step;
        std::size_t redraws;
    };
    const Case cases[] = {
        {100us, 5},  // 0.41 s: at 0, 100, 200, 300 and 400 ms
        {190us, 8},  // 0.78 s: at 0 and about every 100 ms to 700
        // 4096 calls spread over the whole second: at 0 and about every 100 ms to 900
        {std::chrono::nanoseconds(1s) / 4096, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step.count());
        std::ostringstream err;
        FakeClock clock;
        Progress progress(err, true, 2048, clock.Reading());
        for (const char* phase : {"write ", "verify"})
            for (std::size_t done = 1; done <= 2048; ++done) {
                progress.Show(phase, done);
                clock.now += c.step;
            }
        ASSERT_LT(clock.now - TimePoint{}, 1s);
        const std::vector<std::string> lines = Drawn(err.str());
        EXPECT_EQ(lines.size(), c.redraws);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("verify [", 0), 0u) << lines.back();
    }
}

TEST(Progress, CallsFarEnoughApartEachRedraw)
{
    std::ostringstream err;
    FakeClock clock;
    Progress progress(err, true, 64, clock.Reading());
    for (std::size_t done = 1; done <= 20; ++done) {
        progress.Show("read  ", done);
        clock.now += 150ms;
    }
    const std::vector<std::string> lines = Drawn(err.str());
    ASSERT_EQ(lines.size(), 20u);
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_NE(lines[i].find("] " + std::to_string(i + 1) + "/64  "), std::string::npos) << lines[i];
}

TEST(Progress, ShowsTheTimeSinceTheFirstCallAndTheTimeLeftAtThePhasesRate)
{
    struct Call {
        std::chrono::milliseconds at;
        const char* phase;
        std::size_t done;
    };
    struct Case {
        const char* name;
        std::vector<Call> calls;
        const char* time;  // on the line the last call draws, of 2048 words
    };
    const Case cases[] = {
        {"the first call: no time to go by", {{0ms, "write ", 1}}, "0:00 elapsed, --:-- left"},
        {"half done in 30 s", {{0ms, "write ", 0}, {30s, "write ", 1024}}, "0:30 elapsed, 0:30 left"},
        {"no word since the phase's first call",
         {{0ms, "write ", 5}, {5s, "write ", 5}},
         "0:05 elapsed, --:-- left"},
        // 1536 words left at 512 in 1.9 s: 5.7 s
        {"elapsed rounds down, left up",
         {{0ms, "write ", 0}, {1900ms, "write ", 512}},
         "0:01 elapsed, 0:06 left"},
        // 1023 words left at 1024 in 2 s; the bar's rate would say 8 s
        {"the phase's rate",
         {{0ms, "write ", 0}, {20s, "write ", 2048}, {20s, "verify", 1}, {22s, "verify", 1025}},
         "0:22 elapsed, 0:02 left"},
        {"the phase's last word", {{0ms, "write ", 0}, {10s, "write ", 2048}}, "0:10 elapsed, 0:00 left"},
        {"the longest estimate shown",
         {{0ms, "write ", 0}, {5999s, "write ", 1024}},
         "99:59 elapsed, 99:59 left"},
        {"a longer one is none", {{0ms, "write ", 0}, {6000s, "write ", 1024}}, "100:00 elapsed, --:-- left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream err;
        FakeClock clock;
        Progress progress(err, true, 2048, clock.Reading());
        for (const Call& call : c.calls) {
            clock.now = TimePoint{} + call.at;
            progress.Show(call.phase, call.done);
        }
        const std::vector<std::string> lines = Drawn(err.str());
        ASSERT_FALSE(lines.empty());
        const std::string& last = lines.back();
        const std::size_t time = last.find("/2048  ");
        ASSERT_NE(time, std::string::npos) << last;
        EXPECT_EQ(last.substr(time + 7), c.time + std::string("\033[K"));
        // Each line fits an 80-column terminal with a column to spare.
        for (const std::string& line : lines)
            EXPECT_LT(line.size() - std::string("\033[K").size(), 80u) << line;
    }
}

TEST(Progress, ClearWipesTheLineOnlyWhenOneIsDrawn)
{
    std::ostringstream err;
    FakeClock clock;
    Progress progress(err, true, 64, clock.Reading());
    progress.Clear();
    EXPECT_EQ(err.str(), "");
    progress.Show("read  ", 1);
    const std::string drawn = err.str();
    progress.Clear();
    EXPECT_EQ(err.str(), drawn + "\r\033[K");
    progress.Clear();
    EXPECT_EQ(err.str(), drawn + "\r\033[K");
    // The terminal shows no bar any more: the next call draws, however soon.
    progress.Show("read  ", 2);
    EXPECT_EQ(Drawn(err.str()).size(), 3u);
}

TEST(Progress, OffWritesNothing)
{
    std::ostringstream err;
    FakeClock clock;
    Progress progress(err, false, 64, clock.Reading());
    for (const char* phase : {"write ", "verify"})
        for (std::size_t done = 1; done <= 64; ++done) {
            progress.Show(phase, done);
            clock.now += 150ms;
        }
    progress.Clear();
    EXPECT_EQ(err.str(), "");
}

}  // namespace
