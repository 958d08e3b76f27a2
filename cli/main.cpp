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

#include <csignal>
#include <iostream>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t interruptSeen = 0;

void NoteInterrupt(int) { interruptSeen = 1; }

// Between chips of --repeat, Ctrl-C ends the wait for Enter (no SA_RESTART:
// the read returns) and the run prints its totals.
void CatchInterrupts()
{
    struct sigaction action {};
    action.sa_handler = NoteInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

static int Run(int argc, char** argv)
{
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
                                     DefaultSimStatePath, CatchInterrupts, [] { return interruptSeen != 0; }};
    return RunCli(arguments, streams, environment);
}

int main(int argc, char** argv)
{
    return RunExitingOnOutOfMemory(ProgramName, [&] { return Run(argc, argv); });
}
