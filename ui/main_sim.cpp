// SPDX-License-Identifier: GPL-3.0-or-later
// spi93c46-sim: the program on the virtual programmer, an erased 93C46 on a
// simulated FT245BM, for trying it without hardware.
#include "platform/d2xx/FtBackend.h"
#include "platform/process/OutOfMemory.h"
#include "sim/VirtualProgrammer.h"
#include "ui/Startup.h"

int main(int argc, char** argv)
{
    const ProgramInfo program{"spi93c46-sim", "the virtual programmer, an FT245BM simulated in software"};
    return RunExitingOnOutOfMemory(program.name, [&] {
        auto programmer = MakeVirtualProgrammer();
        SetFtBackend(programmer.get());
        const int result = RunStartup(program, argc, argv);
        SetFtBackend(nullptr);
        return result;
    });
}
