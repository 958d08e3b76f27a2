// SPDX-License-Identifier: GPL-3.0-or-later
// What a chip command reports to the front end that runs it. The window
// turns the reports into its log lines, the command line into its output;
// the commands themselves show nothing.
#pragma once

#include "bus/WordRead.h"

#include <cstddef>
#include <cstdint>
#include <string>

enum class ChipCommand { Read, Compare, Erase, Program, Pattern };

enum class CommandOutcome {
    NotOpened,  // the programmer could not be opened; no instruction was sent
    Completed,  // every instruction ran
    NoAnswer,   // a sample wait gave up, or a wait found the device gone
    NotReady,   // a ready wait gave up
    WrongChip,  // the width check found another chip, or none; only READs were sent
    Stopped,    // the front end asked it to stop: it ended after the instruction in flight, with EWDS
};

class CommandObserver {
public:
    virtual ~CommandObserver() = default;
    // Before the programmer is opened.
    virtual void Started(ChipCommand) {}
    // Each WRITE, once sent.
    virtual void Wrote(std::size_t /*address*/) {}
    // Each READ, Read EE's and those of every check, in address order.
    virtual void Read(std::size_t /*address*/, const WordRead&) {}
    // A checked word whose read failed or gave something other than `expected`
    // (reported after its Read).
    virtual void Differs(std::size_t /*address*/, std::uint16_t /*expected*/, const WordRead&) {}
    // A wait gave up; `text` is its log line. The programmer is closed next.
    virtual void GaveUp(CommandOutcome, const std::string& /*text*/) {}
    // Every instruction ran; the programmer is still open.
    virtual void Finished() {}
    // The programmer is closed again (or was never opened).
    virtual void Ended(CommandOutcome) {}
    // Asked before each instruction (a whole-chip transfer is one): true ends
    // the command there, EWDS sent, as Stopped.
    virtual bool StopAsked() { return false; }
};

// Installs `observer` (nullptr: nobody is told) and returns the previous one.
CommandObserver* SetCommandObserver(CommandObserver* observer);
