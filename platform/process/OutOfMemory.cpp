// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/process/OutOfMemory.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

// Ends the program with one line and a fixed status when an uncaught std::bad_alloc reaches
// std::terminate, and hands any other termination to the handler installed before.
const char* programName = "";
std::terminate_handler previousHandler = nullptr;

bool IsOutOfMemory(const std::exception_ptr& exception)
{
    try {
        std::rethrow_exception(exception);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (...) {
        return false;
    }
}

[[noreturn]] void OnTerminate()
{
    const std::exception_ptr exception = std::current_exception();
    if (exception && IsOutOfMemory(exception))
        ExitOutOfMemory();
    previousHandler();
    std::abort();
}

}  // namespace

void InstallOutOfMemoryExit(const char* program)
{
    // Only the pointer is kept, so the string must stay valid until the program ends.
    programName = program;
    const std::terminate_handler previous = std::set_terminate(OnTerminate);
    // A second install gets OnTerminate back from set_terminate; storing it would make OnTerminate
    // call itself without end.
    if (previous != OnTerminate)
        previousHandler = previous;
}

void ExitOutOfMemory()
{
    // stderr is unbuffered: the line is formatted on the stack and goes in
    // one write.
    std::fprintf(stderr, "%s: out of memory\n", programName);
    std::_Exit(OutOfMemoryStatus);
}
