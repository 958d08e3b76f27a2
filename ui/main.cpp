// SPDX-License-Identifier: GPL-3.0-or-later
// spi93c46: the programmer on real hardware through libftdi1.
#include "platform/d2xx/FtBackend.h"
#include "platform/ftdi/FtdiBackend.h"
#include "ui/Startup.h"

int main(int argc, char** argv)
{
    auto backend = MakeFtdiBackend();
    SetFtBackend(backend.get());
    const int result = RunStartup({"spi93c46", "an FT245BM USB programmer"}, argc, argv);
    SetFtBackend(nullptr);
    return result;
}
