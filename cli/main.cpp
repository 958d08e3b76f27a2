// SPDX-License-Identifier: GPL-3.0-or-later
// spi93c46-cli: the programmer from a shell, on a real FT245BM through
// libftdi1 or, with --sim, on the virtual programmer. No window system, and
// no QCoreApplication either: nothing here runs an event loop, and the
// parser and the JSON writer need none (making one costs start-up time and
// memory on every run of a script).
#include "cli/Cli.h"
#include "sim/SimState.h"
#include "platform/ftdi/FtdiBackend.h"

#include <iostream>
#include <unistd.h>

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    CliStreams streams{std::cin, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1};
    const CliEnvironment environment{[] { return std::shared_ptr<FtBackend>(MakeFtdiBackend()); },
                                     DefaultSimStatePath()};
    return RunCli(arguments, streams, environment);
}
