// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/SimProgrammer.h"

#include "cli/Arguments.h"
#include "cli/ImageFiles.h"
#include "sim/SimState.h"
#include "sim/VirtualProgrammer.h"

#include <chrono>
#include <utility>

SimProgrammer::SimProgrammer(const Options& options, std::string statePath)
    : options_(options), programmer_(MakeVirtualFt245Programmer(options.SocketChip(), options.simBehaviour)),
      statePath_(std::move(statePath))
{
    if (options.simProgramMs) {
        const auto word = std::chrono::duration_cast<SimTime>(
            std::chrono::duration<double, std::milli>(*options.simProgramMs));
        programmer_->Chip().SetTiming({word, 2 * word});
    }
}

std::optional<Failure> SimProgrammer::Load()
{
    Chip93C46& chip = programmer_->Chip();
    chip.Fill(chip.Geometry().WordMask());
    if (!options_.simNew) {
        std::optional<SimStateChip> state;
        try {
            state = ReadSimState(statePath_);
        } catch (const SimStateError& error) {
            return Failure{StatusFile, Shown(statePath_) + ": " + error.what()};
        }
        if (state) {
            const ChipGeometry socket = chip.Geometry();
            if (state->chip.member != socket.member || state->chip.organisation != socket.organisation)
                return Failure{StatusFile, Shown(statePath_) + ": holds a " + NameAndWordSize(state->chip) +
                                               "; the socket has a " + NameAndWordSize(socket) +
                                               " (--sim-new starts it afresh)"};
            for (std::size_t a = 0; a < state->words.size(); ++a)
                chip.SetWord(static_cast<int>(a), state->words[a]);
        }
    }
    loaded_ = chip.Contents();
    clock_.emplace(*programmer_);
    return std::nullopt;
}

std::optional<Failure> SimProgrammer::Finish()
{
    clock_.reset();
    // --sim-new keeps its fresh chip even where nothing changed it.
    if (programmer_->Chip().Contents() == loaded_ && !options_.simNew)
        return std::nullopt;
    return Saved(statePath_, [&] { SaveSimState(statePath_, programmer_->Chip()); });
}
