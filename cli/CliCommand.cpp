// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/CliCommand.h"

#include <array>

namespace {

using C = CliCommand;
using Chip = ChipCommand;

constexpr std::array<CliCommandFacts, 7> Commands = {{
    // command, name, chip command, needs, loads, saves FILE, checks, rows on stdout
    {C::Probe, "probe", std::nullopt, false, false, false, false, false},
    {C::Read, "read", Chip::Read, true, false, true, false, false},
    {C::Verify, "verify", Chip::Compare, true, true, false, true, false},
    {C::Write, "write", Chip::Program, true, true, false, true, false},
    {C::Erase, "erase", Chip::Erase, false, false, false, true, false},
    {C::Pattern, "pattern", Chip::Pattern, false, false, false, true, false},
    {C::Dump, "dump", Chip::Read, false, false, false, false, true},
}};

}  // namespace

const CliCommandFacts& FactsOf(CliCommand command)
{
    for (const CliCommandFacts& facts : Commands)
        if (facts.command == command)
            return facts;
    return Commands[0];
}

std::optional<CliCommand> CliCommandNamed(std::string_view name)
{
    for (const CliCommandFacts& facts : Commands)
        if (name == facts.name)
            return facts.command;
    return std::nullopt;
}
