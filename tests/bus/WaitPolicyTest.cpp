// SPDX-License-Identifier: GPL-3.0-or-later
// The waits' policies: the window's (polls back to back, a failed poll one
// that found nothing, until the limit) and one that stops at a device gone
// and pauses between polls that found nothing; and how a pause goes by on
// the wait clock.
#include "bus/BitBang.h"
#include "bus/BusWaitError.h"
#include "bus/ReadWord.h"
#include "bus/WaitClock.h"
#include "bus/WaitPolicy.h"
#include "bus/WriteSide.h"
#include "link/D2XXUnit.h"
#include "tests/bus/BusTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

using std::chrono::microseconds;

class PolicyInstalled {
public:
    explicit PolicyInstalled(WaitPolicy policy) : previous_(SetWaitPolicy(policy)) {}
    ~PolicyInstalled() { SetWaitPolicy(previous_); }
    PolicyInstalled(const PolicyInstalled&) = delete;
    PolicyInstalled& operator=(const PolicyInstalled&) = delete;

private:
    WaitPolicy previous_;
};

const WaitPolicy Window{};
const WaitPolicy StopAndPause{true, microseconds(100)};

// What a wait threw: the name of its error, or "" for none.
std::string Thrown(const std::function<void()>& run)
{
    try {
        run();
    } catch (const DeviceGoneError&) {
        return "gone";
    } catch (const NoAnswerError&) {
        return "no answer";
    } catch (const NotReadyError&) {
        return "not ready";
    }
    return "";
}

void Read21() { (void)ReadWord(0x21); }

// Every pause a wait asks for, each moving the stepping clock on by its length.
class PauseRecorder {
public:
    explicit PauseRecorder(SteppingClock& clock)
        : previous_(SetWaitPause([this, &clock](std::chrono::nanoseconds pause) {
              pauses.push_back(pause);
              clock.now += pause;
          }))
    {
    }
    ~PauseRecorder() { SetWaitPause(previous_); }
    PauseRecorder(const PauseRecorder&) = delete;
    PauseRecorder& operator=(const PauseRecorder&) = delete;
    std::vector<std::chrono::nanoseconds> pauses;

private:
    WaitPause previous_;
};

}  // namespace

