// SPDX-License-Identifier: GPL-3.0-or-later
// The bare process that spi93c46-cli is measured against: linked against
// the libraries the command line links (the core's link, bus and commands,
// the libftdi1 backend, the command line's parts, the virtual programmer,
// Qt Core) and exiting at once. With --qcoreapplication it makes the
// QCoreApplication that spi93c46-cli's main makes first, then exits.
#include "bus/WaitClock.h"
#include "files/IntelHex.h"
#include "commands/ChipCommands.h"
#include "platform/d2xx/FtBackend.h"
#include "platform/ftdi/FtdiBackend.h"
#include "sim/VirtualProgrammer.h"

#include <QCoreApplication>

#include <cstring>

namespace {

// One symbol of each library, kept where the linker cannot see through it:
// a static library gives its code only for a symbol the program uses, and a
// shared one is dropped (--as-needed) without one.
void* volatile Kept[] = {
    reinterpret_cast<void*>(&SetWaitClock),                 // spi93c46_bus
    reinterpret_cast<void*>(&SetFtBackend),                 // spi93c46_link
    reinterpret_cast<void*>(&ReadChip),                     // spi93c46_commands
    reinterpret_cast<void*>(&MakeFtdiBackend),              // spi93c46_ftdi, libftdi1
    reinterpret_cast<void*>(&files::FormatIntelHex),        // spi93c46_cli_parts
    reinterpret_cast<void*>(&MakeVirtualFt245Programmer),   // spi93c46_sim
    reinterpret_cast<void*>(&QCoreApplication::arguments),  // Qt Core
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--qcoreapplication") == 0) {
        QCoreApplication application(argc, argv);
        return Kept[0] == nullptr;
    }
    return Kept[0] == nullptr;
}
