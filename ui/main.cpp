// SPDX-License-Identifier: GPL-3.0-or-later
// spi93c46: the programmer on real hardware through libftdi1.
#include "platform/d2xx/FtBackend.h"
#include "platform/ftdi/FtdiBackend.h"
#include "platform/process/OutOfMemory.h"
#include "ui/Startup.h"

int main(int argc, char** argv)
{
    const ProgramInfo program{"spi93c46", "an FT245BM USB programmer"};
    return RunExitingOnOutOfMemory(program.name, [&] {
        auto backend = MakeFtdiBackend();
        SetFtBackend(backend.get());
        const int result = RunStartup(program, argc, argv);
        SetFtBackend(nullptr);
        return result;
    });
}
