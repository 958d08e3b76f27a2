// SPDX-License-Identifier: GPL-3.0-or-later
// The chip commands for every member of the 93Cx6 family in either
// organisation, with the frame-byte decoding, word by word or fast.
#pragma once

#include "chip/ChipGeometry.h"
#include "commands/ChipCommands.h"
#include "commands/CommandReport.h"

#include <cstdint>
#include <span>

namespace family {

using FamilyOutcome = CommandResult;

inline FamilyOutcome RunFamilyCommand(ChipCommand command, const ChipGeometry& chip, bool fast,
                                      std::span<const std::uint16_t> image, CommandObserver& observer,
                                      const ProgrammerOpener& opener)
{
    return RunChipCommand(command, {chip, ReadDecoding::FrameBytes, fast}, image, observer, opener);
}

}  // namespace family
