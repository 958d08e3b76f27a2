// spi93c46-cli: the programmer from a shell, on a real FT245BM through
// libftdi1 or, with --sim, on the virtual programmer. No window system.
#include "cli/Cli.h"
#include "platform/ftdi/FtdiBackend.h"

#include <QCoreApplication>

#include <iostream>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    CliStreams streams{std::cin, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1};
    const CliEnvironment environment{[] { return std::shared_ptr<FtBackend>(MakeFtdiBackend()); },
                                     DefaultSimStatePath()};
    return RunCli(arguments, streams, environment);
}
