// SPDX-License-Identifier: GPL-3.0-or-later
// spi93c46-sim: the program on the virtual programmer, an erased 93C46 on a
// simulated FT245BM, for trying it without hardware.
#include "platform/d2xx/FtBackend.h"
#include "sim/VirtualProgrammer.h"
#include "ui/Startup.h"

int main(int argc, char** argv)
{
    auto programmer = MakeVirtualProgrammer();
    SetFtBackend(programmer.get());
    const int result =
        RunStartup({"spi93c46-sim", "the virtual programmer, an FT245BM simulated in software"}, argc, argv);
    SetFtBackend(nullptr);
    return result;
}
