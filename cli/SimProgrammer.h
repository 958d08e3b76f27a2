// SPDX-License-Identifier: GPL-3.0-or-later
// --sim: the virtual programmer with the socket's chip (--sim-socket, or
// --chip and --org), behaving as the --sim-* options say, its chip kept
// between runs in the state file and its waits on its own clock.
#pragma once

#include "cli/Options.h"
#include "sim/VirtualClock.h"
#include "sim/VirtualFt245.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class SimProgrammer {
public:
    SimProgrammer(const Options& options, std::string statePath);

    // The chip from the state file, which must hold the socket's chip
    // (--sim-new: an erased one, whatever it holds); the wait clock on the
    // programmer's from now on.
    std::optional<Failure> Load();
    FtBackend& Backend() { return *programmer_; }
    // Puts the wait clock back and writes the state file if the chip changed
    // (a rewrite costs two fsyncs).
    std::optional<Failure> Finish();

private:
    const Options& options_;
    std::unique_ptr<VirtualFt245> programmer_;
    std::string statePath_;
    std::vector<std::uint16_t> loaded_;  // the chip as its state file gave it
    std::optional<VirtualClockInstalled> clock_;
};
