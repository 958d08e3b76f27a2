// SPDX-License-Identifier: GPL-3.0-or-later
// How each program ends when memory runs out: "PROGRAM: out of memory" on
// stderr and exit status 6, with nothing run after the line: a destructor
// or an exit handler may need memory again, or report a lock the unwinding
// left held.
#pragma once

#include <new>

inline constexpr int OutOfMemoryStatus = 6;

// Names the program for the line, and makes a std::bad_alloc that ends in
// std::terminate (one thrown through a noexcept function, as Qt has some)
// end the program the same way. Any other terminate is the previous
// handler's.
void InstallOutOfMemoryExit(const char* program);

// The line and the exit, from a catch of std::bad_alloc.
[[noreturn]] void ExitOutOfMemory();

// main's whole body, `body`, under both.
template <typename Body> int RunExitingOnOutOfMemory(const char* program, Body&& body)
{
    InstallOutOfMemoryExit(program);
    try {
        return body();
    } catch (const std::bad_alloc&) {
        ExitOutOfMemory();
    }
}
