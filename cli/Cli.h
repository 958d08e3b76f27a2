// SPDX-License-Identifier: GPL-3.0-or-later
// spi93c46-cli without its main: the command line parsed, the chosen
// programmer installed, one chip command run through the core, and what it
// found written out. Qt Core only (QCommandLineParser, QJsonDocument).
#pragma once

#include "chip/ChipGeometry.h"
#include "platform/d2xx/FtBackend.h"

#include <QStringList>

#include <functional>
#include <istream>
#include <memory>
#include <ostream>

// Exit statuses; where several apply, a signal's is the status, then the
// first of Usage, Programmer, NotReady, File, Chip. Out of memory ends the
// program with 6 wherever it happens (platform/process/OutOfMemory.h).
enum CliStatus : int {
    StatusOk = 0,
    StatusChip = 1,         // the chip is not as asked
    StatusUsage = 2,        // the command line
    StatusProgrammer = 3,   // not found, refused, a driver error, no answer, unusable
    StatusFile = 4,         // a file could not be read, written or understood
    StatusNotReady = 5,     // the chip never got ready
    StatusSignalled = 128,  // and the signal's number: stopped by SIGINT (130), SIGTERM (143), SIGHUP (129)
};

// What went wrong in a run, each kind at most once.
struct CliProblems {
    int signal = 0;  // the run was asked to stop: the status whatever else went wrong
    bool usage = false;
    bool programmer = false;
    bool notReady = false;
    bool file = false;
    bool chip = false;
};
CliStatus StatusFor(const CliProblems& problems);

struct CliStreams {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
    bool errIsTerminal;  // a progress bar on `err`
    bool outIsTerminal;  // read - refuses it
    // Flushes `out` and closes what it writes to: 0, or the error number of
    // the first write, flush or close that failed. Empty: `out`'s own state.
    std::function<int()> finishOut;
};

struct CliEnvironment {
    // The backend for a real programmer (without --sim).
    std::function<std::shared_ptr<FtBackend>()> makeHardwareBackend;
    // Where --sim keeps a chip without --sim-state: one file for each member
    // and word size. Its folder is made where it is missing.
    std::function<std::string(const ChipGeometry&)> defaultSimState;
    // The signal (SIGINT, SIGTERM, SIGHUP) that asked the run to stop, 0
    // while none did. The run stops after the instruction in flight, sends
    // EWDS and leaves no temporary file; at the question of --repeat,
    // Ctrl-C is the user's way to stop, as "q" is. Empty: no signals.
    std::function<int()> stopSignal;
};

// `arguments` without the program's name. Returns the exit status.
int RunCli(const QStringList& arguments, CliStreams& streams, const CliEnvironment& environment);
