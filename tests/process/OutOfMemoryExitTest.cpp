// SPDX-License-Identifier: GPL-3.0-or-later
// The exit on out of memory itself: a std::bad_alloc out of main's body or
// into std::terminate (through a noexcept function) ends the process with
// status 6 and the one line; any other reason for terminate is left to the
// handler that was there before.
#include "platform/process/OutOfMemory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <sys/resource.h>

namespace {

using ::testing::Eq;
using ::testing::HasSubstr;

void NoCoreDump()
{
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

void ThroughNoexcept(void (*thrower)()) noexcept { thrower(); }

TEST(OutOfMemoryExit, ABodyThatReturnsGivesItsStatus)
{
    EXPECT_EQ(RunExitingOnOutOfMemory("prog", [] { return 3; }), 3);
}

// What main's body made is destroyed on the way out of it (a device is
// closed); a std::bad_alloc that meets a noexcept function cannot be.
struct Unwound {
    ~Unwound() { std::fputs("unwound\n", stderr); }
};

TEST(OutOfMemoryExit, EndsWithStatus6AndOneLineWhereverTheAllocationFails)
{
    struct Case {
        const char* where;
        std::function<int()> body;
        const char* err;
    };
    const Case cases[] = {
        {"out of main's body",
         []() -> int {
             Unwound made;
             throw std::bad_alloc();
         },
         "unwound\nprog: out of memory\n"},
        {"as a std::bad_array_new_length", []() -> int { throw std::bad_array_new_length(); },
         "prog: out of memory\n"},
        {"through a noexcept function",
         [] {
             ThroughNoexcept([] { throw std::bad_alloc(); });
             return 0;
         },
         "prog: out of memory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        EXPECT_EXIT(
            {
                NoCoreDump();
                RunExitingOnOutOfMemory("prog", c.body);
            },
            ::testing::ExitedWithCode(6), Eq(c.err));
    }
}

TEST(OutOfMemoryExit, AnyOtherTerminateIsThePreviousHandlers)
{
    EXPECT_EXIT(
        {
            NoCoreDump();
            RunExitingOnOutOfMemory("prog", [] {
                ThroughNoexcept([] { throw std::runtime_error("not memory"); });
                return 0;
            });
        },
        ::testing::KilledBySignal(SIGABRT), HasSubstr("std::runtime_error"));
}

}  // namespace
