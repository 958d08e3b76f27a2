// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CliCommand.h"

#include <array>

namespace {

using C = CliCommand;
using Chip = ChipCommand;

// The values are positional and follow the field order of CliCommandFacts, so a field added in the
// middle shifts every row. Read and Dump both run Chip::Read, and Verify and Blank both run
// Chip::Compare: the flags tell them apart, not the chip command.
constexpr std::array<CliCommandFacts, 8> Commands = {{
    // command, name, chip command, needs, loads, saves FILE, checks, rows on stdout, changes the chip
    {C::Probe, "probe", std::nullopt, false, false, false, false, false, false},
    {C::Read, "read", Chip::Read, true, false, true, false, false, false},
    {C::Verify, "verify", Chip::Compare, true, true, false, true, false, false},
    {C::Write, "write", Chip::Program, true, true, false, true, false, true},
    {C::Erase, "erase", Chip::Erase, false, false, false, true, false, true},
    {C::Pattern, "pattern", Chip::Pattern, false, false, false, true, false, true},
    {C::Dump, "dump", Chip::Read, false, false, false, false, true, false},
    // Compares with an erased chip's words.
    {C::Blank, "blank", Chip::Compare, false, false, false, true, false, false},
}};

}  // namespace

const CliCommandFacts& FactsOf(CliCommand command)
{
    for (const CliCommandFacts& facts : Commands)
        if (facts.command == command)
            return facts;
    // Reached only by a value without a row. A new enumerator needs its row above, or it would be
    // treated as probe.
    return Commands[0];
}

std::optional<CliCommand> CliCommandNamed(std::string_view name)
{
    for (const CliCommandFacts& facts : Commands)
        if (name == facts.name)
            return facts.command;
    return std::nullopt;
}
