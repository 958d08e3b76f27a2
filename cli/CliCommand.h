// SPDX-License-Identifier: GPL-3.0-or-later
// The commands of spi93c46-cli and what each one is: its name, whether it
// takes FILE and what it does with it, the chip command it runs, and what
// its differences are.
#pragma once

#include "commands/CommandReport.h"

#include <optional>
#include <string_view>

enum class CliCommand { Probe, Read, Verify, Write, Erase, Pattern, Dump, Blank };

struct CliCommandFacts {
    CliCommand command;
    const char* name;
    std::optional<ChipCommand> chipCommand;  // none: probe runs no chip command
    bool needsFile;                          // the command line gives FILE
    bool loadsFile;                          // FILE is read before the programmer is touched
    bool savesFile;                          // FILE is written from the words read
    bool checks;  // each word is checked against what it should hold; otherwise the differences are failed
                  // reads
    bool rowsOnStdout;  // the command's output is the chip itself, on stdout
    bool changesChip;   // the chip is checked before it is changed
};

const CliCommandFacts& FactsOf(CliCommand command);
std::optional<CliCommand> CliCommandNamed(std::string_view name);