// The same device under each policy: every poll of a READ's sample wait, or
// every pin reading of ERAL's ready wait, fails with `status`. The clock
// moves 1 ms a poll, so a wait that goes on to its limit makes about a
// thousand polls (a sample wait) or two hundred readings (a ready wait).
TEST_F(BusTest, ADeviceGoneEndsTheWaitAtOnceOnlyWhereThePolicySaysSo)
{
    struct Case {
        const char* name;
        WaitPolicy policy;
        bool readyWait;
        FT_STATUS status;
        const char* thrown;
        long fewestPolls, mostPolls;  // the wait's polls (or pin readings), all failed
        std::size_t dialogs;
    };
    const Case cases[] = {
        {"window, sample wait", Window, false, FT_IO_ERROR, "no answer", 999, 1001, 1},
        {"window, ready wait", Window, true, FT_IO_ERROR, "not ready", 199, 201, 0},
        {"stop, sample wait", StopAndPause, false, FT_IO_ERROR, "gone", 1, 1, 1},
        {"stop, ready wait", StopAndPause, true, FT_IO_ERROR, "gone", 1, 1, 0},
        // Only FT_IO_ERROR says the device has gone.
        {"stop, sample wait, other failure", StopAndPause, false, FT_OTHER_ERROR, "no answer", 999, 1001, 1},
        {"stop, ready wait, other failure", StopAndPause, true, FT_INVALID_HANDLE, "not ready", 199, 201, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PolicyInstalled installed(c.policy);
        backend.calls.clear();
        backend.rx.clear();
        dialogs.texts.clear();
        backend.echo = true;
        backend.pinsWhenEmpty = 0x01;  // never ready: a failure passed over would not end the wait either
        backend.pollFailures.clear();
        backend.pinStatuses.clear();
        if (c.readyWait) {
            backend.pinStatuses.assign(5000, c.status);
        } else {
            backend.pollFailures.assign(5000, std::pair<std::uint32_t, FT_STATUS>{0, c.status});
            backend.pollFailures.front() = std::nullopt;  // the drain
        }
        EXPECT_EQ(Thrown(c.readyWait ? std::function<void()>(SendERAL) : Read21), c.thrown);
        const auto trace = CallTrace(backend);
        EXPECT_EQ(trace.back(), Off);
        EXPECT_FALSE(backend.bitBang);
        // From bit-bang on: the READ's polls all failed; ERAL's found its echo, then its readings failed.
        const auto on = std::find(trace.begin(), trace.end(), On);
        const long polls = std::count(on, trace.end(), c.readyWait ? "GetBitMode" : "GetQueueStatus");
        EXPECT_GE(polls, c.fewestPolls);
        EXPECT_LE(polls, c.mostPolls);
        EXPECT_EQ(dialogs.texts.size(), c.dialogs);
    }
}

// A pause after each poll that found nothing, a failed one included, and
// none after one that found samples or ready; none at all in the window's.
TEST_F(BusTest, WaitsPauseAfterEachPollThatFoundNothingWhereThePolicySaysSo)
{
    struct Case {
        const char* name;
        WaitPolicy policy;
        std::function<void(BusBackend&)> script;
        bool readyWait;
        std::size_t pauses;
    };
    const auto threeEmptyPolls = [](BusBackend& b) { b.queueCounts = {0, 0, 0, 0}; };  // the drain first
    const auto oneFailedPoll = [](BusBackend& b) {
        b.pollFailures = {std::nullopt, std::pair<std::uint32_t, FT_STATUS>{0, FT_OTHER_ERROR}};
    };
    const auto twoBusyReadings = [](BusBackend& b) { b.pinReadings = {0x01, 0x01, 0x09}; };
    const auto oneFailedReading = [](BusBackend& b) {
        b.pinReadings = {0x09, 0x09};
        b.pinStatuses = {FT_OTHER_ERROR};
    };
    const Case cases[] = {
        {"window, empty polls", Window, threeEmptyPolls, false, 0},
        {"window, busy readings", Window, twoBusyReadings, true, 0},
        {"pause, samples at the first poll", StopAndPause, nullptr, false, 0},
        {"pause, empty polls", StopAndPause, threeEmptyPolls, false, 3},
        {"pause, a failed poll", StopAndPause, oneFailedPoll, false, 1},
        {"pause, ready at the first reading", StopAndPause, nullptr, true, 0},
        {"pause, busy readings", StopAndPause, twoBusyReadings, true, 2},
        {"pause, a failed reading", StopAndPause, oneFailedReading, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PolicyInstalled installed(c.policy);
        const PauseRecorder recorder(clock);
        backend.calls.clear();
        backend.rx.clear();
        backend.echo = true;
        if (c.script)
            c.script(backend);
        if (c.readyWait)
            WaitReady();
        else
            Read21();
        EXPECT_EQ(recorder.pauses, std::vector<std::chrono::nanoseconds>(c.pauses, microseconds(100)));
    }
}

// On the steady clock a pause is slept through; a replaced clock, which the
// waits' own calls move on, lets it go at once unless a pause of its own is
// installed.
TEST(WaitClock, APauseSleepsOnTheSteadyClockOnly)
{
    using Steady = std::chrono::steady_clock;
    const auto slept = [](std::chrono::nanoseconds pause) {
        const auto start = Steady::now();
        WaitClockPause(pause);
        return Steady::now() - start;
    };
    EXPECT_GE(slept(std::chrono::milliseconds(2)), std::chrono::milliseconds(2));
    {
        const WaitClock previous = SetWaitClock([] { return std::chrono::nanoseconds{}; });
        EXPECT_LT(slept(std::chrono::seconds(5)), std::chrono::seconds(5));
        SetWaitClock(previous);
    }
}
