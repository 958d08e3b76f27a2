// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/SimProgrammer.h"

#include "cli/Arguments.h"
#include "cli/ImageFiles.h"
#include "sim/SimState.h"
#include "sim/VirtualProgrammer.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

StateLock::~StateLock()
{
    if (fd_ >= 0)
        ::close(fd_);  // and the lock with it
}

std::optional<Failure> StateLock::Take(const std::string& state, bool wait, const StopCheck& stopped)
{
    // Beside the file the state's links lead to, so every name of one
    // state shares its lock.
    std::string target;
    try {
        target = ResolvedFilePath(state);
    } catch (const ImageFileError& error) {
        return Failure{StatusFile, SystemFileErrorText(error, Shown(state))};
    }
    // A device or a FIFO as the state gets no lock file beside it (in /dev).
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return Failure{StatusFile, Shown(state) + ": is not a regular file"};
    const std::string lock = target + ".lock";
    // Read-only: a lock file another user made serves every user who may read it.
    fd_ = ::open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd_ < 0) {
        const int error = errno;
        // Told as the state's own problem where it has one (a file that holds
        // no chip, a missing folder), as the lock file's otherwise.
        try {
            ReadSimState(state);
        } catch (const SimStateError& why) {
            return Failure{StatusFile, Shown(state) + ": " + why.what()};
        }
        const bool noFolder = error == ENOENT || error == ENOTDIR;
        return Failure{StatusFile, SystemFileErrorText(error, Shown(noFolder ? state : lock))};
    }
    // Without SA_RESTART a signal ends a waiting flock with EINTR.
    while (::flock(fd_, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        if (errno == EWOULDBLOCK)
            return Failure{StatusProgrammer, "the virtual programmer is in use (" + Shown(state) + ")"};
        if (errno != EINTR)
            return Failure{StatusFile, SystemFileErrorText(errno, Shown(lock))};
        if (auto stop = stopped ? stopped() : std::nullopt)
            return stop;
    }
    return std::nullopt;
}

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

std::optional<Failure> SimProgrammer::Load(const StopCheck& stopped)
{
    if (auto failure = lock_.Take(statePath_, options_.wait, stopped))
        return failure;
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
            if (state->chip != socket)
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
