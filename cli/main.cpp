// SPDX-License-Identifier: GPL-3.0-or-later
// spi93c46-cli: the programmer from a shell, on a real FT245BM through
// libftdi1 or, with --sim, on the virtual programmer. No window system, and
// no QCoreApplication either: nothing here runs an event loop, and the
// parser and the JSON writer need none (making one costs start-up time and
// memory on every run of a script).
#include "cli/Arguments.h"
#include "cli/Cli.h"
#include "cli/FdOutput.h"
#include "cli/Options.h"
#include "platform/ftdi/FtdiBackend.h"
#include "platform/process/OutOfMemory.h"
#include "sim/SimState.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stopSignal = 0;
int nullInput = -1;  // /dev/null, for stdin once a stop came

// Only notes the signal: the run stops at its next step, after the
// instruction in flight, with EWDS sent and its temporary files gone. A
// signal between the run's last look at the stop and a read of stdin (the
// question between chips, `write -`) would leave that read waiting for
// input forever: stdin becomes /dev/null, so such a read ends at once.
void NoteStop(int signal)
{
    const int saved = errno;
    stopSignal = signal;
    if (nullInput >= 0)
        ::dup2(nullInput, STDIN_FILENO);
    errno = saved;
}

// No SA_RESTART: a read or a flock that waits returns, and the run sees the
// stop. SIGXFSZ ignored: a file over `ulimit -f` is a write error (EFBIG)
// the run reports, not a death that leaves a temporary file behind.
void CatchStops()
{
    nullInput = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    struct sigaction action {};
    action.sa_handler = NoteStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    std::signal(SIGXFSZ, SIG_IGN);
}

int Run(int argc, char** argv)
{
    CatchStops();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << ArgumentFromBytes(argv[i]);
    FdOutput stdoutBuffer(STDOUT_FILENO);
    std::ostream out(&stdoutBuffer);
    CliStreams streams{
        std::cin, out, std::cerr, ::isatty(STDERR_FILENO) == 1, ::isatty(STDOUT_FILENO) == 1, [&] {
            return stdoutBuffer.Finish();
        }};
    const CliEnvironment environment{[] { return std::shared_ptr<FtBackend>(MakeFtdiBackend()); },
                                     DefaultSimStatePath, [] { return static_cast<int>(stopSignal); }};
    return RunCli(arguments, streams, environment);
}

}  // namespace

int main(int argc, char** argv)
{
    return RunExitingOnOutOfMemory(ProgramName, [&] { return Run(argc, argv); });
}
