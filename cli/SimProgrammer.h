// SPDX-License-Identifier: GPL-3.0-or-later
// --sim: the virtual programmer with the socket's chip (--sim-socket, or
// --chip and --org), behaving as the --sim-* options say, its chip kept
// between runs in the state file and its waits on its own clock.
#pragma once

#include "cli/Options.h"
#include "sim/VirtualClock.h"
#include "sim/VirtualFt245.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The failure of a run that a signal asked to stop; nothing while none did.
using StopCheck = std::function<std::optional<Failure>()>;

// One command at a time on a virtual programmer: a lock file beside the
// state ("STATE.lock", never replaced, since a lock on the state itself
// would go with the file a rename replaces), held with flock from Load to
// the end.
class StateLock {
public:
    StateLock() = default;
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

    // Takes the lock of `state`, or tells why not: held by another process
    // (status 3; with `wait`, waited for until `stopped` tells a stop), or
    // no lock file.
    std::optional<Failure> Take(const std::string& state, bool wait, const StopCheck& stopped);

private:
    int fd_ = -1;
};

class SimProgrammer {
public:
    SimProgrammer(const Options& options, std::string statePath);

    // The lock taken, then the chip from the state file, which must hold the
    // socket's chip (--sim-new: an erased one, whatever it holds); the wait
    // clock on the programmer's from now on.
    std::optional<Failure> Load(const StopCheck& stopped);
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
    StateLock lock_;  // held while this lives: from Load past Finish
};
