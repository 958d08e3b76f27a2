// SPDX-License-Identifier: GPL-3.0-or-later
// spi93c46-sim: the program on the virtual programmer, an erased 93C46 on a
// simulated FT245BM, for trying it without hardware.
#include "sim/VirtualProgrammer.h"
#include "ui/Startup.h"

int main(int argc, char** argv)
{
    return RunWindowProgram({"spi93c46-sim", "the virtual programmer, an FT245BM simulated in software"},
                            argc, argv, MakeVirtualProgrammer);
}
