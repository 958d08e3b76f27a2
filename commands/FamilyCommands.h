// SPDX-License-Identifier: GPL-3.0-or-later
// The chip commands for every member of the 93Cx6 family in either
// organisation, where the window's commands (a 93C46 with 16-bit words) do
// not reach, or with fast mode. Word by word they take the window's steps,
// built from the family's instructions with the chip's address and word
// widths; fast mode moves the whole chip with few round trips instead and
// always verifies what it wrote. Either way the command reports to
// `observer` as the window's commands report to theirs.
#pragma once

#include "chip/ChipGeometry.h"
#include "commands/ChipCommands.h"
#include "commands/CommandReport.h"

#include <cstdint>
#include <span>
#include <string>

namespace family {

struct FamilyOutcome {
    // With fastRefused, NoAnswer: the programmer cannot give what the command needs.
    CommandOutcome outcome = CommandOutcome::NotOpened;
    std::string fastRefused;  // the refusal's text where fast mode refused; the command stopped there
};

// `image` holds the chip.Words() words that Compare and Program check
// against and write; the others ignore it. An empty `opener` opens with
// OpenProgrammer. Fast mode's link settings follow the connection's
// configuration.
FamilyOutcome RunFamilyCommand(ChipCommand command, const ChipGeometry& chip, bool fast,
                               std::span<const std::uint16_t> image, CommandObserver& observer,
                               const ProgrammerOpener& opener);

}  // namespace family
