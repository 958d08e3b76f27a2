// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/SimProgrammer.h"

#include "cli/ImageFiles.h"
#include "sim/SimState.h"
#include "sim/VirtualProgrammer.h"

#include <chrono>
#include <utility>

SimProgrammer::SimProgrammer(const Options& options, std::string statePath)
    : programmer_(MakeVirtualFt245Programmer(options.chip, options.simBehaviour)),
      statePath_(std::move(statePath))
{
    if (options.simProgramMs) {
        const auto word = std::chrono::duration_cast<SimTime>(
            std::chrono::duration<double, std::milli>(*options.simProgramMs));
        programmer_->Chip().SetTiming({word, 2 * word});
    }
    LoadSimState(statePath_, *programmer_);
    loaded_ = programmer_->Chip().Contents();
    clock_.emplace(*programmer_);
}

std::optional<Failure> SimProgrammer::Finish()
{
    clock_.reset();
    if (programmer_->Chip().Contents() == loaded_)
        return std::nullopt;
    return Saved(statePath_, [&] { SaveSimState(statePath_, *programmer_); });
}
