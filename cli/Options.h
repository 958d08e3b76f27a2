// SPDX-License-Identifier: GPL-3.0-or-later
// spi93c46-cli's command line: what it asks for, checked before anything
// else happens.
#pragma once

#include "chip/ChipGeometry.h"
#include "cli/Cli.h"
#include "cli/CliCommand.h"
#include "sim/VirtualProgrammer.h"

#include <QStringList>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

constexpr const char* ProgramName = "spi93c46-cli";

// A usage, file or programmer problem, with its status and its text for stderr.
struct Failure {
    CliStatus status;
    std::string text;
};

enum class Format { Raw, IntelHex };

struct Options {
    CliCommand command = CliCommand::Probe;
    std::string file;
    bool sim = false;
    std::string simState;
    std::optional<double> simProgramMs;
    VirtualBehaviour simBehaviour;
    std::optional<int> simSlowCell;  // checked against the chip once it is known
    std::optional<std::uint32_t> baud;
    bool byWord = false;  // erase: ERASE each word instead of ERAL
    std::optional<std::string> serial;
    std::optional<std::uint32_t> index;
    Format format = Format::Raw;
    std::string trace;
    bool json = false;
    bool quiet = false;
    ChipGeometry chip;
    bool fast = false;

    const CliCommandFacts& Facts() const { return FactsOf(command); }
    // FILE is "-" and the command writes it: the data on stdout.
    bool DataOnStdout() const { return Facts().rowsOnStdout || (file == "-" && Facts().savesFile); }
};

// Fills `options` from `arguments` (without the program's name). --help and
// --version write to `out` and end the run with StatusOk; a usage error ends
// it with StatusUsage and its text.
std::optional<Failure> ParseOptions(const QStringList& arguments, Options& options, std::ostream& out);
