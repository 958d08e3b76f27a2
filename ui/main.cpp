// SPDX-License-Identifier: GPL-3.0-or-later
// spi93c46: the programmer on real hardware through libftdi1.
#include "platform/ftdi/FtdiBackend.h"
#include "ui/Startup.h"

int main(int argc, char** argv)
{
    return RunWindowProgram({"spi93c46", "an FT245BM USB programmer"}, argc, argv, MakeFtdiBackend);
}
